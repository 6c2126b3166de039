// Times the level compiler's lighting stage: a generated map of many lit
// rooms (pillars that cast shadows, switchable styles, spotlights) and the
// largest map of the tests, each on one thread and on every core, with the
// shadow rays traced and their rate.
//
//   light_bench [--rooms N] [--threads N] [--aa N] [--map FILE]... [--keep DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "level.h"
#include "testwad.h"

namespace fs = std::filesystem;

constexpr double BENCH_MIN_SECONDS = 0.5; // short runs repeat until this much time is measured
constexpr int BENCH_ROOM = 512;           // inside width of a generated room
// A cell is one room plus one wall, 512 + 16 = 528. The wall comes first, so room x spans x * 528
// + 16 to x * 528 + 528.
constexpr int BENCH_WALL = 16;
constexpr int BENCH_HEIGHT = 256;

// An axis-aligned box brush; planes clockwise seen from outside.
static void Bench_Box(std::ostringstream &out, int &brushes, double x1, double y1, double z1,
                      double x2, double y2, double z2, const char *tex) {
    // Each row is one face as three points, and their order sets which way the plane faces. The
    // first corner must be below the second on every axis; with a pair swapped, the two planes on
    // that axis would face each other and enclose nothing.
    double p[6][3][3] = {
        {{x1, y1, z1}, {x1, y2, z1}, {x1, y1, z2}}, {{x2, y1, z1}, {x2, y1, z2}, {x2, y2, z1}},
        {{x1, y1, z1}, {x1, y1, z2}, {x2, y1, z1}}, {{x1, y2, z1}, {x2, y2, z1}, {x1, y2, z2}},
        {{x1, y1, z1}, {x2, y1, z1}, {x1, y2, z1}}, {{x1, y1, z2}, {x1, y2, z2}, {x2, y1, z2}},
    };
    out << "{\n";
    for (auto &f : p) {
        char line[256];
        // %g keeps six significant digits, so whole coordinates come out exact up to 999999.
        std::snprintf(line, sizeof(line), "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n",
                      f[0][0], f[0][1], f[0][2], f[1][0], f[1][1], f[1][2], f[2][0], f[2][1],
                      f[2][2], tex);
        out << line;
    }
    out << "}\n";
    brushes++;
}

// The closing brace follows keys directly, so keys must end with a newline.
static void Bench_Entity(std::ostringstream &out, const std::string &keys) {
    out << "{\n" << keys << "}\n";
}

static std::string Bench_Origin(double x, double y, double z) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), "\"origin\" \"%g %g %g\"\n", x, y, z);
    return buf;
}

