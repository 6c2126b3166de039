// Compiles generated maps of growing size with the level compiler and prints
// the time of each stage, on one thread and on every core, so the growth
// with brush count and the gain from threads can be read off one table; the
// CPU time of the whole compile and of visibility (every thread's) follows
// the wall times. A size of 0 leaves the rooms out.
// The largest map of the level tests follows, and a line per map gives the
// visibility the rows carry.
//
//   level_bench [--sizes 500,1000,2000,3000] [--threads N] [--keep DIR]
//               [--fast-vis | --no-vis] [--detail] [--open N]
//
// --open N sets the brushes of the open arena that follows the rooms (2000;
// 0 leaves it out): one hall full of free-standing structure, where a leaf
// sees more than half of the level.
//
// With --detail the rooms' contents (trim, beams, steps, crates, pillars,
// pools) are func_detail brushes, as a designer would make them.
#include <chrono>
#include <cmath>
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

struct benchmap_t {
    std::ostringstream out;
    int brushes = 0;
};

static void Bench_Plane(benchmap_t &m, double p0[3], double p1[3], double p2[3], const char *tex,
                        int scale) {
    char line[256];
    std::snprintf(line, sizeof(line), "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 %d %d\n",
                  p0[0], p0[1], p0[2], p1[0], p1[1], p1[2], p2[0], p2[1], p2[2], tex, scale, scale);
    m.out << line;
}

// An axis-aligned box brush; planes clockwise seen from outside.
static void Bench_Box(benchmap_t &m, double x1, double y1, double z1, double x2, double y2,
                      double z2, const char *tex, int scale = 2) {
    double p[6][3][3] = {
        {{x1, y1, z1}, {x1, y2, z1}, {x1, y1, z2}}, {{x2, y1, z1}, {x2, y1, z2}, {x2, y2, z1}},
        {{x1, y1, z1}, {x1, y1, z2}, {x2, y1, z1}}, {{x1, y2, z1}, {x2, y2, z1}, {x1, y2, z2}},
        {{x1, y1, z1}, {x2, y1, z1}, {x1, y2, z1}}, {{x1, y1, z2}, {x1, y2, z2}, {x2, y1, z2}},
    };
    m.out << "{\n";
    for (auto &f : p)
        Bench_Plane(m, f[0], f[1], f[2], tex, scale);
    m.out << "}\n";
    m.brushes++;
}

// A square pillar turned 45 degrees: corners at distance r along the axes.
static void Bench_Diamond(benchmap_t &m, double cx, double cy, double r, double z1, double z2) {
    double c[4][2] = {{cx - r, cy}, {cx, cy - r}, {cx + r, cy}, {cx, cy + r}};
    m.out << "{\n";
    for (int i = 0; i < 4; i++) {
        double *a = c[i], *b = c[(i + 1) % 4];
        double p0[3] = {a[0], a[1], z1}, p1[3] = {b[0], b[1], z1}, p2[3] = {a[0], a[1], z1 + 1};
        // Outward for a counter-clockwise corner list: p0, p2, p1 order.
        Bench_Plane(m, p0, p2, p1, "metal1", 1);
    }
    double b0[3] = {cx, cy, z1}, b1[3] = {cx + 1, cy, z1}, b2[3] = {cx, cy + 1, z1};
    Bench_Plane(m, b0, b1, b2, "metal1", 1);
    double t0[3] = {cx, cy, z2}, t1[3] = {cx, cy + 1, z2}, t2[3] = {cx + 1, cy, z2};
    Bench_Plane(m, t0, t1, t2, "metal1", 1);
    m.out << "}\n";
    m.brushes++;
}

