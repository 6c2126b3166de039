// Video and input on SDL: the command-line sizes and their errors, the full
// screen drawn straight into the surface, the palette's colour table, SDL
// events through the key layer, the mouse buttons and mouse movement.
#include "client/client.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/in.h"
#include "render/vid.h"
#include "videotest.h"

#include <SDL.h>

using Video = VideoTest;

TEST_F(Video, SizesFromTheCommandLine) {
    // Separate options override only their own side: "-width 800" alone keeps the default height
    // of 480, and "-height 200" after "-winsize 320 240" gives 320 x 200.
    struct {
        std::vector<std::string> args;
        unsigned width, height;
        bool fullscreen;
    } cases[] = {
        {{}, 640, 480, true},
        {{"-width", "800"}, 800, 480, true},
        {{"-window", "-winsize", "320", "240"}, 320, 240, false},
        {{"-window", "-winsize", "320", "240", "-height", "200"}, 320, 200, false},
    };
    for (const auto &c : cases) {
        StartVideoWith(c.args);
        EXPECT_EQ(vid.width, c.width);
        EXPECT_EQ(vid.height, c.height);
        // The surface is checked as well as "vid", because the engine's own numbers could be right
        // while SDL opened something else.
        SDL_Surface *s = SDL_GetVideoSurface();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->w, static_cast<int>(c.width));
        EXPECT_EQ((s->flags & SDL_FULLSCREEN) != 0, c.fullscreen);
        char *title = nullptr;
        SDL_WM_GetCaption(&title, nullptr);
        EXPECT_STREQ(title, "GLBrask-SDL 16 bit");

        // Drawn and presented, whether the GL draws into the surface itself
        // (full screen) or into its own buffer that is copied.
        BeginFrame();
        Draw_Fill(0, 0, static_cast<int>(c.width), static_cast<int>(c.height), 0xe0);
        // The patch covers 10 to 14 across and 20 to 24 down, so (12, 22) is its middle. If rows
        // came back bottom to top, that pixel would show the 0xe0 fill instead.
        Draw_Fill(10, 20, 5, 5, 0x1c);
        frame_t f = EndFrame();
        EXPECT_TRUE(Test_Near(f.at(0, 0), Test_PaletteColor(0xe0)));
        EXPECT_TRUE(Test_Near(f.at(12, 22), Test_PaletteColor(0x1c))) << "rows top to bottom";
        EXPECT_TRUE(Test_Near(f.at(c.width - 1, c.height - 1), Test_PaletteColor(0xe0)));
        // Video is closed before the next case starts, so each case opens a surface from its own
        // arguments.
        VID_Shutdown();
    }
}

