// The screen update on real frames: the console over its background with
// its text and input line, the slide, notify lines and the chat line, the
// pause and loading plaques, screenshots and the view rectangle.
#include "client/client.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/host.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "videotest.h"

#include <GL/gl.h>
#include <cstring>

using Screen = VideoTest;

// Prints to the console while keeping the copy that goes to standard error out of the test's
// output. The text is passed through "%s", so percent signs in it are harmless.
static void Print(const std::string &text) {
    testing::internal::CaptureStderr();
    Con_Printf("%s", text.c_str());
    testing::internal::GetCapturedStderr();
}

// What the 3D view will do first each frame: clear to the clear colour.
static void ClearView() {
    glClear(GL_COLOR_BUFFER_BIT);
}

// A pixel that still has this colour after an update was not covered by any 2D drawing. It must
// agree with the clear colour GL is using when ClearView runs.
static const rgb_t clear_colour = {255, 0, 0};

TEST_F(Screen, ConsoleCoversTheScreenOutsideAGame) {
    StartVideo(320, 240);
    Print("first line\nsecond line\n");
    key_dest = key_console;
    for (char c : std::string("map start"))
        Key_Event(c, true), Key_Event(c, false);
    frame_t f = UpdateScreen();
    Test_CompareWithReference(f, "console");

    EXPECT_TRUE(con_forcedup);
    // The console is as high as the window, with no slide, since it is forced up outside a game.
    EXPECT_EQ(scr_con_current, 240);
    // 28 rows of text above the input line, the newest at the bottom.
    EXPECT_EQ(Test_ReadText(f, 8, 208, 12), "first line  ");
    EXPECT_EQ(Test_ReadText(f, 8, 216, 12), "second line ");
    // The input line starts 16 pixels above the bottom, at 240 - 16 = 224. Character 10 right
    // after the typed text is the cursor.
    EXPECT_EQ(Test_ReadText(f, 8, 224, 12), std::string("]map start") + char(10) + " ");
    // The background covers the screen: its top-left and bottom-right blocks.
    EXPECT_TRUE(Test_Near(f.at(2, 2), Test_PaletteColor(128)));
    // The background is a grid of 16 by 8 blocks coloured from 128 on; the last block is 128 + 15
    // + 16 * 7 = 255.
    EXPECT_TRUE(Test_Near(f.at(317, 237), Test_PaletteColor(128 + 15 + 16 * 7)));
}

TEST_F(Screen, ConsoleSlidesToHalfTheScreenInAGame) {
    StartVideo(320, 240);
    // A finished signon means the client is in a game, so the console is no longer forced over the
    // whole screen.
    cls.signon = SIGNONS;
    key_dest = key_console;
    std::vector<float> heights;
    for (int i = 0; i < 5; i++) {
        UpdateScreen();
        heights.push_back(scr_con_current);
    }
    // "scr_conspeed" 300 pixels a second, 0.1 seconds a frame.
    EXPECT_EQ(heights, (std::vector<float>{30, 60, 90, 120, 120}));
    EXPECT_FALSE(con_forcedup);
    key_dest = key_game;
    UpdateScreen();
    // Closing runs at the same speed: 120 - 30 = 90.
    EXPECT_EQ(scr_con_current, 90);
}

TEST_F(Screen, NotifyLinesShowForAFewSecondsAndTheChatLineBelowThem) {
    StartVideo(320, 240);
    cls.signon = SIGNONS;
    // The clock is set by hand so that the line's age is exact: 2 seconds at the first frame, when
    // it still shows, and 3.5 at the third, when it is gone.
    realtime = 100;
    Print("you got the key\n");
    realtime = 102;
    // In a game the update does not clear what lies behind the text, so without this the pixels of
    // earlier frames would stay and be read as text.
    ClearView();
    frame_t f = UpdateScreen();
    EXPECT_EQ(Test_ReadText(f, 8, 0, 15), "you got the key");

    Cmd_ExecuteString("messagemode", src_command);
    for (char c : std::string("hi"))
        Key_Event(c, true), Key_Event(c, false);
    ClearView();
    f = UpdateScreen();
    EXPECT_EQ(Test_ReadText(f, 8, 8, 7), std::string("say:hi") + char(10));
    // One notify line and the chat line, 8 pixels each.
    EXPECT_EQ(con_notifylines, 16);

    // After "con_notifytime" seconds the line is gone; the chat line moves up.
    realtime = 103.5;
    ClearView();
    f = UpdateScreen();
    EXPECT_EQ(Test_ReadText(f, 8, 0, 6), "say:hi");
    key_dest = key_game;
    ClearView();
    f = UpdateScreen();
    EXPECT_EQ(Test_ReadText(f, 8, 0, 6), "      ");
    EXPECT_TRUE(Test_Near(f.at(8, 0), clear_colour));
}

