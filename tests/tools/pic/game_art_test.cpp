// The sample game's art as the build packs it, read through the engine's own
// file system and WAD reader: every lump and picture the engine names is
// there at the size its drawing code assumes, and the palette and colour
// map are the ones the tools work in.
#include "common/files.h"
#include "pakfile.h"
#include "render/wad.h"
#include "testsupport.h"
#include "toolpalette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// One directory shared by the whole suite: made before its first test, deleted after its last, and
// given to the engine as its base directory in each SetUp.
tempdir_t *base;

struct GameArt : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        // Only the pack is put here, so no loose file beside it can stand in for an entry the pack
        // lacks. copy_file throws when the build has not made the pack.
        std::filesystem::create_directories(*base / "zu1");
        std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                   *base / "zu1/pak0.pak");
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }
    // Runs before each test and starts the engine on the shared directory, so a test begins with
    // no archive loaded by the one before and calls W_LoadWadFile itself. The start-up messages
    // are captured and dropped.
    void SetUp() override {
        Test_StartEngine({"-basedir", base->path});
        testing::internal::CaptureStderr();
        COM_Init(".");
        testing::internal::GetCapturedStderr();
    }
    // A file of the pack, or an empty vector when it is missing.
    static std::vector<uint8_t> Load(const char *name) {
        // Googletest allows one stderr capture at a time, so this one is ended before either
        // return; left open, the next Load or SetUp would abort.
        testing::internal::CaptureStderr();
        const unsigned char *data = COM_LoadHunkFile(name);
        testing::internal::GetCapturedStderr();
        if (!data)
            return {};
        // com_filesize holds the length of the load just made, so the bytes are copied out before
        // another load changes it. The copy also lets a test hold several files at once.
        return std::vector<uint8_t>(data, data + com_filesize);
    }
};

struct size_t2 {
    int w, h;
};

// The lumps of gfx.wad by the size the status bar, screen and drawing code
// place them at; 0 for a side left free.
std::vector<std::pair<std::string, size_t2>> WadLumps() {
    std::vector<std::pair<std::string, size_t2>> lumps = {
        {"disc", {24, 24}},       {"backtile", {64, 64}},   {"ram", {0, 0}},
        {"net", {0, 0}},          {"turtle", {0, 0}},       {"num_minus", {24, 24}},
        {"anum_minus", {24, 24}}, {"num_colon", {0, 24}},   {"num_slash", {0, 24}},
        {"sbar", {320, 24}},      {"ibar", {320, 24}},      {"scorebar", {320, 24}},
        {"sb_shells", {24, 24}},  {"sb_nails", {24, 24}},   {"sb_rocket", {24, 24}},
        {"sb_cells", {24, 24}},   {"sb_armor1", {24, 24}},  {"sb_armor2", {24, 24}},
        {"sb_armor3", {24, 24}},  {"sb_key1", {16, 16}},    {"sb_key2", {16, 16}},
        {"sb_invis", {16, 16}},   {"sb_invuln", {16, 16}},  {"sb_suit", {16, 16}},
        {"sb_quad", {16, 16}},    {"face_invis", {24, 24}}, {"face_invul2", {24, 24}},
        {"face_inv2", {24, 24}},  {"face_quad", {24, 24}},
    };
    // The generated names bring the 29 above to 112: 20 digits, 10 faces, 4 sigils, and 7 pictures
    // for each of the 7 weapons. The order matters too, since the scrap check places the pictures
    // in list order.
    for (int i = 0; i < 10; i++) {
        lumps.push_back({"num_" + std::to_string(i), {24, 24}});
        lumps.push_back({"anum_" + std::to_string(i), {24, 24}});
    }
    for (int i = 1; i <= 5; i++) {
        lumps.push_back({"face" + std::to_string(i), {24, 24}});
        lumps.push_back({"face_p" + std::to_string(i), {24, 24}});
    }
    for (int i = 1; i <= 4; i++)
        lumps.push_back({"sb_sigil" + std::to_string(i), {8, 16}});
    for (const char *w :
         {"shotgun", "sshotgun", "nailgun", "snailgun", "rlaunch", "srlaunch", "lightng"}) {
        lumps.push_back({std::string("inv_") + w, {24, 16}});
        lumps.push_back({std::string("inv2_") + w, {24, 16}});
        for (int i = 1; i <= 5; i++)
            lumps.push_back({"inva" + std::to_string(i) + "_" + w, {24, 16}});
    }
    return lumps;
}

