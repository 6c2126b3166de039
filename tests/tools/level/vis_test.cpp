// Visibility rows and ambient sound levels of compiled levels, read back
// with the tests' own reader: rows decode the way the engine decodes them,
// no straight line between two leaves is missing from their rows, the rows
// cull what walls hide, and the ambient channels follow water and sky.
#include "../../support/sanitizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>

#include "bspcheck.h"

namespace fs = std::filesystem;

static const std::string vis_tool = BRASK_BINARY_DIR "/bin/brask-level";
static const std::string vis_data = BRASK_TEST_DATA "/level/";

// The rows of a level's world leaves as sets: row[i][j] when leaf i + 1
// lists leaf j + 1. Empty when the level has no rows.
using visrows_t = std::vector<std::vector<bool>>;

static int VisLeafCount(const bspview_t &b) {
    return b.models.empty() ? 0 : b.models[0].visleafs;
}

// Decodes every row as the engine does, failing the test where a row runs
// past the lump or a run reaches past the row's end.
static visrows_t VisDecodeRows(const bspview_t &b) {
    int n = VisLeafCount(b);
    int rowbytes = (n + 7) / 8;
    const lump_t &lump = b.header.lumps[LUMP_VISIBILITY];
    const uint8_t *vis = b.data.data() + lump.fileofs;
    visrows_t rows(n, std::vector<bool>(n, false));
    EXPECT_EQ(b.leafs[0].visofs, -1) << "the outside leaf has no row";
    for (int i = 0; i < n; i++) {
        int ofs = b.leafs[i + 1].visofs;
        if (ofs < 0) {
            ADD_FAILURE() << "leaf " << i + 1 << " has no row";
            return {};
        }
        std::vector<uint8_t> row;
        int at = ofs;
        while (static_cast<int>(row.size()) < rowbytes) {
            if (at >= lump.filelen) {
                ADD_FAILURE() << "the row of leaf " << i + 1 << " runs past the lump";
                return {};
            }
            if (vis[at]) {
                row.push_back(vis[at++]);
                continue;
            }
            if (at + 1 >= lump.filelen) {
                ADD_FAILURE() << "the row of leaf " << i + 1 << " ends inside a run";
                return {};
            }
            row.insert(row.end(), vis[at + 1], 0);
            at += 2;
        }
        EXPECT_EQ(static_cast<int>(row.size()), rowbytes)
            << "a run of leaf " << i + 1 << " reaches past its row";
        for (int j = 0; j < n; j++)
            rows[i][j] = (row[j >> 3] >> (j & 7)) & 1;
    }
    return rows;
}

// Whether the segment runs through open space only: no solid leaf, and no
// sky leaf other than the two it joins (sky can be seen into, not through).
static bool VisClear(const bspview_t &b, int num, const double p1[3], const double p2[3], int from,
                     int to) {
    while (num >= 0) {
        const dnode_t &n = b.nodes[num];
        const dplane_t &pl = b.planes[n.planenum];
        double d1 = p1[0] * pl.normal[0] + p1[1] * pl.normal[1] + p1[2] * pl.normal[2] - pl.dist;
        double d2 = p2[0] * pl.normal[0] + p2[1] * pl.normal[1] + p2[2] * pl.normal[2] - pl.dist;
        int s1 = d1 > 0 ? 0 : 1, s2 = d2 > 0 ? 0 : 1;
        if (s1 == s2) {
            num = n.children[s1];
            continue;
        }
        double t = d1 / (d1 - d2), mid[3];
        for (int k = 0; k < 3; k++)
            mid[k] = p1[k] + t * (p2[k] - p1[k]);
        return VisClear(b, n.children[s1], p1, mid, from, to) &&
               VisClear(b, n.children[s2], mid, p2, from, to);
    }
    int leaf = -1 - num;
    int contents = b.leafs[leaf].contents;
    if (contents == CONTENTS_SOLID)
        return false;
    return contents != CONTENTS_SKY || leaf == from || leaf == to;
}

