// The tools' one command line: the option table's parsing and help, and the
// six tools held to the same rules end to end: the shared spellings, the
// exit statuses, one closing line, and an older output left as it was when
// a run fails.
#include "toolcli.h"
#include "tooltest.h"

namespace {

// Tests the command line at two levels. The Cli tests hand a small made-up option table to
// Cli_Parse and Cli_PrintHelp inside the test process and look at the parsed arguments, messages
// and help text. The Tools test starts the six real programs in a scratch folder and compares
// their exit statuses, output streams and the file they leave behind. Both levels expect the same
// status constants.
enum {
    OPT_NAME = 1,
    OPT_POINT,
    OPT_FLAG
};

// The final 1 on the --name row ties it to mode 1; the mode 2 case below relies on that to see -n
// refused. A null help text is what keeps --flag out of the printed help.
const clioption_t options[] = {
    Cli_OutputOption("where it goes"),
    {OPT_NAME, "-n", "--name", "NAME", "a name", 1},
    {OPT_POINT, nullptr, "--point", "X Y Z", "three numbers"},
    {OPT_FLAG, nullptr, "--flag", nullptr, nullptr}, // an old spelling: not shown
    Cli_WerrorOption(),
    Cli_QuietOption(),
    Cli_HelpOption(),
};
const clitool_t tool = {"brask-test", "usage: brask-test [options] FILE...\n", "Tests.\n",
                        options,      sizeof(options) / sizeof(options[0]),    nullptr};

// Returns Cli_Parse's own result: -1 when the caller should go on with the arguments in out,
// otherwise the status to exit with. Both streams are captured so that messages and help stay out
// of the test log; stderr comes back in err and stdout is dropped. Each capture must be ended
// before the next call, as GoogleTest allows one per stream at a time.
int Parse(const std::vector<std::string> &words, std::vector<cliarg_t> &out, std::string &err,
          unsigned mode = 1) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int status = Cli_Parse(tool, words, mode, out);
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
}

TEST(Cli, ParsesOptionsAndOperandsInOrder) {
    std::vector<cliarg_t> out;
    std::string err;
    // Fifteen words become nine arguments: an option and its values share one entry, and "--"
    // leaves none. Both checks are ASSERTs because the indexing below needs all nine.
    ASSERT_EQ(Parse({"a", "-o", "x.out", "--name=first", "-", "--point", "1", "-2", "3", "-n",
                     "second", "--werror", "--", "-q", "--flag"},
                    out, err),
              -1)
        << err;
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0].id, CLI_OPERAND);
    EXPECT_EQ(out[0].value, "a");
    EXPECT_EQ(out[1].id, CLI_OUTPUT);
    EXPECT_EQ(out[1].value, "x.out");
    EXPECT_EQ(out[2].value, "first");
    EXPECT_EQ(out[2].spelling, "--name");
    EXPECT_EQ(out[3].id, CLI_OPERAND) << "\"-\" alone is an operand";
    // "-2" starts with a dash yet is kept as a value, because --point takes the words that follow
    // it.
    EXPECT_EQ(out[4].values, (std::vector<std::string>{"1", "-2", "3"}));
    EXPECT_EQ(out[5].value, "second");
    EXPECT_EQ(out[6].id, CLI_WERROR);
    EXPECT_EQ(out[7].value, "-q") << "after \"--\" everything is an operand";
    EXPECT_EQ(out[8].value, "--flag");

    // Each row is a command line that must be refused, the mode it is parsed in and the start of
    // the message expected after the program name.
    const struct {
        std::vector<std::string> words;
        unsigned mode;
        const char *message;
    } bad[] = {
        {{"--bogus"}, 1, "unknown option \"--bogus\""},
        {{"-o"}, 1, "-o needs a value (FILE)"},
        {{"--point", "1", "2"}, 1, "--point needs values (X Y Z)"},
        {{"--point=1"}, 1, "unknown option"},
        {{"-n", "x"}, 2, "-n is not an option of this command"},
    };
    for (const auto &c : bad) {
        EXPECT_EQ(Parse(c.words, out, err, c.mode), TOOL_EXIT_USAGE) << c.message;
        EXPECT_NE(err.find("brask-test: error: " + std::string(c.message)), std::string::npos)
            << err;
        EXPECT_NE(err.find("brask-test --help"), std::string::npos) << err;
    }
}

