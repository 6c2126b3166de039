// End-to-end tests of brask-level: small maps are compiled by the real tool
// and the files read back with the tests' own reader, which checks the
// loader's rules and traces boxes through the hulls as the game does.
#include "../../support/sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include "bspcheck.h"

namespace fs = std::filesystem;

static const std::string level_tool = BRASK_BINARY_DIR "/bin/brask-level";
static const std::string level_data = BRASK_TEST_DATA "/level/";

struct runresult_t {
    int status = -1;
    std::string out, err;
};

static std::string ReadText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class LevelTest : public ::testing::Test {
  protected:
    static std::string dir;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/brask-level-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(Run("--make-test-wad " + dir + "/test.wad").status, 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static runresult_t Run(const std::string &args) {
        runresult_t r;
        std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
        std::string cmd = level_tool + " " + args + " >" + out + " 2>" + err;
        int rc = std::system(cmd.c_str());
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = ReadText(out);
        r.err = ReadText(err);
        Test_CheckSanitizer(cmd, r.status, r.err + r.out);
        return r;
    }

    // Compiles a map of the test data into the scratch directory and loads it.
    static void Compile(const std::string &name, bspview_t &b, const std::string &extra = "") {
        std::string out = dir + "/" + name + ".bsp";
        runresult_t r = Run("-q -w " + dir + " " + extra + " " + level_data + name + ".map " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string err;
        ASSERT_TRUE(Check_Load(out, b, err)) << err;
    }

    // Writes a map text into the scratch directory and compiles it.
    static runresult_t CompileText(const std::string &name, const std::string &text,
                                   const std::string &extra = "") {
        std::ofstream(dir + "/" + name + ".map") << text;
        return Run("-q -w " + dir + " " + extra + " " + dir + "/" + name + ".map");
    }
};

std::string LevelTest::dir;

// A box brush in the map format, planes clockwise seen from outside.
static std::string Box(float x1, float y1, float z1, float x2, float y2, float z2,
                       const std::string &tex) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n"
                  "( %g %g %g ) ( %g %g %g ) ( %g %g %g ) %s 0 0 0 1 1\n"
                  "}\n",
                  x1, y1, z1, x1, y2, z1, x1, y1, z2, tex.c_str(), //
                  x2, y1, z1, x2, y1, z2, x2, y2, z1, tex.c_str(), //
                  x1, y1, z1, x1, y1, z2, x2, y1, z1, tex.c_str(), //
                  x1, y2, z1, x2, y2, z1, x1, y2, z2, tex.c_str(), //
                  x1, y1, z1, x2, y1, z1, x1, y2, z1, tex.c_str(), //
                  x1, y1, z2, x1, y2, z2, x2, y1, z2, tex.c_str());
    return buf;
}

// The six walls of a room whose inside is -s..s in x and y, 0..h in z.
static std::string Room(float s, float h, const std::string &tex = "wall1") {
    float t = 16;
    return Box(-s - t, -s - t, -t, s + t, s + t, 0, tex) +
           Box(-s - t, -s - t, h, s + t, s + t, h + t, tex) + Box(-s - t, -s, 0, -s, s, h, tex) +
           Box(s, -s, 0, s + t, s, h, tex) + Box(-s - t, -s - t, 0, s + t, -s, h, tex) +
           Box(-s - t, s, 0, s + t, s + t, h, tex);
}

static const char *level_start =
    "{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 24\"\n}\n";

static std::string World(const std::string &brushes) {
    return "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + brushes + "}\n" +
           level_start;
}

TEST_F(LevelTest, EveryTestMapPassesTheLoaderRules) {
    for (const char *name : {"box", "tworooms", "angled", "pool", "sky", "door"}) {
        SCOPED_TRACE(name);
        bspview_t one, again;
        Compile(name, one);
        Compile(name, again);
        EXPECT_EQ(one.data, again.data) << "the same map gave different files";
        for (const std::string &p : Check_Problems(one))
            ADD_FAILURE() << p;
    }
}

TEST_F(LevelTest, ALargeMapCompilesTheSameOnAnyThreadCount) {
    // Enough overlapping boxes that the cuts, the trees and the faces are
    // all shared out between threads.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(-60, 60), size(1, 6), height(0, 20);
    std::string brushes = Room(1024, 512);
    for (int i = 0; i < 400; i++) {
        float x = pos(rng) * 16.0f, y = pos(rng) * 16.0f, z = height(rng) * 16.0f;
        brushes += Box(x, y, z, x + size(rng) * 16, y + size(rng) * 16, z + size(rng) * 16,
                       i % 9 == 8 ? "*water1"
                       : i % 2    ? "metal1"
                                  : "wall1");
    }
    std::string map =
        "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + brushes +
        "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"-1000 -1000 24\"\n}\n";
    std::ofstream(dir + "/crowd.map") << map;
    std::vector<uint8_t> files[2];
    for (int t = 0; t < 2; t++) {
        std::string out = dir + "/crowd" + std::to_string(t) + ".bsp";
        runresult_t r = Run("-q --no-vis -j " + std::string(t ? "4" : "1") + " -w " + dir + " " +
                            dir + "/crowd.map " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, ""); // not even a warning
        bspview_t b;
        std::string err;
        ASSERT_TRUE(Check_Load(out, b, err)) << err;
        for (const std::string &p : Check_Problems(b))
            ADD_FAILURE() << p;
        files[t] = b.data;
    }
    EXPECT_EQ(files[0], files[1]);
}

TEST_F(LevelTest, BoxRoomKeepsOnlyTheSixFacesSeenFromInside) {
    bspview_t b;
    Compile("box", b);
    ASSERT_EQ(b.models[0].numfaces, 6);
    for (int i = 0; i < 6; i++) {
        const dface_t &f = b.faces[i];
        const dplane_t &p = b.planes[f.planenum];
        const bsptexture_t *t = Check_FaceTexture(b, f);
        ASSERT_NE(t, nullptr);
        float facing_z = p.normal[2] * (f.side ? -1 : 1);
        const char *expect = facing_z > 0.5 ? "floor1" : facing_z < -0.5 ? "ceil1" : "wall1";
        EXPECT_EQ(t->name, expect);
        int ext[2], mins[2];
        Check_Extents(b, f, ext, mins);
        EXPECT_EQ(ext[0], 256); // a whole 256-unit wall at scale 1 needs no cut
    }
    // Clip brushes have no faces and no textures.
    for (const bsptexture_t &t : b.textures)
        EXPECT_NE(t.name, "clip");
}

TEST_F(LevelTest, PointContentsAtKnownPoints) {
    struct pc_t {
        const char *map;
        int hull;
        vec3f p;
        int contents;
    } cases[] = {
        {"box", 0, {0, 0, 64}, CONTENTS_EMPTY},
        {"box", 0, {0, 0, -8}, CONTENTS_SOLID},   // in the floor
        {"box", 0, {0, 0, -300}, CONTENTS_SOLID}, // the void outside is filled
        {"box", 0, {80, 0, 64}, CONTENTS_EMPTY},  // clip is not in the render hull
        {"box", 1, {80, 0, 64}, CONTENTS_SOLID},  // but it is in hull 1
        {"box", 1, {0, 0, 64}, CONTENTS_EMPTY},
        {"box", 1, {0, 0, 10}, CONTENTS_SOLID}, // within 24 of the floor
        {"box", 2, {0, 0, 70}, CONTENTS_SOLID}, // within 64 of the ceiling
        {"tworooms", 0, {0, 0, 48}, CONTENTS_EMPTY},
        {"tworooms", 0, {0, 0, 104}, CONTENTS_SOLID},
        {"tworooms", 1, {0, 0, 24}, CONTENTS_EMPTY},
        {"tworooms", 2, {0, 0, 24}, CONTENTS_SOLID}, // the corridor is too narrow
        {"pool", 0, {-160, 0, 24}, CONTENTS_WATER},
        {"pool", 0, {0, 0, 24}, CONTENTS_SLIME},
        {"pool", 0, {160, 0, 24}, CONTENTS_LAVA},
        {"pool", 0, {0, 0, 100}, CONTENTS_EMPTY},
        {"pool", 1, {-160, 0, 40}, CONTENTS_EMPTY}, // liquids do not stop boxes
        {"sky", 0, {0, 0, 136}, CONTENTS_SKY},
        {"sky", 0, {0, 0, 64}, CONTENTS_EMPTY},
        {"sky", 1, {0, 0, 100}, CONTENTS_SOLID},   // the sky stops boxes
        {"angled", 0, {0, 0, 64}, CONTENTS_SOLID}, // inside the pillar
        {"angled", 0, {40, 40, 64}, CONTENTS_EMPTY},
    };
    std::map<std::string, bspview_t> levels;
    for (const pc_t &c : cases) {
        SCOPED_TRACE(std::string(c.map) + " hull " + std::to_string(c.hull) + " at " +
                     std::to_string(c.p[0]) + " " + std::to_string(c.p[1]) + " " +
                     std::to_string(c.p[2]));
        if (!levels.count(c.map))
            Compile(c.map, levels[c.map]);
        const bspview_t &b = levels[c.map];
        if (c.hull == 0) {
            EXPECT_EQ(Check_LeafContents(b, 0, c.p), c.contents);
        }
        EXPECT_EQ(Check_HullContents(b, 0, c.hull, c.p), c.contents);
    }
}