// A random point inside the leaf, or false for a leaf too thin to hit.
static bool VisPointIn(const bspview_t &b, int leaf, std::mt19937 &rng, double p[3]) {
    const dleaf_t &l = b.leafs[leaf];
    for (int tries = 0; tries < 64; tries++) {
        for (int k = 0; k < 3; k++)
            p[k] = std::uniform_real_distribution<double>(l.mins[k], l.maxs[k])(rng);
        vec3f f{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        if (Check_PointInLeaf(b, 0, f) == leaf)
            return true;
    }
    return false;
}

struct raycheck_t {
    int hidden_pairs = 0; // pairs whose rows leave each other out
    int rays = 0;         // rays traced between them
};

// Every row holds its own leaf and is mirrored by the other rows; every
// pair of leaves whose rows leave each other out has no clear line between
// random points of the two.
static raycheck_t VisCheckRows(const bspview_t &b, const visrows_t &rows, int rays_per_pair) {
    raycheck_t rc;
    int n = static_cast<int>(rows.size());
    std::mt19937 rng(29);
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(rows[i][i]) << "leaf " << i + 1 << " does not see itself";
        for (int j = i + 1; j < n; j++) {
            EXPECT_EQ(rows[i][j], rows[j][i]) << "leaves " << i + 1 << " and " << j + 1;
            if (rows[i][j] || rows[j][i])
                continue;
            rc.hidden_pairs++;
            for (int r = 0; r < rays_per_pair; r++) {
                double p1[3], p2[3];
                if (!VisPointIn(b, i + 1, rng, p1) || !VisPointIn(b, j + 1, rng, p2))
                    break;
                rc.rays++;
                EXPECT_FALSE(VisClear(b, b.models[0].headnode[0], p1, p2, i + 1, j + 1))
                    << "leaves " << i + 1 << " and " << j + 1 << " see each other from (" << p1[0]
                    << " " << p1[1] << " " << p1[2] << ") to (" << p2[0] << " " << p2[1] << " "
                    << p2[2] << ") but their rows leave each other out";
            }
        }
    }
    return rc;
}

static int VisLeafAt(const bspview_t &b, float x, float y, float z) {
    return Check_PointInLeaf(b, 0, vec3f{x, y, z});
}

// A box brush in the map format, planes clockwise seen from outside.
static std::string VisBox(int x1, int y1, int z1, int x2, int y2, int z2, const char *tex) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1\n"
                  "}\n",
                  x1, y1, z1, x1, y2, z1, x1, y1, z2, tex, //
                  x2, y1, z1, x2, y1, z2, x2, y2, z1, tex, //
                  x1, y1, z1, x1, y1, z2, x2, y1, z1, tex, //
                  x1, y2, z1, x2, y2, z1, x1, y2, z2, tex, //
                  x1, y1, z1, x2, y1, z1, x1, y2, z1, tex, //
                  x1, y1, z2, x1, y2, z2, x2, y1, z2, tex);
    return buf;
}

// A pillar turned 45 degrees, corners r from its centre along the axes.
static std::string VisDiamond(int cx, int cy, int r, int z1, int z2) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) metal1 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) metal1 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) metal1 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) metal1 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) metal1 0 0 0 1 1\n"
                  "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) metal1 0 0 0 1 1\n"
                  "}\n",
                  cx - r, cy, z1, cx - r, cy, z1 + 1, cx, cy - r, z1, //
                  cx, cy - r, z1, cx, cy - r, z1 + 1, cx + r, cy, z1, //
                  cx + r, cy, z1, cx + r, cy, z1 + 1, cx, cy + r, z1, //
                  cx, cy + r, z1, cx, cy + r, z1 + 1, cx - r, cy, z1, //
                  cx, cy, z1, cx + 1, cy, z1, cx, cy + 1, z1,         //
                  cx, cy, z2, cx, cy + 1, z2, cx + 1, cy, z2);
    return buf;
}

