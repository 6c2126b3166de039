// The command buffer's line splitting, waits and limits, aliases, argument
// lists and the built-in commands.
#include "common/common.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// Feeds script text to the command buffer and compares what the commands print to stderr. Run
// appends text and makes one execution pass; Execute makes a further pass over whatever a wait has
// left pending. The pending text lives in the global cmd_text, so the order of calls within a test
// matters. SetUp starts the engine anew before each test.
struct Cmd : ::testing::Test {
    void SetUp() override { Test_StartEngine(); }
    // Runs the buffer once and returns what was printed.
    static std::string Run(const std::string &text) {
        // The text is added before capturing starts, so an overflow message from Cbuf_AddText is
        // not part of the result; the limits test captures it separately.
        Cbuf_AddText(text.c_str());
        return Execute();
    }
    static std::string Execute() {
        // Only one stderr capture can be open at a time, so a test must close its own before
        // calling Run or Execute.
        testing::internal::CaptureStderr();
        Cbuf_Execute();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Cmd, LinesEndAtNewlinesAndUnquotedSemicolons) {
    // echo puts a space after each argument, hence "a \n". An unclosed quote hides a semicolon up
    // to the end of the line, but a newline ends the line even inside quotes, leaving line" as a
    // command of its own. Percent signs must come out as plain text.
    struct {
        const char *text, *printed;
    } cases[] = {
        {"echo a;echo b\n", "a \nb \n"},
        {"echo \"a;b\"\n", "a;b \n"},
        {"echo \"odd;echo x\n", "odd;echo x \n"},
        {"echo \"multi\nline\"\n", "multi \nUnknown command \"line\"\"\n"},
        {"ECHO hi", "hi \n"},
        {"echo %n%s%x\n", "%n%s%x \n"},
        {"nosuchthing 1 2\n", "Unknown command \"nosuchthing\"\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Run(c.text), c.printed) << c.text;
}

TEST_F(Cmd, WaitDefersTheRestToTheNextExecution) {
    // Each wait ends one pass. The two waits in a row cost a pass that prints nothing before 3
    // appears.
    EXPECT_EQ(Run("echo 1;wait;echo 2;wait;wait;echo 3\n"), "1 \n");
    EXPECT_EQ(Execute(), "2 \n");
    EXPECT_EQ(Execute(), "");
    EXPECT_EQ(Execute(), "3 \n");
}

TEST_F(Cmd, InsertedTextRunsBeforeThePendingText) {
    // The alias body goes in front of the text still pending; if it were appended, "after" would
    // print first.
    EXPECT_EQ(Run("alias two \"echo x;echo y\"\ntwo;echo after\n"), "x \ny \nafter \n");
}

TEST_F(Cmd, AliasesStoreTheirWordsAndList) {
    Run("alias go fire wait\nalias x\n");
    // The newest alias is listed first. A body keeps a space after each word and its own newline,
    // which causes the blank lines; x has an empty body.
    EXPECT_EQ(Run("alias\n"), "Current alias commands:\nx : \n\ngo : fire wait \n\n");
    EXPECT_EQ(Run("alias " + std::string(32, 'n') + " echo\n"), "Alias name is too long\n");
    Run("alias go echo changed\n");
    EXPECT_EQ(Run("go\n"), "changed \n");
    EXPECT_EQ(Run("GO\n"), "changed \n") << "aliases match ignoring case";
}

TEST_F(Cmd, ASelfRunningAliasIsStopped) {
    // The alias puts its own name back at the front of the buffer, so without a limit this one
    // pass would never end. Stopping it drops all pending text, the last echo included.
    std::string out = Run("alias a a\na\necho lost\n");
    EXPECT_NE(out.find("alias \"a\": expanded 16384 times without a wait"), std::string::npos);
    EXPECT_EQ(out.find("lost"), std::string::npos) << "the buffer is cleared";
    EXPECT_EQ(cmd_text.cursize, 0);
    EXPECT_EQ(Run("echo alive\n"), "alive \n");
    // A loop with a wait keeps running, one pass per execution.
    Run("alias loop \"echo tick;wait;loop\"\nloop\n");
    // Run has already made the first pass; this tick comes from the loop line left behind the
    // wait.
    EXPECT_EQ(Execute(), "tick \n");
}

TEST_F(Cmd, BufferLimitsDropNewTextAndKeepPendingText) {
    // 8191 characters is the most that fits. One more and the whole text is refused, not cut.
    std::string fits(8191, ' '), over(8192, ' ');
    testing::internal::CaptureStderr();
    Cbuf_AddText(over.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cbuf_AddText: overflow\n");
    EXPECT_EQ(cmd_text.cursize, 0);
    Cbuf_AddText(fits.c_str());
    EXPECT_EQ(cmd_text.cursize, 8191);

    // The 8191 spaces must go first, or the next text would itself overflow.
    SZ_Clear(&cmd_text);
    std::string pending = "echo kept\n" + std::string(5000, ' ');
    Cbuf_AddText(pending.c_str());
    testing::internal::CaptureStderr();
    // 5010 pending characters and 4000 new ones exceed the limit, so the insertion is refused and
    // the pending echo survives.
    Cbuf_InsertText(std::string(4000, ' ').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cbuf_InsertText: overflow\n");
    EXPECT_EQ(Execute(), "kept \n");
}

TEST_F(Cmd, LongLinesValuesAndTokensAreCut) {
    std::string word(5000, 'w');
    std::string out = Run("echo " + word + "\n");
    // "echo " takes 5 of the 1023 characters, leaving 1018, and echo adds a space and a newline:
    // 1020. Had the cut-off rest run as a command, its error message would make the output longer.
    EXPECT_EQ(out.size(), 1023u - 5 + 2) << "the line is cut to 1023 characters";
    Run("alias long " + word + " " + word + "\n");
    out = Run("alias\n");
    EXPECT_LT(out.size(), 1100u);
    EXPECT_EQ(Run("echo after\n"), "after \n");
}

TEST_F(Cmd, ArgumentsAreTokenizedAndBounded) {
    std::string line = "cmdx";
    for (int i = 1; i <= 100; i++)
        line += " a" + std::to_string(i);
    Cmd_TokenizeString(line.c_str());
    // The command name is argument 0, so with 80 slots a79 is the last one kept. Indexes out of
    // range give an empty string, not null.
    EXPECT_EQ(Cmd_Argc(), MAX_ARGS);
    EXPECT_STREQ(Cmd_Argv(79), "a79");
    EXPECT_STREQ(Cmd_Argv(80), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");

    Cmd_TokenizeString("say  hello \"big world\"\nnext line");
    // Tokenizing stops at the newline, but Cmd_Args returns the raw rest of the text, with its
    // quotes and the next line.
    EXPECT_EQ(Cmd_Argc(), 3);
    EXPECT_STREQ(Cmd_Args(), "hello \"big world\"\nnext line");
    // The result is the argument's index. 0 can mean "not found" because that index belongs to the
    // command name.
    EXPECT_EQ(Cmd_CheckParm("BIG WORLD"), 2);
    EXPECT_EQ(Cmd_CheckParm("none"), 0);
    EXPECT_EXIT(Cmd_CheckParm(nullptr), ::testing::ExitedWithCode(1), "Cmd_CheckParm: NULL");
}

TEST_F(Cmd, RegistrationAndCompletion) {
    // Static, so that the lambda can count without a capture.
    static int calls;
    Cmd_AddCommand("zzcmd", [] { calls++; });
    testing::internal::CaptureStderr();
    Cmd_AddCommand("zzcmd", [] {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cmd_AddCommand: zzcmd already defined\n");
    // Running a command ignores case, while Cmd_Exists below doesn't. The count of 1 also shows
    // that the refused second handler didn't replace the first.
    Run("ZZCMD\n");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Cmd_Exists("zzcmd"));
    EXPECT_FALSE(Cmd_Exists("ZZCMD"));
    EXPECT_STREQ(Cmd_CompleteCommand("zz"), "zzcmd");
    EXPECT_EQ(Cmd_CompleteCommand(""), nullptr);

    // Registration keeps a pointer to the variable, so it must outlive this test.
    static cvar_t var = {"zzvar", "1"};
    Cvar_RegisterVariable(&var);
    testing::internal::CaptureStderr();
    Cmd_AddCommand("zzvar", [] {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cmd_AddCommand: zzvar already defined as a var\n");
}

TEST_F(Cmd, StuffcmdsRunsThePlusCommands) {
    // A plus command runs up to the next plus or minus, even inside a word: "two-part" is cut to
    // "two". Options such as -game are skipped.
    Test_StartEngine({"-game", "x", "+echo", "level1", "+echo", "two-part"});
    EXPECT_EQ(Run("stuffcmds\n"), "level1 \ntwo \n");
    EXPECT_EQ(Run("stuffcmds extra\n"), "stuffcmds : execute command line parameters\n");
}

TEST_F(Cmd, ForwardingNeedsAConnection) {
    EXPECT_EQ(Run("cmd kill\n"), "Can't \"cmd\", not connected\n");
    EXPECT_EQ(Run("exec\n"), "exec <filename> : execute a script file\n");
}