TEST_F(LevelTest, BoxTracesStopAtWallsGrownByTheHullSize) {
    struct tc_t {
        const char *map;
        int model, hull;
        vec3f start, end;
        float expect[3]; // where the trace must stop; NAN: that axis is free
        bool clear;      // the trace must get through
    } cases[] = {
        // West wall of the box at x = -128, floor at 0, ceiling at 128.
        {"box", 0, 0, {0, 0, 40}, {-300, 0, 40}, {-128, NAN, NAN}, false},
        {"box", 0, 1, {0, 0, 40}, {-300, 0, 40}, {-112, NAN, NAN}, false},
        {"box", 0, 2, {0, 0, 40}, {-300, 0, 40}, {-96, NAN, NAN}, false},
        {"box", 0, 1, {0, 0, 40}, {0, 0, -300}, {NAN, NAN, 24}, false},
        {"box", 0, 2, {0, 0, 40}, {0, 0, -300}, {NAN, NAN, 24}, false},
        {"box", 0, 1, {0, 0, 40}, {0, 0, 300}, {NAN, NAN, 96}, false},
        {"box", 0, 2, {0, 0, 40}, {0, 0, 300}, {NAN, NAN, 64}, false},
        // The clip brush (x from 64) stops boxes but not points.
        {"box", 0, 0, {0, 0, 40}, {300, 0, 40}, {128, NAN, NAN}, false},
        {"box", 0, 1, {0, 0, 40}, {300, 0, 40}, {48, NAN, NAN}, false},
        {"box", 0, 2, {0, 0, 40}, {300, 0, 40}, {32, NAN, NAN}, false},
        // The corridor (48 wide) lets hull 1 through and stops hull 2 at the wall.
        {"tworooms", 0, 1, {-256, 0, 24}, {256, 0, 24}, {NAN, NAN, NAN}, true},
        {"tworooms", 0, 2, {-256, 0, 24}, {256, 0, 24}, {-160, NAN, NAN}, false},
        // The turned pillar: its west corner at x = -64 grows to a flat side at
        // -80, not to a point at -96, because of the bevel planes; a box 17
        // units beside its north corner passes.
        {"angled", 0, 0, {-200, 0, 40}, {0, 0, 40}, {-64, NAN, NAN}, false},
        {"angled", 0, 1, {-200, 0, 40}, {0, 0, 40}, {-80, NAN, NAN}, false},
        {"angled", 0, 2, {-200, 0, 40}, {0, 0, 40}, {-96, NAN, NAN}, false},
        {"angled", 0, 1, {-200, 81, 40}, {200, 81, 40}, {NAN, NAN, NAN}, true},
        {"angled", 0, 1, {-200, 79, 40}, {200, 79, 40}, {-17, NAN, NAN}, false},
        {"angled", 0, 0, {-100, -100, 40}, {0, 0, 40}, {-32, -32, NAN}, false},
        {"angled", 0, 1, {-100, -100, 40}, {0, 0, 40}, {-48, -48, NAN}, false},
        // Water and slime do not stop a box; the floor under them does.
        {"pool", 0, 1, {-160, 0, 120}, {-160, 0, -100}, {NAN, NAN, 24}, false},
        {"sky", 0, 1, {0, 0, 40}, {0, 0, 300}, {NAN, NAN, 96}, false},
        // The door is its own model: the world lets the box through, the door does not.
        {"door", 0, 1, {-100, 0, 40}, {100, 0, 40}, {NAN, NAN, NAN}, true},
        {"door", 1, 1, {-100, 0, 40}, {100, 0, 40}, {-24, NAN, NAN}, false},
        {"door", 1, 2, {100, 0, 40}, {-100, 0, 40}, {40, NAN, NAN}, false},
    };
    std::map<std::string, bspview_t> levels;
    for (const tc_t &c : cases) {
        SCOPED_TRACE(std::string(c.map) + " model " + std::to_string(c.model) + " hull " +
                     std::to_string(c.hull) + " from " + std::to_string(c.start[0]) + " " +
                     std::to_string(c.start[1]) + " " + std::to_string(c.start[2]));
        if (!levels.count(c.map))
            Compile(c.map, levels[c.map]);
        checktrace_t tr = Check_Trace(levels[c.map], c.model, c.hull, c.start, c.end);
        EXPECT_FALSE(tr.startsolid);
        EXPECT_FALSE(tr.allsolid);
        if (c.clear) {
            EXPECT_EQ(tr.fraction, 1.0f);
            continue;
        }
        EXPECT_LT(tr.fraction, 1.0f);
        for (int i = 0; i < 3; i++) {
            if (!std::isnan(c.expect[i])) {
                EXPECT_NEAR(tr.endpos[i], c.expect[i], 0.1) << "axis " << i;
            }
        }
    }
}

// The faces on one plane of a model, with their texture names.
static std::vector<const dface_t *> FacesOn(const bspview_t &b, int model, int axis, float dist) {
    std::vector<const dface_t *> out;
    const dmodel_t &m = b.models[model];
    for (int i = m.firstface; i < m.firstface + m.numfaces; i++) {
        const dplane_t &p = b.planes[b.faces[i].planenum];
        if (p.type == axis && p.dist == dist)
            out.push_back(&b.faces[i]);
    }
    return out;
}

static std::vector<int> LeavesListing(const bspview_t &b, const dface_t *f) {
    int index = static_cast<int>(f - b.faces.data());
    std::vector<int> out;
    for (size_t l = 0; l < b.leafs.size(); l++) {
        for (int k = 0; k < b.leafs[l].nummarksurfaces; k++) {
            if (b.marksurfaces[b.leafs[l].firstmarksurface + k] == index)
                out.push_back(static_cast<int>(l));
        }
    }
    return out;
}

