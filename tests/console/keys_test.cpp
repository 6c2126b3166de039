// Keys: names, the bind commands, key events through bindings into the
// command buffer, the console's edit line with its history and completion,
// the chat line, and bindings written to a configuration and read back.
#include "client/client.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "host/host.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// The engine's key, console and command state is global, so every test starts it afresh and puts
// back the globals that steer where a key goes. Tests then feed Key_Event through Press and Type,
// and look at three results: the command buffer through Queued, the line being edited through
// EditLine, and what was printed on stderr.
struct Keys : ::testing::Test {
    tempdir_t base;
    void SetUp() override {
        Test_StartEngine({"-basedir", base.path});
        COM_Init(".");
        Key_Init();
        Con_Init();
        cls.state = ca_disconnected;
        cls.signon = SIGNONS;
        cls.demoplayback = false;
        // A forced-up console would take typed keys away from their bindings, and demo playback
        // would turn them into menu toggles, so both start off.
        con_forcedup = false;
        key_menuhooks = {};
    }
    // What the keys put into the command buffer, which is then emptied.
    static std::string Queued() {
        // The length comes from cursize, so the copy does not rely on a terminating zero in the
        // buffer.
        std::string s(reinterpret_cast<char *>(cmd_text.data),
                      static_cast<size_t>(cmd_text.cursize));
        SZ_Clear(&cmd_text);
        return s;
    }
    // A "+" binding answers both halves, so one Press of a key bound to +forward queues "+forward"
    // and then "-forward".
    static void Press(int key) {
        Key_Event(key, true);
        Key_Event(key, false);
    }
    // Each character is a full press and release. The cast keeps bytes above 127 from becoming
    // negative key numbers.
    static void Type(const std::string &text) {
        for (char c : text)
            Press(static_cast<unsigned char>(c));
    }
    // Runs the line at once, without passing through the command buffer. Google Test allows one
    // stderr capture at a time, so a caller must end its own capture before calling this.
    static std::string Run(const std::string &line) {
        testing::internal::CaptureStderr();
        Cmd_ExecuteString(line.c_str(), src_command);
        return testing::internal::GetCapturedStderr();
    }
    // The text includes the "]" prompt at index 0, which is why an empty line reads "]" and has
    // its cursor at 1.
    static std::string EditLine() { return key_lines[edit_line]; }
};

TEST_F(Keys, NamesAndNumbers) {
    // Names longer than one character match in any case, and a single character stands for itself.
    // Empty and unknown names both give -1.
    struct {
        const char *name;
        int keynum;
    } names[] = {
        {"space", 32},     {"SPACE", 32},       {"a", 'a'},        {";", ';'},
        {"SEMICOLON", 59}, {"DoubleQuote", 34}, {"MWHEELUP", 239}, {"f12", 146},
        {"AUX32", 238},    {"PAUSE", 255},      {"", -1},          {"nosuch", -1},
    };
    for (auto n : names)
        EXPECT_EQ(Key_StringToKeynum(n.name), n.keynum) << n.name;

    // The way back is not symmetric: 59 can be entered as SEMICOLON but is named ";", while 34 and
    // 32 are named by words. A number without a name gets a different text from -1.
    struct {
        int keynum;
        const char *name;
    } numbers[] = {
        {32, "SPACE"},
        {';', ";"},
        {'a', "a"},
        {'~', "~"},
        {34, "DOUBLEQUOTE"},
        {255, "PAUSE"},
        {-1, "<KEY NOT FOUND>"},
        {153, "<UNKNOWN KEYNUM>"},
        {K_MOUSE2, "MOUSE2"},
    };
    for (auto n : numbers)
        EXPECT_STREQ(Key_KeynumToString(n.keynum), n.name) << n.keynum;
}