// A grid of rooms joined by doorways, each with pillars, crates, steps and
// now and then a pool: the brush mix of a real level. With detail, the
// rooms' contents are detail brushes.
static std::string Bench_MakeMap(int target_brushes, unsigned seed, bool detail, int &brushes) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int rooms = std::max(1, target_brushes / 20);
    int gx = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(rooms))));
    int gy = (rooms + gx - 1) / gx;
    const double cell = 384, wall = 16, height = 192;

    benchmap_t m;
    m.out << "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n";
    double x0 = -gx * cell / 2, y0 = -gy * cell / 2;
    // Floor and ceiling slabs per room, walls on the grid lines with doorways.
    for (int j = 0; j < gy; j++) {
        for (int i = 0; i < gx; i++) {
            double ax = x0 + i * cell, ay = y0 + j * cell;
            Bench_Box(m, ax, ay, -wall, ax + cell, ay + cell, 0, "floor1");
            Bench_Box(m, ax, ay, height, ax + cell, ay + cell, height + wall, "ceil1");
        }
    }
    for (int j = 0; j <= gy; j++) {
        for (int i = 0; i < gx; i++) { // walls along x at y = y0 + j*cell
            double y = y0 + j * cell, ax = x0 + i * cell;
            if (j == 0 || j == gy) {
                Bench_Box(m, ax, y - wall / 2, 0, ax + cell, y + wall / 2, height, "wall1");
                continue;
            }
            double d = ax + uni(64, static_cast<int>(cell) - 128);
            Bench_Box(m, ax, y - wall / 2, 0, d, y + wall / 2, height, "wall1");
            Bench_Box(m, d + 64, y - wall / 2, 0, ax + cell, y + wall / 2, height, "wall1");
            Bench_Box(m, d, y - wall / 2, 112, d + 64, y + wall / 2, height, "wall1");
        }
    }
    for (int i = 0; i <= gx; i++) {
        for (int j = 0; j < gy; j++) { // walls along y at x = x0 + i*cell
            double x = x0 + i * cell, ay = y0 + j * cell;
            if (i == 0 || i == gx) {
                Bench_Box(m, x - wall / 2, ay, 0, x + wall / 2, ay + cell, height, "wall1");
                continue;
            }
            double d = ay + uni(64, static_cast<int>(cell) - 128);
            Bench_Box(m, x - wall / 2, ay + wall / 2, 0, x + wall / 2, d, height, "wall1");
            Bench_Box(m, x - wall / 2, d + 64, 0, x + wall / 2, ay + cell - wall / 2, height,
                      "wall1");
            Bench_Box(m, x - wall / 2, d, 112, x + wall / 2, d + 64, height, "wall1");
        }
    }
    // Room contents: trim and steps against the walls (cheap in leaves, as
    // in real levels) and a few free-standing pieces.
    std::vector<std::pair<double, double>> starts;
    benchmap_t props;
    benchmap_t &into = detail ? props : m;
    for (int j = 0; j < gy; j++) {
        for (int i = 0; i < gx; i++) {
            double ax = x0 + i * cell + wall / 2, ay = y0 + j * cell + wall / 2;
            double bx = ax + cell - wall, by = ay + cell - wall;
            double inner = cell - wall;
            // Baseboards along the four walls.
            Bench_Box(into, ax, ay, 0, bx, ay + 8, 16, "metal1", 1);
            Bench_Box(into, ax, by - 8, 0, bx, by, 16, "metal1", 1);
            Bench_Box(into, ax, ay + 8, 0, ax + 8, by - 8, 16, "metal1", 1);
            Bench_Box(into, bx - 8, ay + 8, 0, bx, by - 8, 16, "metal1", 1);
            // Two beams under the ceiling, wall to wall.
            for (int k = 1; k <= 2; k++) {
                double y = ay + k * inner / 3;
                Bench_Box(into, ax, y - 8, height - 16, bx, y + 8, height, "wall1", 1);
            }
            // A flight of steps up the west wall.
            double sy = ay + uni(40, static_cast<int>(inner) - 104);
            for (int s = 0; s < 4; s++)
                Bench_Box(into, ax + 8, sy, 16, ax + 24 + s * 16, sy + 64, 16 + (4 - s) * 8,
                          "floor1", 1);
            int details = uni(2, 5);
            for (int k = 0; k < details; k++) {
                double cx = ax + uni(64, static_cast<int>(inner) - 64);
                double cy = ay + uni(64, static_cast<int>(inner) - 64);
                switch (uni(0, 3)) {
                case 0: // crates, one on another
                    Bench_Box(into, cx - 16, cy - 16, 0, cx + 16, cy + 16, 32, "metal1", 1);
                    Bench_Box(into, cx - 12, cy - 12, 32, cx + 12, cy + 12, 56, "metal1", 1);
                    break;
                case 1: // pillar to the ceiling
                    Bench_Box(into, cx - 12, cy - 12, 0, cx + 12, cy + 12, height, "wall1", 1);
                    break;
                case 2: Bench_Diamond(into, cx, cy, uni(12, 32), 0, uni(3, 10) * 16); break;
                default: // a shallow pool
                    Bench_Box(into, cx - 40, cy - 40, 0, cx + 40, cy + 40, 24, "*water1", 1);
                    break;
                }
            }
            starts.push_back({ax + 48, ay + 48});
        }
    }
    m.out << "}\n";
    if (detail)
        m.out << "{\n\"classname\" \"func_detail\"\n" << props.out.str() << "}\n";
    m.out << "{\n\"classname\" \"info_player_start\"\n\"origin\" \"" << starts[0].first << " "
          << starts[0].second << " 160\"\n}\n";
    for (size_t s = 1; s < starts.size(); s += 3)
        m.out << "{\n\"classname\" \"light\"\n\"origin\" \"" << starts[s].first << " "
              << starts[s].second << " 160\"\n}\n";
    brushes = m.brushes + props.brushes;
    return m.out.str();
}