TEST_F(LevelTest, LiquidSurfacesFaceBothWaysAndSkyIsSpecial) {
    bspview_t pool;
    Compile("pool", pool);
    bool from_above = false, from_below = false;
    for (const dface_t *f : FacesOn(pool, 0, PLANE_Z, 48)) {
        const bsptexture_t *t = Check_FaceTexture(pool, *f);
        ASSERT_NE(t, nullptr);
        if (t->name != "*water1")
            continue;
        EXPECT_TRUE(pool.texinfo[f->texinfo].flags & TEX_SPECIAL);
        for (int leaf : LeavesListing(pool, f)) {
            int c = pool.leafs[leaf].contents;
            if (!f->side && c == CONTENTS_EMPTY)
                from_above = true;
            if (f->side && c == CONTENTS_WATER)
                from_below = true;
        }
    }
    EXPECT_TRUE(from_above);
    EXPECT_TRUE(from_below);

    bspview_t sky;
    Compile("sky", sky);
    auto ceiling = FacesOn(sky, 0, PLANE_Z, 128);
    ASSERT_EQ(ceiling.size(), 1u);
    const bsptexture_t *t = Check_FaceTexture(sky, *ceiling[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "sky1");
    EXPECT_EQ(ceiling[0]->side, 1); // seen from below
    EXPECT_TRUE(sky.texinfo[ceiling[0]->texinfo].flags & TEX_SPECIAL);
    EXPECT_EQ(t->width, 256u);
    EXPECT_EQ(t->height, 128u);
}

TEST_F(LevelTest, BrushEntitiesBecomeInlineModels) {
    bspview_t b;
    Compile("door", b);
    ASSERT_EQ(b.models.size(), 3u);
    auto ents = Check_Entities(b);
    ASSERT_EQ(ents.size(), 4u);
    EXPECT_EQ(ents[0].count("model"), 0u);
    EXPECT_EQ(ents[1]["classname"], "info_player_start");
    EXPECT_EQ(ents[2]["classname"], "func_door");
    EXPECT_EQ(ents[2]["model"], "*1");
    EXPECT_EQ(ents[2]["speed"], "100");
    EXPECT_EQ(ents[3]["model"], "*2");

    const dmodel_t &door = b.models[1];
    EXPECT_EQ(door.mins[0], -8);
    EXPECT_EQ(door.maxs[1], 128);
    EXPECT_EQ(door.numfaces, 6); // a model stands alone: every side shows
    for (int i = door.firstface; i < door.firstface + door.numfaces; i++)
        EXPECT_EQ(Check_FaceTexture(b, b.faces[i])->name, "door1");
    EXPECT_EQ(Check_LeafContents(b, 1, {0, 0, 64}), CONTENTS_SOLID);
    EXPECT_EQ(Check_LeafContents(b, 1, {50, 0, 64}), CONTENTS_EMPTY);
    EXPECT_EQ(Check_LeafContents(b, 0, {0, 0, 64}), CONTENTS_EMPTY); // not in the world

    // The button's animation brings every frame of both its cycles.
    std::set<std::string> names;
    for (const bsptexture_t &t : b.textures)
        names.insert(t.name);
    EXPECT_TRUE(names.count("+0button") && names.count("+1button") && names.count("+abutton"));
}

TEST_F(LevelTest, LeakFailsNamingTheEntityAndWritesThePointFile) {
    std::string out = dir + "/leak.bsp", pts = dir + "/leak.pts";
    runresult_t r = Run("-q -w " + dir + " " + level_data + "leak.map " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("leak.map:78:1: error: leak: info_player_start at (0 0 24)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
    ASSERT_TRUE(fs::exists(pts));

    // Points from the player start out through the hole in the east wall
    // (x = 128 ... 144) into the void.
    std::istringstream in(ReadText(pts));
    std::vector<vec3f> points;
    vec3f p;
    while (in >> p[0] >> p[1] >> p[2])
        points.push_back(p);
    ASSERT_GE(points.size(), 3u);
    EXPECT_EQ(points.front(), (vec3f{0, 0, 24}));
    EXPECT_GT(points.back()[0], 144);
    bool through_hole = false;
    for (const vec3f &q : points) {
        if (q[0] > 128 && q[0] < 144)
            through_hole |= std::fabs(q[1]) < 16 && q[2] > 48 && q[2] < 80;
        EXPECT_LT(std::fabs(q[1]), 200);
    }
    EXPECT_TRUE(through_hole);
    for (size_t i = 1; i < points.size(); i++) {
        float d = std::hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1],
                             points[i][2] - points[i - 1][2]);
        EXPECT_LE(d, 8.01f); // a dotted line the eye can follow
    }

    // Once the hole is closed, the compile succeeds and the old trail goes.
    std::string closed = ReadText(level_data + "leak.map");
    size_t at = closed.find("{\n\"classname\" \"info_player_start\"");
    ASSERT_NE(at, std::string::npos);
    closed.insert(at - 2, Box(128, -16, 48, 144, 16, 80, "wall1"));
    std::ofstream(dir + "/leak.map") << closed;
    r = Run("-q -w " + dir + " " + dir + "/leak.map " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(pts));
}

// The line of the first occurrence of a marker in a text, counting from 1.
static int LineOf(const std::string &text, const std::string &marker) {
    size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

TEST_F(LevelTest, BrokenMapsAreRefusedWithTheirLine) {
    const std::string x0 = "( 0 0 0 ) ( 0 64 0 ) ( 0 0 64 ) wall1 0 0 0 1 1\n";
    const std::string x1 = "( 64 0 0 ) ( 64 0 64 ) ( 64 64 0 ) wall1 0 0 0 1 1\n";
    const std::string y0 = "( 0 0 0 ) ( 0 0 64 ) ( 64 0 0 ) wall1 0 0 0 1 1\n";
    const std::string y1 = "( 0 64 0 ) ( 64 64 0 ) ( 0 64 64 ) wall1 0 0 0 1 1\n";
    const std::string z0 = "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) wall1 0 0 0 1 1\n";
    const std::string z1 = "( 0 0 64 ) ( 0 64 64 ) ( 64 0 64 ) wall1 0 0 0 1 1\n";
    const std::string z1_on_z0 = "( 0 0 0 ) ( 0 64 0 ) ( 64 0 0 ) wall1 0 0 0 1 1 // flat\n";
    const std::string x_beyond = "( -16 0 0 ) ( -16 0 64 ) ( -16 64 0 ) wall1 0 0 0 1 1\n";
    const std::string collinear = "( 0 0 0 ) ( 0 1 0 ) ( 0 2 0 ) wall1 0 0 0 1 1 // line\n";
    auto brush = [](const std::string &planes) { return "{ // brush\n" + planes + "}\n"; };

    struct bad_t {
        const char *name;
        std::string text;
        std::string marker; // the line the message must name
        const char *message;
    } cases[] = {
        {"threeplanes", World(Room(128, 128) + brush(x0 + y0 + z0)), "{ // brush",
         "error: brush has 3 planes; a closed brush needs at least four"},
        {"open", World(Room(128, 128) + brush(x0 + x1 + y0 + y1 + z0)), "{ // brush",
         "error: open brush"},
        {"flat", World(Room(128, 128) + brush(x0 + x1 + y0 + y1 + z0 + z1_on_z0)), "// flat",
         "error: degenerate brush: two of its planes face away"},
        {"empty", World(Room(128, 128) + brush(x0 + x1 + y0 + y1 + z0 + z1 + x_beyond)),
         "{ // brush", "error: degenerate brush: its planes enclose no volume"},
        {"line", World(Room(128, 128) + brush(collinear + x1 + y0 + y1 + z0 + z1)), "// line",
         "error: the three points of this plane lie on one line"},
        {"notexture", World(Room(128, 128, "nosuchtexture")), "nosuchtexture",
         "error: texture \"nosuchtexture\" not found"},
        {"unclosed", "{\n\"classname\" \"worldspawn\"\n" + brush(x0 + x1 + y0 + y1 + z0 + z1), "{",
         "error: entity is not closed"},
        {"novalue", "{\n\"classname\" \"worldspawn\"\n\"wad\"\n}\n", "\"wad\"",
         "error: key \"wad\" has no quoted value"},
        {"noinside",
         "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + Room(128, 128) + "}\n", "{",
         "error: no entity lies in open space"},
    };
    for (const bad_t &c : cases) {
        SCOPED_TRACE(c.name);
        runresult_t r = CompileText(c.name, c.text);
        EXPECT_EQ(r.status, 1);
        std::string where =
            std::string(c.name) + ".map:" + std::to_string(LineOf(c.text, c.marker));
        EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/" + c.name + ".bsp"));
    }
    EXPECT_EQ(Run("").status, 2);
    EXPECT_EQ(Run("--no-such-option x.map").status, 2);
    EXPECT_EQ(Run("-q " + dir + "/missing.map").status, 1);
}

// Writes an indexed PNG: pixels are palette indices, the palette 256 entries.
static void WritePng(const std::string &path, int w, int h, const std::vector<uint8_t> &pixels,
                     const std::vector<uint8_t> &palette) {
    png_image img;
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGB_COLORMAP;
    img.colormap_entries = 256;
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, pixels.data(), w, palette.data()))
        << img.message;
}