// A grid of rooms joined by doorways. Each room has pillars, a steady light
// high in its middle, a switchable light low in a corner and a spotlight on
// a pillar's foot.
static std::string Bench_MakeMap(int rooms, int &brushes) {
    // Brushes go into out while the worldspawn entity there is still open. The rooms' entities are
    // made in the same loop, so they wait in ents and are appended once worldspawn is closed.
    std::ostringstream out, ents;
    // The seed is fixed, so repeated runs of one build with the same room count time the same map.
    std::mt19937 rng(99);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int cell = BENCH_ROOM + BENCH_WALL;
    // The extra wall closes the far side: 8 rooms give 8 * 528 + 16 = 4240.
    const double size = rooms * cell + BENCH_WALL;
    out << "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n\"light\" \"6\"\n";
    Bench_Box(out, brushes, 0, 0, -BENCH_WALL, size, size, 0, "floor1");
    Bench_Box(out, brushes, 0, 0, BENCH_HEIGHT, size, size, BENCH_HEIGHT + BENCH_WALL, "ceil1");
    // Walls along x and y at every cell boundary, with a doorway in each
    // inner stretch.
    for (int axis = 0; axis < 2; axis++) {
        for (int i = 0; i <= rooms; i++) {
            double a = i * cell;
            for (int j = 0; j < rooms; j++) {
                // The stretch runs one wall's width past the cell so that the corner where walls
                // cross is filled. The first covers 0 to 544 and the second starts at 528, so
                // neighbours overlap by 16.
                double b1 = j * cell, b2 = b1 + cell + BENCH_WALL;
                // On axis 0 the wall is thin in x and lo to hi runs along y; on axis 1 the two
                // swap.
                auto wall = [&](double lo, double hi, double z1, double z2) {
                    if (axis == 0)
                        Bench_Box(out, brushes, a, lo, z1, a + BENCH_WALL, hi, z2, "wall1");
                    else
                        Bench_Box(out, brushes, lo, a, z1, hi, a + BENCH_WALL, z2, "wall1");
                };
                // Outer walls get no doorway, which keeps the map closed.
                if (i == 0 || i == rooms) {
                    wall(b1, b2, 0, BENCH_HEIGHT);
                    continue;
                }
                // For the first cell mid is 264, so the opening runs from 216 to 312. Two
                // full-height pieces flank it and a third fills the space above it from 128 to the
                // ceiling.
                double mid = b1 + cell / 2.0;
                wall(b1, mid - 48, 0, BENCH_HEIGHT);
                wall(mid + 48, b2, 0, BENCH_HEIGHT);
                wall(mid - 48, mid + 48, 128, BENCH_HEIGHT);
            }
        }
    }
    // Numbers the rooms row by row; it picks the light style and keeps the target names distinct.
    int n = 0;
    for (int y = 0; y < rooms; y++) {
        for (int x = 0; x < rooms; x++, n++) {
            double ox = x * cell + BENCH_WALL, oy = y * cell + BENCH_WALL;
            double px[4], py[4];
            // One pillar in each quarter, clear of the lights in the middle
            // and the corners.
            for (int k = 0; k < 4; k++) {
                // Bit 0 of k picks the half in x and bit 1 the half in y. With its width of 32 a
                // pillar lies within 80 to 232 or 280 to 432, which leaves the centre at 256 and
                // the lights 40 from the walls free.
                px[k] = ox + (k & 1 ? 280 : 80) + uni(0, 120);
                py[k] = oy + (k & 2 ? 280 : 80) + uni(0, 120);
                Bench_Box(out, brushes, px[k], py[k], 0, px[k] + 32, py[k] + 32,
                          uni(0, 1) ? BENCH_HEIGHT : uni(2, 8) * 16, "metal1");
            }
            double cx = ox + BENCH_ROOM / 2.0, cy = oy + BENCH_ROOM / 2.0;
            Bench_Entity(ents, "\"classname\" \"light\"\n" + Bench_Origin(cx, cy, 224) +
                                   "\"light\" \"350\"\n");
            // Styles cycle through 1 to 12, so room 12 gets style 1 again.
            Bench_Entity(ents, "\"classname\" \"light\"\n" + Bench_Origin(ox + 40, oy + 40, 48) +
                                   "\"light\" \"220\"\n" + "\"style\" \"" +
                                   std::to_string(1 + n % 12) + "\"\n");
            std::string target = "foot" + std::to_string(n);
            Bench_Entity(ents, "\"classname\" \"light\"\n" +
                                   Bench_Origin(ox + BENCH_ROOM - 40, oy + 40, 200) +
                                   "\"light\" \"400\"\n\"angle\" \"50\"\n\"target\" \"" + target +
                                   "\"\n");
            // The aim point is centred on the first pillar's width but 8 units in front of its
            // face, so it lies in open air and not inside the brush.
            Bench_Entity(ents, "\"classname\" \"info_null\"\n\"targetname\" \"" + target + "\"\n" +
                                   Bench_Origin(px[0] + 16, py[0] - 8, 8));
        }
    }
    out << "}\n";
    Bench_Entity(out, "\"classname\" \"info_player_start\"\n" +
                          Bench_Origin(BENCH_WALL + 48, BENCH_WALL + 48, 24));
    return out.str() + ents.str();
}

