// The real program drawing headless: what a person would check after a run
// with a short script (the screenshot's pixels, the console log, the
// configuration with its bindings).
#include "videotest.h"

#include <filesystem>
#include <gtest/gtest.h>

struct EngineVideo : ::testing::Test {
    tempdir_t base;
    void SetUp() override {
        Test_WriteGameData(base / "zu1");
        Test_WriteFile(base / "zu1/brask.rc", "stuffcmds\n");
    }
    run_result_t Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-basedir", base.path});
        return Test_Run(Test_BraskBinary(), args, base.path);
    }
};

TEST_F(EngineVideo, StartsToTheConsoleAndTakesAScreenshot) {
    run_result_t r = Run({"-condebug", "+bind", "DOUBLEQUOTE", "\"echo quoted\"", "+bind", "F1",
                          "help", "+viewsize", "110", "+echo", "visible", "+screenshot", "+quit"});
    EXPECT_EQ(r.status, 0) << r.err;

    std::string log = Test_ReadFile(base / "zu1/bconsole.log");
    EXPECT_NE(log.find("Video mode 640x480 initialized."), std::string::npos) << log;
    EXPECT_NE(log.find("visible \n"), std::string::npos) << log;
    EXPECT_NE(log.find("Wrote brask00.tga\n"), std::string::npos) << log;

    // Bindings first, in key order, then the archived variables.
    std::string cfg = Test_ReadFile(base / "zu1/config.cfg");
    EXPECT_EQ(cfg.find("bind \"DOUBLEQUOTE\" \"echo quoted\"\nbind \"F1\" \"help\"\n"), 0u) << cfg;
    EXPECT_NE(cfg.find("viewsize \"110\"\n"), std::string::npos) << cfg;

    // The screenshot is the console over its background, the text at the
    // bottom: the echoed line two rows above the input line.
    std::string tga = Test_ReadFile(base / "zu1/brask00.tga");
    ASSERT_EQ(tga.size(), 18u + 640 * 480 * 3);
    frame_t f;
    f.width = 640;
    f.height = 480;
    f.rgb.resize(640 * 480 * 3);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            for (int c = 0; c < 3; c++)
                f.rgb[(y * 640 + x) * 3 + c] =
                    static_cast<uint8_t>(tga[18 + ((479 - y) * 640 + x) * 3 + 2 - c]);
    EXPECT_EQ(Test_ReadText(f, 8, 480 - 16, 1), "]");
    EXPECT_TRUE(Test_Near(f.at(2, 2), Test_PaletteColor(128)));

    // The configuration is read back by the next start.
    Test_WriteFile(base / "zu1/brask.rc", "exec config.cfg\nstuffcmds\n");
    r = Run({"+bind", "DOUBLEQUOTE", "+quit"});
    EXPECT_NE(r.err.find("\"DOUBLEQUOTE\" = \"echo quoted\""), std::string::npos) << r.err;
}

TEST_F(EngineVideo, MissingPaletteOrPicturesStopWithAClearMessage) {
    struct {
        const char *file;
        const char *message;
    } cases[] = {
        {"zu1/gfx/palette.lmp", "Error: Couldn't load gfx/palette.lmp"},
        {"zu1/gfx/colormap.lmp", "Error: Couldn't load gfx/colormap.lmp"},
        {"zu1/gfx/conback.lmp", "Error: Couldn't load gfx/conback.lmp"},
    };
    for (auto c : cases) {
        Test_WriteGameData(base / "zu1");
        std::filesystem::remove(base / c.file);
        run_result_t r = Run({"+quit"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    Test_WriteGameData(base / "zu1");
    Test_WriteFile(base / "zu1/gfx/palette.lmp", std::string(700, 'p'));
    run_result_t r = Run({"+quit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: gfx/palette.lmp is 700 bytes, not the 768 it needs"),
              std::string::npos)
        << r.err;
    // A dedicated server needs none of them.
    std::filesystem::remove(base / "zu1/gfx/palette.lmp");
    EXPECT_EQ(Run({"-dedicated", "+quit"}).status, 0);
}
