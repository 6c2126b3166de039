// Alias models and sprites through the model table: the sample game's
// player built by the model compiler, the strip and fan builder, the ".ms2"
// mesh cache and its checks, eviction and reload, and every loader check on
// models and sprites written here byte by byte.
#include "common/files.h"
#include "host/cache.h"
#include "render/gl_mesh.h"
#include "render/model.h"
#include "render/render.h"
#include "testsupport.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

// Loads alias models and sprites through the model table and compares the resulting headers,
// frames, texels and meshes with what went into the files. The player model is compiled once for
// the suite; the other files are put together in memory, written to the temporary game directory
// and loaded by name. The engine is started again before each fixture test, but files on disk, the
// mesh cache among them, stay until they are removed or overwritten. Damaged files are loaded in
// child processes, since the loader exits on them. The strip builder is also driven directly, with
// no engine, and its command lists are replayed into triangles.
static tempdir_t *base;

static void Put32(std::vector<uint8_t> &v, int32_t x) {
    // Written lowest byte first whatever the host's order. Going through unsigned keeps the shift
    // plain for negative values: -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}
static void PutF(std::vector<uint8_t> &v, float f) {
    // The float's bits are copied unchanged into an int, so Put32 can write them in file order.
    int32_t x;
    std::memcpy(&x, &f, 4);
    Put32(v, x);
}

// A small alias model: one 8 x 4 skin, a triangle, and frames as given (a
// frame of several poses is a group with those intervals).
struct testmodel_t {
    // An empty inner list is a single frame, so the default is one frame of one pose; {0.25f,
    // 0.5f} would be a group of two poses.
    std::vector<std::vector<float>> frames = {{}};
    int skinwidth = 8, skinheight = 4;
    // May be left short or empty: MakeAlias pads it with colour 1 up to width times height.
    std::vector<uint8_t> skin;
};

// Appends the parts in file order: an 84-byte header, the skin, the texture coordinates, the
// triangle, then the frames. The damage tests patch fixed byte offsets, so a change to the order
// or size of a part here has to be carried over to them.
static std::vector<uint8_t> MakeAlias(const testmodel_t &t) {
    std::vector<uint8_t> m = {'Z', 'U', 'P', 'O'};
    Put32(m, 6);
    for (int i = 0; i < 3; i++)
        PutF(m, 1); // scale
    for (int i = 0; i < 3; i++)
        PutF(m, 0); // origin
    PutF(m, 10);
    for (int i = 0; i < 3; i++)
        PutF(m, 0); // eye
    // These ints begin at byte 48: skins at 48, skin width at 52, height at 56, vertices at 60,
    // triangles at 64 and frames at 68. The damage table relies on these places.
    for (int32_t v : {1, t.skinwidth, t.skinheight, 3, 1, static_cast<int>(t.frames.size()), 0, 0})
        Put32(m, v);
    PutF(m, 1);
    Put32(m, 0); // single skin
    std::vector<uint8_t> skin = t.skin;
    // Resizing also cuts a skin that is too long, so the pixel count agrees with the header.
    skin.resize(static_cast<size_t>(t.skinwidth * t.skinheight), 1);
    m.insert(m.end(), skin.begin(), skin.end());
    // Each entry is the seam flag, s and t: (0, 0, 0), (0, 2, 1) and (0, 4, 2), all inside the 8 x
    // 4 skin and off the seam.
    for (int v = 0; v < 3; v++)
        for (int32_t x : {0, v * 2, v})
            Put32(m, x);
    // The front-facing flag comes first, then the three vertex indices.
    for (int32_t x : {1, 0, 1, 2})
        Put32(m, x);
    // One pose takes 36 bytes: 8 for its bounds, 16 for the name padded with zeros, and 4 for each
    // of three vertices.
    auto pose = [&](int n) {
        for (int k = 0; k < 8; k++)
            m.push_back(0); // bboxmin, bboxmax
        std::string name = "pose" + std::to_string(n);
        name.resize(16, '\0');
        m.insert(m.end(), name.begin(), name.end());
        // The pose number goes into the second coordinate, so the poses differ in their vertices
        // as well as their names.
        for (int v = 0; v < 3; v++)
            for (uint8_t b : {uint8_t(v * 10), uint8_t(n), uint8_t(0), uint8_t(0)})
                m.push_back(b);
    };
    // Counts poses across frames and groups, so a group that follows a single frame starts with
    // "pose1".
    int n = 0;
    for (const auto &f : t.frames) {
        if (f.empty()) {
            Put32(m, 0);
            pose(n++);
            continue;
        }
        // A group is marked by type 1 and followed by its pose count, 8 bytes of bounds, all its
        // intervals and then all its poses.
        Put32(m, 1);
        Put32(m, static_cast<int>(f.size()));
        for (int k = 0; k < 8; k++)
            m.push_back(0);
        for (float iv : f)
            PutF(m, iv);
        for (size_t i = 0; i < f.size(); i++)
            pose(n++);
    }
    return m;
}

// A sprite of single frames (width, height) or one group with intervals.
static std::vector<uint8_t> MakeSprite(const std::vector<std::pair<int, int>> &frames,
                                       const std::vector<float> &group = {}) {
    // The header takes 36 bytes. For a single frame the type follows at 36, the origin at 40 and
    // 44, the width at 48, the height at 52 and the pixels from 56 on; the damage and size tests
    // use these offsets.
    std::vector<uint8_t> s = {'Z', 'U', 'S', 'P'};
    int maxw = 0, maxh = 0;
    for (auto [w, h] : frames) {
        maxw = std::max(maxw, w);
        maxh = std::max(maxh, h);
    }
    Put32(s, 1);
    Put32(s, 2);
    PutF(s, 8);
    Put32(s, maxw);
    Put32(s, maxh);
    // A group counts as one frame in the header, however many pictures it holds.
    Put32(s, group.empty() ? static_cast<int>(frames.size()) : 1);
    PutF(s, 0);
    Put32(s, 0);
    auto frame = [&](int w, int h) {
        // The origin is the top left corner relative to the centre, and integer division rounds
        // towards zero: a 5 x 3 frame gets -2 and 1.
        for (int32_t x : {-w / 2, h / 2, w, h})
            Put32(s, x);
        s.insert(s.end(), static_cast<size_t>(w) * h, 7);
    };
    if (group.empty()) {
        for (auto [w, h] : frames) {
            Put32(s, 0);
            frame(w, h);
        }
    } else {
        Put32(s, 1);
        // The count comes from the frames and not from the intervals, so the caller has to pass
        // one interval per frame.
        Put32(s, static_cast<int>(frames.size()));
        for (float f : group)
            PutF(s, f);
        for (auto [w, h] : frames)
            frame(w, h);
    }
    return s;
}

// Holds the shared setup. The compiled player stays on disk for the suite, while SetUp starts the
// engine again so that a test begins without the models an earlier one loaded.
struct Alias : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        std::string src = std::string(BRASK_SOURCE_DIR) + "/game/models/player.model";
        run_result_t r = Test_Run(Test_ToolBinary("brask-model"),
                                  {"-q", "-o", *base / "zu1/progs/player.mdl", src});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void SetUp() override { Start(); }
    // Separate from SetUp so that a test can start over in its middle and make the next
    // Mod_ForName read from disk again.
    static void Start() {
        Test_StartEngine({"-basedir", base->path});
        COM_Init(".");
        R_InitTextures();
        Mod_Init();
    }
    // Files go under "zu1/", but the name returned lacks that prefix, as the engine looks names up
    // inside the game directory.
    static std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
        Test_WriteFile(*base / ("zu1/" + name), bytes);
        return name;
    }
    // Loads with standard error captured; returns what was printed.
    static std::string Quiet(const std::function<void()> &f) {
        // The test library allows one capture of standard error at a time, so f must not call
        // Quiet itself.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Alias, ThePlayerLoadsIntoTheCacheAndItsMeshIsKept) {
    // A mesh cache left by an earlier test would be read instead of built, and the "meshing" line
    // looked for below would be missing.
    std::filesystem::remove_all(*base / "zu1/glbrask");
    model_t *m = nullptr;
    std::string out = Quiet([&] { m = Mod_ForName("progs/player.mdl", true); });
    EXPECT_NE(out.find("meshing progs/player.mdl...\n"), std::string::npos);
    ASSERT_TRUE(Test_FileExists(*base / "zu1/glbrask/progs_player_mdl.ms2"));

    EXPECT_EQ(m->type, mod_alias);
    EXPECT_EQ(m->mins[0], -16);
    EXPECT_EQ(m->maxs[2], 16);
    // The header lives in the engine's cache, so this pointer holds until the entry is evicted; it
    // is fetched again after the flush below.
    auto *hdr = static_cast<aliashdr_t *>(Mod_Extradata(m));
    EXPECT_EQ(hdr->numframes, 19);
    EXPECT_EQ(hdr->numposes, 19);
    EXPECT_STREQ(hdr->frames[0].name, "stand1");
    EXPECT_STREQ(hdr->frames[18].name, "death5");

    // The command list covers every triangle once, in whole groups.
    const int *cmds =
        reinterpret_cast<const int *>(reinterpret_cast<uint8_t *>(hdr) + hdr->commands);
    int tris = 0, verts = 0;
    // A group is a count followed by two ints per vertex, and a count of 0 ends the list. The sign
    // tells fan from strip, so lengths use the absolute value.
    for (int n; (n = *cmds++) != 0; cmds += 2 * std::abs(n)) {
        EXPECT_GE(std::abs(n), 3);
        // A strip or fan of n vertices draws n - 2 triangles: 6 vertices give 4.
        tris += std::abs(n) - 2;
        verts += std::abs(n);
    }
    EXPECT_EQ(tris, hdr->numtris);
    EXPECT_EQ(verts, hdr->poseverts);
    const int *start =
        reinterpret_cast<const int *>(reinterpret_cast<uint8_t *>(hdr) + hdr->commands);
    // The loop has stepped past the closing 0, so the copy includes it and the later comparison
    // covers the end mark too.
    std::vector<int> first(start, cmds);

    // Evicted from the cache, it comes back from the file and the mesh cache.
    Cache_Flush();
    EXPECT_EQ(Cache_Check(&m->cache), nullptr);
    out = Quiet([&] { hdr = static_cast<aliashdr_t *>(Mod_Extradata(m)); });
    // The model file is read again, but its mesh must come from disk without being built a second
    // time.
    EXPECT_EQ(out.find("meshing"), std::string::npos) << "read from the mesh cache";
    std::vector<int> again(
        reinterpret_cast<int *>(reinterpret_cast<uint8_t *>(hdr) + hdr->commands),
        reinterpret_cast<int *>(reinterpret_cast<uint8_t *>(hdr) + hdr->commands) + first.size());
    EXPECT_EQ(first, again);
}

