// Levels built by the level compiler, loaded through the model table:
// the records, texture animation and flags, submodels, visibility rows, and
// every loader check on damaged copies of a good level.
#include "common/files.h"
#include "formats/bspfile.h"
#include "render/model.h"
#include "render/render.h"
#include "testsupport.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

// Made when the suite starts and deleted when it ends, so all tests of the suite share one
// directory.
static tempdir_t *base;
// The compiled level's bytes. Tests copy them before doing damage and leave this one as it is,
// since later tests start from it.
static std::vector<uint8_t> good_level;

// Compiles the level once for the suite. Each load then writes its bytes to the same
// "maps/test.bsp" and reads that file through the model table, so a test can load any altered
// copy.
struct Level : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        // If the compiler fails, the assertion leaves this function at once and "good_level" stays
        // empty.
        ASSERT_TRUE(Test_CompileLevel(std::string(BRASK_TEST_DATA) + "/render/loader.map",
                                      *base / "zu1/maps/loader.bsp"));
        good_level = Test_ReadBytes(*base / "zu1/maps/loader.bsp");
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }
    // Runs inside death tests too, so standard error is left alone.
    static model_t *Load(const std::vector<uint8_t> &level) {
        Test_WriteFile(*base / "zu1/maps/test.bsp", level);
        // The table finds models by name, and every load here uses the same name. It is started
        // afresh first, or the record of the previous level would be returned. Pointers from an
        // earlier load should not be used after this.
        Test_StartModels({"-basedir", base->path});
        return Mod_ForName("maps/test.bsp", true);
    }
    // Loads with the engine's messages captured and dropped. Death tests call Load directly
    // instead, because they match the message on standard error.
    static model_t *Quiet(const std::vector<uint8_t> &level) {
        testing::internal::CaptureStderr();
        model_t *m = Load(level);
        testing::internal::GetCapturedStderr();
        return m;
    }
};

// Reading and patching a level's lumps in the test, independent of the loader.
static lump_t LumpOf(const std::vector<uint8_t> &bsp, int lump) {
    // The directory follows the 4-byte version number with 8 bytes for each lump, so lump 3 has
    // its entry at byte 28. The copy avoids reading an int from an address that may not be
    // aligned.
    lump_t l;
    std::memcpy(&l, &bsp[4 + 8 * lump], sizeof(l));
    return l;
}
// Overwrites one field of one record in a lump. T decides how many bytes are written, so it must
// have the field's width in the file. For example, edge 1 with 4-byte records and "at" 0 is
// written 4 bytes into the lump. The directory is read on each call, so a lump moved by
// ReplaceLump is patched in its new place.
template <class T>
static void Poke(std::vector<uint8_t> &bsp, int lump, int record, size_t at, T value,
                 size_t recsize) {
    lump_t l = LumpOf(bsp, lump);
    std::memcpy(&bsp[l.fileofs + record * recsize + at], &value, sizeof(T));
}
// Changes only the directory entry, not the contents. Nothing is checked, since tests use it to
// write offsets and lengths that the loader must refuse.
static void SetLump(std::vector<uint8_t> &bsp, int lump, int ofs, int len) {
    lump_t l = {ofs, len};
    std::memcpy(&bsp[4 + 8 * lump], &l, sizeof(l));
}
// Appends bytes as the new contents of a lump.
static void ReplaceLump(std::vector<uint8_t> &bsp, int lump, const std::vector<uint8_t> &data) {
    // The offset is the size before the insertion. Adding at the end moves no other lump, so the
    // other directory entries stay right; the old contents remain in the file unused.
    int ofs = static_cast<int>(bsp.size());
    bsp.insert(bsp.end(), data.begin(), data.end());
    SetLump(bsp, lump, ofs, static_cast<int>(data.size()));
}
// Walks the texture lump: a count, then one offset for each texture, counted from the start of the
// lump, with the name in the first 16 bytes of the record. The new name should be shorter than 16
// characters, so that a terminating zero remains.
static void RenameTexture(std::vector<uint8_t> &bsp, const char *from, const char *to) {
    lump_t l = LumpOf(bsp, LUMP_TEXTURES);
    int count;
    std::memcpy(&count, &bsp[l.fileofs], 4);
    for (int i = 0; i < count; i++) {
        int ofs;
        std::memcpy(&ofs, &bsp[l.fileofs + 4 + 4 * i], 4);
        char *name = reinterpret_cast<char *>(&bsp[l.fileofs + ofs]);
        if (!std::strncmp(name, from, 16)) {
            // The whole field is cleared first, or the tail of a longer old name would remain
            // behind a shorter new one.
            std::memset(name, 0, 16);
            std::memcpy(name, to, std::strlen(to));
        }
    }
}