TEST_F(LevelTest, TextureDirectoryImagesGetTheirMipLevels) {
    std::string texdir = dir + "/textures";
    fs::create_directories(texdir);
    // Index 1 black, 2 white, 3 mid grey: a fine checker averages to grey.
    std::vector<uint8_t> pal(768, 0);
    for (int c = 0; c < 3; c++) {
        pal[2 * 3 + c] = 255;
        pal[3 * 3 + c] = 128;
    }
    std::vector<uint8_t> checker(32 * 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            checker[y * 32 + x] = static_cast<uint8_t>(((x + y) & 1) ? 2 : 1);
    WritePng(texdir + "/Stone1.png", 32, 32, checker, pal);
    WritePng(texdir + "/#murk.png", 64, 64, std::vector<uint8_t>(64 * 64, 3), pal);
    WritePng(texdir + "/skybad.png", 64, 64, std::vector<uint8_t>(64 * 64, 3), pal);
    WritePng(texdir + "/odd.png", 24, 32, std::vector<uint8_t>(24 * 32, 3), pal);

    std::string map = World(Room(128, 128, "stone1") + Box(-32, -32, 0, 32, 32, 32, "*murk"));
    runresult_t r = CompileText("loose", map, "-t " + texdir);
    ASSERT_EQ(r.status, 0) << r.err;
    bspview_t b;
    std::string err;
    ASSERT_TRUE(Check_Load(dir + "/loose.bsp", b, err)) << err;
    EXPECT_TRUE(Check_Problems(b).empty());
    const bsptexture_t *stone = nullptr, *murk = nullptr;
    for (const bsptexture_t &t : b.textures) {
        if (t.name == "stone1")
            stone = &t;
        if (t.name == "*murk")
            murk = &t;
    }
    ASSERT_TRUE(stone && murk);
    EXPECT_EQ(stone->mips[0], checker);
    for (int k = 1; k < MIPLEVELS; k++) {
        ASSERT_EQ(stone->mips[k].size(), (32u >> k) * (32u >> k));
        for (uint8_t px : stone->mips[k])
            EXPECT_EQ(px, 3);
    }

    for (const char *tex : {"skybad", "odd"}) {
        r = CompileText(tex, World(Room(128, 128, tex)), "-t " + texdir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find(std::string(tex) == "odd" ? "not a multiple of 16" : "must be 256x128"),
            std::string::npos)
            << r.err;
    }
}

TEST_F(LevelTest, EditorVariantsOfTheMapFormatAreRead) {
    // Fractional points, a rotated and negatively scaled floor, explicit
    // texture axes on the ceiling, trailing surface flags, comments and a
    // grouping entity whose brushes belong to the world.
    std::string map =
        "// written by an editor\n"
        "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" +
        Room(128, 128) +
        "}\n"
        "{\n\"classname\" \"func_group\"\n"
        "{\n"
        "( -32.5 -32 0 ) ( -32.5 32 0 ) ( -32.5 -32 8 ) wall1 0 0 0 1 1 0 0 0\n"
        "( 32.5 -32 0 ) ( 32.5 -32 8 ) ( 32.5 32 0 ) wall1 0 0 0 1 1 0 0 0\n"
        "( -32 -32 0 ) ( -32 -32 8 ) ( 32 -32 0 ) wall1 0 0 0 1 1\n"
        "( -32 32 0 ) ( 32 32 0 ) ( -32 32 8 ) wall1 0 0 0 1 1\n"
        "( -32 -32 0 ) ( 32 -32 0 ) ( -32 32 0 ) wall1 0 0 0 1 1\n"
        "(   -32 -32 8 )   ( -32 32 8 ) ( 32 -32 8 )   floor1 16 8 90 -2 2   // stepped on\n"
        "}\n"
        "{\n"
        "( -16 -16 100 ) ( -16 16 100 ) ( -16 -16 110 ) wall1 [ 0 1 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
        "( 16 -16 100 ) ( 16 -16 110 ) ( 16 16 100 ) wall1 [ 0 1 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
        "( -16 -16 100 ) ( -16 -16 110 ) ( 16 -16 100 ) wall1 [ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
        "( -16 16 100 ) ( 16 16 100 ) ( -16 16 110 ) wall1 [ 1 0 0 0 ] [ 0 0 -1 0 ] 0 1 1\n"
        "( -16 -16 100 ) ( 16 -16 100 ) ( -16 16 100 ) ceil1 [ 1 0 0 8 ] [ 0 -1 0 4 ] 0 2 0.5\n"
        "( -16 -16 110 ) ( -16 16 110 ) ( 16 -16 110 ) wall1 [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n"
        "}\n}\n" +
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 24\"\n}\n";
    runresult_t r = CompileText("variants", map);
    ASSERT_EQ(r.status, 0) << r.err;
    bspview_t b;
    std::string err;
    ASSERT_TRUE(Check_Load(dir + "/variants.bsp", b, err)) << err;
    EXPECT_TRUE(Check_Problems(b).empty());
    EXPECT_EQ(b.models.size(), 1u);
    EXPECT_EQ(Check_Entities(b).size(), 2u); // the group is gone from the entity list

    auto top = FacesOn(b, 0, PLANE_Z, 8);
    ASSERT_EQ(top.size(), 1u);
    const texinfo_t &ti = b.texinfo[top[0]->texinfo];
    // Floor axes (1,0,0), (0,-1,0) turned by 90 degrees become (0,1,0), (1,0,0);
    // scales -2 and 2 divide them.
    EXPECT_FLOAT_EQ(ti.vecs[0][0], 0);
    EXPECT_FLOAT_EQ(ti.vecs[0][1], -0.5f);
    EXPECT_FLOAT_EQ(ti.vecs[1][0], 0.5f);
    EXPECT_FLOAT_EQ(ti.vecs[0][3], 16);
    EXPECT_FLOAT_EQ(ti.vecs[1][3], 8);

    auto under = FacesOn(b, 0, PLANE_Z, 100);
    ASSERT_EQ(under.size(), 1u);
    const texinfo_t &tu = b.texinfo[under[0]->texinfo];
    EXPECT_FLOAT_EQ(tu.vecs[0][0], 0.5f);
    EXPECT_FLOAT_EQ(tu.vecs[1][1], -2);
    EXPECT_FLOAT_EQ(tu.vecs[0][3], 8);
    EXPECT_FLOAT_EQ(tu.vecs[1][3], 4);

    // Editors' detail entities are world brushes too.
    std::string detail = map;
    detail.replace(detail.find("func_group"), 10, "func_detail");
    r = CompileText("variants_detail", detail);
    ASSERT_EQ(r.status, 0) << r.err;
    bspview_t d;
    ASSERT_TRUE(Check_Load(dir + "/variants_detail.bsp", d, err)) << err;
    EXPECT_TRUE(Check_Problems(d).empty());
    EXPECT_EQ(d.models.size(), 1u);
    EXPECT_EQ(Check_Entities(d).size(), 2u);
    EXPECT_EQ(FacesOn(d, 0, PLANE_Z, 8).size(), 1u) << "the step's top is drawn";
}

// A box turned by yaw, pitch and roll: its corners, outward face normals
// and edge directions, for the test's own inside/outside checks.
struct turnedbox_t {
    double c[8][3];
    double n[6][3];
    double e[3][3];
    int contents;
};

static turnedbox_t TurnedBox(const double centre[3], const double half[3], double yaw, double pitch,
                             double roll, int contents) {
    double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    double cr = std::cos(roll), sr = std::sin(roll);
    double axes[3][3] = {
        {cy * cp, sy * cp, -sp},
        {cy * sp * sr - sy * cr, sy * sp * sr + cy * cr, cp * sr},
        {cy * sp * cr + sy * sr, sy * sp * cr - cy * sr, cp * cr},
    };
    turnedbox_t t;
    t.contents = contents;
    for (int k = 0; k < 8; k++) {
        for (int j = 0; j < 3; j++) {
            t.c[k][j] = centre[j];
            for (int a = 0; a < 3; a++)
                t.c[k][j] += ((k >> a) & 1 ? 1 : -1) * half[a] * axes[a][j];
        }
    }
    for (int a = 0; a < 3; a++) {
        for (int j = 0; j < 3; j++) {
            t.n[a * 2][j] = axes[a][j];
            t.n[a * 2 + 1][j] = -axes[a][j];
            t.e[a][j] = axes[a][j];
        }
    }
    return t;
}

static std::string TurnedBoxText(const turnedbox_t &t, const char *tex) {
    std::string out = "{\n";
    for (int f = 0; f < 6; f++) {
        int a = f / 2, side = f % 2 ? 0 : 1; // corners with bit a == side lie on face f
        std::vector<int> corners;
        for (int k = 0; k < 8; k++) {
            if (((k >> a) & 1) == side)
                corners.push_back(k);
        }
        // Three corners of the face, ordered so (p0 - p1) x (p2 - p1) points out.
        const double *p0 = t.c[corners[0]], *p1 = t.c[corners[1]], *p2 = t.c[corners[2]];
        double u[3], v[3], n[3];
        for (int j = 0; j < 3; j++) {
            u[j] = p0[j] - p1[j];
            v[j] = p2[j] - p1[j];
        }
        n[0] = u[1] * v[2] - u[2] * v[1];
        n[1] = u[2] * v[0] - u[0] * v[2];
        n[2] = u[0] * v[1] - u[1] * v[0];
        if (n[0] * t.n[f][0] + n[1] * t.n[f][1] + n[2] * t.n[f][2] < 0)
            std::swap(p0, p2);
        char line[512];
        std::snprintf(line, sizeof(line),
                      "( %.6f %.6f %.6f ) ( %.6f %.6f %.6f ) ( %.6f %.6f %.6f ) %s 0 0 0 1 1\n",
                      p0[0], p0[1], p0[2], p1[0], p1[1], p1[2], p2[0], p2[1], p2[2], tex);
        out += line;
    }
    return out + "}\n";
}

// Separating-axis test of the box hull (half sizes, z range) at point p
// against the turned box: +1 overlapping by more than margin on every axis,
// -1 separated by more than margin, 0 too close to call.
static int BoxOverlap(const turnedbox_t &t, const double p[3], const double mins[3],
                      const double maxs[3], double margin) {
    std::array<std::array<double, 3>, 15> axes;
    int count = 0;
    for (int j = 0; j < 3; j++) {
        axes[count] = {0, 0, 0};
        axes[count++][j] = 1;
    }
    for (int f = 0; f < 6; f += 2)
        axes[count++] = {t.n[f][0], t.n[f][1], t.n[f][2]};
    for (int j = 0; j < 3; j++) {
        for (int e = 0; e < 3; e++) {
            double a[3] = {0, 0, 0};
            a[j] = 1;
            std::array<double, 3> c{a[1] * t.e[e][2] - a[2] * t.e[e][1],
                                    a[2] * t.e[e][0] - a[0] * t.e[e][2],
                                    a[0] * t.e[e][1] - a[1] * t.e[e][0]};
            double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (len < 1e-6)
                continue;
            for (double &x : c)
                x /= len;
            axes[count++] = c;
        }
    }
    double worst = 1e30;
    for (int ai = 0; ai < count; ai++) {
        const std::array<double, 3> &a = axes[ai];
        double lo1 = 1e30, hi1 = -1e30;
        for (const auto &c : t.c) {
            double d = c[0] * a[0] + c[1] * a[1] + c[2] * a[2];
            lo1 = std::min(lo1, d);
            hi1 = std::max(hi1, d);
        }
        double lo2 = 0, hi2 = 0;
        for (int j = 0; j < 3; j++) {
            double x1 = (p[j] + mins[j]) * a[j], x2 = (p[j] + maxs[j]) * a[j];
            lo2 += std::min(x1, x2);
            hi2 += std::max(x1, x2);
        }
        worst = std::min(worst, std::min(hi1 - lo2, hi2 - lo1)); // overlap along a
    }
    return worst > margin ? 1 : worst < -margin ? -1 : 0;
}

TEST_F(LevelTest, RandomTurnedBrushesCompileToTheirOwnShape) {
    // Overlapping solid and water boxes at every angle inside a closed room:
    // the render hull and hulls 1 and 2 must agree with the brushes' own
    // geometry at every point that is not right on a surface.
    std::mt19937 rng(20240601);
    std::uniform_real_distribution<double> pos(-300, 300), size(8, 96), angle(0, 2 * M_PI);
    std::vector<turnedbox_t> boxes;
    std::string brushes = Room(384, 768);
    for (int i = 0; i < 36; i++) {
        double c[3] = {pos(rng), pos(rng), 384 + pos(rng)};
        double h[3] = {size(rng), size(rng), size(rng)};
        bool water = i % 6 == 5;
        boxes.push_back(TurnedBox(c, h, angle(rng), angle(rng), angle(rng),
                                  water ? CONTENTS_WATER : CONTENTS_SOLID));
        brushes += TurnedBoxText(boxes.back(), water ? "*water1" : "metal1");
    }
    std::string map = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + brushes +
                      "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"-360 -360 24\"\n}\n";
    runresult_t r = CompileText("turned", map, "--no-vis -j 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    bspview_t b;
    std::string err;
    ASSERT_TRUE(Check_Load(dir + "/turned.bsp", b, err)) << err;
    for (const std::string &p : Check_Problems(b))
        ADD_FAILURE() << p;

    const double hullmins[3][3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}};
    const double hullmaxs[3][3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}};
    std::uniform_real_distribution<double> inside(-380, 380), height(4, 764);
    int checked[3] = {0, 0, 0}, wrong[3] = {0, 0, 0};
    for (int i = 0; i < 2400; i++) {
        double p[3] = {inside(rng), inside(rng), height(rng)};
        for (int hull = 0; hull < 3; hull++) {
            // The room's walls, grown by the hull.
            bool near_wall = false, in_wall = false;
            for (int j = 0; j < 3; j++) {
                double lo = (j == 2 ? 0 : -384) - hullmins[hull][j];
                double hi = (j == 2 ? 768 : 384) - hullmaxs[hull][j];
                near_wall |= std::fabs(p[j] - lo) < 1 || std::fabs(p[j] - hi) < 1;
                in_wall |= p[j] < lo || p[j] > hi;
            }
            if (near_wall)
                continue;
            int expect = in_wall ? CONTENTS_SOLID : CONTENTS_EMPTY;
            bool unsure = false;
            for (const turnedbox_t &t : boxes) {
                if (hull > 0 && t.contents != CONTENTS_SOLID)
                    continue; // liquids are not in the collision hulls
                int o = BoxOverlap(t, p, hullmins[hull], hullmaxs[hull], 0.5);
                if (o == 0)
                    unsure = true;
                if (o > 0 && expect != CONTENTS_SOLID)
                    expect = t.contents;
            }
            if (unsure)
                continue;
            vec3f fp{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
            int got = Check_HullContents(b, 0, hull, fp);
            checked[hull]++;
            if (got != expect && wrong[hull]++ < 5)
                ADD_FAILURE() << "hull " << hull << " at " << p[0] << " " << p[1] << " " << p[2]
                              << ": contents " << got << ", the brushes say " << expect;
        }
    }
    for (int hull = 0; hull < 3; hull++) {
        EXPECT_GT(checked[hull], 1200) << "hull " << hull;
        EXPECT_EQ(wrong[hull], 0) << "hull " << hull;
    }
}

TEST_F(LevelTest, InfoReportsOnACompiledLevelAndRefusesDamagedOnes) {
    bspview_t b;
    Compile("lit", b);
    const std::string level = dir + "/lit.bsp";
    runresult_t r = Run("--info " + level);
    ASSERT_EQ(r.status, 0) << r.err;
    const int faces = static_cast<int>(b.faces.size());
    for (const std::string &line :
         {level + ": BSP version 29, " + std::to_string(b.data.size()) + " bytes\n",
          "models: " + std::to_string(b.models.size()) + " (the world and " +
              std::to_string(b.models.size() - 1) + " inline)",
          std::string("  faces "), " of " + std::to_string(faces) + " faces lit",
          std::string("entities: "), std::string("visibility: "),
          std::string("ambient: leaves hearing water ")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.err, "");

    // Long lists (a texture of every kind, entities of many classes) wrap:
    // no line runs past 80 columns, and each section starts its own line.
    std::string many;
    float x = -240;
    for (const char *tex : {"wall1", "floor1", "ceil1", "metal1", "door1", "{grate", "*water1",
                            "*slime1", "*lava1", "+0button", "+1button", "+abutton"}) {
        many += Box(x, 100, 0, x + 32, 132, 32, tex);
        x += 40;
    }
    std::string ents;
    for (int i = 0; i < 12; i++)
        ents += "{\n\"classname\" \"info_marker_number_" + std::to_string(i) +
                "\"\n\"origin\" \"0 0 64\"\n}\n";
    ASSERT_EQ(
        CompileText("manylists", World(Room(256, 128, "sky1") + many) + ents, "--no-vis").status,
        0);
    r = Run("--info " + dir + "/manylists.bsp");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    int continued = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        continued += line.compare(0, 4, "    ") == 0;
    }
    EXPECT_GE(continued, 3) << r.out;
    for (const char *section : {"\ntextures: 13 (1 sky, 3 liquid):", "\nentities: 14:"})
        EXPECT_NE(r.out.find(section), std::string::npos) << section << "\n" << r.out;

    // Damaged copies: each refused with what is wrong, and the good level
    // after them still reported.
    auto damaged = [&](const char *name, auto damage) {
        std::vector<uint8_t> bytes = b.data;
        damage(bytes);
        std::string path = dir + "/" + name + ".bsp";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    auto put = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    struct {
        std::string path, message;
    } cases[] = {
        {damaged("short", [](auto &v) { v.resize(20); }), "too short for a level header"},
        {damaged("version", [&](auto &v) { put(v, 0, 30); }), "version 30, not a BSP version 29"},
        {damaged("past", [&](auto &v) { put(v, 4 + 8 * LUMP_FACES + 4, 1 << 30); }),
         "the faces lump (1073741824 bytes at"},
        {damaged("odd", [&](auto &v) { put(v, 4 + 8 * LUMP_PLANES + 4, 21); }),
         "the planes lump is 21 bytes, not a whole number of 20-byte records"},
    };
    std::string args = "--info";
    for (const auto &c : cases)
        args += " " + c.path;
    r = Run(args + " " + level);
    EXPECT_EQ(r.status, 1);
    for (const auto &c : cases)
        EXPECT_NE(r.err.find("brask-level: error: " + c.path + ": " + c.message), std::string::npos)
            << c.message << "\n"
            << r.err;
    EXPECT_EQ(r.out.find(level + ": BSP version 29"), 0u) << r.out;
}

// Whether any vertex of a face of the model on the plane (axis, dist) has
// the given coordinate on another axis.
static bool VertexAt(const bspview_t &b, int model, int axis, float dist, int other, float value) {
    for (const dface_t *f : FacesOn(b, model, axis, dist)) {
        for (const vec3f &v : Check_FaceVerts(b, *f)) {
            if (std::fabs(v[other] - value) < 0.01f)
                return true;
        }
    }
    return false;
}

TEST_F(LevelTest, EditorConventionsCompileAsDesignersExpect) {
    bspview_t b;
    std::string out = dir + "/conventions.bsp";
    runresult_t r = Run("-q -w " + dir + " " + level_data + "conventions.map " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string err;
    ASSERT_TRUE(Check_Load(out, b, err)) << err;
    for (const std::string &p : Check_Problems(b))
        ADD_FAILURE() << p;
    // Conventions it does not know are named, not guessed at silently.
    EXPECT_NE(r.err.find("conventions.map:109:1: warning: func_group's key \"targetname\""),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\"func_detail_sparkle\" is not a detail kind the compiler knows"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("_note"), std::string::npos) << "notes for tools are kept quiet";

    // Tool textures are never packed; "{grate" is an ordinary texture.
    std::set<std::string> names;
    for (const bsptexture_t &t : b.textures)
        names.insert(t.name);
    EXPECT_TRUE(names.count("{grate"));
    for (const char *tool : {"hint", "hintskip", "skip", "trigger", "clip"})
        EXPECT_FALSE(names.count(tool)) << tool;

    // The trim on the north wall (x -64 ... 64, up to z 32) is solid, and the
    // wall behind it stays whole: no face of the wall has a corner on the
    // trim's outline. As plain func_detail it cuts the wall.
    EXPECT_EQ(Check_HullContents(b, 0, 0, {0, 120, 16}), CONTENTS_SOLID);
    EXPECT_EQ(Check_HullContents(b, 0, 1, {0, 100, 24}), CONTENTS_SOLID);
    EXPECT_FALSE(VertexAt(b, 0, PLANE_Y, 128, 2, 32));
    EXPECT_FALSE(VertexAt(b, 0, PLANE_Y, 128, 0, 64));
    std::string cutting = ReadText(level_data + "conventions.map");
    cutting.replace(cutting.find("func_detail_wall"), 16, "func_detail");
    ASSERT_EQ(CompileText("conventions_cut", cutting).status, 0);
    bspview_t cut;
    ASSERT_TRUE(Check_Load(dir + "/conventions_cut.bsp", cut, err)) << err;
    EXPECT_TRUE(VertexAt(cut, 0, PLANE_Y, 128, 2, 32));

    // Illusionary detail is drawn but open: a point and a box pass through it.
    EXPECT_EQ(Check_HullContents(b, 0, 0, {-175, 0, 32}), CONTENTS_EMPTY);
    EXPECT_EQ(Check_HullContents(b, 0, 1, {-175, 0, 40}), CONTENTS_EMPTY);
    EXPECT_EQ(Check_Trace(b, 0, 1, {-240, 0, 40}, {-100, 0, 40}).fraction, 1.0f);
    EXPECT_FALSE(FacesOn(b, 0, PLANE_X, -200).empty()) << "its west side is drawn";

    // The hint side divides the room; hint brushes draw nothing.
    bool hint_node = false;
    for (const dnode_t &n : b.nodes)
        hint_node |= b.planes[n.planenum].type == PLANE_X && b.planes[n.planenum].dist == 96;
    EXPECT_TRUE(hint_node);
    EXPECT_TRUE(FacesOn(b, 0, PLANE_X, 96).empty());
    EXPECT_TRUE(FacesOn(b, 0, PLANE_X, 104).empty());

    // The block's top is skipped; its sides are drawn.
    EXPECT_FALSE(VertexAt(b, 0, PLANE_Z, 64, 0, 200));
    EXPECT_TRUE(VertexAt(b, 0, PLANE_X, 200, 2, 64));

    // The trigger keeps its volume and has no faces to light.
    ASSERT_EQ(b.models.size(), 2u);
    EXPECT_EQ(b.models[1].numfaces, 0);
    EXPECT_EQ(b.models[1].mins[0], -100);
    EXPECT_EQ(b.models[1].maxs[2], 64);
    EXPECT_EQ(Check_HullContents(b, 1, 0, {-90, -90, 32}), CONTENTS_SOLID);
}

TEST_F(LevelTest, HugeTriggerVolumesTakeNoLightmapRoom) {
    // Eight triggers 3840 units a side: drawn, their faces would need more
    // than the engine's 64 lightmap blocks.
    bspview_t b;
    Compile("triggers", b);
    ASSERT_EQ(b.models.size(), 9u);
    for (size_t m = 1; m < b.models.size(); m++)
        EXPECT_EQ(b.models[m].numfaces, 0) << "model " << m;
    EXPECT_EQ(Check_HullContents(b, 1, 0, {0, 0, 40}), CONTENTS_SOLID);
    for (const std::string &p : Check_Problems(b))
        ADD_FAILURE() << p;
}

TEST_F(LevelTest, PocketsNoEntityCanReachAreFilled) {
    // The hollow box's inside (x and y -48 ... 48, z 0 ... 80) is sealed off:
    // it is filled, so none of the faces around it is kept. With someone
    // standing inside it, it is kept.
    auto inner_faces = [](const bspview_t &b) {
        int n = 0;
        for (const dface_t &f : b.faces) {
            bool inside = true;
            for (const vec3f &v : Check_FaceVerts(b, f))
                inside &= std::fabs(v[0]) <= 48.01f && std::fabs(v[1]) <= 48.01f && v[2] <= 80.01f;
            n += inside;
        }
        return n;
    };
    bspview_t sealed, visited;
    Compile("pocket", sealed);
    EXPECT_EQ(Check_LeafContents(sealed, 0, {0, 0, 40}), CONTENTS_SOLID);
    EXPECT_EQ(inner_faces(sealed), 0);
    EXPECT_EQ(Check_LeafContents(sealed, 0, {-150, 0, 40}), CONTENTS_EMPTY);

    std::string text = ReadText(level_data + "pocket.map") +
                       "{\n\"classname\" \"info_null\"\n\"origin\" \"0 0 40\"\n}\n";
    ASSERT_EQ(CompileText("pocket_visited", text).status, 0);
    std::string err;
    ASSERT_TRUE(Check_Load(dir + "/pocket_visited.bsp", visited, err)) << err;
    EXPECT_EQ(Check_LeafContents(visited, 0, {0, 0, 40}), CONTENTS_EMPTY);
    EXPECT_EQ(inner_faces(visited), 6) << "four walls, the lid and the floor, seen from inside";
}

TEST_F(LevelTest, ASeamOfFloorSlabsUnderASlantedBrushIsSealedInEveryHull) {
    // Three slabs meeting under a gently slanted brush, whose planes cross
    // theirs at shallow angles: the room is sealed, and open in the hulls.
    bspview_t b;
    Compile("seam", b);
    for (const std::string &p : Check_Problems(b))
        ADD_FAILURE() << p;
    for (const vec3f &p :
         {vec3f{-200, -200, 40}, vec3f{200, 200, 40}, vec3f{-200, 200, 40}, vec3f{220, -220, 40}})
        for (int hull = 0; hull < 3; hull++)
            EXPECT_EQ(Check_HullContents(b, 0, hull, p), CONTENTS_EMPTY)
                << "hull " << hull << " at " << p[0] << " " << p[1];
}

TEST_F(LevelTest, TheSlabSeamStaysSealedAtEverySlant) {
    // The same shape drawn at many slants and turns of the slanted brush's
    // top: no leak, and the outside fill is exact: open inside the room in
    // every hull, solid beyond its walls, and no face outside the room.
    auto slab = [](float x1, float y1, float x2, float y2) {
        return Box(x1, y1, -16, x2, y2, 0, "floor1");
    };
    std::string shell = Box(-272, -272, 128, 272, 272, 144, "ceil1") +
                        Box(-272, -256, -16, -256, 256, 128, "wall1") +
                        Box(256, -256, -16, 272, 256, 128, "wall1") +
                        Box(-272, -272, -16, 272, -256, 128, "wall1") +
                        Box(-272, 256, -16, 272, 272, 128, "wall1") + slab(-256, -256, 0, 256) +
                        slab(0, -256, 256, 0) + slab(0, 0, 256, 256);
    int n = 0;
    for (double rise : {0.3, 0.9, 3.0, 11.0, 37.0}) {
        for (double turn : {0.25, 1.2, 2.6}) {
            SCOPED_TRACE("rise " + std::to_string(rise) + ", turn " + std::to_string(turn));
            // The top rises by `rise` across the brush in the direction `turn`,
            // from a little under the floor; points to three decimals.
            auto z = [&](double x, double y) {
                return -0.5 + rise * (x * std::cos(turn) + y * std::sin(turn)) / 400;
            };
            char top[256];
            std::snprintf(
                top, sizeof(top),
                "( -200 -150 %.3f ) ( -200 170 %.3f ) ( 200 -150 %.3f ) metal1 0 0 0 1 1\n",
                z(-200, -150), z(-200, 170), z(200, -150));
            std::string slanted = Box(-200, -150, -8, 200, 170, 60, "wall1");
            slanted.replace(slanted.find("\n( -200 -150 60 )") + 1, std::string::npos,
                            std::string(top) + "}\n");
            std::string name = "slant" + std::to_string(n++);
            runresult_t r = CompileText(name, World(shell + slanted), "--no-vis --no-light");
            ASSERT_EQ(r.status, 0) << r.err;
            bspview_t b;
            std::string err;
            ASSERT_TRUE(Check_Load(dir + "/" + name + ".bsp", b, err)) << err;
            for (const std::string &p : Check_Problems(b))
                ADD_FAILURE() << p;
            for (int hull = 0; hull < 3; hull++) {
                for (const vec3f &p : {vec3f{-200, -200, 60}, vec3f{220, 220, 60},
                                       vec3f{-220, 200, 60}, vec3f{220, -220, 60}})
                    EXPECT_EQ(Check_HullContents(b, 0, hull, p), CONTENTS_EMPTY)
                        << "hull " << hull << " at " << p[0] << " " << p[1];
                for (const vec3f &p :
                     {vec3f{0, 0, -40}, vec3f{320, 0, 60}, vec3f{0, -320, 60}, vec3f{0, 0, 200}})
                    EXPECT_EQ(Check_HullContents(b, 0, hull, p), CONTENTS_SOLID)
                        << "hull " << hull << " at " << p[0] << " " << p[1] << " " << p[2];
            }
            for (size_t i = 0; i < b.faces.size(); i++) {
                for (const vec3f &v : Check_FaceVerts(b, b.faces[i])) {
                    bool inside = std::fabs(v[0]) <= 256.01f && std::fabs(v[1]) <= 256.01f &&
                                  v[2] >= -8.01f && v[2] <= 128.01f;
                    EXPECT_TRUE(inside) << "face " << i << " has a point outside the room at "
                                        << v[0] << " " << v[1] << " " << v[2];
                }
            }
        }
    }
}

TEST_F(LevelTest, ScatteredTurnedPostsAreNotCutByEachOther) {
    // Square posts turned at odd angles in a grid: the tree parts them on
    // planes between them, so no post's slanted sides cut its neighbours and
    // each side of each post stays one face, and the leaves stay few (cut
    // up, the grid takes half as many again).
    std::string posts;
    for (int i = -4; i <= 4; i++) {
        for (int j = -4; j <= 4; j++) {
            double x = i * 96, y = j * 96, yaw = 0.1 + ((i * 7 + j * 3 + 40) % 9) * 0.17;
            char line[256];
            posts += "{\n";
            for (int k = 0; k < 4; k++) {
                double a = yaw + k * M_PI / 2, b = a + M_PI / 2;
                std::snprintf(line, sizeof(line),
                              "( %.3f %.3f 0 ) ( %.3f %.3f 1 ) ( %.3f %.3f 0 ) metal1 0 0 0 1 1\n",
                              x + 20 * std::cos(a), y + 20 * std::sin(a), x + 20 * std::cos(a),
                              y + 20 * std::sin(a), x + 20 * std::cos(b), y + 20 * std::sin(b));
                posts += line;
            }
            int h = 64 + (i + j + 8) % 3 * 16;
            std::snprintf(line, sizeof(line),
                          "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) metal1 0 0 0 1 1\n"
                          "( 0 0 %d ) ( 0 1 %d ) ( 1 0 %d ) metal1 0 0 0 1 1\n}\n",
                          h, h, h);
            posts += line;
        }
    }
    std::string map = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + Room(480, 192) +
                      posts +
                      "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"48 48 160\"\n}\n";
    runresult_t r = CompileText("posts", map, "--no-vis --no-light");
    ASSERT_EQ(r.status, 0) << r.err;
    bspview_t b;
    std::string err;
    ASSERT_TRUE(Check_Load(dir + "/posts.bsp", b, err)) << err;
    for (const std::string &p : Check_Problems(b))
        ADD_FAILURE() << p;
    std::map<int, int> slanted; // faces on each slanted plane
    for (const dface_t &f : b.faces) {
        if (b.planes[f.planenum].type >= PLANE_ANYX)
            slanted[f.planenum * 2 + f.side]++;
    }
    EXPECT_EQ(slanted.size(), 81u * 4);
    for (const auto &[plane, faces] : slanted)
        EXPECT_EQ(faces, 1) << "a side of a post in " << faces << " pieces";
    EXPECT_LT(b.models[0].visleafs, 81 * 5);
}

TEST_F(LevelTest, TheLeafBoundaryCheckFindsAFaceALeafDoesNotList) {
    // The tests' reader walks every leaf's boundary; taking a face that two
    // leaves list out of one of the lists must show as a problem.
    bspview_t b;
    Compile("tworooms", b);
    ASSERT_TRUE(Check_Problems(b).empty());
    std::map<int, std::vector<int>> listers;
    for (int l = 1; l <= b.models[0].visleafs; l++)
        for (int k = 0; k < b.leafs[l].nummarksurfaces; k++)
            listers[b.marksurfaces[b.leafs[l].firstmarksurface + k]].push_back(l);
    int face = -1, leaf = -1;
    for (const auto &[f, ls] : listers) {
        if (ls.size() > 1) {
            face = f;
            leaf = ls[0];
            break;
        }
    }
    ASSERT_GE(face, 0);
    dleaf_t &l = b.leafs[leaf];
    uint16_t *list = &b.marksurfaces[l.firstmarksurface];
    std::swap(*std::find(list, list + l.nummarksurfaces, face), list[l.nummarksurfaces - 1]);
    l.nummarksurfaces--;
    std::vector<std::string> problems = Check_Problems(b);
    std::string expect =
        "leaf " + std::to_string(leaf) + " touches face " + std::to_string(face) + " but does not";
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string &p) {
        return p.find(expect) == 0;
    })) << expect;
}