TEST_F(Screen, InputLineOfAVeryWideWindowLeavesTheHistoryAlone) {
    // 2100 pixels: 260 characters a line, more than an input line holds.
    StartVideo(2100, 40);
    UpdateScreen();
    // 2100 / 8 gives 262 whole characters, less 2 for the margins.
    ASSERT_EQ(con_linewidth, 260);
    key_dest = key_console;
    std::string typed(200, 'q');
    for (char c : typed)
        Key_Event(c, true), Key_Event(c, false);
    // Input lines lie one after another in "key_lines", so padding one to the width of the screen
    // in place would overwrite the next. The copy shows whether drawing changed any of them.
    char before[CMDLINES][MAXCMDLINE];
    std::memcpy(before, key_lines, sizeof(before));
    frame_t f = UpdateScreen();
    EXPECT_EQ(std::memcmp(before, key_lines, sizeof(before)), 0);
    // The 203 characters are the prompt, the 200 typed ones, the cursor and one blank.
    EXPECT_EQ(Test_ReadText(f, 8, 24, 203), "]" + typed + char(10) + " ");
}

TEST_F(Screen, PauseAndLoadingPlaques) {
    StartVideo(320, 240);
    cls.signon = SIGNONS;
    cl.paused = true;
    ClearView();
    frame_t f = UpdateScreen();
    // 128 x 24, centred across and halfway down the screen above the bar.
    EXPECT_TRUE(Test_Near(f.at(96, 84), Test_PaletteColor(200)));
    EXPECT_TRUE(Test_Near(f.at(223, 107), Test_PaletteColor(200)));
    EXPECT_TRUE(Test_Near(f.at(95, 84), clear_colour));
    EXPECT_TRUE(Test_Near(f.at(96, 108), clear_colour));
    Cvar_Set("showpause", "0");
    ClearView();
    f = UpdateScreen();
    EXPECT_TRUE(Test_Near(f.at(96, 84), clear_colour));

    // The loading plaque is drawn once, and then the screen holds still.
    cls.state = ca_connected;
    ClearView();
    SCR_BeginLoadingPlaque();
    // The frame is read without another update, because beginning the plaque has to draw and
    // present it by itself.
    f = Test_ReadFrame();
    EXPECT_TRUE(Test_Near(f.at(96, 84), Test_PaletteColor(201)));
    EXPECT_TRUE(scr_disabled_for_loading);
    ClearView();
    f = UpdateScreen();
    EXPECT_TRUE(Test_Near(f.at(96, 84), Test_PaletteColor(201))) << "nothing is drawn";
    SCR_EndLoadingPlaque();
    EXPECT_FALSE(scr_disabled_for_loading);

    // A plaque left up for a minute has failed.
    SCR_BeginLoadingPlaque();
    // 61 seconds is just over the limit. The next update then reports the failure and lifts the
    // block itself, without a call to SCR_EndLoadingPlaque.
    realtime += 61;
    testing::internal::CaptureStderr();
    UpdateScreen();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "load failed.\n");
    EXPECT_FALSE(scr_disabled_for_loading);
}

TEST_F(Screen, BorderAroundASmallViewIsTiled) {
    StartVideo(320, 240);
    cls.signon = SIGNONS;
    Cvar_Set("viewsize", "50"); // a 160 x 120 view at (80, 36)
    ClearView();
    frame_t f = UpdateScreen();
    EXPECT_EQ(scr_vrect.x, 80);
    EXPECT_EQ(scr_vrect.y, 36);
    rgb_t tile = Test_PaletteColor(41);
    // One point on each side of the view, which covers 80 to 239 across and 36 to 155 down. The
    // lowest, at 170, is still above the status bar, which starts at 192.
    for (auto [x, y] : {std::pair{2, 100}, {300, 100}, {150, 20}, {150, 170}})
        EXPECT_TRUE(Test_Near(f.at(x, y), tile)) << x << "," << y;
    EXPECT_TRUE(Test_Near(f.at(150, 100), clear_colour))
        << "the view itself is left to the 3D view";
    EXPECT_TRUE(Test_Near(f.at(150, 230), clear_colour)) << "the status bar's place is left too";
}