TEST_F(Alias, AMeshCacheThatDoesNotFitIsRebuilt) {
    std::string cache = *base / "zu1/glbrask/progs_player_mdl.ms2";
    Quiet([] { Mod_ForName("progs/player.mdl", true); });
    // Whether this load built the cache or found it, the file on disk is now valid and serves as
    // the pattern for the damage and for the final comparison.
    std::string good = Test_ReadFile(cache);
    ASSERT_GT(good.size(), 24u);

    auto put = [](std::string &s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); };
    struct {
        const char *what;
        // The patches hit the command count at byte 16, the order count at 20, the first command
        // at 24 and the last vertex index in the final 4 bytes. A count of 0x7fffffff would
        // overflow a 32-bit int once multiplied by 4, so it has to be bounded before it is used as
        // a size.
        std::function<void(std::string &)> damage;
    } cases[] = {
        {"huge command count", [&](auto &s) { put(s, 16, 0x7fffffff); }},
        {"huge order count", [&](auto &s) { put(s, 20, 0x7fffffff); }},
        {"index past the vertices", [&](auto &s) { put(s, s.size() - 4, 5000); }},
        {"cut short", [](auto &s) { s.erase(s.size() - 8); }},
        {"another model", [&](auto &s) { put(s, 4, 12345); }},
        {"a command count off", [&](auto &s) { put(s, 24, 3); }},
    };
    for (const auto &c : cases) {
        std::string bad = good;
        c.damage(bad);
        Test_WriteFile(cache, bad);
        // Without a new start the model would still be loaded, and the damaged file would not be
        // looked at.
        Start();
        std::string out = Quiet([] { Mod_ForName("progs/player.mdl", true); });
        EXPECT_NE(out.find("meshing"), std::string::npos) << c.what;
        // Comparing whole files also requires the builder to give the same mesh for the same model
        // each time.
        EXPECT_EQ(Test_ReadFile(cache), good) << c.what << ": rewritten whole";
    }
}