TEST_F(GameArt, EveryLumpOfTheInterfaceArchiveAtItsSize) {
    W_LoadWadFile("gfx.wad");
    const auto lumps = WadLumps();
    ASSERT_EQ(lumps.size() + 1, 113u) << "the 112 pictures and the character set";
    // The character set has no width and height of its own to check, so its type and its exact
    // byte size are checked instead.
    lumpinfo_t *chars = W_GetLumpinfo("conchars");
    EXPECT_NE(chars->type, TYP_PIC);
    EXPECT_EQ(chars->size, CONCHARS_SIZE);

    // Pictures below 64 on both sides share two 256 x 256 scraps, filled in
    // the order the engine loads them; none may find the scraps full.
    int scrap[2][256] = {};
    // Each column records how far down it is filled, and a picture goes where its span of columns
    // has the lowest top, leftmost on a tie. On an empty scrap the first 24 x 24 picture lands at
    // x 0 and raises columns 0-23 to 24; the second finds height 0 first at x 24.
    auto allocate = [&](int w, int h) {
        for (auto &columns : scrap) {
            int best = 256, x = 0;
            for (int i = 0; i <= 256 - w; i++) {
                int best2 = 0, j;
                for (j = 0; j < w; j++) {
                    // A column already as high as the best span cannot improve on it. Breaking
                    // leaves j below w, which rejects this position.
                    if (columns[i + j] >= best)
                        break;
                    best2 = std::max(best2, columns[i + j]);
                }
                if (j == w) {
                    x = i;
                    best = best2;
                }
            }
            // When no span was found best is still 256, so this also sends the picture on to the
            // second scrap.
            if (best + h > 256)
                continue;
            // The whole span rises to one height, so any gap below the picture over a lower column
            // is lost for later ones.
            for (int j = 0; j < w; j++)
                columns[x + j] = best + h;
            return true;
        }
        return false;
    };
    for (const auto &[name, want] : lumps) {
        SCOPED_TRACE(name);
        lumpinfo_t *info = W_GetLumpinfo(name.c_str());
        // Fatal on purpose: the cast below reads a width and height, which only a picture lump
        // has.
        ASSERT_EQ(info->type, TYP_PIC);
        const pic_t *pic = static_cast<const pic_t *>(W_GetLumpName(name.c_str()));
        if (want.w) {
            EXPECT_EQ(pic->width, want.w);
        }
        if (want.h) {
            EXPECT_EQ(pic->height, want.h);
        }
        // The engine keeps a texture record over the first 20 pixel bytes.
        EXPECT_GE(pic->width * pic->height, 20);
        // Both sides must be below 64, so the 320 x 24 bars and the 64 x 64 backtile take no scrap
        // room.
        if (pic->width < 64 && pic->height < 64) {
            EXPECT_TRUE(allocate(pic->width, pic->height)) << "the scraps are full";
        }
    }
    const pic_t *colon = static_cast<const pic_t *>(W_GetLumpName("num_colon"));
    const pic_t *slash = static_cast<const pic_t *>(W_GetLumpName("num_slash"));
    // The list leaves these two widths free; here they get their upper bounds.
    EXPECT_LE(colon->width, 12);
    EXPECT_LE(slash->width, 8);
}

TEST_F(GameArt, TheFontHasEveryCellTheEngineDraws) {
    W_LoadWadFile("gfx.wad");
    const uint8_t *chars = static_cast<const uint8_t *>(W_GetLumpName("conchars"));
    // Counts a cell's pixels that are not index 0 and finds its highest index. The sheet is 128
    // pixels wide with 16 cells of 8 x 8 to a row, so code 65 is row 4, column 1 and starts at
    // byte 32 * 128 + 8 = 4104.
    auto ink = [&](int code) {
        int n = 0, brightest = 0;
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                const uint8_t px = chars[(code / 16 * 8 + y) * 128 + code % 16 * 8 + x];
                n += px != 0;
                brightest = std::max<int>(brightest, px);
            }
        }
        return std::make_pair(n, brightest);
    };
    // Cursors, brackets, small digits, the separator and the slider.
    for (int code : {10, 11, 12, 13, 16, 17, 29, 30, 31, 128, 129, 130, 131})
        EXPECT_GT(ink(code).first, 0) << "cell " << code;
    for (int code = 18; code <= 27; code++)
        EXPECT_GT(ink(code).first, 0) << "small digit " << code - 18;
    for (int code = 33; code <= 126; code++) {
        EXPECT_GT(ink(code).first, 0) << "character " << code;
        EXPECT_GT(ink(code + 128).first, 0) << "highlighted character " << code;
        // The version text adds 96 to each glyph pixel; 160 and above would wrap.
        EXPECT_LE(ink(code).second, 159) << "character " << code;
    }
    // The space has to stay blank, or every gap between words would show marks.
    EXPECT_EQ(ink(32).first, 0);
}