// A TGA file as a frame: 24 bits, bottom row first, blue green red.
static frame_t ReadTGA(const std::string &path) {
    std::string data = Test_ReadFile(path);
    frame_t f;
    // Accepts only uncompressed true colour with 24 bits a pixel. Anything else gives an empty
    // frame, which the caller notices by its width of 0.
    if (data.size() < 18 || data[2] != 2 || data[16] != 24)
        return f;
    // The sizes are 16-bit with the low byte first: 321 is stored as 65 and 1. The casts keep
    // bytes above 127 from turning negative where char is signed.
    f.width = static_cast<uint8_t>(data[12]) | static_cast<uint8_t>(data[13]) << 8;
    f.height = static_cast<uint8_t>(data[14]) | static_cast<uint8_t>(data[15]) << 8;
    // The size must match exactly. A new empty frame is returned here because "f" already has its
    // width and height set.
    if (data.size() != 18 + static_cast<size_t>(f.width) * f.height * 3)
        return {};
    f.rgb.resize(data.size() - 18);
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++) {
            // The file's last row is the top of the picture, so y = 0 of a 60-row shot reads row
            // 59.
            const char *p = &data[18 + (static_cast<size_t>(f.height - 1 - y) * f.width + x) * 3];
            uint8_t *q = &f.rgb[(static_cast<size_t>(y) * f.width + x) * 3];
            q[0] = static_cast<uint8_t>(p[2]);
            q[1] = static_cast<uint8_t>(p[1]);
            q[2] = static_cast<uint8_t>(p[0]);
        }
    return f;
}

TEST_F(Screen, ScreenshotsHoldTheFrame) {
    // An odd width: rows of 321 pixels are not a multiple of 4 bytes.
    StartVideo(321, 60);
    Print("a line to see\n");
    frame_t f = UpdateScreen();
    testing::internal::CaptureStderr();
    Cmd_ExecuteString("screenshot", src_command);
    // The second shot must take the next free number rather than overwrite the first.
    Cmd_ExecuteString("screenshot", src_command);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Wrote brask00.tga\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Wrote brask01.tga\n"), std::string::npos) << out;
    frame_t shot = ReadTGA(base / "zu1/brask00.tga");
    ASSERT_EQ(shot.width, 321);
    ASSERT_EQ(shot.height, 60);
    int off = 0;
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 321; x++)
            off += !Test_Near(shot.at(x, y), f.at(x, y), 4);
    EXPECT_EQ(off, 0);

    // Together with the two shots above, these empty files use up every number from 00 to 99.
    for (int i = 2; i < 100; i++) {
        char name[32];
        snprintf(name, sizeof(name), "zu1/brask%02d.tga", i);
        Test_WriteFile(base / name, "");
    }
    testing::internal::CaptureStderr();
    Cmd_ExecuteString("screenshot", src_command);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SCR_ScreenShot_f: Couldn't create a PCX file\n");
}

TEST_F(Screen, ViewRectangleFollowsTheViewSize) {
    StartVideo(640, 480);
    // The bar takes 48 lines up to size 100, 24 at 110 and none at 120. Smaller views are centred
    // in what the bar leaves: at 50, y is (432 - 240) / 2 = 96. Sizes are held between 30 and 120,
    // so 10 gives 640 * 0.3 = 192 across.
    struct {
        const char *viewsize;
        vrect_t rect;
        int sb_lines;
    } cases[] = {
        {"100", {0, 0, 640, 432}, 48}, {"110", {0, 0, 640, 456}, 24},
        {"120", {0, 0, 640, 480}, 0},  {"50", {160, 96, 320, 240}, 48},
        {"200", {0, 0, 640, 480}, 0},  {"10", {224, 144, 192, 144}, 48},
    };
    for (auto c : cases) {
        Cvar_Set("viewsize", c.viewsize);
        SCR_CalcRefdef();
        EXPECT_EQ(scr_vrect.x, c.rect.x) << c.viewsize;
        EXPECT_EQ(scr_vrect.y, c.rect.y) << c.viewsize;
        EXPECT_EQ(scr_vrect.width, c.rect.width) << c.viewsize;
        EXPECT_EQ(scr_vrect.height, c.rect.height) << c.viewsize;
        EXPECT_EQ(sb_lines, c.sb_lines) << c.viewsize;
    }
    // The last case asked for 10, and the limit is written back to the variable itself, not just
    // applied to the rectangle.
    EXPECT_STREQ(scr_viewsize.string, "30");
    Cvar_Set("viewsize", "100");
    SCR_CalcRefdef();
    // The view is 640 x 432 here, so 90 degrees across gives 2 * atan(432 / 640), about 68
    // degrees, down.
    EXPECT_NEAR(scr_fov_y, 68.0, 0.1);
    Cvar_Set("fov", "5");
    SCR_CalcRefdef();
    EXPECT_STREQ(scr_fov.string, "10");

    Cmd_ExecuteString("sizedown", src_command);
    // Each command moves the size by 10, from the 100 set above to 90 and then twice up to 110.
    EXPECT_EQ(scr_viewsize.value, 90);
    Cmd_ExecuteString("sizeup", src_command);
    Cmd_ExecuteString("sizeup", src_command);
    EXPECT_EQ(scr_viewsize.value, 110);
    // Half of 180 degrees is a right angle, whose tangent is not finite, so no height could be
    // worked out from it.
    EXPECT_EXIT(CalcFov(180, 640, 480), ::testing::ExitedWithCode(1), "Bad fov: 180");
}