// A ramp along x, from height z1 at x1 down to the floor z0 at x2.
static void Bench_Ramp(benchmap_t &m, double x1, double x2, double y1, double y2, double z0,
                       double z1) {
    m.out << "{\n";
    double p[4][3][3] = {
        {{x1, y1, z0}, {x1, y2, z0}, {x1, y1, z0 + 1}},
        {{x1, y1, z0}, {x1, y1, z0 + 1}, {x2, y1, z0}},
        {{x1, y2, z0}, {x2, y2, z0}, {x1, y2, z0 + 1}},
        {{x1, y1, z0}, {x2, y1, z0}, {x1, y2, z0}},
    };
    for (auto &f : p)
        Bench_Plane(m, f[0], f[1], f[2], "floor1", 1);
    double t0[3] = {x1, y1, z1}, t1[3] = {x1, y2, z1}, t2[3] = {x2, y1, z0};
    Bench_Plane(m, t0, t1, t2, "floor1", 1);
    m.out << "}\n";
    m.brushes++;
}

// An open arena of the kind made for many players, all of it structural as
// such levels often are: a great hall with raised platforms on pillars and
// ramps up to them, free-standing pillars, cover walls and crates, under a
// roof, and screens across it that leave gaps in the middle and at its
// ends; around it a gallery that looks into the hall through wide arches.
// Floors, roofs and walls are in pieces and trimmed, as editors' grids leave
// them. From most places most of the level is in view.
static std::string Bench_MakeArena(int target_brushes, unsigned seed, int &brushes) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const double hall = 1280, ring = 1600, height = 512, wall = 32, tile = 256;
    benchmap_t m;
    m.out << "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n";
    // Floor and roof tiles over hall and gallery.
    for (double x = -ring; x < ring; x += tile) {
        for (double y = -ring; y < ring; y += tile) {
            Bench_Box(m, x, y, -wall, x + tile, y + tile, 0, "floor1", 4);
            Bench_Box(m, x, y, height, x + tile, y + tile, height + wall, "ceil1", 4);
        }
    }
    // The outer wall, with pilasters and a skirting.
    Bench_Box(m, -ring - wall, -ring, -wall, -ring, ring, height + wall, "wall1", 4);
    Bench_Box(m, ring, -ring, -wall, ring + wall, ring, height + wall, "wall1", 4);
    Bench_Box(m, -ring - wall, -ring - wall, -wall, ring + wall, -ring, height + wall, "wall1", 4);
    Bench_Box(m, -ring - wall, ring, -wall, ring + wall, ring + wall, height + wall, "wall1", 4);
    for (double t = -ring + 64; t < ring - 64; t += 128) {
        Bench_Box(m, -ring, t, 0, -ring + 8, t + 128, 16, "metal1", 1);
        Bench_Box(m, ring - 8, t, 0, ring, t + 128, 16, "metal1", 1);
        Bench_Box(m, t, -ring, 0, t + 128, -ring + 8, 16, "metal1", 1);
        Bench_Box(m, t, ring - 8, 0, t + 128, ring, 16, "metal1", 1);
    }
    // The hall's wall: piers between arches 192 wide and 320 high.
    for (int side = 0; side < 4; side++) {
        for (double t = -hall; t < hall; t += 320) {
            double a0 = t, a1 = t + 64, top = 320;
            auto piece = [&](double s0, double s1, double z0, double z1) {
                switch (side) {
                case 0: Bench_Box(m, -hall - 16, s0, z0, -hall + 16, s1, z1, "wall1", 2); break;
                case 1: Bench_Box(m, hall - 16, s0, z0, hall + 16, s1, z1, "wall1", 2); break;
                case 2: Bench_Box(m, s0, -hall - 16, z0, s1, -hall + 16, z1, "wall1", 2); break;
                default: Bench_Box(m, s0, hall - 16, z0, s1, hall + 16, z1, "wall1", 2); break;
                }
            };
            piece(a0, a1, 0, height);          // a pier
            piece(a1, t + 320, top, height);   // the wall over the arch
            piece(a1, t + 320, top - 16, top); // its moulding
        }
    }
    // Platforms on pillars, each with a ramp to the floor.
    std::vector<std::pair<double, double>> spots;
    for (int k = 0; k < 8; k++) {
        double a = k * M_PI / 4 + M_PI / 8, r = uni(640, 900);
        double cx = std::round(std::cos(a) * r / 16) * 16,
               cy = std::round(std::sin(a) * r / 16) * 16;
        double top = uni(6, 10) * 16;
        Bench_Box(m, cx - 96, cy - 96, top - 16, cx + 96, cy + 96, top, "floor1", 2);
        for (int px = -1; px <= 1; px += 2)
            for (int py = -1; py <= 1; py += 2)
                Bench_Box(m, cx + px * 64 - 16, cy + py * 64 - 16, 0, cx + px * 64 + 16,
                          cy + py * 64 + 16, top - 16, "wall1", 1);
        if (cx < 0)
            Bench_Ramp(m, cx + 96, cx + 96 + top * 2, cy - 32, cy + 32, 0, top);
        spots.push_back({cx, cy});
    }
    // Screens to the roof across the hall, which hide its quarters from each
    // other where no gap between them gives a view.
    for (int k = 0; k < 4; k++) {
        double a0 = 160, a1 = hall - 160; // from the middle gap to the gallery gap
        switch (k) {
        case 0: Bench_Box(m, a0, -8, 0, a1, 8, height, "wall1", 2); break;
        case 1: Bench_Box(m, -a1, -8, 0, -a0, 8, height, "wall1", 2); break;
        case 2: Bench_Box(m, -8, a0, 0, 8, a1, height, "wall1", 2); break;
        default: Bench_Box(m, -8, -a1, 0, 8, -a0, height, "wall1", 2); break;
        }
    }
    // Free-standing pieces in the hall and along the gallery until the
    // count is reached; every fifth brush stands free, the rest is trim.
    int free_standing = 0;
    while (m.brushes < target_brushes) {
        bool in_hall = uni(0, 3) > 0;
        double cx, cy;
        if (in_hall) {
            cx = uni(-70, 70) * 16;
            cy = uni(-70, 70) * 16;
        } else {
            double along = uni(-90, 90) * 16, across = hall + 80 + uni(0, 12) * 16;
            int side = uni(0, 3);
            cx = side < 2 ? (side ? across : -across) : along;
            cy = side < 2 ? along : (side == 2 ? across : -across);
        }
        bool clear = true;
        for (auto &s2 : spots)
            clear &= std::hypot(cx - s2.first, cy - s2.second) > 200;
        if (!clear)
            continue;
        if (free_standing * 5 < m.brushes) {
            free_standing++;
            switch (uni(0, 4)) {
            case 0: Bench_Box(m, cx - 16, cy - 16, 0, cx + 16, cy + 16, height, "wall1", 1); break;
            case 1: Bench_Box(m, cx - 64, cy - 8, 0, cx + 64, cy + 8, 48, "wall1", 1); break;
            case 2:
                Bench_Box(m, cx - 24, cy - 24, 0, cx + 24, cy + 24, 48, "metal1", 1);
                Bench_Box(m, cx - 16, cy - 16, 48, cx + 16, cy + 16, 80, "metal1", 1);
                break;
            case 3: Bench_Diamond(m, cx, cy, uni(16, 32), 0, uni(4, 10) * 16); break;
            default: Bench_Box(m, cx - 48, cy - 48, 0, cx + 48, cy + 48, 16, "floor1", 1); break;
            }
            continue;
        }
        // Trim on the outer wall: panels and lamps at the wall.
        double t = uni(-95, 95) * 16, z = uni(2, 20) * 16;
        switch (uni(0, 3)) {
        case 0: Bench_Box(m, -ring, t, z, -ring + 8, t + 32, z + 16, "metal1", 1); break;
        case 1: Bench_Box(m, ring - 8, t, z, ring, t + 32, z + 16, "metal1", 1); break;
        case 2: Bench_Box(m, t, -ring, z, t + 32, -ring + 8, z + 16, "metal1", 1); break;
        default: Bench_Box(m, t, ring - 8, z, t + 32, ring, z + 16, "metal1", 1); break;
        }
    }
    m.out << "}\n";
    m.out << "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 300\"\n}\n";
    for (size_t s2 = 0; s2 < spots.size(); s2 += 2)
        m.out << "{\n\"classname\" \"light\"\n\"origin\" \"" << spots[s2].first << " "
              << spots[s2].second << " 400\"\n\"light\" \"500\"\n}\n";
    brushes = m.brushes;
    return m.out.str();
}