TEST_F(Keys, BindCommands) {
    // The rows share one set of bindings and must run in this order. "space" is first not bound at
    // all; after being bound and unbound it prints as an empty string, because unbind leaves an
    // empty binding rather than none.
    struct {
        const char *line, *printed;
    } cases[] = {
        {"bind", "bind <key> [command] : attach a command to a key\n"},
        {"bind a b c", "bind <key> [command] : attach a command to a key\n"},
        {"bind nosuch +jump", "\"nosuch\" isn't a valid key\n"},
        {"bind space", "\"space\" is not bound\n"},
        {"bind space +jump", ""},
        {"bind SPACE", "\"SPACE\" = \"+jump\"\n"},
        {"bind x a\"b", "\"x\" can't be bound to text with quotes or line breaks\n"},
        {"unbind", "unbind <key> : remove commands from a key\n"},
        {"unbind nosuch", "\"nosuch\" isn't a valid key\n"},
        {"unbind space", ""},
        {"bind space", "\"space\" = \"\"\n"},
        {"bind q quit", ""},
        {"unbindall", ""},
        {"bind q", "\"q\" = \"\"\n"},
    };
    for (auto c : cases)
        EXPECT_EQ(Run(c.line), c.printed) << c.line;
    // The refused bind stored nothing, not even an empty string.
    EXPECT_EQ(keybindings['x'], nullptr);
}

TEST_F(Keys, ButtonBindingsQueueOncePerPressAndOncePerRelease) {
    Run("bind MOUSE1 +attack");
    Run("bind ! +jump");
    Key_Event(K_MOUSE1, true);
    Key_Event(K_MOUSE1, true); // held: the repeats do nothing
    Key_Event(K_MOUSE1, true);
    // The number after a "+" or "-" command is the key's own, here 200 for MOUSE1.
    EXPECT_EQ(Queued(), "+attack 200\n");
    // A release reaches the "+" command wherever keys go.
    key_dest = key_console;
    Key_Event(K_MOUSE1, false);
    EXPECT_EQ(Queued(), "-attack 200\n");

    // The release of a key also ends the "+" command of its shifted key.
    key_dest = key_game;
    Key_Event('1', false);
    // The number is 49, for '1', though the binding belongs to '!'.
    EXPECT_EQ(Queued(), "-jump 49\n");

    // The quotes keep the semicolon inside the binding. A command without "+" is queued on the
    // press alone and gets no key number.
    Run("bind k \"echo one;echo two\"");
    Press('k');
    EXPECT_EQ(Queued(), "echo one;echo two\n");
}