TEST_F(Alias, CacheNamesComeFromTheWholeModelPath) {
    char a[MAX_OSPATH], b[MAX_OSPATH];
    GL_MeshCacheName("progs/a.mdl", a, sizeof(a));
    // Two models with the same file name in different directories must not share one cache file.
    GL_MeshCacheName("items/a.mdl", b, sizeof(b));
    EXPECT_STREQ(a, "glbrask/progs_a_mdl.ms2");
    EXPECT_STRNE(a, b);
    GL_MeshCacheName("x", a, sizeof(a));
    EXPECT_STREQ(a, "glbrask/x.ms2") << "short names are not read past their end";
    // Dots and slashes both become underscores, so "../../" turns into six of them and the result
    // stays inside "glbrask".
    GL_MeshCacheName("../../etc/x", a, sizeof(a));
    EXPECT_STREQ(a, "glbrask/______etc_x.ms2");
}

// Replays a command list into triangles (as vertex triples in drawing order).
static std::multiset<std::tuple<int, int, int>> Replay(const aliasbuilt_t &b) {
    // A multiset, so a triangle drawn twice does not pass for one drawn once.
    std::multiset<std::tuple<int, int, int>> tris;
    const int *c = b.commands;
    // Runs beside the commands: the list holds texture coordinates, and the vertex they belong to
    // is the matching entry here.
    const int *order = b.vertexorder;
    for (int n; (n = *c++) != 0;) {
        int count = std::abs(n);
        for (int k = 2; k < count; k++) {
            int v0, v1, v2;
            if (n < 0) { // fan
                v0 = order[0];
                v1 = order[k - 1];
                v2 = order[k];
            } else if (k & 1) { // strip, odd triangles reversed
                // For the strip a b c d, k = 2 gives (a, b, c) and k = 3 gives (c, b, d), which
                // turns the same way round as the first.
                v0 = order[k - 1];
                v1 = order[k - 2];
                v2 = order[k];
            } else {
                v0 = order[k - 2];
                v1 = order[k - 1];
                v2 = order[k];
            }
            // Rotate so the smallest vertex leads; orientation is kept.
            if (v1 < v0 && v1 < v2)
                std::tie(v0, v1, v2) = std::make_tuple(v1, v2, v0);
            else if (v2 < v0 && v2 < v1)
                std::tie(v0, v1, v2) = std::make_tuple(v2, v0, v1);
            // By now (5, 2, 7) has become (2, 7, 5): the same winding in one standard form, so the
            // replayed and the wanted triangles compare directly.
            tris.insert({v0, v1, v2});
        }
        // Both pointers move by the whole group, one index and two coordinates per vertex; if they
        // fell out of step, later groups would be read with the wrong vertices.
        order += count;
        c += 2 * count;
    }
    return tris;
}