TEST_F(Level, LoadsWithSubmodelsAndFlags) {
    model_t *m = Quiet(good_level);
    EXPECT_EQ(m->type, mod_brush);
    EXPECT_EQ(m->numframes, 2);
    EXPECT_EQ(m->numsubmodels, 3);
    EXPECT_STREQ(m->entities + std::strlen(m->entities) - 2, "}\n");
    EXPECT_EQ(Mod_ForName("maps/test.bsp", true), m) << "the same record, not read again";

    // Submodels *1 and *2 share the level's arrays; *0 is never made.
    model_t *door = Mod_ForName("*1", true);
    EXPECT_EQ(door->planes, m->planes);
    // A submodel is a range of faces in the shared array, taken from the level's own submodel
    // record.
    EXPECT_EQ(door->firstmodelsurface, m->submodels[1].firstface);
    EXPECT_NEAR(door->mins[0], 63, 0.01) << "a unit of margin";
    EXPECT_NEAR(door->maxs[2], 97, 0.01);
    // The two submodels share arrays but enter the tree at different nodes, which is what makes
    // them different solids.
    EXPECT_NE(Mod_ForName("*2", true)->hulls[0].firstclipnode, door->hulls[0].firstclipnode);

    int sky = 0, water = 0, under = 0;
    for (int i = 0; i < m->numsurfaces; i++) {
        const msurface_t &s = m->surfaces[i];
        if (s.flags & SURF_DRAWSKY)
            sky++;
        if (s.flags & SURF_DRAWTURB) {
            water++;
            // Water gets fixed extents rather than measured ones: -8192 with a size of 16384 spans
            // -8192 to 8192.
            EXPECT_EQ(s.extents[0], 16384);
            EXPECT_EQ(s.texturemins[0], -8192);
        }
        if (s.flags & SURF_UNDERWATER)
            under++;
        // The limit of 256 holds for ordinary surfaces only; special ones such as the water above
        // are far larger.
        if (!(s.texinfo->flags & TEX_SPECIAL)) {
            EXPECT_LE(s.extents[0], 256);
            EXPECT_LE(s.extents[1], 256);
        }
    }
    EXPECT_GT(sky, 0);
    EXPECT_GT(water, 0);
    EXPECT_GT(under, 0) << "faces seen from inside the water";

    // Visibility: the level is one open room, so its row shows every leaf.
    const vec3_t inside = {0, 0, 64};
    const uint8_t *row = Mod_LeafPVS(Mod_PointInLeaf(inside, m), m);
    // Bit i stands for leaf i + 1, because leaf 0, the outside, has no bit. For example, i = 9 is
    // bit 1 of byte 1 and means leaf 10.
    for (int i = 0; i < m->numleafs; i++)
        EXPECT_TRUE(row[i >> 3] & (1 << (i & 7))) << "leaf " << i + 1;
}

