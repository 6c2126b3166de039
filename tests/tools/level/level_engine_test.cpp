// The level compiler's test maps as the game sees them: loaded by the
// engine's own loader (which stops the program on any rule a level breaks)
// and traced by the engine's own collision code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "common/files.h"
#include "render/model.h"
#include "render/render.h"
#include "server/world.h"
#include "testsupport.h"

// Compiles seven small maps once for the whole suite, then loads each through the engine and
// compares leaf contents, visibility bits and hull traces with values worked out from the map
// geometry. This pointer links the two halves: suite setup creates the directory and fills it,
// Load passes its path to the engine as the base directory, and suite teardown deletes it, so it
// must outlive every load.
static tempdir_t *level_base;

struct LevelInEngine : ::testing::Test {
    static void SetUpTestSuite() {
        level_base = new tempdir_t;
        for (const char *name : {"box", "tworooms", "angled", "pool", "sky", "door", "doors"}) {
            std::string map = std::string(BRASK_TEST_DATA) + "/level/" + name + ".map";
            // The level goes under zu1/maps because Load asks for "maps/box.bsp" relative to the
            // game directory inside the base directory.
            std::string bsp = std::string("zu1/maps/") + name + ".bsp";
            ASSERT_TRUE(Test_CompileLevel(map, *level_base / bsp));
        }
    }
    static void TearDownTestSuite() { delete level_base; }

    // The engine has to know the base directory before COM_Init sets up file lookup, and textures
    // and models are initialised before a level is requested.
    static model_t *Load(const std::string &name) {
        Test_StartEngine({"-basedir", level_base->path});
        COM_Init(".");
        R_InitTextures();
        Mod_Init();
        // Keeps loader messages out of the test output; googletest allows one stderr capture at a
        // time, so this one must end before the next Load.
        testing::internal::CaptureStderr();
        std::string path = std::string("maps/") + name + ".bsp";
        model_t *m = Mod_ForName(path.c_str(), true);
        testing::internal::GetCapturedStderr();
        return m;
    }
};

TEST_F(LevelInEngine, TestMapsLoadAndTraceAsCompiled) {
    // Expected stops are the surface moved by the hull's reach: the clip brush starts at x = 64
    // and hull 1 reaches 16, giving 48; the ceiling at 128 less hull 2's 64 above its origin gives
    // 64.
    struct case_t {
        const char *map;
        int model, hull;
        vec3_t start, end;
        int axis;     // the coordinate the trace must stop at, or -1: it gets through
        float expect; // where
    } cases[] = {
        {"box", 0, 0, {0, 0, 40}, {-300, 0, 40}, 0, -128},
        {"box", 0, 1, {0, 0, 40}, {-300, 0, 40}, 0, -112},
        {"box", 0, 2, {0, 0, 40}, {0, 0, 300}, 2, 64},
        {"box", 0, 1, {0, 0, 40}, {300, 0, 40}, 0, 48}, // the clip brush
        {"tworooms", 0, 1, {-256, 0, 24}, {256, 0, 24}, -1, 0},
        {"tworooms", 0, 2, {-256, 0, 24}, {256, 0, 24}, 0, -160},
        {"angled", 0, 1, {-200, 0, 40}, {0, 0, 40}, 0, -80},
        {"angled", 0, 1, {-200, 81, 40}, {200, 81, 40}, -1, 0},
        {"pool", 0, 1, {-160, 0, 120}, {-160, 0, -100}, 2, 24},
        {"sky", 0, 1, {0, 0, 40}, {0, 0, 300}, 2, 96},
        {"door", 1, 1, {-100, 0, 40}, {100, 0, 40}, 0, -24},
        {"door", 0, 1, {-100, 0, 40}, {100, 0, 40}, -1, 0},
    };
    struct contents_t {
        const char *map;
        vec3_t p;
        int contents;
    } points[] = {
        {"box", {0, 0, 64}, CONTENTS_EMPTY},     {"box", {0, 0, -300}, CONTENTS_SOLID},
        {"pool", {-160, 0, 24}, CONTENTS_WATER}, {"pool", {0, 0, 24}, CONTENTS_SLIME},
        {"pool", {160, 0, 24}, CONTENTS_LAVA},   {"sky", {0, 0, 136}, CONTENTS_SKY},
    };
    for (const char *name : {"box", "tworooms", "angled", "pool", "sky", "door", "doors"}) {
        SCOPED_TRACE(name);
        model_t *world = Load(name);
        ASSERT_NE(world, nullptr);
        EXPECT_EQ(world->type, mod_brush);
        if (std::string(name) == "doors") {
            // The engine's rows: each room sees itself, not the room behind both doors.
            vec3_t west = {-400, 200, 64}, east = {400, -200, 64};
            mleaf_t *w = Mod_PointInLeaf(west, world), *e = Mod_PointInLeaf(east, world);
            // Visibility rows have no bit for leaf 0, the shared solid leaf, so leaf n uses bit n
            // - 1: leaf 11 gives index 10, which is byte 1, mask 4.
            int wi = static_cast<int>(w - world->leafs) - 1;
            int ei = static_cast<int>(e - world->leafs) - 1;
            const uint8_t *row = Mod_LeafPVS(w, world);
            EXPECT_TRUE(row[wi >> 3] & (1 << (wi & 7)));
            EXPECT_FALSE(row[ei >> 3] & (1 << (ei & 7)));
        }
        for (const contents_t &c : points) {
            if (std::string(c.map) == name) {
                EXPECT_EQ(Mod_PointInLeaf(c.p, world)->contents, c.contents);
            }
        }
        for (const case_t &c : cases) {
            if (std::string(c.map) != name)
                continue;
            char sub[16];
            std::snprintf(sub, sizeof(sub), "*%d", c.model);
            // Inline names such as "*1" repeat from level to level, so this lookup relies on the
            // current map having just been loaded.
            model_t *m = c.model ? Mod_ForName(sub, true) : world;
            hull_t *hull = &m->hulls[c.hull];
            trace_t tr{};
            // The trace starts as a completed move, with fraction 1 and the end point already set,
            // because the recursive check changes these only on impact.
            tr.fraction = 1;
            tr.allsolid = true;
            VectorCopy(c.end, tr.endpos);
            SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, c.start, c.end, &tr);
            SCOPED_TRACE(testing::Message() << "hull " << c.hull << " model " << c.model);
            EXPECT_FALSE(tr.startsolid);
            if (c.axis < 0) {
                EXPECT_EQ(tr.fraction, 1.0f);
            } else {
                EXPECT_LT(tr.fraction, 1.0f);
                // The tolerance covers the small gap the trace leaves in front of a plane.
                EXPECT_NEAR(tr.endpos[c.axis], c.expect, 0.1);
            }
        }
    }
}