TEST(Strips, EveryTriangleOnceWithItsOrientationAndTheSeamRule) {
    // A grid of 3 x 3 quads, two triangles each, and one triangle alone.
    std::vector<stvert_t> st;
    // Gives 16 vertices numbered y * 4 + x, with those of the first column on the seam; the vertex
    // added after the loop is number 16.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            st.push_back({x == 0, x * 4, y * 4});
    st.push_back({1, 0, 0});
    std::vector<dtriangle_t> tri;
    for (int y = 0; y < 3; y++) {
        for (int x = 0; x < 3; x++) {
            // The quad's first corner. For quad 0 the two triangles are (0, 1, 5) and (0, 5, 4),
            // wound the same way and sharing the edge from 0 to 5.
            int v = y * 4 + x;
            tri.push_back({1, {v, v + 1, v + 5}});
            tri.push_back({1, {v, v + 5, v + 4}});
        }
    }
    // It shares the edge between 0 and 4 with a front-facing triangle of the grid, yet must stay a
    // group of its own, because the seam rule gives the two different texture coordinates there.
    tri.push_back({0, {16, 0, 4}}); // back-facing, on the seam
    aliasmesh_t mesh = {};
    mesh.stverts = st.data();
    mesh.triangles = tri.data();
    mesh.numverts = static_cast<int>(st.size());
    mesh.numtris = static_cast<int>(tri.size());
    mesh.skinwidth = 64;
    mesh.skinheight = 16;

    // Used for several builds in turn; each GL_BuildTris call replaces the result of the one
    // before, so it is checked before the next call.
    static aliasbuilt_t built;
    GL_BuildTris(mesh, built);
    std::multiset<std::tuple<int, int, int>> want;
    for (const auto &t : tri) {
        int v0 = t.vertindex[0], v1 = t.vertindex[1], v2 = t.vertindex[2];
        // The same rotation as in Replay; the two must agree or equal triangles would look
        // different.
        if (v1 < v0 && v1 < v2)
            std::tie(v0, v1, v2) = std::make_tuple(v1, v2, v0);
        else if (v2 < v0 && v2 < v1)
            std::tie(v0, v1, v2) = std::make_tuple(v2, v0, v1);
        want.insert({v0, v1, v2});
    }
    EXPECT_EQ(Replay(built), want);
    // Drawn one by one, the 19 triangles would need 57 vertices.
    EXPECT_LT(built.numorder, 3 * mesh.numtris) << "shared vertices are not repeated";

    // The lone back-facing triangle's seam vertices use the back half.
    const int *c = built.commands;
    const int *order = built.vertexorder;
    bool found = false;
    for (int n; (n = *c++) != 0;) {
        int count = std::abs(n);
        // Vertex 16 belongs to that one triangle, so a group of three that contains it is the one
        // wanted.
        if (count == 3 && (order[0] == 16 || order[1] == 16 || order[2] == 16)) {
            for (int k = 0; k < 3; k++) {
                float s;
                // The command list is made of ints, and the coordinates are stored in it as float
                // bits, s first and then t.
                std::memcpy(&s, &c[2 * k], 4);
                int expect = st[order[k]].s + (st[order[k]].onseam ? 32 : 0);
                // The half aims at the centre of a texel. For vertex 0, s is 0 and on the seam, so
                // with a skin 64 wide the result is (0 + 32 + 0.5) / 64, or 0.5078125.
                EXPECT_FLOAT_EQ(s, (expect + 0.5f) / 64) << order[k];
            }
            found = true;
        }
        order += count;
        c += 2 * count;
    }
    EXPECT_TRUE(found);

    // Triangles that share no edge make one three-vertex fan each.
    std::vector<dtriangle_t> lone = {{1, {0, 1, 2}}, {1, {3, 4, 5}}, {1, {6, 7, 8}}};
    mesh.triangles = lone.data();
    mesh.numtris = 3;
    GL_BuildTris(mesh, built);
    // A group takes its count and 3 * 2 coordinates, 7 ints, and the closing 0 adds one: 22 in
    // all.
    EXPECT_EQ(built.numcommands, 3 * 7 + 1);
    EXPECT_EQ(built.commands[0], -3);

    // A seam vertex near the largest int on a back-facing triangle: the back
    // half's offset is added without wrapping.
    std::vector<stvert_t> far = {{1, INT32_MAX - 8, 0}, {0, 0, 0}, {0, 4, 4}};
    std::vector<dtriangle_t> back = {{0, {0, 1, 2}}};
    // The mesh keeps pointers to these vectors and copies nothing, so they must live until the
    // build is done. The skin width stays 64 from above.
    mesh.stverts = far.data();
    mesh.triangles = back.data();
    mesh.numverts = 3;
    mesh.numtris = 1;
    GL_BuildTris(mesh, built);
    float s;
    // Entry 0 is the group's count, so the first vertex's s is entry 1.
    std::memcpy(&s, &built.commands[1], 4);
    // INT32_MAX - 8 + 32 does not fit an int, so the sum is made in float. Floats of this size lie
    // at least 128 apart, so the half texel vanishes and the expected value can leave it out.
    EXPECT_FLOAT_EQ(s, (static_cast<float>(INT32_MAX - 8) + 32) / 64);
}