// Rooms on a grid joined by doorways at random places, each with a pillar,
// a turned pillar or a crate, and a pool here and there: enough leaves and
// portals that the flow's ways branch and its work is shared by threads.
// With detail, the pillars and crates (and one more post in the first
// room's corner) are detail brushes.
static std::string VisGridMap(int nx, int ny, unsigned seed, bool detail = false) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int cell = 256, wall = 16, height = 128;
    std::string m = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n";
    int w = nx * cell, h = ny * cell;
    std::string props = detail ? VisBox(20, 20, 0, 36, 36, height, "metal1") : "";
    std::string &placed = detail ? props : m;
    m += VisBox(-wall, -wall, -wall, w + wall, h + wall, 0, "floor1");
    m += VisBox(-wall, -wall, height, w + wall, h + wall, height + wall, "ceil1");
    m += VisBox(-wall, -wall, 0, 0, h + wall, height, "wall1");
    m += VisBox(w, -wall, 0, w + wall, h + wall, height, "wall1");
    m += VisBox(0, -wall, 0, w, 0, height, "wall1");
    m += VisBox(0, h, 0, w, h + wall, height, "wall1");
    for (int j = 0; j < ny; j++) {
        for (int i = 0; i < nx; i++) {
            int x = i * cell, y = j * cell;
            if (i + 1 < nx) { // the east wall, with a doorway
                int d = y + uni(16, cell - 80);
                m += VisBox(x + cell - 8, y, 0, x + cell + 8, d, height, "wall1");
                m += VisBox(x + cell - 8, d + 64, 0, x + cell + 8, y + cell, height, "wall1");
                m += VisBox(x + cell - 8, d, 96, x + cell + 8, d + 64, height, "wall1");
            }
            if (j + 1 < ny) { // the north wall
                int d = x + uni(16, cell - 80);
                m += VisBox(x, y + cell - 8, 0, d, y + cell + 8, height, "wall1");
                m += VisBox(d + 64, y + cell - 8, 0, x + cell, y + cell + 8, height, "wall1");
                m += VisBox(d, y + cell - 8, 96, d + 64, y + cell + 8, height, "wall1");
            }
            int cx = x + uni(64, cell - 64), cy = y + uni(64, cell - 64);
            switch (uni(0, 3)) {
            case 0: placed += VisBox(cx - 12, cy - 12, 0, cx + 12, cy + 12, height, "wall1"); break;
            case 1: placed += VisDiamond(cx, cy, 20, 0, 80); break;
            case 2: placed += VisBox(cx - 16, cy - 16, 0, cx + 16, cy + 16, 32, "metal1"); break;
            default: m += VisBox(cx - 32, cy - 32, 0, cx + 32, cy + 32, 16, "*water1"); break;
            }
        }
    }
    m += "}\n";
    if (detail)
        m += "{\n\"classname\" \"func_detail\"\n" + props + "}\n";
    m += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"40 40 24\"\n}\n";
    return m;
}

// One open hall with free-standing pillars and crates, and a room behind a
// wall off its east side that a doorway leads into.
static std::string VisOpenMap(unsigned seed) {
    std::mt19937 rng(seed);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int w = 1024, h = 1024, room = 256, height = 192, wall = 16;
    std::string m = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n";
    m += VisBox(-wall, -wall, -wall, w + room + wall, h + wall, 0, "floor1");
    m += VisBox(-wall, -wall, height, w + room + wall, h + wall, height + wall, "ceil1");
    m += VisBox(-wall, -wall, 0, 0, h + wall, height, "wall1");
    m += VisBox(w + room, -wall, 0, w + room + wall, h + wall, height, "wall1");
    m += VisBox(0, -wall, 0, w + room, 0, height, "wall1");
    m += VisBox(0, h, 0, w + room, h + wall, height, "wall1");
    // The room's wall, with a doorway at its south end.
    m += VisBox(w, 96, 0, w + wall, h, height, "wall1");
    m += VisBox(w, 0, 96, w + wall, 96, height, "wall1");
    for (int k = 0; k < 40; k++) {
        int cx = uni(2, 14) * 64, cy = uni(2, 14) * 64;
        if (k % 3)
            m += VisBox(cx - 12, cy - 12, 0, cx + 12, cy + 12, height, "wall1");
        else
            m += VisBox(cx - 20, cy - 20, 0, cx + 20, cy + 20, 40, "metal1");
    }
    m += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"40 40 24\"\n}\n";
    return m;
}

class VisTest : public ::testing::Test {
  protected:
    static std::string dir;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/brask-vis-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(Run("--make-test-wad " + dir + "/test.wad"), 0);
        std::ofstream(dir + "/grid.map") << VisGridMap(3, 2, 11);
        std::ofstream(dir + "/bigrid.map") << VisGridMap(10, 6, 5);
        std::ofstream(dir + "/detailgrid.map") << VisGridMap(4, 3, 11, true);
        std::ofstream(dir + "/solidgrid.map") << VisGridMap(4, 3, 11);
        std::ofstream(dir + "/open.map") << VisOpenMap(3);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static int Run(const std::string &args) {
        std::string cmd = vis_tool + " " + args + " >" + dir + "/out.txt 2>&1";
        int rc = std::system(cmd.c_str());
        int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        std::ifstream f(dir + "/out.txt");
        Test_CheckSanitizer(cmd, status, std::string(std::istreambuf_iterator<char>(f), {}));
        return status;
    }