struct lmp_t {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
};

// Splits a picture file into two 32-bit sides and one byte per pixel. The file length must match
// exactly: 8 x 8 needs 72 bytes. Anything else gives an empty result, which callers detect by its
// empty pixels.
lmp_t Pic(const std::vector<uint8_t> &file) {
    lmp_t p;
    if (file.size() < 8)
        return p;
    std::memcpy(&p.w, file.data(), 4);
    std::memcpy(&p.h, file.data() + 4, 4);
    // The sides are tested for being positive first, because a negative one cast to size_t would
    // become a huge number.
    if (p.w < 1 || p.h < 1 || size_t(p.w) * size_t(p.h) + 8 != file.size())
        return lmp_t{};
    p.pixels.assign(file.begin() + 8, file.end());
    return p;
}

TEST_F(GameArt, EveryPictureTheMenusAndScreensDrawAtItsSize) {
    // name, widest, highest (0: free), exact width, exact height
    const struct {
        std::string name;
        int maxw, maxh, w, h;
    } pics[] = {
        {"gfx/conback.lmp", 0, 0, 320, 0},   {"gfx/bplaque.lmp", 38, 0, 0, 0},
        {"gfx/ttl_main.lmp", 320, 28, 0, 0}, {"gfx/ttl_sgl.lmp", 320, 28, 0, 0},
        {"gfx/p_load.lmp", 320, 28, 0, 0},   {"gfx/p_save.lmp", 320, 28, 0, 0},
        {"gfx/p_multi.lmp", 320, 28, 0, 0},  {"gfx/p_option.lmp", 320, 28, 0, 0},
        {"gfx/ttl_cstm.lmp", 320, 28, 0, 0}, {"gfx/mainmenu.lmp", 248, 0, 0, 100},
        {"gfx/sp_menu.lmp", 248, 0, 0, 60},  {"gfx/mp_menu.lmp", 248, 0, 0, 60},
        {"gfx/bigbox.lmp", 0, 0, 0, 0},      {"gfx/menuplyr.lmp", 0, 0, 0, 0},
        {"gfx/box_tl.lmp", 0, 0, 8, 8},      {"gfx/box_ml.lmp", 0, 0, 8, 8},
        {"gfx/box_bl.lmp", 0, 0, 8, 8},      {"gfx/box_tr.lmp", 0, 0, 8, 8},
        {"gfx/box_mr.lmp", 0, 0, 8, 8},      {"gfx/box_br.lmp", 0, 0, 8, 8},
        {"gfx/box_tm.lmp", 0, 0, 16, 8},     {"gfx/box_mm.lmp", 0, 0, 16, 8},
        {"gfx/box_mm2.lmp", 0, 0, 16, 8},    {"gfx/box_bm.lmp", 0, 0, 16, 8},
        {"gfx/ranking.lmp", 320, 32, 0, 0},  {"gfx/complete.lmp", 256, 32, 0, 0},
        {"gfx/inter.lmp", 320, 144, 0, 0},   {"gfx/finale.lmp", 320, 184, 0, 0},
        {"gfx/pause.lmp", 320, 0, 0, 0},     {"gfx/loading.lmp", 320, 0, 0, 0},
    };
    std::vector<std::string> names;
    for (const auto &p : pics)
        names.push_back(p.name);
    // The menu dots and help pages are not in the table, so the lookup below finds no row for them
    // and their sizes are checked by name.
    for (int i = 1; i <= 6; i++)
        names.push_back("gfx/menudot" + std::to_string(i) + ".lmp");
    for (int i = 0; i < 6; i++)
        names.push_back("gfx/help" + std::to_string(i) + ".lmp");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const lmp_t p = Pic(Load(name.c_str()));
        // Stops the test at the first bad picture, so the background, player and box loaded again
        // further down are known to be readable.
        ASSERT_FALSE(p.pixels.empty()) << "missing, or not a picture";
        for (const auto &c : pics) {
            if (c.name != name)
                continue;
            if (c.maxw) {
                EXPECT_LE(p.w, c.maxw);
            }
            if (c.maxh) {
                EXPECT_LE(p.h, c.maxh);
            }
            if (c.w) {
                EXPECT_EQ(p.w, c.w);
            }
            if (c.h) {
                EXPECT_EQ(p.h, c.h);
            }
        }
        if (name.find("menudot") != std::string::npos) {
            EXPECT_LE(p.w, 18);
            EXPECT_LE(p.h, 20);
        }
        if (name.find("help") != std::string::npos) {
            EXPECT_EQ(p.w, 320);
            EXPECT_EQ(p.h, 200);
        }
    }

    // The console background carries the version text in rows 186-193 and
    // is uploaded without alpha, four pixels at a time.
    const lmp_t conback = Pic(Load("gfx/conback.lmp"));
    // Rows count from 0, so text reaching row 193 needs a height of at least 194.
    EXPECT_GE(conback.h, 194);
    EXPECT_EQ(conback.w * conback.h % 4, 0);
    // The setup page's player fits the engine's 4096-pixel copy and the
    // frame drawn around it, and is painted in the two colour rows.
    const lmp_t player = Pic(Load("gfx/menuplyr.lmp"));
    const lmp_t box = Pic(Load("gfx/bigbox.lmp"));
    EXPECT_LE(player.w * player.h, 4096);
    // The box must exceed the player by at least 12 columns and 8 rows: a player 48 wide needs a
    // box of 60 or more.
    EXPECT_LE(12 + player.w, box.w);
    EXPECT_LE(8 + player.h, box.h);
    int shirt = 0, trousers = 0;
    for (uint8_t px : player.pixels) {
        shirt += px >= 16 && px <= 31;
        trousers += px >= 96 && px <= 111;
    }
    EXPECT_GT(shirt, 0);
    EXPECT_GT(trousers, 0);
}

