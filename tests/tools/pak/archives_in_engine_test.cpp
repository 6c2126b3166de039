// Archives made by the tools, read by the engine's own file system and WAD
// reader: what an author ships must be what the game finds.
#include "common/files.h"
#include "render/wad.h"
#include "testsupport.h"
#include "wadfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

// The fixed pattern arguments mean width and height alone decide the bytes, so the test can
// rebuild an expected picture later instead of keeping the one it wrote.
std::vector<uint8_t> Pic(int32_t width, int32_t height) {
    return Test_MakePicPattern(width, height, 31, 5);
}

// A failed ASSERT returns only from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
// without that the test would go on with an archive that was never made.
void Tool(const char *tool, const std::vector<std::string> &args, const std::string &cwd) {
    run_result_t r = Test_Run(Test_ToolBinary(tool), args, cwd);
    ASSERT_EQ(r.status, 0) << tool << ": " << r.err;
}

TEST(ArchivesInEngine, PackWithAWadFromTheToolsLoads) {
    tempdir_t work, base;
    std::vector<uint8_t> conchars(CONCHARS_SIZE);
    // The pattern repeats every 253 bytes, not every 256, so data shifted by a 256-byte block
    // still shows up as different: byte 256 holds 3, not 0.
    for (size_t i = 0; i < conchars.size(); i++)
        conchars[i] = static_cast<uint8_t>(i % 253);
    Test_WriteFile(work / "art/conchars.raw", conchars);
    Test_WriteFile(work / "art/num_0.lmp", Pic(3, 5)); // odd size: the next lump is padded
    Test_WriteFile(work / "art/disc.lmp", Pic(24, 24));
    // The WAD is written into stage before the pack is made, because the pack takes in whatever
    // stage holds at that moment.
    ASSERT_NO_FATAL_FAILURE(
        Tool("brask-wad",
             {"create", "-o", "stage/gfx.wad", "art/num_0.lmp", "art/conchars.raw", "art/disc.lmp"},
             work.path));
    std::vector<uint8_t> script = {'e', 'c', 'h', 'o', ' ', 'h', 'i', '\n'};
    Test_WriteFile(work / "stage/scripts/start.cfg", script);
    Test_WriteFile(work / "stage/maps/e1.bsp", Pic(64, 64));
    ASSERT_NO_FATAL_FAILURE(Tool(
        "brask-pak", {"create", "-o", base / "zu1/pak0.pak", "-C", work / "stage"}, work.path));

    Test_StartEngine({"-basedir", base.path});
    testing::internal::CaptureStderr();
    COM_Init(".");
    // gfx.wad is checked here as plain bytes first, so a later lump failure points at the WAD and
    // not at the pack around it.
    for (const char *name : {"gfx.wad", "scripts/start.cfg", "maps/e1.bsp"}) {
        SCOPED_TRACE(name);
        const std::string want = Test_ReadFile(work / (std::string("stage/") + name));
        const unsigned char *data = COM_LoadHunkFile(name);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(com_filesize, static_cast<int>(want.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), want.size()), want);
        EXPECT_EQ(data[want.size()], 0); // the loader's terminator
    }

    W_LoadWadFile("gfx.wad");
    testing::internal::GetCapturedStderr();
    // The lump came from conchars.raw and is asked for in capitals, as "Disc" is for disc.lmp
    // below, so the lookup must match whatever the case.
    const uint8_t *chars = static_cast<const uint8_t *>(W_GetLumpName("CONCHARS"));
    EXPECT_TRUE(std::equal(conchars.begin(), conchars.end(), chars));
    for (const auto &[name, width, height] :
         {std::tuple{"num_0", 3, 5}, std::tuple{"Disc", 24, 24}}) {
        SCOPED_TRACE(name);
        const pic_t *pic = static_cast<const pic_t *>(W_GetLumpName(name));
        EXPECT_EQ(pic->width, width);
        EXPECT_EQ(pic->height, height);
        const std::vector<uint8_t> want = Pic(width, height);
        EXPECT_TRUE(std::equal(want.begin() + PIC_HEADER_SIZE, want.end(),
                               reinterpret_cast<const uint8_t *>(pic + 1)));
    }
}

} // namespace
