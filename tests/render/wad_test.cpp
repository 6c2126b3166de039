// The WAD2 reader: lookups by cleaned name, picture headers, and every
// malformed archive refused at load.
#include "common/files.h"
#include "render/wad.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>

// Builds WAD archives in memory, writes them as gfx.wad into a temporary game directory and loads
// them through the engine's file system. Load must run before a lookup. A refused archive or a
// missing lump ends the process with exit code 1, so those calls run inside EXPECT_EXIT, in a
// child process.
struct Wad : ::testing::Test {
    tempdir_t base;
    // Runs inside death tests too, so it leaves standard error alone.
    void Load(const std::vector<uint8_t> &wad) {
        Test_WriteFile(base / "zu1/gfx.wad", wad);
        Test_StartEngine({"-basedir", base.path});
        COM_Init(".");
        W_LoadWadFile("gfx.wad");
    }
};

TEST_F(Wad, FindsLumpsByCleanedName) {
    std::vector<uint8_t> chars(CONCHARS_SIZE, 7);
    Load(Test_MakeWad({{"CONCHARS", TYP_RAW, chars}, {"Num_0", TYP_PIC, Test_MakePic(3, 2, 9)}}));
    EXPECT_EQ(static_cast<uint8_t *>(W_GetLumpName("conchars"))[100], 7);
    pic_t *pic = static_cast<pic_t *>(W_GetLumpName("NUM_0"));
    EXPECT_EQ(pic->width, 3);
    EXPECT_EQ(pic->height, 2);
    // The pixels follow the header directly; 3 x 2 makes six, so index 5 is the last.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(pic + 1)[5], 9);
    EXPECT_EXIT(W_GetLumpinfo("missing"), ::testing::ExitedWithCode(1),
                "W_GetLumpinfo: missing not found");

    char clean[16];
    // Nineteen letters are cut to 16 with no terminator, hence the explicit length below.
    W_CleanupName("ABCDEFGHIJKLMNOPQRS", clean);
    EXPECT_EQ(std::string(clean, 16), "abcdefghijklmnop");
    // The buffer is still full from the last call, so the 14 zeros show that a short name is
    // padded.
    W_CleanupName("Ab", clean);
    EXPECT_EQ(std::string(clean, 16), std::string("ab") + std::string(14, '\0'));
}

TEST_F(Wad, MalformedArchivesAreRefused) {
    auto good = Test_MakeWad({{"pic", TYP_PIC, Test_MakePic(4, 4, 1)}});
    auto put = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    // The one directory entry is the last 32 bytes, with the lump's offset at its start and the
    // size at +8; the picture itself starts at 12, after the header.
    const size_t info = good.size() - 32;
    struct {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"bad id", [](auto &v) { v[3] = '3'; }, "doesn't have WAD2 id \\[57:41:44:33\\]"},
        {"short file", [](auto &v) { v.resize(3); }, "doesn't have WAD2 id"},
        {"negative count", [&](auto &v) { put(v, 4, -1); }, "has a bad directory"},
        {"huge count", [&](auto &v) { put(v, 4, 0x7fffffff); }, "has a bad directory"},
        {"directory past the end", [&](auto &v) { put(v, 8, 1 << 20); }, "has a bad directory"},
        {"lump past the end", [&](auto &v) { put(v, info + 8, 1 << 20); }, "lies outside"},
        {"negative lump", [&](auto &v) { put(v, info, -4); }, "lies outside"},
        {"picture larger than lump", [&](auto &v) { put(v, 12, 100); }, "which its 24 bytes"},
        {"zero width", [&](auto &v) { put(v, 12, 0); }, "is 0 x 4"},
        {"unaligned picture",
         [&](auto &v) {
             // 13 + 8 = 21 stays inside the file, so the odd offset must be what gets refused.
             put(v, info, 13);
             put(v, info + 8, 8);
         },
         "4-byte boundary"},
    };
    for (const auto &c : cases) {
        // A fresh copy keeps one case's damage out of the next.
        auto wad = good;
        c.damage(wad);
        EXPECT_EXIT(Load(wad), ::testing::ExitedWithCode(1), c.message) << c.what;
    }

    auto chars = Test_MakeWad({{"conchars", TYP_RAW, std::vector<uint8_t>(100, 0)}});
    EXPECT_EXIT(Load(chars), ::testing::ExitedWithCode(1), "conchars must be 16384 bytes");
    EXPECT_EXIT(Load({}), ::testing::ExitedWithCode(1), "doesn't have WAD2 id");
}

TEST_F(Wad, AMissingArchiveIsFatal) {
    Test_StartEngine({"-basedir", base.path});
    // COM_Init's output is dropped, and the capture ends before EXPECT_EXIT reads standard error
    // itself.
    testing::internal::CaptureStderr();
    COM_Init(".");
    testing::internal::GetCapturedStderr();
    EXPECT_EXIT(W_LoadWadFile("gfx.wad"), ::testing::ExitedWithCode(1),
                "W_LoadWadFile: couldn't load gfx.wad");
}