TEST_F(Video, BadSizesStopTheProgram) {
    // An option with too few values after it gives the usage text, and a value that is not a
    // positive number gives the "Bad" text. "-5" counts as a value, not as another option.
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-width"}, "VID: -width <width>"},
        {{"-width", "wide"}, "VID: Bad window width"},
        {{"-width", "-5"}, "VID: Bad window width"},
        {{"-height"}, "VID: -height <height>"},
        {{"-height", "0"}, "VID: Bad window height"},
        {{"-winsize", "320"}, "VID: -winsize <width> <height>"},
        {{"-winsize", "0", "200"}, "VID: Bad window width/height"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(StartVideoWith(c.args), ::testing::ExitedWithCode(1), c.message) << c.args[0];
}

TEST_F(Video, PaletteBecomesTheColourTable) {
    StartVideo(64, 64);
    std::vector<uint8_t> pal = Test_Palette();
    // Red is in the lowest byte and alpha in the highest. A colour takes three bytes, so index 1
    // starts at byte 3 and index 255 at byte 765; the latter has no alpha bits.
    EXPECT_EQ(d_8to24table[1], pal[3] | pal[4] << 8 | pal[5] << 16 | 0xffu << 24);
    EXPECT_EQ(d_8to24table[255], static_cast<unsigned>(pal[765] | pal[766] << 8 | pal[767] << 16))
        << "index 255 is transparent";
}

TEST_F(Video, KeySymbolsBecomeEngineKeys) {
    // With the flag set the keypad gives movement and editing keys, and without it the characters.
    // The 5 has no movement key and stays '5' even with the flag set. A result of 0 means that the
    // engine has no key for the symbol.
    struct {
        int sym;
        bool numlock;
        int key;
    } cases[] = {
        {SDLK_a, false, 'a'},
        {SDLK_ESCAPE, false, K_ESCAPE},
        {SDLK_RETURN, false, K_ENTER},
        {SDLK_BACKSPACE, false, K_BACKSPACE},
        {SDLK_DELETE, false, K_DEL},
        {SDLK_BREAK, false, K_PAUSE},
        {SDLK_LEFT, false, K_LEFTARROW},
        {SDLK_PAGEUP, false, K_PGUP},
        {SDLK_F1, false, K_F1},
        {SDLK_F12, false, K_F12},
        {SDLK_F13, false, 0},
        {SDLK_RSHIFT, false, K_SHIFT},
        {SDLK_LCTRL, false, K_CTRL},
        {SDLK_RALT, false, K_ALT},
        {SDLK_KP8, true, K_UPARROW},
        {SDLK_KP8, false, '8'},
        {SDLK_KP0, true, K_INS},
        {SDLK_KP5, true, '5'},
        {SDLK_KP_PERIOD, true, K_DEL},
        {SDLK_KP_PERIOD, false, '.'},
        {SDLK_KP_ENTER, false, K_ENTER},
        {SDLK_KP_PLUS, false, '+'},
        {SDLK_LSUPER, false, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(IN_TranslateKey(c.sym, c.numlock), c.key) << c.sym << " " << c.numlock;
}

// Queues a key event as SDL would deliver it. It does not touch the modifier state, so a test that
// needs num lock has to call SDL_SetModState itself.
static void PushKey(int sym, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = static_cast<SDLKey>(sym);
    SDL_PushEvent(&e);
}

// Takes the waiting command text and empties the buffer, so each check sees only what was queued
// since the last call. The length comes from "cursize", not from a terminator.
static std::string Queued() {
    std::string s(reinterpret_cast<char *>(cmd_text.data), static_cast<size_t>(cmd_text.cursize));
    SZ_Clear(&cmd_text);
    return s;
}

TEST_F(Video, EventsReachTheKeys) {
    StartVideo(320, 240);
    cls.signon = SIGNONS;
    Cmd_ExecuteString("bind UPARROW +forward", src_command);
    // Num lock must stay set until the release has been handled. Otherwise the release would
    // translate to '8', and K_UPARROW would stay down.
    SDL_SetModState(KMOD_NUM);
    PushKey(SDLK_KP8, true);
    Sys_SendKeyEvents();
    EXPECT_TRUE(keydown[K_UPARROW]);
    PushKey(SDLK_KP8, false);
    Sys_SendKeyEvents();
    EXPECT_FALSE(keydown[K_UPARROW]);
    // The binding is queued with the number of its key, 128 for the up arrow, and the release
    // queues the matching "-" command.
    EXPECT_EQ(Queued(), "+forward 128\n-forward 128\n");
    SDL_SetModState(KMOD_NONE);

    // The wheel arrives as buttons 4 and 5: a press and a release each.
    key_dest = key_console;
    SDL_Event e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = 4;
    SDL_PushEvent(&e);
    SDL_PushEvent(&e);
    Sys_SendKeyEvents();
    // Two events were pushed, and each scrolls the console back by 2 lines.
    EXPECT_EQ(con_backscroll, 4);

    // A motion onto the window's centre is the echo of a warp.
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 160;
    e.motion.y = 120;
    e.motion.xrel = 5;
    SDL_PushEvent(&e);
    Sys_SendKeyEvents();
    EXPECT_EQ(mouse_x, 0);
    // The event is reused, so "xrel" is still 5. Away from the centre the movement counts ten
    // times: 5 gives 50 and -2 gives -20.
    e.motion.x = 170;
    e.motion.yrel = -2;
    SDL_PushEvent(&e);
    Sys_SendKeyEvents();
    EXPECT_EQ(mouse_x, 50);
    EXPECT_EQ(mouse_y, -20);

    e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // The exit happens in the death test's child process. The parent never handles its own queued
    // quit event, so this has to stay the last step.
    EXPECT_EXIT(Sys_SendKeyEvents(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Video, ModalMessageWaitsForAnAnswer) {
    StartVideo(320, 240);
    // If the key got through to its binding, the echo command would show up in the command buffer.
    Cmd_ExecuteString("bind a \"echo never\"", src_command);
    // Keys other than the answers are taken and do nothing.
    PushKey(SDLK_a, true);
    PushKey(SDLK_a, false);
    // The answer is queued before the call, because the message waits until it gets one and
    // nothing could push it later.
    PushKey(SDLK_n, true);
    EXPECT_FALSE(SCR_ModalMessage("Really?\n(y/n)"));
    EXPECT_EQ(Queued(), "");
    // This release is left for the second message to read, which must not take it for an answer.
    PushKey(SDLK_n, false);
    PushKey(SDLK_y, true);
    EXPECT_TRUE(SCR_ModalMessage("Really?"));
    PushKey(SDLK_y, false);
    Sys_SendKeyEvents();
    EXPECT_EQ(Queued(), "");
}

TEST_F(Video, MouseButtonsAreLeftRightMiddle) {
    StartVideo(64, 64);
    IN_Init();
    Cmd_ExecuteString("bind MOUSE2 +attack", src_command);
    Cmd_ExecuteString("bind MOUSE3 +jump", src_command);
    // Bit 2 of the button mask is MOUSE2, key 201, and bit 4 is MOUSE3, key 202. Only changes
    // between one mask and the next make key events, so going from 2 to 2 | 4 presses MOUSE3
    // alone.
    IN_MouseButtons(2);
    IN_MouseButtons(2 | 4);
    IN_MouseButtons(4);
    IN_MouseButtons(0);
    EXPECT_EQ(Queued(), "+attack 201\n+jump 202\n-attack 201\n-jump 202\n");
    IN_Commands(); // no button is down
    EXPECT_EQ(Queued(), "");
}

TEST_F(Video, MouseMovesTheViewOrTheCommand) {
    StartVideo(64, 64);
    IN_Init();
    in_mousemove_t m = {};
    m.sensitivity = 2;
    m.m_side = 0.8f;
    m.m_yaw = 0.022f;
    m.m_pitch = 0.022f;
    m.m_forward = 1;
    // The mouse moves 10 right and mouse_y down (ten times SDL's units), then
    // twice that with the sensitivity.
    struct {
        // With sensitivity 2, 10 across becomes 20: a yaw of -20 * 0.022 = -0.44, or a side move
        // of 20 * 0.8 = 16. Without mouse-look, -10 down becomes a forward move of 20, or an up
        // move with strafe and noclip together. With mouse-look, -100 changes the pitch by -4.4,
        // from 10 to 5.6.
        bool strafe, mlook, lookstrafe, noclip;
        float mouse_y;
        float yaw, pitch, forward, side, up;
    } cases[] = {
        {false, false, false, false, -10, -0.44f, 10, 20, 0, 0},
        {true, false, false, false, -10, 0, 10, 20, 16, 0},
        {true, false, false, true, -10, 0, 10, 0, 16, 20},
        {false, true, false, false, -100, -0.44f, 5.6f, 0, 0, 0},
        {false, true, true, false, -100, 0, 5.6f, 0, 16, 0},
        // Mouse-look stops at 70 up and 80 down.
        {false, true, false, false, -10000, -0.44f, -70, 0, 0, 0},
        {false, true, false, false, 10000, -0.44f, 80, 0, 0, 0},
    };
    for (auto c : cases) {
        m.strafe = c.strafe;
        m.mlook = c.mlook;
        m.lookstrafe = c.lookstrafe;
        m.noclip_anglehack = c.noclip;
        usercmd_t cmd = {};
        // The pitch starts at 10 rather than 0, so that a case which must leave it alone can be
        // told from one that resets it.
        vec3_t angles = {10, 0, 0};
        mouse_x = 10;
        mouse_y = c.mouse_y;
        IN_Move(&cmd, angles, m);
        EXPECT_NEAR(angles[1], c.yaw, 1e-4) << c.mouse_y;
        EXPECT_NEAR(angles[0], c.pitch, 1e-4) << c.mouse_y;
        EXPECT_NEAR(cmd.forwardmove, c.forward, 1e-4);
        EXPECT_NEAR(cmd.sidemove, c.side, 1e-4);
        EXPECT_NEAR(cmd.upmove, c.up, 1e-4);
        EXPECT_EQ(mouse_x, 0) << "the movement is used once";
    }

    // With "-nomouse" the mouse moves nothing.
    StartVideo(64, 64, {"-nomouse"});
    IN_Init();
    // "m" still holds the last case, in which sideways movement turns the view, so a mouse that
    // was not switched off would give a yaw of -0.44.
    usercmd_t cmd = {};
    vec3_t angles = {0, 0, 0};
    mouse_x = 10;
    IN_Move(&cmd, angles, m);
    EXPECT_EQ(angles[1], 0);
}
