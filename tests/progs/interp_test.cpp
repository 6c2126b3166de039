// The interpreter where its fast paths could go wrong: the statement budget,
// profile and trace where statements run in pairs or blocks, values that
// must not reach outside the entity records, damaged statements and
// function records met at run time, and the printing of long operands.
#include "client/client.h"
#include "common/files.h"
#include "host/host.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testsupport.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

static tempdir_t *base;
static std::vector<uint8_t> good_progs;

static void PF_test_trace_on() {
    pr_trace = true;
}
static builtin_t test_builtins[30];

struct Interp : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(
            Test_CompileProgram({Test_GameSource("system.bgc"), Test_GameSource("engine.bgc"),
                                 std::string(BRASK_TEST_DATA) + "/progs/interp.bgc"},
                                *base / "zu1/progs.dat"));
        std::string bytes = Test_ReadFile(*base / "zu1/progs.dat");
        good_progs.assign(bytes.begin(), bytes.end());
    }
    void SetUp() override { Load(good_progs); }
    // Runs inside death tests too, so standard error is left alone.
    static void Load(const std::vector<uint8_t> &progsdat) {
        Test_WriteFile(*base / "zu1/progs.dat", progsdat);
        Test_StartEngine({"-basedir", base->path});
        COM_Init(".");
        PR_LoadProgs();
        test_builtins[29] = PF_test_trace_on;
        pr_builtins = test_builtins;
        pr_numbuiltins = 30;
        cls.state = ca_disconnected;
        sv = {};
        sv.max_edicts = MAX_EDICTS;
        sv.num_edicts = 1;
        sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
        sv.state = ss_active;
    }
    static float &Global(const char *name) { return pr_globals[ED_FindGlobal(name)->ofs]; }
    static int &GlobalInt(const char *name) { return reinterpret_cast<int &>(Global(name)); }
    static func_t Function(const char *name) {
        return static_cast<func_t>(ED_FindFunction(name) - pr_functions);
    }
    // Runs a function; gives what it printed and whether it stopped.
    static std::string Run(func_t fn, bool *stopped = nullptr) {
        testing::internal::CaptureStderr();
        bool stop = false;
        try {
            PR_ExecuteProgram(fn);
        } catch (const host_abort_t &) {
            stop = true;
        }
        if (stopped)
            *stopped = stop;
        return testing::internal::GetCapturedStderr();
    }
    static std::string Run(const char *name, bool *stopped = nullptr) {
        return Run(Function(name), stopped);
    }
    static int Profile(const char *name) { return pr_functions[Function(name)].profile; }
    static std::vector<std::string> Lines(const std::string &text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The index of the first statement of a function with this opcode.
    static int StatementOf(const char *function, int op) {
        for (int s = pr_functions[Function(function)].first_statement;
             s < progs->num_statements && pr_statements[s].op != OP_DONE; s++)
            if (pr_statements[s].op == op)
                return s;
        ADD_FAILURE() << function << " has no statement " << op;
        return 0;
    }
    // A copy of the file with one statement or one function record changed.
    static std::vector<uint8_t> WithStatement(int index, statement_t st) {
        std::vector<uint8_t> v = good_progs;
        std::memcpy(&v[static_cast<size_t>(progs->ofs_statements) + 8 * static_cast<size_t>(index)],
                    &st, 8);
        return v;
    }
    static std::vector<uint8_t> WithFirstStatement(func_t fn, int32_t first) {
        std::vector<uint8_t> v = good_progs;
        std::memcpy(&v[static_cast<size_t>(progs->ofs_functions) + 36 * static_cast<size_t>(fn)],
                    &first, 4);
        return v;
    }
};