TEST_F(LevelTest, ALevelOverALimitIsRefusedNamingWhereItSpendsIt) {
    // Twelve-sided posts of many heights over a large room, twice as thick in one
    // quarter: more leaves of the world than the engine takes. The refusal
    // comes before visibility and names the area that takes the most.
    std::string world = Room(2048, 256);
    // A post: twelve corners r from its centre turned by yaw, its points
    // given to three decimals as an editor writes them.
    auto post = [&](double x, double y, double r, double height, double yaw) {
        constexpr int sides = 12;
        double px[sides], py[sides];
        for (int k = 0; k < sides; k++) {
            px[k] = x + r * std::cos(yaw + k * 2 * M_PI / sides);
            py[k] = y + r * std::sin(yaw + k * 2 * M_PI / sides);
        }
        char line[256];
        world += "{\n";
        for (int k = 0; k < sides; k++) {
            int n = (k + 1) % sides;
            std::snprintf(line, sizeof(line),
                          "( %.3f %.3f 0 ) ( %.3f %.3f 1 ) ( %.3f %.3f 0 ) metal1 0 0 0 1 1\n",
                          px[k], py[k], px[k], py[k], px[n], py[n]);
            world += line;
        }
        std::snprintf(line, sizeof(line),
                      "( %.3f %.3f 0 ) ( %.3f %.3f 0 ) ( %.3f %.3f 0 ) metal1 0 0 0 1 1\n"
                      "( %.3f %.3f %.0f ) ( %.3f %.3f %.0f ) ( %.3f %.3f %.0f ) metal1 0 0 0 1 1\n",
                      x, y, x + 1, y, x, y + 1, x, y, height, x, y + 1, height, x + 1, y, height);
        world += line;
        world += "}\n";
    };
    for (int i = -15; i <= 15; i++)
        for (int j = -15; j <= 15; j++)
            post(i * 128, j * 128, 20, 64 + ((i * 7 + j * 3) % 5 + 5) % 5 * 16,
                 ((i * 13 + j * 7) % 10 + 10) % 10 * 0.15);
    for (int i = 8; i < 15; i++)
        for (int j = 8; j < 15; j++)
            post(i * 128 + 64, j * 128 + 64, 12, 72 + (i * 5 + j) % 4 * 16,
                 (i * 3 + j * 5) % 10 * 0.15);
    std::string map = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n" + world +
                      "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"64 64 200\"\n}\n";
    // The refusal comes as soon as the faces are made: no line of the
    // visibility stage (which shows even when it is skipped) or of light.
    std::ofstream(dir + "/thicket.map") << map;
    runresult_t r = Run("-w " + dir + " --no-vis " + dir + "/thicket.map");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("leaves of the world; at most 8192 fit"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("note: the world's leaves are thickest from (1024 1024 0) to (2048 2048 1024)"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir + "/thicket.bsp"));
    EXPECT_NE(r.out.find("  outside "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  vis "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  light "), std::string::npos) << r.out;
}