TEST_F(Keys, UnboundMouseButtonsSayHowToBindThem) {
    testing::internal::CaptureStderr();
    Press(K_MOUSE2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MOUSE2 is unbound, hit F4 to set.\n");
    // An empty binding is a binding: it runs an empty line.
    Run("unbind MOUSE2");
    testing::internal::CaptureStderr();
    Press(K_MOUSE2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Queued(), "\n");
}

TEST_F(Keys, WhereKeysGo) {
    Run("bind ` toggleconsole");
    Run("bind w +forward");

    // In the game, keys run their bindings.
    Press('w');
    EXPECT_EQ(Queued(), "+forward 119\n-forward 119\n");
    EXPECT_EQ(EditLine(), "]");

    // In the console they type, except the console key itself.
    key_dest = key_console;
    Type("w");
    Press('`');
    EXPECT_EQ(EditLine(), "]w");
    // The press of 'w' was typed, so only its release reached the buffer. "toggleconsole" is
    // merely queued, not run, so keys still go to the console.
    EXPECT_EQ(Queued(), "-forward 119\ntoggleconsole\n");

    // With the console forced over the screen, typing goes to it from the game.
    key_dest = key_game;
    con_forcedup = true;
    Type("w");
    EXPECT_EQ(EditLine(), "]ww");

    // ESCAPE goes to the menus, whatever it is bound to.
    int toggles = 0;
    // A static can be used in a lambda without a capture, which keeps the lambda convertible to a
    // plain function pointer.
    static int *counter;
    counter = &toggles;
    key_menuhooks.toggle = [] { (*counter)++; };
    Run("bind ESCAPE quit");
    Press(K_ESCAPE);
    EXPECT_EQ(toggles, 1);
    // This release is left from the 'w' typed above; ESCAPE queued no "quit".
    EXPECT_EQ(Queued(), "-forward 119\n");

    // While a demo plays, a console key in the game opens the menu.
    con_forcedup = false;
    cls.demoplayback = true;
    Press('w');
    EXPECT_EQ(toggles, 2);

    // The death test runs in a child process, so the exit does not end this one.
    key_dest = static_cast<keydest_t>(7);
    EXPECT_EXIT(Key_Event('a', true), ::testing::ExitedWithCode(1), "Bad key_dest");
}

TEST_F(Keys, EditLineTypingAndEnter) {
    key_dest = key_console;
    Type("echo hx");
    Press(K_BACKSPACE);
    EXPECT_EQ(EditLine(), "]echo h") << "the line is cut at the cursor";
    Type("i");
    // SHIFT is held with Key_Event because Press would release it before the '1' arrives.
    Key_Event(K_SHIFT, true);
    Type("1");
    Key_Event(K_SHIFT, false);
    EXPECT_EQ(EditLine(), "]echo hi!");

    testing::internal::CaptureStderr();
    Press(K_ENTER);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "]echo hi!\n");
    EXPECT_EQ(Queued(), "echo hi!\n");
    EXPECT_EQ(EditLine(), "]");
    EXPECT_EQ(key_linepos, 1);

    // The cursor stops before the line's last byte.
    Type(std::string(300, 'z'));
    // The prompt and the terminating zero take the other two bytes.
    EXPECT_EQ(EditLine(), "]" + std::string(MAXCMDLINE - 2, 'z'));
    for (int i = 0; i < 300; i++)
        Press(K_LEFTARROW);
    EXPECT_EQ(key_linepos, 1);
}

TEST_F(Keys, HistoryWalksBackAndForthOverEnteredLines) {
    key_dest = key_console;
    testing::internal::CaptureStderr();
    // The empty line is entered too, but the walk back below goes from "two" straight to "one".
    for (const char *line : {"one", "", "two", "three"}) {
        Type(line);
        Press(K_ENTER);
    }
    testing::internal::GetCapturedStderr();
    Queued();

    const char *up[] = {"]three", "]two", "]one"};
    for (const char *want : up) {
        Press(K_UPARROW);
        EXPECT_EQ(EditLine(), want);
    }
    Press(K_DOWNARROW);
    EXPECT_EQ(EditLine(), "]two");
    Press(K_DOWNARROW);
    Press(K_DOWNARROW);
    EXPECT_EQ(EditLine(), "]");
    EXPECT_EQ(key_linepos, 1);
    Press(K_DOWNARROW);
    EXPECT_EQ(EditLine(), "]");

    // The ring keeps the last lines entered: 31 besides the one being edited.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; i++) {
        Type("line" + std::to_string(i));
        Press(K_ENTER);
    }
    testing::internal::GetCapturedStderr();
    std::string oldest;
    for (int i = 0; i < CMDLINES; i++) {
        Press(K_UPARROW);
        // With 40 lines entered, the first press shows line39 and the 31st, at i = 30, shows
        // line9.
        if (i == CMDLINES - 2)
            oldest = EditLine();
    }
    EXPECT_EQ(oldest, "]line9");
}

TEST_F(Keys, TabCompletesCommandsThenVariables) {
    key_dest = key_console;
    struct {
        const char *typed, *completed;
    } cases[] = {
        {"unbinda", "]unbindall "},
        {"con_notif", "]con_notifytime "},
        {"zzz", "]zzz"},
        {"", "]"},
    };
    for (auto c : cases) {
        Type(c.typed);
        Press(K_TAB);
        EXPECT_EQ(EditLine(), c.completed) << c.typed;
        EXPECT_EQ(key_linepos, static_cast<int>(EditLine().size()));
        // Backspacing to the prompt clears the line for the next case without entering it.
        while (key_linepos > 1)
            Press(K_BACKSPACE);
    }
}