TEST_F(Level, TexturesAnimateInCycles) {
    model_t *m = Quiet(good_level);
    texture_t *frame[2] = {}, *alt = nullptr;
    for (int i = 0; i < m->numtextures; i++) {
        texture_t *t = m->textures[i];
        // The table can hold null entries, which have no name to compare.
        if (!t)
            continue;
        if (!std::strcmp(t->name, "+0button"))
            frame[0] = t;
        if (!std::strcmp(t->name, "+1button"))
            frame[1] = t;
        if (!std::strcmp(t->name, "+abutton"))
            alt = t;
    }
    ASSERT_TRUE(frame[0] && frame[1] && alt);
    // Each frame lasts 2 ticks, so two frames make a cycle of 4 and the second frame is shown from
    // tick 2 up to, but not including, 4. The alternate sequence has one frame and a total of 2.
    EXPECT_EQ(frame[0]->anim_total, 4);
    EXPECT_EQ(frame[1]->anim_min, 2);
    EXPECT_EQ(frame[1]->anim_max, 4);
    // The frames form a ring, and the last one leads back to the first.
    EXPECT_EQ(frame[0]->anim_next, frame[1]);
    EXPECT_EQ(frame[1]->anim_next, frame[0]);
    EXPECT_EQ(frame[0]->alternate_anims, alt);
    EXPECT_EQ(alt->alternate_anims, frame[0]);
    EXPECT_EQ(alt->anim_total, 2);
    // The pixels sit right after the record, level by level.
    EXPECT_EQ(frame[0]->offsets[0], sizeof(texture_t));
    // A pixel is one byte, so the second level starts width * height bytes after the first.
    EXPECT_EQ(frame[0]->offsets[1], sizeof(texture_t) + frame[0]->width * frame[0]->height);

    auto bad = good_level;
    // This leaves frames 0 and 2 with a gap at 1. The error names "+0button", the texture whose
    // sequence is being put together. Its plus sign is escaped because the expected text is a
    // regular expression.
    RenameTexture(bad, "+1button", "+2button");
    EXPECT_EXIT(Load(bad), ::testing::ExitedWithCode(1), "Missing frame 1 of \\+0button");
    bad = good_level;
    // An 'x' after the plus sign is neither a frame digit nor a letter of the alternate sequence.
    RenameTexture(bad, "+1button", "+xbutton");
    EXPECT_EXIT(Load(bad), ::testing::ExitedWithCode(1), "Bad animating texture \\+0button");

    // A texture named like a sky but of another size is an ordinary one.
    bad = good_level;
    RenameTexture(bad, "wall1", "skywall");
    m = Quiet(bad);
    for (int i = 0; i < m->numsurfaces; i++) {
        if (!std::strcmp(m->surfaces[i].texinfo->texture->name, "skywall")) {
            EXPECT_FALSE(m->surfaces[i].flags & SURF_DRAWSKY);
        }
    }
}