// A call may run 99999 statements and no more: the 100000th stops it, on
// whichever statement of a fused pair it falls, and is not counted.
TEST_F(Interp, TheBudgetRunsOutOnExactlyTheHundredThousandthStatement) {
    std::set<std::string> stopped_on;
    int exact_runs = 0, exact_stops = 0;
    for (const char *spin : {"spin1", "spin2", "spin3", "spin4"}) {
        // The statements of a call, from the profile, as a line in the turns.
        auto statements = [&](float turns) {
            pr_functions[Function(spin)].profile = 0;
            Global("counter") = turns;
            bool stopped = true;
            std::string out = Run(spin, &stopped);
            EXPECT_FALSE(stopped) << spin << ": " << out;
            return Profile(spin);
        };
        const int ten = statements(10), per_turn = statements(11) - ten;
        ASSERT_GT(per_turn, 0);
        const int fixed = ten - 10 * per_turn;

        if ((99999 - fixed) % per_turn == 0) {
            exact_runs++;
            EXPECT_EQ(statements(static_cast<float>((99999 - fixed) / per_turn)), 99999) << spin;
        }
        if ((100000 - fixed) % per_turn == 0) {
            exact_stops++;
            pr_functions[Function(spin)].profile = 0;
            Global("counter") = static_cast<float>((100000 - fixed) / per_turn);
            bool stopped = false;
            std::string out = Run(spin, &stopped);
            EXPECT_TRUE(stopped);
            EXPECT_NE(out.find("runaway loop error"), std::string::npos) << out;
        }

        pr_functions[Function(spin)].profile = 0;
        Global("counter") = 1e9;
        bool stopped = false;
        std::string out = Run(spin, &stopped);
        ASSERT_TRUE(stopped) << spin;
        EXPECT_NE(out.find("runaway loop error"), std::string::npos) << out;
        EXPECT_EQ(Profile(spin), 99999) << spin;
        std::string first = Lines(out).at(0);
        stopped_on.insert(first.substr(0, first.find(' ')));
    }
    EXPECT_EQ(exact_runs, 1);
    EXPECT_EQ(exact_stops, 1);
    // The four set-ups put the end on each statement of the loop's turn.
    EXPECT_EQ(stopped_on, (std::set<std::string>{"MUL_F", "ADD_F", "LT", "IF"}));
}

TEST_F(Interp, TracingShowsEveryStatementOfAPairAndTheProfileCountsThem) {
    Global("fa") = 1;
    std::string out = Run("test_trace");
    EXPECT_EQ(Global("result"), 3);
    std::vector<std::string> ops;
    for (const std::string &line : Lines(out))
        ops.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(ops, (std::vector<std::string>{"STORE_F", "LT", "IFNOT", "MUL_F", "ADD_F", "DONE"}))
        << out;
    // The call to the builtin, then each statement the trace shows.
    EXPECT_EQ(Profile("test_trace"), 1 + static_cast<int>(ops.size()));

    // The next call into the program starts without tracing.
    EXPECT_EQ(Run("test_read_field"), "");
}

// A jump may land on the second statement of a pair that otherwise runs as
// one step; it then runs alone.
TEST_F(Interp, AJumpIntoAPairRunsItsSecondStatementAlone) {
    const int branch = StatementOf("test_trace", OP_IFNOT);
    const int add = StatementOf("test_trace", OP_ADD_F);
    statement_t st = pr_statements[branch];
    st.b = static_cast<int16_t>(add - branch);
    Load(WithStatement(branch, st));
    Global("fa") = 5; // the comparison gives 0, so the branch is taken
    Run("test_trace");
    EXPECT_EQ(Global("result"), 1) << "the add ran on the comparison's 0, the multiply did not run";
}

TEST_F(Interp, EntityValuesOutsideTheRecordsStopTheProgram) {
    edict_t *e = ED_Alloc();
    GlobalInt("victim") = EDICT_TO_PROG(e);
    EXPECT_EQ(Run("test_write_field"), "");
    EXPECT_EQ(e->v.health, 7);
    EXPECT_EQ(Run("test_read_field"), "");
    EXPECT_EQ(Global("result"), 7);

    const int size = pr_edict_size;
    for (int value : {1, size - 4, size + 2, -size, MAX_EDICTS * size, INT_MIN, INT_MAX, -1}) {
        GlobalInt("victim") = value;
        for (const char *fn : {"test_write_field", "test_read_field"}) {
            bool stopped = false;
            std::string out = Run(fn, &stopped);
            EXPECT_TRUE(stopped) << fn << " " << value;
            EXPECT_NE(out.find("bad entity " + std::to_string(value)), std::string::npos)
                << fn << " " << value << ": " << out;
        }
    }

    // With no level loaded there are no records at all.
    GlobalInt("victim") = 0;
    sv.edicts = nullptr;
    EXPECT_NE(Run("test_read_field").find("bad entity 0"), std::string::npos);
}