int main(int argc, char **argv) {
    std::vector<int> sizes = {500, 1000, 2000, 3000};
    int open_brushes = 2000;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    std::string keep;
    vismode_t vis = VIS_FULL;
    bool detail = false;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc) {
            sizes.clear();
            std::stringstream s(argv[++i]);
            for (std::string item; std::getline(s, item, ',');)
                sizes.push_back(std::atoi(item.c_str()));
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) {
            keep = argv[++i];
        } else if (!std::strcmp(argv[i], "--open") && i + 1 < argc) {
            open_brushes = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--detail")) {
            detail = true;
        } else if (!std::strcmp(argv[i], "--fast-vis") || !std::strcmp(argv[i], "--no-vis")) {
            vis = argv[i][2] == 'f' ? VIS_FAST : VIS_NONE;
        } else {
            std::fprintf(stderr, "usage: level_bench [--sizes a,b,...] [--threads N] "
                                 "[--keep DIR] [--fast-vis | --no-vis] [--detail] [--open N]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/brask-level-bench-XXXXXX";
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

    std::printf("%-8s %-7s", "brushes", "threads");
    const char *stages[] = {"map",     "textures", "brushes", "csg",     "bsp",   "portals",
                            "outside", "faces",    "vis",     "ambient", "light", "write"};
    for (const char *s : stages)
        std::printf(" %8s", s);
    std::printf(" %8s %8s %8s  %s\n", "total", "cpu", "vis cpu", "faces/leaves/clipnodes");
    // One map on one thread and on every core; false when it fails.
    auto run = [&](const std::string &path, const std::string &label) {
        std::string visline;
        for (int t : {1, threads}) {
            leveloptions_t opt;
            opt.map_path = path;
            opt.out_path = dir + "/" + fs::path(path).stem().string() + ".bsp";
            opt.threads = t;
            opt.vis = vis;
            opt.textures.wadpaths.push_back(dir);
            opt.write_file = !keep.empty();
            levelresult_t r;
            if (!Level_Compile(opt, r, nullptr)) {
                std::fprintf(stderr, "compile of %s failed\n", path.c_str());
                return false;
            }
            double total = 0, cpu = 0, viscpu = 0;
            std::printf("%-8s %-7d", label.c_str(), t);
            for (const stagetime_t &s : r.stages) {
                std::printf(" %8.3f", s.seconds);
                total += s.seconds;
                cpu += s.cpu_seconds;
                if (s.name == "vis") {
                    visline = s.detail;
                    viscpu = s.cpu_seconds;
                }
            }
            std::printf(" %8.3f %8.3f %8.3f  %d/%d/%d\n", total, cpu, viscpu, r.stats.faces,
                        r.stats.leafs, r.stats.clipnodes);
            std::fflush(stdout);
            if (t == threads)
                break;
        }
        std::printf("         vis: %s\n", visline.c_str());
        return true;
    };

    int status = 0;
    for (int size : sizes) {
        if (size <= 0)
            continue;
        int brushes = 0;
        std::string map = Bench_MakeMap(size, 1234u + static_cast<unsigned>(size), detail, brushes);
        std::string path = dir + "/bench" + std::to_string(size) + ".map";
        std::ofstream(path) << map;
        if (!run(path, std::to_string(brushes)))
            status = 1;
    }
    // The open arena: most of it in view from most places.
    if (open_brushes > 0) {
        int brushes = 0;
        std::string map = Bench_MakeArena(open_brushes, 4321u, brushes);
        std::string path = dir + "/open" + std::to_string(open_brushes) + ".map";
        std::ofstream(path) << map;
        if (!run(path, "open" + std::to_string(brushes)))
            status = 1;
    }
    // The test map with the most brush planes.
    std::string biggest;
    size_t most = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(BRASK_TEST_DATA "/level")) {
        if (e.path().extension() != ".map")
            continue;
        std::ifstream in(e.path());
        size_t planes = 0;
        for (std::string line; std::getline(in, line);)
            planes += !line.empty() && line[0] == '(';
        if (planes > most || (planes == most && e.path().string() < biggest)) {
            most = planes;
            biggest = e.path().string();
        }
    }
    if (!biggest.empty()) {
        std::printf("%s (%zu brushes):\n", fs::path(biggest).filename().c_str(), most / 6);
        if (!run(biggest, "test"))
            status = 1;
    }
    if (keep.empty())
        fs::remove_all(dir);
    return status;
}