TEST_F(Level, DamagedLevelsAreRefused) {
    const int i32 = 4;
    // Each row damages one thing and gives the message that must follow. Field offsets and record
    // sizes are written as numbers of the file's layout: a face has 20 bytes, with its texinfo at
    // byte 10. Negative children in nodes name leaves, with child c meaning leaf -1 - c, so -30000
    // is reported as leaf 29999.
    struct {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"version", [](auto &b) { b[0] = 30; }, "has wrong version number \\(30 should be 29\\)"},
        {"short header", [](auto &b) { b.resize(20); }, "too short for its lump directory"},
        {"funny lump", [](auto &b) { SetLump(b, LUMP_PLANES, LumpOf(b, LUMP_PLANES).fileofs, 30); },
         "funny lump size in maps/test.bsp"},
        {"lump past the end", [](auto &b) { SetLump(b, LUMP_EDGES, 1 << 30, 40); },
         "lies outside the file"},
        {"negative lump", [](auto &b) { SetLump(b, LUMP_EDGES, -8, 4); }, "lies outside the file"},
        {"edge vertex", [](auto &b) { Poke<uint16_t>(b, LUMP_EDGES, 1, 0, 60000, 4); },
         "edge 1 names vertex 60000"},
        {"surfedge", [](auto &b) { Poke<int32_t>(b, LUMP_SURFEDGES, 0, 0, INT32_MIN, i32); },
         "surface edge 0 names edge"},
        {"face plane", [](auto &b) { Poke<int16_t>(b, LUMP_FACES, 0, 0, 30000, 20); },
         "face 0 names plane 30000"},
        {"face edges", [](auto &b) { Poke<int32_t>(b, LUMP_FACES, 0, 4, 1 << 30, 20); },
         "face 0 has edges"},
        {"face edges past the largest number",
         [](auto &b) { Poke<int32_t>(b, LUMP_FACES, 0, 4, INT32_MAX, 20); },
         "face 0 has edges 2147483647 to 2147483"},
        {"face texinfo", [](auto &b) { Poke<int16_t>(b, LUMP_FACES, 0, 10, -2, 20); },
         "face 0 names texinfo -2"},
        {"face light", [](auto &b) { Poke<int32_t>(b, LUMP_FACES, 0, 16, 0, 20); },
         "past the lighting lump"},
        {"miptex", [](auto &b) { Poke<int32_t>(b, LUMP_TEXINFO, 0, 32, 99, 40); },
         "miptex >= loadmodel->numtextures"},
        {"negative miptex", [](auto &b) { Poke<int32_t>(b, LUMP_TEXINFO, 0, 32, -5, 40); },
         "texinfo 0 names texture -5"},
        {"extents",
         [](auto &b) {
             // Sets the first texture axis of every texinfo to (3, 0, 0). A face then spans three
             // texels for each unit along x, so one that is 128 wide measures 384 and passes the
             // limit of 256.
             for (int i = 0; i < LumpOf(b, LUMP_TEXINFO).filelen / 40; i++)
                 for (int k = 0; k < 3; k++)
                     Poke<float>(b, LUMP_TEXINFO, i, 4 * k, k == 0 ? 3.0f : 0.0f, 40);
         },
         "Bad surface extents"},
        {"vertex not a number",
         [](auto &b) { Poke<float>(b, LUMP_VERTEXES, 0, 0, std::nanf(""), 12); },
         "vertex 0 is not a finite point"},
        {"infinite texture shift",
         [](auto &b) { Poke<float>(b, LUMP_TEXINFO, 0, 12, HUGE_VALF, 40); },
         "texinfo 0 has texture vectors that are not finite"},
        {"texture shift beyond the fields",
         [](auto &b) { Poke<float>(b, LUMP_TEXINFO, 0, 12, -1e6f, 40); },
         "texture coordinates out of range"},
        {"marksurface", [](auto &b) { Poke<uint16_t>(b, LUMP_MARKSURFACES, 0, 0, 65000, 2); },
         "Mod_ParseMarksurfaces: bad surface number"},
        {"leaf marksurfaces", [](auto &b) { Poke<uint16_t>(b, LUMP_LEAFS, 1, 22, 65000, 28); },
         "leaf 1 lists surfaces"},
        {"leaf contents", [](auto &b) { Poke<int32_t>(b, LUMP_LEAFS, 1, 0, 0, 28); },
         "leaf 1 has contents 0; a leaf's are negative"},
        {"leaf contents past 16 bits",
         [](auto &b) { Poke<int32_t>(b, LUMP_LEAFS, 1, 0, -65536, 28); },
         "leaf 1 has contents -65536, below the least of -32768"},
        {"leaf visibility", [](auto &b) { Poke<int32_t>(b, LUMP_LEAFS, 1, 4, 5000, 28); },
         "leaf 1 has its visibility at 5000"},
        {"node plane", [](auto &b) { Poke<int32_t>(b, LUMP_NODES, 0, 0, 99999, 24); },
         "node 0 names plane 99999"},
        {"node cycle", [](auto &b) { Poke<int16_t>(b, LUMP_NODES, 1, 4, 0, 24); },
         "node 1 has child node 0"},
        {"node leaf", [](auto &b) { Poke<int16_t>(b, LUMP_NODES, 0, 4, -30000, 24); },
         "node 0 has child leaf 29999"},
        {"node faces", [](auto &b) { Poke<uint16_t>(b, LUMP_NODES, 0, 22, 65000, 24); },
         "node 0 lists faces"},
        {"clip node cycle", [](auto &b) { Poke<int16_t>(b, LUMP_CLIPNODES, 0, 4, 0, 8); },
         "clip node 0 has child 0"},
        {"clip node plane", [](auto &b) { Poke<int32_t>(b, LUMP_CLIPNODES, 0, 0, -1, 8); },
         "clip node 0 names plane -1"},
        {"too many leaves", [](auto &b) { Poke<int32_t>(b, LUMP_MODELS, 0, 52, 9000, 64); },
         "model 0 has 9000 visible leaves"},
        {"no visible leaves", [](auto &b) { Poke<int32_t>(b, LUMP_MODELS, 0, 52, 0, 64); },
         "model 0 has 0 visible leaves"},
        {"headnode", [](auto &b) { Poke<int32_t>(b, LUMP_MODELS, 1, 36, 99999, 64); },
         "model 1 starts at node 99999"},
        {"clip headnode", [](auto &b) { Poke<int32_t>(b, LUMP_MODELS, 0, 40, -3, 64); },
         "model 0 starts hull 1 at clip node -3"},
        {"model faces", [](auto &b) { Poke<int32_t>(b, LUMP_MODELS, 2, 60, 99999, 64); },
         "model 2 has faces"},
        {"model faces past the largest number",
         [](auto &b) {
             // One face starting at the largest 32-bit number ends at 2147483648. A 32-bit sum
             // would wrap to a negative end and could slip past an upper bound, so the message
             // must show the full number.
             Poke<int32_t>(b, LUMP_MODELS, 2, 56, INT32_MAX, 64);
             Poke<int32_t>(b, LUMP_MODELS, 2, 60, 1, 64);
         },
         "model 2 has faces 2147483647 to 2147483648"},
        {"no models", [](auto &b) { SetLump(b, LUMP_MODELS, 0, 0); }, "has no models"},
        // Numbers that are not finite: a trace through such a plane has no
        // crossing point, and surfaces and bounds have no extent.
        {"plane normal", [](auto &b) { Poke<float>(b, LUMP_PLANES, 1, 4, NAN, 20); },
         "maps/test.bsp: plane 1 has a normal or distance that is not a finite number"},
        {"plane distance", [](auto &b) { Poke<float>(b, LUMP_PLANES, 0, 12, -INFINITY, 20); },
         "plane 0 has a normal or distance that is not a finite number"},
        {"vertex", [](auto &b) { Poke<float>(b, LUMP_VERTEXES, 3, 8, NAN, 12); },
         "maps/test.bsp: vertex 3 is not a finite point"},
        {"texture vector", [](auto &b) { Poke<float>(b, LUMP_TEXINFO, 0, 28, INFINITY, 40); },
         "texinfo 0 has texture vectors that are not finite"},
        {"model bounds", [](auto &b) { Poke<float>(b, LUMP_MODELS, 1, 24, NAN, 64); },
         "model 1 has bounds or an origin that are not finite"},
        {"texture count", [](auto &b) { Poke<int32_t>(b, LUMP_TEXTURES, 0, 0, 1 << 28, 4); },
         "can't hold 268435456 textures"},
        {"texture offset", [](auto &b) { Poke<int32_t>(b, LUMP_TEXTURES, 0, 4, 1 << 28, 4); },
         "texture 0 lies outside the texture lump"},
        {"texture size",
         [](auto &b) {
             // The first texture's offset comes right after the 4-byte count. With record 0 and
             // size 1, Poke's "at" is simply a distance from the start of the lump. The width is
             // at 16 in the texture record, after the name, and the height at 20.
             int ofs;
             std::memcpy(&ofs, &b[LumpOf(b, LUMP_TEXTURES).fileofs + 4], 4);
             Poke<uint32_t>(b, LUMP_TEXTURES, 0, ofs + 16, 17, 1);
         },
         "is not 16 aligned"},
        // Sides whose product passes the 64-bit range once scaled for the
        // mip levels: the pixel count must not wrap to a small number.
        {"texture size past every range",
         [](auto &b) {
             // Both sides are multiples of 16, so the alignment check does not stop them first.
             // Their product, about 7.0e18, still fits a signed 64-bit number; with the smaller
             // levels added it grows by 85/64 to about 9.3e18, past the limit of about 9.22e18.
             int ofs;
             std::memcpy(&ofs, &b[LumpOf(b, LUMP_TEXTURES).fileofs + 4], 4);
             Poke<uint32_t>(b, LUMP_TEXTURES, 0, ofs + 16, 2147483648u, 1);
             Poke<uint32_t>(b, LUMP_TEXTURES, 0, ofs + 20, 3262119936u, 1);
         },
         "\\(2147483648 x 3262119936\\) runs past the texture lump"},
        {"texture pixels",
         [](auto &b) {
             int ofs;
             std::memcpy(&ofs, &b[LumpOf(b, LUMP_TEXTURES).fileofs + 4], 4);
             // 4096 is a multiple of 16, so only the check of the pixels against the lump's size
             // can refuse it.
             Poke<uint32_t>(b, LUMP_TEXTURES, 0, ofs + 20, 4096, 1);
         },
         "runs past the texture lump"},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh copy, so that damage does not add up and the message comes
        // from this case alone.
        auto bad = good_level;
        c.damage(bad);
        EXPECT_EXIT(Load(bad), ::testing::ExitedWithCode(1), c.message) << c.what;
    }
}