TEST_F(GameArt, ThePackHoldsExactlyTheDeclaredFiles) {
    // The build lists what the game's parts declare; nothing else that lies
    // in the staging tree (an old output of a renamed source) gets in.
    std::ifstream list(std::string(BRASK_BINARY_DIR) + "/game/pak0.lst");
    // Sets, because the list and the pack's directory may name the same files in different orders.
    std::set<std::string> declared;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty())
            declared.insert(line);
    }
    const std::string pak = Test_ReadFile(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak");
    ASSERT_GE(pak.size(), sizeof(dpackheader_t));
    dpackheader_t header;
    std::memcpy(&header, pak.data(), sizeof(header));
    // The directory must lie inside the file before the loop copies entries from it by offset.
    ASSERT_LE(size_t(header.dirofs) + size_t(header.dirlen), pak.size());
    std::set<std::string> packed;
    // Directory entries are 64 bytes each, so a dirlen of 640 means 10 files.
    for (int i = 0; i < header.dirlen / 64; i++) {
        dpackfile_t entry;
        std::memcpy(&entry, pak.data() + header.dirofs + i * 64, sizeof(entry));
        // A name that fills its whole field has no terminating zero, so the length is bounded by
        // the field's size.
        packed.insert(std::string(entry.name, strnlen(entry.name, sizeof(entry.name))));
    }
    EXPECT_EQ(packed, declared);
    // Equal sets alone would not notice a file gone from both the list and the pack, so the
    // essential ones are named here.
    for (const char *name : {"gfx.wad", "gfx/palette.lmp", "gfx/colormap.lmp", "gfx/conback.lmp"})
        EXPECT_TRUE(packed.count(name)) << name;
}

TEST_F(GameArt, PaletteAndColourMapAreTheTools) {
    const std::vector<uint8_t> pal = Load("gfx/palette.lmp");
    // Fatal because the colour map below is computed from these bytes and needs all 256 colours of
    // three bytes.
    ASSERT_EQ(pal.size(), 768u);
    EXPECT_EQ(pal, std::vector<uint8_t>(Palette_Game(), Palette_Game() + 768))
        << "the tools' built-in palette is the one the game ships";
    std::vector<uint8_t> want;
    // The expected map is computed afresh from the shipped palette, so a packed map made from
    // another palette differs. A missing map loads as an empty vector and fails as well.
    Palette_Colormap(pal.data(), want);
    EXPECT_EQ(Load("gfx/colormap.lmp"), want);
}

} // namespace