TEST_F(Alias, SkinsAreFloodFilledFromTheCorner) {
    // Border colour 5 around a centre of 9: the border reachable from the
    // corner takes the colour of its nearest other neighbour, here the 9s or
    // colour 0 (no palette colour is transparent yet).
    testmodel_t t;
    t.skin.assign(32, 5);
    // Row 1, columns 3 and 4, which are texels 11 and 12 below.
    t.skin[8 + 3] = t.skin[8 + 4] = 9;
    Write("progs/fill.mdl", MakeAlias(t));
    model_t *m = nullptr;
    Quiet([&] { m = Mod_ForName("progs/fill.mdl", true); });
    auto *hdr = static_cast<aliashdr_t *>(Mod_Extradata(m));
    const uint8_t *texels = reinterpret_cast<uint8_t *>(hdr) + hdr->texels[0];
    // The corner touches no other colour than the border's, so it falls back to 0.
    EXPECT_EQ(texels[0], 0);
    EXPECT_EQ(texels[11], 9);
    EXPECT_EQ(texels[12], 9);
    // The border is one connected area, so the fill must reach all of it, and no 5 may remain.
    for (int i = 0; i < 32; i++)
        EXPECT_NE(texels[i], 5) << i;

    // A skin that already starts with 255 must not be filled.
    t.skin.assign(32, 255);
    Write("progs/clear.mdl", MakeAlias(t));
    Quiet([&] { m = Mod_ForName("progs/clear.mdl", true); });
    hdr = static_cast<aliashdr_t *>(Mod_Extradata(m));
    EXPECT_EQ((reinterpret_cast<uint8_t *>(hdr) + hdr->texels[0])[5], 255) << "left alone";
}