TEST_F(Level, VisibilityRowsStayInsideTheirBuffers) {
    // A row whose last run of zeros reaches 255 bytes past its end is cut
    // there; one that runs off the lump is refused at load.
    model_t *m = Quiet(good_level);
    // One bit for each leaf, rounded up to whole bytes: 9 leaves need 2. It is taken before the
    // next load replaces the model.
    int row = (m->numleafs + 7) / 8;
    auto bad = good_level;
    // In a packed row a zero byte is followed by a count of zeros, so these two bytes stand for
    // 255 zero bytes.
    ReplaceLump(bad, LUMP_VISIBILITY, {0x00, 0xff});
    // Byte 4 of a leaf record is its offset into the visibility lump; leaf 1 now starts at the two
    // new bytes.
    Poke<int32_t>(bad, LUMP_LEAFS, 1, 4, 0, 28);
    m = Quiet(bad);
    const uint8_t *pvs = Mod_LeafPVS(&m->leafs[1], m);
    for (int i = 0; i < row; i++)
        EXPECT_EQ(pvs[i], 0);

    bad = good_level;
    // A zero without its count: reading the count would step past the end of the lump.
    ReplaceLump(bad, LUMP_VISIBILITY, {0x00});
    Poke<int32_t>(bad, LUMP_LEAFS, 1, 4, 0, 28);
    EXPECT_EXIT(Load(bad), ::testing::ExitedWithCode(1),
                "visibility row of leaf 1 runs past the visibility lump");
}