TEST(Cli, HelpComesFromTheSameTable) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    Cli_PrintHelp(tool, f);
    // open_memstream brings buf and len up to date on a flush or close, so they are read only
    // after this. The buffer then belongs to the caller, who frees it.
    std::fclose(f);
    const std::string help(buf, len);
    std::free(buf);
    for (const char *line :
         {"usage: brask-test [options] FILE...\n", "\nTests.\n", "\noptions:\n",
          "  -o, --output FILE  where it goes\n", "      --point X Y Z  three numbers\n",
          "      --werror       treat warnings as errors\n",
          "  -h, --help         print this help and exit\n",
          "exit status: 0 success, 1 errors in the input"})
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    EXPECT_EQ(help.find("--flag"), std::string::npos) << "old spellings are not shown";
    std::vector<cliarg_t> out;
    std::string err;
    // --help ends the parse with success, so the bad option after it is not reported.
    EXPECT_EQ(Parse({"x", "--help", "--bogus"}, out, err), TOOL_EXIT_OK);
}

class Tools : public ToolTest {};

// One failing and one good run of each tool, from the same small inputs.
TEST_F(Tools, ShareTheirSpellingsStatusesAndFailureRule) {
    ToolTest_Write(Path("ok.lmp"), std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 5, 6});
    // The same bytes as ok.lmp with the last one cut off.
    ToolTest_Write(Path("bad.lmp"), std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 5});
    ToolTest_Write(Path("ok.art"), std::string("picture ok 1 1\nfill 3\n"));
    ToolTest_Write(Path("bad.art"), std::string("picture ok 1 1\nfill 300\n"));
    ToolTest_Write(Path("bad.bgc"), std::string("float x = ;\n"));
    ToolTest_Write(Path("bad.map"), std::string("{\n\"classname\" \"worldspawn\"\n"));
    ToolTest_Write(Path("bad.obj"), std::string("v 0 0 0\nf 1 2 3\n"));
    ToolTest_Write(Path("stage/a.txt"), std::string("a"));
    // An empty good list means that tool goes through the help, usage and failure checks but makes
    // no successful run.
    const struct {
        const char *tool;
        std::vector<std::string> good, bad; // each writes "out"
    } runs[] = {
        {"brask-pak", {"create", "-o", "out", "-C", "stage"}, {"create", "-o", "out", "missing"}},
        {"brask-wad", {"create", "-o", "out", "ok.lmp"}, {"create", "-o", "out", "bad.lmp"}},
        {"brask-pic", {"convert", "-o", "out", "ok.lmp"}, {"convert", "-o", "out", "bad.lmp"}},
        {"brask-cc", {}, {"-o", "out", "bad.bgc"}},
        {"brask-level", {}, {"-o", "out", "bad.map"}},
        {"brask-model", {}, {"-o", "out", "--skin", "none.png", "bad.obj"}},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.tool);
        toolrun_t help = ToolTest_Run(r.tool, {"--help"}, dir);
        EXPECT_EQ(help.status, 0);
        for (const char *shared : {"-o, --output FILE", "--werror", "--no-warnings", "-q, --quiet",
                                   "-h, --help", "exit status: 0 success"})
            EXPECT_NE(help.out.find(shared), std::string::npos) << shared;
        EXPECT_EQ(ToolTest_Run(r.tool, {"--no-such-option"}, dir).status, TOOL_EXIT_USAGE);

        // Written afresh for each tool, since a good run of the tool before it has replaced the
        // file. The failing run must leave exactly this text.
        ToolTest_Write(Path("out"), std::string("older"));
        toolrun_t bad = ToolTest_Run(r.tool, r.bad, dir);
        EXPECT_EQ(bad.status, TOOL_EXIT_INPUT) << bad.err;
        EXPECT_NE(bad.err.find(std::string(r.tool) + ": "), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find("out not written"), std::string::npos) << bad.err;
        EXPECT_EQ(ToolTest_ReadText(Path("out")), "older");
        if (r.good.empty())
            continue;
        std::vector<std::string> quiet = r.good;
        // The first word is the subcommand, so "-q" goes in after it: "create -q -o out ...".
        quiet.insert(quiet.begin() + 1, "-q");
        toolrun_t good = ToolTest_Run(r.tool, r.good, dir);
        EXPECT_EQ(good.status, TOOL_EXIT_OK) << good.err;
        // Position 0 means the output begins with this text; with the newline count below, it is
        // also the sole line.
        EXPECT_EQ(good.out.find(std::string(r.tool) + ": wrote out"), 0u) << good.out;
        EXPECT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 1);
        toolrun_t silent = ToolTest_Run(r.tool, quiet, dir);
        EXPECT_EQ(silent.status, TOOL_EXIT_OK) << silent.err;
        EXPECT_EQ(silent.out, "");
    }
}

} // namespace