TEST_F(LevelTest, FacesSeenFromNowhereAreLeftOut) {
    // A pillar wrapped whole in detail that leaves faces whole, and a solid
    // block holding detail, water and a grouped brush wholly inside it: no
    // face of the pillar, and none inside the block, can be seen, so none is
    // written. The reader's boundary walk finds any face no leaf lists.
    auto entity = [](const char *cls, const std::string &brush) {
        return std::string("{\n\"classname\" \"") + cls + "\"\n" + brush + "}\n";
    };
    std::string map =
        World(Room(256, 128) + Box(-166, -16, 0, -134, 16, 128, "metal1") +
              Box(100, -64, 0, 200, 64, 128, "wall1") +
              Box(160, -48, 16, 180, -16, 100, "*water1")) +
        entity("func_detail_wall", Box(-182, -32, 0, -118, 32, 128, "wall1")) +
        entity("func_detail_illusionary", Box(120, -48, 16, 140, -16, 100, "{grate")) +
        entity("func_detail", Box(120, 16, 16, 140, 48, 100, "metal1")) +
        entity("func_group", Box(160, 16, 16, 180, 48, 100, "metal1"));
    runresult_t r = CompileText("unseen", map);
    ASSERT_EQ(r.status, 0) << r.err;
    bspview_t b;
    std::string err;
    ASSERT_TRUE(Check_Load(dir + "/unseen.bsp", b, err)) << err;
    for (const std::string &p : Check_Problems(b))
        ADD_FAILURE() << p;
    EXPECT_EQ(b.models.size(), 1u);
    for (size_t i = 0; i < b.faces.size(); i++) {
        bool pillar = true, block = true;
        for (const vec3f &v : Check_FaceVerts(b, b.faces[i])) {
            pillar &= std::fabs(v[0] + 150) <= 16.01f && std::fabs(v[1]) <= 16.01f;
            block &= v[0] > 100.01f && v[0] < 199.99f;
        }
        EXPECT_FALSE(pillar) << "face " << i << " lies on the wrapped pillar";
        EXPECT_FALSE(block) << "face " << i << " lies inside the block";
    }
    // The wrapping itself is drawn: its four sides face the room.
    EXPECT_FALSE(FacesOn(b, 0, PLANE_X, -118).empty());
    EXPECT_FALSE(FacesOn(b, 0, PLANE_X, -182).empty());
}