TEST(VisRows, RunsAreCutAtTheLongestRow) {
    // The largest level: 8192 leaves, a 1024-byte row. 1020 literal bytes and
    // a run of 255 zeros would write 251 bytes past the row.
    Test_StartEngine();
    Mod_Init();
    static model_t m = {};
    // Only two leaves exist although "numleafs" says 8192. That is enough for unpacking single
    // rows, but code that walks all the leaves must not be given this model.
    static mleaf_t leafs[2] = {};
    static uint8_t vis[1022];
    std::memset(vis, 0x81, 1020);
    vis[1020] = 0;
    vis[1021] = 255;
    m.numleafs = MAX_MAP_LEAFS;
    m.leafs = leafs;
    m.visdata = vis;
    m.visdatasize = sizeof(vis);
    leafs[1].compressed_vis = vis;
    const uint8_t *row = Mod_LeafPVS(&leafs[1], &m);
    EXPECT_EQ(row[1019], 0x81);
    // Only the first 4 of the 255 zeros fit, in bytes 1020 to 1023, right after the last literal
    // byte at 1019.
    EXPECT_EQ(row[1020], 0);
    EXPECT_EQ(row[1023], 0);
    EXPECT_EQ(Mod_LeafPVS(&leafs[0], &m)[1023], 0xff) << "the outside leaf sees everything";
}

TEST_F(Level, MissingAndUnnamedModels) {
    // Fills the model table, which the listing at the end of the test reads.
    Quiet(good_level);
    testing::internal::CaptureStderr();
    // The second argument decides what a missing file does: with false the caller gets null, with
    // true the program stops.
    EXPECT_EQ(Mod_ForName("maps/none.bsp", false), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EXIT(Mod_ForName("maps/none.bsp", true), ::testing::ExitedWithCode(1),
                "Mod_NumForName: maps/none.bsp not found");
    EXPECT_EXIT(Mod_ForName("", true), ::testing::ExitedWithCode(1), "Mod_ForName: NULL name");
    const vec3_t origin = {0, 0, 0};
    EXPECT_EXIT(Mod_PointInLeaf(origin, nullptr), ::testing::ExitedWithCode(1),
                "Mod_PointInLeaf: bad model");

    testing::internal::CaptureStderr();
    Mod_Print();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Cached models:\n"), std::string::npos);
    EXPECT_NE(out.find(" : maps/test.bsp\n"), std::string::npos);
    // Nothing in this test asks for "*2" by name, so its record was made by loading the level.
    EXPECT_NE(out.find(" : *2\n"), std::string::npos);
}