// A damaged program can hand STOREP any pointer; only whole words of a
// record's program fields may be written.
TEST_F(Interp, ForgedPointersStopTheProgram) {
    // The address statement becomes a copy of fa into the pointer it made.
    const int address = StatementOf("test_write_field", OP_ADDRESS);
    statement_t st = pr_statements[address];
    st = {OP_STORE_F, static_cast<int16_t>(ED_FindGlobal("fa")->ofs), st.c, 0};
    Load(WithStatement(address, st));

    edict_t *e = EDICT_NUM(5);
    const int health = EDICT_TO_PROG(e) + static_cast<int>(offsetof(edict_t, v)) + 4 * 48;
    GlobalInt("fa") = health;
    EXPECT_EQ(Run("test_write_field"), "");
    EXPECT_EQ(e->v.health, 7) << "a real field's pointer works";

    const int fields_end =
        EDICT_TO_PROG(e) + static_cast<int>(offsetof(edict_t, v)) + 4 * progs->entityfields;
    for (int value : {health + 1, EDICT_TO_PROG(e), EDICT_TO_PROG(e) + 4, fields_end,
                      MAX_EDICTS * pr_edict_size, -4, INT_MIN, INT_MAX - 3}) {
        GlobalInt("fa") = value;
        bool stopped = false;
        std::string out = Run("test_write_field", &stopped);
        EXPECT_TRUE(stopped) << value;
        EXPECT_NE(out.find("bad pointer " + std::to_string(value)), std::string::npos)
            << value << ": " << out;
    }
}

TEST_F(Interp, DamagedStatementsStopTheProgramWhenTheyRun) {
    // An unknown opcode is accepted at load and stops the program if it runs.
    const int first = pr_functions[Function("test_read_field")].first_statement;
    Load(WithStatement(first, {200, 0, 0, 0}));
    std::string out = Run("test_read_field");
    EXPECT_NE(out.find("Bad opcode 200"), std::string::npos) << out;

    // The last function runs off the end of the statements.
    Load(good_progs);
    const int last = progs->num_statements - 1;
    ASSERT_EQ(pr_statements[last].op, OP_DONE);
    Load(WithStatement(last, {OP_STORE_F, 0, 0, 0}));
    int fn = 1;
    for (int i = 1; i < progs->num_functions; i++)
        if (pr_functions[i].first_statement > pr_functions[fn].first_statement)
            fn = i;
    out = Run(fn);
    EXPECT_NE(out.find("statement " + std::to_string(last + 1) + " out of range"),
              std::string::npos)
        << out;
}

// A function record whose start is the most negative number names no
// builtin there is; calling it or running it is a clean error.
TEST_F(Interp, TheMostNegativeFirstStatementIsACleanError) {
    func_t builtin = 0;
    for (int i = 1; i < progs->num_functions; i++)
        if (pr_functions[i].first_statement == -70)
            builtin = i;
    ASSERT_NE(builtin, 0);
    Load(WithFirstStatement(builtin, INT_MIN));
    std::string out = Run("test_long_name");
    EXPECT_NE(out.find("Bad builtin call number"), std::string::npos) << out;

    Load(WithFirstStatement(Function("test_read_field"), INT_MIN));
    bool stopped = false;
    out = Run("test_read_field", &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_NE(out.find("test_read_field is a builtin"), std::string::npos) << out;
}

TEST_F(Interp, SavedLocalsBeyondTheLocalsStackStopTheProgram) {
    const int words = pr_functions[Function("heavy")].locals;
    ASSERT_GE(words, 72);
    // The engine's call and heavy(n) down to heavy(0) hold n + 1 blocks.
    const float fits = static_cast<float>(LOCALSTACK_SIZE / words - 1);
    Global("counter") = fits;
    EXPECT_EQ(Run("test_heavy"), "");
    EXPECT_EQ(Global("result"), 36 * fits * fits);
    Global("counter") = static_cast<float>(LOCALSTACK_SIZE / words);
    bool stopped = false;
    std::string out = Run("test_heavy", &stopped);
    EXPECT_TRUE(stopped);
    EXPECT_NE(out.find("PR_ExecuteProgram: locals stack overflow"), std::string::npos) << out;
    EXPECT_NE(out.find("interp.bgc : heavy"), std::string::npos) << "the stack trace";
}

// The statement printed with an error names each operand in a buffer of
// its own; a name that fills it is cut, keeping the closing space.
TEST_F(Interp, AnOperandLongerThanItsBufferIsCut) {
    bool stopped = false;
    std::string out = Run("test_long_name", &stopped);
    ASSERT_TRUE(stopped);
    std::string line = Lines(out).at(0);
    EXPECT_EQ(line.rfind("CALL0     ", 0), 0u) << line;
    EXPECT_EQ(line.size(), 10u + 127u) << line;
    EXPECT_EQ(line.back(), ' ');
    EXPECT_NE(line.find("(a_builtin_the_engine_does_not_have_xxx"), std::string::npos) << line;
    EXPECT_NE(out.find("Bad builtin call number"), std::string::npos);
}