    // Compiles a map (of the test data, or written into the scratch
    // directory) with the extra options and loads the level.
    static void Compile(const std::string &map, const std::string &extra, bspview_t &b) {
        std::string src = fs::exists(dir + "/" + map + ".map") ? dir + "/" + map + ".map"
                                                               : vis_data + map + ".map";
        std::string out = dir + "/" + map + ".bsp";
        ASSERT_EQ(Run("-q -w " + dir + " " + extra + " " + src + " " + out), 0)
            << std::ifstream(dir + "/out.txt").rdbuf();
        std::string err;
        ASSERT_TRUE(Check_Load(out, b, err)) << err;
        for (const std::string &p : Check_Problems(b))
            ADD_FAILURE() << p;
    }
};

std::string VisTest::dir;

TEST_F(VisTest, NoClearLineIsMissingFromTheRows) {
    for (const char *map :
         {"tworooms", "angled", "pool", "sky", "door", "doors", "grid", "detailgrid", "open"}) {
        SCOPED_TRACE(map);
        bspview_t full, fast;
        Compile(map, "", full);
        Compile(map, "--fast-vis", fast);
        visrows_t rows = VisDecodeRows(full), quick = VisDecodeRows(fast);
        ASSERT_EQ(rows.size(), static_cast<size_t>(VisLeafCount(full)));
        ASSERT_EQ(quick.size(), rows.size());
        VisCheckRows(full, rows, 24);
        VisCheckRows(fast, quick, 8);
        // The quick flood is looser than the flow, never tighter.
        for (size_t i = 0; i < rows.size(); i++) {
            for (size_t j = 0; j < rows.size(); j++)
                EXPECT_TRUE(quick[i][j] || !rows[i][j]) << i + 1 << " sees " << j + 1;
        }
    }
}

TEST_F(VisTest, FlowsInTheOpenAreCutShortAndWalledOnesAreNot) {
    // In the hall most of what might be seen is in sight, and the flows of
    // its leaves stop early; rooms joined by doors are walled in and keep
    // their exact rows. Either way no clear line is missing (the test above).
    auto output = [] {
        std::ifstream f(dir + "/out.txt");
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    };
    ASSERT_EQ(Run("-w " + dir + " --no-light " + dir + "/open.map " + dir + "/open.bsp"), 0);
    std::string out = output();
    EXPECT_NE(out.find("in open areas cut short"), std::string::npos) << out;
    for (const char *walled : {"solidgrid", "doors"}) {
        std::string src = fs::exists(dir + "/" + walled + ".map") ? dir + "/" + walled + ".map"
                                                                  : vis_data + walled + ".map";
        ASSERT_EQ(Run("-w " + dir + " --no-light " + src + " " + dir + "/walled.bsp"), 0);
        out = output();
        EXPECT_NE(out.find("  vis"), std::string::npos) << out;
        EXPECT_EQ(out.find("cut short"), std::string::npos) << walled << "\n" << out;
    }
}

TEST_F(VisTest, RoomsSeeEachOtherOnlyThroughTheirDoors) {
    bspview_t b;
    Compile("doors", "", b);
    visrows_t rows = VisDecodeRows(b);
    ASSERT_FALSE(rows.empty());
    struct pair_t {
        float from[3], to[3];
        bool sees;
    } cases[] = {
        {{-400, 200, 64}, {400, -200, 64}, false},   // west room, east room
        {{-480, -240, 100}, {480, 240, 100}, false}, // their far corners
        {{-100, -168, 48}, {80, -168, 48}, true},    // the west room into the hall
        {{80, 168, 48}, {300, 168, 48}, true},       // the hall into the east room
        {{-400, 200, 64}, {-60, -240, 100}, true},   // across the west room
    };
    for (const pair_t &c : cases) {
        int a = VisLeafAt(b, c.from[0], c.from[1], c.from[2]) - 1;
        int z = VisLeafAt(b, c.to[0], c.to[1], c.to[2]) - 1;
        ASSERT_GE(a, 0);
        ASSERT_GE(z, 0);
        EXPECT_EQ(rows[a][z], c.sees) << "from (" << c.from[0] << " " << c.from[1] << ")";
        EXPECT_EQ(rows[z][a], c.sees) << "to (" << c.to[0] << " " << c.to[1] << ")";
    }
    raycheck_t rc = VisCheckRows(b, rows, 24);
    EXPECT_GT(rc.rays, 0) << "no hidden pair was put to the test";
}

