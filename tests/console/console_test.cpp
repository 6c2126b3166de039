// The console's buffer: lines, wrapping, carriage returns, highlighted text,
// resizing, the log file and the console's commands.
#include "client/client.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "render/vid.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

// Starts a console on a temporary base directory, prints to it and reads the result back from its
// line buffer or log file. Start must come before anything else in a test, because it sets up the
// engine, files, keys and console in that order. Width changes go through the global vid, which
// TearDown clears again. Tests that install hooks reset them before they end.
struct Console : ::testing::Test {
    tempdir_t base;
    // Called by each test and not from SetUp, so that a test can pass its own arguments or put
    // files in place first.
    void Start(const std::vector<std::string> &args = {}) {
        std::vector<std::string> all = {"-basedir", base.path};
        all.insert(all.end(), args.begin(), args.end());
        Test_StartEngine(all);
        COM_Init(".");
        // With the width at zero, the console comes up with its default of 38 characters.
        vid = {};
        Key_Init();
        Con_Init();
        cls.state = ca_disconnected;
        cls.signon = SIGNONS;
    }
    void SetWidth(unsigned width) {
        vid.width = width;
        Con_CheckResize();
    }
    void TearDown() override { vid = {}; }
    static void Print(const std::string &text) {
        testing::internal::CaptureStderr();
        // The text is passed as an argument, not as the format, so percent signs in it stay as
        // they are. The capture only keeps it out of the test's output.
        Con_Printf("%s", text.c_str());
        testing::internal::GetCapturedStderr();
    }
    // Line n back from the newest, trailing spaces cut.
    static std::string Line(int back = 0) {
        std::string s(Con_LineText(con_current - back), static_cast<size_t>(con_linewidth));
        // For a blank line find_last_not_of returns npos; adding 1 wraps to 0 and gives an empty
        // string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

TEST_F(Console, LinesAreAsWideAsTheWindow) {
    Start();
    EXPECT_EQ(con_linewidth, 38);
    SetWidth(640);
    // The widths used here fit pixels / 8 - 2: 640 gives 78 and 160 gives 18.
    EXPECT_EQ(con_linewidth, 78);
    EXPECT_EQ(con_totallines, 210);
    // However wide the window, some lines of scroll-back remain.
    SetWidth(200000);
    // 200000 pixels would give 24998 characters, so the limit applies. Wider lines leave room for
    // fewer of them.
    EXPECT_EQ(con_linewidth, MAX_CON_LINEWIDTH);
    EXPECT_EQ(con_totallines, 16);
}

TEST_F(Console, PrintingFillsLines) {
    Start();
    SetWidth(640);
    // Text without a newline is continued by the next print, and a carriage return starts the same
    // line over. In the last case 70 + 1 + 10 characters exceed 78, so the second word moves down.
    struct {
        std::vector<std::string> texts;
        std::vector<std::string> lines; // newest last
    } cases[] = {
        {{"abc", "def\n"}, {"abcdef"}},
        {{"a\rb\n"}, {"b"}},
        {{"first\n", "second\n"}, {"first", "second"}},
        // A word that would cross the edge moves to the next line whole.
        {{std::string(70, 'x') + " yyyyyyyyyy\n"}, {std::string(70, 'x'), "yyyyyyyyyy"}},
    };
    for (const auto &c : cases) {
        Cmd_ExecuteString("clear", src_command);
        for (const auto &t : c.texts)
            Print(t);
        // Expected lines run from oldest to newest, while Line counts back from the newest. A
        // final newline opens no new line until more is printed, so Line(0) is still the last
        // text.
        for (size_t i = 0; i < c.lines.size(); i++)
            EXPECT_EQ(Line(static_cast<int>(c.lines.size() - 1 - i)), c.lines[i]) << c.texts[0];
    }
}

TEST_F(Console, HighlightedTextAndTheTalkSound) {
    Start();
    // Static so that the lambda needs no capture; it outlives the test, hence the clear.
    static std::vector<std::string> sounds;
    sounds.clear();
    con_localsound = [](const char *name) { sounds.push_back(name); };
    Print("\1chat\n");
    // Bit 0x80 marks highlighted characters. The leading \1 isn't stored, so 'c' comes first. The
    // cast matters where char is signed, as the marked value would be negative.
    EXPECT_EQ(static_cast<unsigned char>(Con_LineText(con_current)[0]), 'c' | 0x80);
    Print("\2quiet\n");
    // The last letter is marked too, so the highlight covers the whole text. \2 highlights without
    // the sound, which is why only one is recorded.
    EXPECT_EQ(static_cast<unsigned char>(Con_LineText(con_current)[4]), 't' | 0x80);
    Print("plain\n");
    EXPECT_EQ(Con_LineText(con_current)[0], 'p');
    EXPECT_EQ(sounds, std::vector<std::string>{"misc/talk.wav"});
    con_localsound = nullptr;
}

TEST_F(Console, ResizingKeepsTheNewestLinesCut) {
    Start();
    SetWidth(640);
    // Each line has at most 50 characters and fits in 78 without wrapping, so one print is one
    // line.
    for (int i = 0; i < 300; i++)
        Print("line " + std::to_string(i) + " " + std::string(40, '-') + "|\n");
    SetWidth(160); // 18 characters, 910 lines
    EXPECT_EQ(con_linewidth, 18);
    EXPECT_EQ(Line(0), "line 299 ---------");
    // 299 - 209 = 90 is the oldest line that the 210-line buffer still held. Narrowing cuts lines
    // to 18 characters and doesn't rewrap them.
    EXPECT_EQ(Line(209), "line 90 ----------");
    EXPECT_EQ(Line(210), "") << "only the 210 lines the old buffer held";
    EXPECT_EQ(con_backscroll, 0);
}

TEST_F(Console, DebugLogTakesEveryTextUnchanged) {
    // Written before Start, since starting with -condebug must discard the old log.
    Test_WriteFile(base / "zu1/bconsole.log", "from an earlier run\n");
    Start({"-condebug"});
    std::string log = base / "zu1/bconsole.log";
    std::string big(10000, 'b');
    Print("\1chat\n");
    Print(big + "\n");
    Print("%s %d\n");
    // The log keeps the \1 that the console buffer drops, and a text of 10000 characters isn't
    // cut.
    EXPECT_EQ(Test_ReadFile(log), "Console initialized.\n\1chat\n" + big + "\n%s %d\n");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The log may be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Console, ToggleConsoleAndMessageModes) {
    Start();
    static int mainmenus;
    mainmenus = 0;
    key_menuhooks.open_main = [] { mainmenus++; };

    cls.state = ca_connected;
    Cmd_ExecuteString("toggleconsole", src_command);
    EXPECT_EQ(key_dest, key_console);
    // Index 0 holds the "]" prompt, so typed text starts at 1. Leaving the console must drop the
    // typed text and put the cursor back after the prompt.
    key_lines[edit_line][1] = 'x';
    key_lines[edit_line][2] = 0;
    key_linepos = 2;
    Cmd_ExecuteString("toggleconsole", src_command);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_STREQ(key_lines[edit_line], "]");
    EXPECT_EQ(key_linepos, 1);

    // Not connected, there is no game to go back to: the main menu opens.
    cls.state = ca_disconnected;
    Cmd_ExecuteString("toggleconsole", src_command);
    // The first toggle opened the console; this one tries to leave it, and only that opens the
    // menu.
    Cmd_ExecuteString("toggleconsole", src_command);
    EXPECT_EQ(mainmenus, 1);
    key_menuhooks = {};

    Cmd_ExecuteString("messagemode2", src_command);
    EXPECT_EQ(key_dest, key_message);
    EXPECT_TRUE(team_message);
    // Must clear the team flag that messagemode2 left set, or an ordinary message would go out as
    // a team message.
    Cmd_ExecuteString("messagemode", src_command);
    EXPECT_FALSE(team_message);

    Print("to be cleared\n");
    Cmd_ExecuteString("clear", src_command);
    EXPECT_EQ(Line(), "");
}