TEST_F(Alias, FrameGroupsKeepTheirFirstInterval) {
    testmodel_t t;
    t.frames = {{}, {0.25f, 0.5f, 0.75f}};
    Write("progs/group.mdl", MakeAlias(t));
    model_t *m = nullptr;
    Quiet([&] { m = Mod_ForName("progs/group.mdl", true); });
    auto *hdr = static_cast<aliashdr_t *>(Mod_Extradata(m));
    // One pose for the single frame and three for the group, which therefore starts at pose 1.
    EXPECT_EQ(hdr->numposes, 4);
    EXPECT_EQ(hdr->frames[1].firstpose, 1);
    EXPECT_EQ(hdr->frames[1].numposes, 3);
    EXPECT_FLOAT_EQ(hdr->frames[1].interval, 0.25f);
    // The group takes the name of its first pose.
    EXPECT_STREQ(hdr->frames[1].name, "pose1");
}

TEST_F(Alias, DamagedModelsAreRefused) {
    testmodel_t t;
    auto good = MakeAlias(t);
    auto put = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    // The triangle starts at byte 156 with its facing flag, so its vertex indices are at tris + 4,
    // + 8 and + 12.
    const size_t tris = 84 + 4 + 32 + 36; // header, skin type and pixels, texture coordinates
    struct {
        const char *what;
        // The cuts aim at one part each: the pixels lie in bytes 88 to 119, so 100 bytes end
        // inside the skin, and dropping the last 2 bytes ends inside the last pose. Several counts
        // sit right at a limit, such as 481 for 480 rows and index 3 for 3 vertices.
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"version", [&](auto &v) { put(v, 4, 7); }, "has wrong version number \\(7 should be 6\\)"},
        {"short header", [](auto &v) { v.resize(40); }, "the file ends inside its header"},
        {"tall skin", [&](auto &v) { put(v, 56, 481); }, "has a skin taller than 480"},
        {"no skin width", [&](auto &v) { put(v, 52, 0); }, "has a skin of 0 x 4"},
        {"wide skin", [&](auto &v) { put(v, 52, 100000); }, "has a skin of 100000 x 4"},
        {"no skins", [&](auto &v) { put(v, 48, 0); }, "Invalid # of skins: 0"},
        {"33 skins", [&](auto &v) { put(v, 48, 33); }, "Invalid # of skins: 33"},
        {"no vertices", [&](auto &v) { put(v, 60, 0); }, "has no vertices"},
        {"many vertices", [&](auto &v) { put(v, 60, 2000); }, "has too many vertices"},
        {"no triangles", [&](auto &v) { put(v, 64, 0); }, "has no triangles"},
        {"4000 triangles", [&](auto &v) { put(v, 64, 4000); }, "has too many triangles"},
        {"no frames", [&](auto &v) { put(v, 68, 0); }, "Invalid # of frames: 0"},
        {"300 frames", [&](auto &v) { put(v, 68, 300); }, "Invalid # of frames: 300"},
        {"vertex index", [&](auto &v) { put(v, tris + 8, 3); }, "triangle 0 uses vertex 3 of 3"},
        {"negative index", [&](auto &v) { put(v, tris + 4, -1); }, "uses vertex -1"},
        {"cut in the skin", [](auto &v) { v.resize(100); }, "ends inside its skins"},
        {"cut in the frames", [](auto &v) { v.erase(v.end() - 2, v.end()); },
         "ends inside its frames"},
    };
    for (const auto &c : cases) {
        auto bad = good;
        c.damage(bad);
        Write("progs/bad.mdl", bad);
        // The load runs in a child process, so this process does not keep "progs/bad.mdl" as
        // loaded, and the same name can be used for the next case.
        EXPECT_EXIT(Mod_ForName("progs/bad.mdl", true), ::testing::ExitedWithCode(1), c.message)
            << c.what;
    }

    t.frames = {{0, 0.5f}};
    Write("progs/bad.mdl", MakeAlias(t));
    EXPECT_EXIT(Mod_ForName("progs/bad.mdl", true), ::testing::ExitedWithCode(1),
                "frame group 0 has an interval of 0");
    t.frames = {{0.1f}};
    // The file is 228 bytes long, so the pose count patched below is at byte 228 - 52, or 176.
    auto empty_group = MakeAlias(t);
    // From the end: the pose (24 + 12), the interval, the box, the count.
    put(empty_group, empty_group.size() - 12 - 24 - 4 - 8 - 4, 0);
    Write("progs/bad.mdl", empty_group);
    EXPECT_EXIT(Mod_ForName("progs/bad.mdl", true), ::testing::ExitedWithCode(1),
                "frame group 0 has 0 poses");
}