TEST_F(VisTest, WithoutVisibilityEveryLeafSeesEverything) {
    bspview_t b;
    Compile("doors", "--no-vis", b);
    EXPECT_EQ(b.visibility_bytes, 0);
    for (const dleaf_t &l : b.leafs)
        EXPECT_EQ(l.visofs, -1);
}

TEST_F(VisTest, TheFlowGivesTheSameRowsOnAnyThreadCount) {
    // Enough portals that later flows are bounded by the results of earlier ones.
    bspview_t one, many;
    Compile("bigrid", "-j 1", one);
    std::vector<uint8_t> first = one.data;
    Compile("bigrid", "-j 8", many);
    EXPECT_EQ(first, many.data);
}

TEST_F(VisTest, AmbientLevelsFollowWaterAndSky) {
    bspview_t doors, pool;
    Compile("doors", "", doors);
    Compile("pool", "", pool);
    auto level = [](const bspview_t &b, float x, float y, float z, int channel) {
        return static_cast<int>(b.leafs[VisLeafAt(b, x, y, z)].ambient_level[channel]);
    };
    // Above the pool, and under the opening to the sky.
    EXPECT_GE(level(doors, -416, 0, 40, AMBIENT_WATER), 200);
    EXPECT_GE(level(doors, -144, 160, 100, AMBIENT_SKY), 200);
    // The hall is beside the opening, but the sky is heard round through the door.
    EXPECT_LT(level(doors, 80, 0, 64, AMBIENT_SKY), 100);
    // In the hall, further off, the water is quieter.
    EXPECT_LT(level(doors, 80, 0, 64, AMBIENT_WATER), level(doors, -416, 0, 40, AMBIENT_WATER));
    // The east room sees neither: silence in every leaf of it.
    for (size_t i = 1; i < doors.leafs.size(); i++) {
        const dleaf_t &l = doors.leafs[i];
        if (l.mins[0] < 176)
            continue;
        for (int c = 0; c < NUM_AMBIENTS; c++)
            EXPECT_EQ(l.ambient_level[c], 0) << "leaf " << i << " channel " << c;
    }
    // Each liquid sounds on its own channel; a level without sky has none.
    struct liquid_t {
        float x;
        int channel;
    } pools[] = {{-160, AMBIENT_WATER}, {0, AMBIENT_SLIME}, {160, AMBIENT_LAVA}};
    for (const liquid_t &p : pools) {
        EXPECT_GE(level(pool, p.x, 0, 60, p.channel), 200) << p.x;
        EXPECT_EQ(level(pool, p.x, 0, 60, AMBIENT_SKY), 0) << p.x;
    }
}

TEST_F(VisTest, DetailIsSolidButLeavesTheRoomsWholeForVisibility) {
    // The same rooms with their pillars and crates as world brushes and as
    // detail: the flow runs over fewer portals (the doorways remain), the
    // rows stay right (above), and the detail is as solid as any wall.
    auto portals = [](const std::string &map) {
        EXPECT_EQ(Run("-w " + dir + " " + dir + "/" + map + ".map " + dir + "/" + map + ".bsp"), 0);
        std::stringstream out;
        out << std::ifstream(dir + "/out.txt").rdbuf();
        std::string text = out.str();
        size_t at = text.find(" leaves through ");
        EXPECT_NE(at, std::string::npos) << text;
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 16);
    };
    int solid = portals("solidgrid"), detail = portals("detailgrid");
    EXPECT_GT(solid, 0);
    EXPECT_LT(detail * 4, solid * 3) << detail << " portals with detail, " << solid << " without";

    bspview_t b;
    Compile("detailgrid", "", b);
    EXPECT_EQ(b.leafs[VisLeafAt(b, 28, 28, 64)].contents, CONTENTS_SOLID) << "the corner post";
    EXPECT_EQ(b.leafs[VisLeafAt(b, 60, 60, 64)].contents, CONTENTS_EMPTY);
    EXPECT_EQ(b.models.size(), 1u) << "detail joins the world";
    visrows_t rows = VisDecodeRows(b);
    ASSERT_FALSE(rows.empty());
    // Beside the post and behind it are one unit: each sees the other.
    int a = VisLeafAt(b, 60, 28, 64) - 1, z = VisLeafAt(b, 28, 60, 64) - 1;
    EXPECT_TRUE(rows[a][z] && rows[z][a]);
}