// The light stage's time, the best of as many compiles as fit the minimum.
static bool Bench_Light(const std::string &path, const std::string &wads, int threads, int aa,
                        double &best, levelresult_t &r) {
    leveloptions_t opt;
    opt.map_path = path;
    opt.threads = threads;
    opt.write_file = false;
    opt.quiet_warnings = true;
    opt.light.antialias = aa;
    opt.textures.wadpaths.push_back(wads);
    best = 1e30;
    double spent = 0;
    // Only the light stage counts towards the minimum, so the whole loop takes longer than that. A
    // stage of 0.2 s runs three times, at 0.2, 0.4 and 0.6 s spent. The caller reads r after the
    // last run, though best may come from an earlier one.
    for (int run = 0; run < 1 || spent < BENCH_MIN_SECONDS; run++) {
        if (!Level_Compile(opt, r, nullptr))
            return false;
        for (const stagetime_t &s : r.stages) {
            if (s.name == "light") {
                best = std::min(best, s.seconds);
                spent += s.seconds;
            }
        }
        // Without this check spent would stay at 0 and the loop would never end.
        if (best == 1e30)
            return false; // no light stage ran
    }
    return true;
}

int main(int argc, char **argv) {
    int rooms = 8, aa = 2;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<std::string> maps;
    std::string keep;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rooms") && i + 1 < argc) {
            rooms = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--aa") && i + 1 < argc) {
            // atoi turns text that is no number into 0, which the clamp raises to 1.
            aa = std::clamp(std::atoi(argv[++i]), 1, LIGHT_MAX_AA);
        } else if (!std::strcmp(argv[i], "--map") && i + 1 < argc) {
            maps.push_back(argv[++i]);
        } else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "usage: light_bench [--rooms N] [--threads N] [--aa N] "
                                 "[--map FILE]... [--keep DIR]\n");
            return 2;
        }
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/light_bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = keep.empty() ? std::string(tmpl) : keep;
    fs::create_directories(dir);
    std::string err;
    if (!TestWad_Write(dir + "/test.wad", err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    int brushes = 0;
    std::string generated = dir + "/rooms.map";
    // The temporary stream closes at the end of this statement, so the map is fully written before
    // it is compiled. The call also fills in brushes, which the label below needs.
    std::ofstream(generated) << Bench_MakeMap(rooms, brushes);
    std::vector<std::string> labels = {std::to_string(rooms) + "x" + std::to_string(rooms) +
                                       " rooms, " + std::to_string(brushes) + " brushes"};
    // labels and paths run in parallel and must grow together.
    std::vector<std::string> paths = {generated};

    // The largest map of the tests (but the one that leaks).
    if (maps.empty()) {
        std::string largest;
        uintmax_t most = 0;
        // With an error code, a directory that can't be opened yields an empty range instead of an
        // exception, and only the generated map is timed.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(BRASK_TEST_DATA "/level", ec)) {
            if (e.path().extension() == ".map" && e.path().stem() != "leak" &&
                e.file_size() > most) {
                most = e.file_size();
                largest = e.path().string();
            }
        }
        if (!largest.empty())
            maps.push_back(largest);
    }
    for (const std::string &m : maps) {
        labels.push_back(fs::path(m).filename().string());
        paths.push_back(m);
    }

    std::printf("%-30s %7s %7s %7s %9s %10s %7s %9s %8s\n", "map", "lights", "faces", "maps",
                "samples", "rays", "threads", "light ms", "Mrays/s");
    int status = 0;
    for (size_t i = 0; i < paths.size(); i++) {
        for (int t : {1, threads}) {
            double s = 0;
            levelresult_t r;
            // A failure skips this map's remaining thread count but goes on to the next map; the
            // exit status records it.
            if (!Bench_Light(paths[i], dir, t, aa, s, r)) {
                std::fprintf(stderr, "lighting %s failed\n", labels[i].c_str());
                status = 1;
                break;
            }
            const lightstats_t &l = r.light;
            // s is in seconds: 50 million rays in 0.25 s print as 250.00 ms and 200.0 Mrays/s. The
            // test on s avoids dividing by zero.
            std::printf("%-30s %7d %7d %7d %9lld %10lld %7d %9.2f %8.1f\n", labels[i].c_str(),
                        l.lights, l.faces, l.maps, l.samples, l.rays, t, s * 1000,
                        s > 0 ? l.rays / s / 1e6 : 0.0);
            std::fflush(stdout);
            // With one thread asked for, both entries are equal and a second row would repeat the
            // first.
            if (t == threads)
                break;
        }
    }
    // The temporary directory is made even with --keep but stays empty then, so a plain remove is
    // enough and the kept files are left alone.
    if (keep.empty())
        fs::remove_all(dir);
    else
        fs::remove(tmpl);
    return status;
}