TEST_F(Alias, SpritesLoadWithTheirFramesAndGroups) {
    Write("s.spr", MakeSprite({{5, 3}, {4, 8}}));
    model_t *m = nullptr;
    Quiet([&] { m = Mod_ForName("s.spr", true); });
    EXPECT_EQ(m->type, mod_sprite);
    EXPECT_EQ(m->numframes, 2);
    // The box halves the header's width in integers, so 5 gives 2 on either side, while the
    // frame's own edges below are -2 and 3, a full 5 apart.
    EXPECT_EQ(m->mins[0], -2) << "5 pixels wide: -2 to 2";
    EXPECT_EQ(m->maxs[0], 2);
    EXPECT_EQ(m->maxs[2], 4);
    auto *sp = static_cast<msprite_t *>(m->cache.data);
    // frameptr leads to a frame for a single picture and to a group otherwise, so the cast has to
    // match how the sprite was made.
    auto *f = static_cast<mspriteframe_t *>(sp->frames[0].frameptr);
    EXPECT_EQ(f->width, 5);
    EXPECT_EQ(f->left, -2);
    // The right edge is left plus width, -2 + 5, and the bottom is up minus height, 1 - 3.
    EXPECT_EQ(f->right, 3);
    EXPECT_EQ(f->up, 1);
    EXPECT_EQ(f->down, -2);

    Write("g.spr", MakeSprite({{2, 2}, {2, 2}}, {0.1f, 0.2f}));
    Quiet([&] { m = Mod_ForName("g.spr", true); });
    sp = static_cast<msprite_t *>(m->cache.data);
    auto *g = static_cast<mspritegroup_t *>(sp->frames[0].frameptr);
    EXPECT_EQ(g->numframes, 2);
    EXPECT_FLOAT_EQ(g->intervals[1], 0.2f);

    // The header's sizes only give the box; the most negative ones too.
    auto odd = MakeSprite({{2, 2}});
    // Negating this in an int would overflow. Halved first it is -2^30, so the lower bound comes
    // out as 2^30 and the upper one as -2^30.
    const int32_t lowest = INT32_MIN;
    std::memcpy(&odd[16], &lowest, 4);
    std::memcpy(&odd[20], &lowest, 4);
    Write("odd.spr", odd);
    Quiet([&] { m = Mod_ForName("odd.spr", true); });
    EXPECT_EQ(m->mins[0], 1073741824.0f);
    EXPECT_EQ(m->maxs[2], -1073741824.0f);

    // Model files around the size of the scratch buffer load alike.
    for (int bytes : {1023, 1024, 1025}) {
        std::string name = "size" + std::to_string(bytes) + ".spr";
        // A single frame has 56 bytes before its pixels, so one row of bytes - 56 pixels gives the
        // wanted size: 968 pixels make 1024.
        auto spr = MakeSprite({{bytes - 56, 1}});
        ASSERT_EQ(spr.size(), static_cast<size_t>(bytes));
        Write(name, spr);
        Quiet([&] { m = Mod_ForName(name.c_str(), true); });
        sp = static_cast<msprite_t *>(m->cache.data);
        EXPECT_EQ(static_cast<mspriteframe_t *>(sp->frames[0].frameptr)->width, bytes - 56);
    }
}