TEST_F(Keys, ChatLine) {
    Cmd_ExecuteString("messagemode", src_command);
    EXPECT_EQ(key_dest, key_message);
    Type("hi \"x\";quit");
    Press(K_ENTER);
    // A quote typed into the message cannot end it early.
    EXPECT_EQ(Queued(), "say \"hi 'x';quit\"\n");
    EXPECT_EQ(key_dest, key_game);
    EXPECT_STREQ(chat_buffer, "");

    Cmd_ExecuteString("messagemode2", src_command);
    // Characters past the buffer's room are dropped, and the backspace below then takes one from
    // the full line.
    Type(std::string(40, 'a'));
    EXPECT_EQ(std::string(chat_buffer), std::string(MAX_CHAT - 1, 'a'));
    Press(K_BACKSPACE);
    Press(K_ENTER);
    EXPECT_EQ(Queued(), "say_team \"" + std::string(MAX_CHAT - 2, 'a') + "\"\n");

    Cmd_ExecuteString("messagemode", src_command);
    Type("never sent");
    Press(K_ESCAPE);
    EXPECT_EQ(key_dest, key_game);
    EXPECT_EQ(Queued(), "");
    EXPECT_STREQ(chat_buffer, "");
}

TEST_F(Keys, ScrollingBackStaysInsideTheBuffer) {
    key_dest = key_console;
    int most = con_totallines - 1; // no video: a screen of no lines
    Press(K_PGUP);
    EXPECT_EQ(con_backscroll, 2);
    // The unbound wheel scrolls without a notice, which would scroll back.
    testing::internal::CaptureStderr();
    Press(K_MWHEELUP);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(con_backscroll, 4);
    // HOME goes to the limit and another page up stays there; likewise a page down after END stays
    // at 0.
    Press(K_HOME);
    EXPECT_EQ(con_backscroll, most);
    Press(K_PGUP);
    EXPECT_EQ(con_backscroll, most);
    Press(K_END);
    Press(K_PGDN);
    EXPECT_EQ(con_backscroll, 0);
}

TEST_F(Keys, BindingsSurviveTheConfigurationFile) {
    Run("bind DOUBLEQUOTE \"echo quote\"");
    Run("bind SEMICOLON \"echo semi; echo colon\"");
    Run("bind space +jump");
    Run("bind MOUSE1 +attack");
    // An empty binding is not written, so 'x' is absent from the file below. The others come out
    // in key number order: 32, 34, 59, 200.
    Run("bind x \"\"");
    std::string cfg = base / "zu1/keys.cfg";
    Test_WriteFile(cfg, "");
    FILE *f = fopen(cfg.c_str(), "w");
    ASSERT_TRUE(f);
    EXPECT_TRUE(Key_WriteBindings(f));
    // Closing flushes the stream, so the read below sees the whole text.
    fclose(f);
    EXPECT_EQ(Test_ReadFile(cfg), "bind \"SPACE\" \"+jump\"\n"
                                  "bind \"DOUBLEQUOTE\" \"echo quote\"\n"
                                  "bind \";\" \"echo semi; echo colon\"\n"
                                  "bind \"MOUSE1\" \"+attack\"\n");

    // Without this the old bindings would satisfy the checks below even if the file were never
    // read.
    Run("unbindall");
    Cbuf_AddText("exec keys.cfg\n");
    testing::internal::CaptureStderr();
    Cbuf_Execute();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(keybindings['"'], "echo quote");
    EXPECT_STREQ(keybindings[';'], "echo semi; echo colon");
    EXPECT_STREQ(keybindings[' '], "+jump");
    EXPECT_STREQ(keybindings[K_MOUSE1], "+attack");
}