TEST_F(Alias, DamagedSpritesAreRefused) {
    auto put = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    struct {
        const char *what;
        // Each case carries its own sprite, because the interval check needs a group while the
        // others need a single frame.
        std::vector<uint8_t> sprite;
        // Byte 24 is the frame count and 48 the first frame's width. A width of 1000 asks for 2000
        // pixels where 4 follow. The last case patches nothing, since its sprite is built with the
        // zero interval.
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"version", MakeSprite({{2, 2}}), [&](auto &v) { put(v, 4, 2); }, "wrong version number"},
        {"no frames", MakeSprite({{2, 2}}), [&](auto &v) { put(v, 24, 0); },
         "Invalid # of frames: 0"},
        {"frames past the file", MakeSprite({{2, 2}}), [&](auto &v) { put(v, 24, 1 << 30); },
         "Invalid # of frames"},
        {"pixels past the file", MakeSprite({{2, 2}}), [&](auto &v) { put(v, 48, 1000); },
         "ends inside its frame pixels"},
        {"zero width", MakeSprite({{2, 2}}), [&](auto &v) { put(v, 48, 0); }, "frame 0 is 0 x 2"},
        {"zero interval", MakeSprite({{2, 2}, {2, 2}}, {0.1f, 0}), [](auto &) {},
         "Mod_LoadSpriteGroup: interval<=0"},
    };
    for (const auto &c : cases) {
        // The table is read as const, so the damage is done to a copy.
        auto bad = c.sprite;
        c.damage(bad);
        Write("bad.spr", bad);
        EXPECT_EXIT(Mod_ForName("bad.spr", true), ::testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}
