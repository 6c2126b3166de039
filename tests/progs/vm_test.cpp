// The interpreter running programs compiled by the game-program compiler:
// calls, recursion and locals, the stack and runaway limits, strings, the
// state opcode, builtins, run-time errors, and the load's checks of a
// damaged program file.
#include "client/client.h"
#include "common/files.h"
#include "host/host.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>

static tempdir_t *base;
static std::vector<uint8_t> good_progs;

static int probe_function; // what the builtin saw as the running function
static void PF_test_probe() {
    probe_function = static_cast<int>(pr_xfunction - pr_functions);
    pr_globals[OFS_RETURN] = 42;
}
static builtin_t test_builtins[2];

struct Vm : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(
            Test_CompileProgram({Test_GameSource("system.bgc"), Test_GameSource("engine.bgc"),
                                 std::string(BRASK_TEST_DATA) + "/progs/vm.bgc"},
                                *base / "zu1/progs.dat"));
        std::string bytes = Test_ReadFile(*base / "zu1/progs.dat");
        good_progs.assign(bytes.begin(), bytes.end());
    }
    void SetUp() override {
        Load(good_progs);
        test_builtins[1] = PF_test_probe;
        pr_builtins = test_builtins;
        pr_numbuiltins = 2;
        cls.state = ca_disconnected;
        sv = {};
        sv.max_edicts = MAX_EDICTS;
        sv.num_edicts = 1;
        sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
        sv.state = ss_active;
    }
    // Runs inside death tests too, so standard error is left alone.
    static void Load(const std::vector<uint8_t> &progsdat) {
        Test_WriteFile(*base / "zu1/progs.dat", progsdat);
        Test_StartEngine({"-basedir", base->path});
        COM_Init(".");
        PR_LoadProgs();
    }
    static float &Global(const char *name) { return pr_globals[ED_FindGlobal(name)->ofs]; }
    static int &GlobalInt(const char *name) { return reinterpret_cast<int &>(Global(name)); }
    static func_t Function(const char *name) {
        return static_cast<func_t>(ED_FindFunction(name) - pr_functions);
    }
    // Runs a function; returns the error text it stopped with, or "".
    static std::string Run(const char *name) {
        testing::internal::CaptureStderr();
        bool stopped = false;
        try {
            PR_ExecuteProgram(Function(name));
        } catch (const host_abort_t &) {
            stopped = true;
        }
        std::string out = testing::internal::GetCapturedStderr();
        return stopped ? out : "";
    }
};

TEST_F(Vm, CallsRecursionAndLocals) {
    EXPECT_EQ(Run("test_fact"), "");
    EXPECT_EQ(Global("result"), 3628800);
    EXPECT_EQ(Run("test_locals"), "");
    EXPECT_EQ(Global("result"), 50) << "the outer call's local survived the inner calls";
}

TEST_F(Vm, ThirtyOneActiveFunctionsWorkAndAThirtySecondOverflows) {
    // The engine's call plus nest(n) down to nest(0): n + 2 functions.
    Global("counter") = 29;
    EXPECT_EQ(Run("test_nest"), "");
    Global("counter") = 30;
    std::string out = Run("test_nest");
    EXPECT_NE(out.find("stack overflow\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Host_Error: Program error"), std::string::npos);
    // After the error the stacks are empty again.
    EXPECT_EQ(Run("test_fact"), "");
}

TEST_F(Vm, ARunawayLoopIsStopped) {
    Global("counter") = 100;
    EXPECT_EQ(Run("test_loop"), "");
    EXPECT_EQ(Global("result"), 100);
    Global("counter") = 1e6;
    std::string out = Run("test_loop");
    EXPECT_NE(out.find("runaway loop error"), std::string::npos) << out;
    EXPECT_NE(out.find("vm.bgc : test_loop"), std::string::npos) << "the stack trace";
}

TEST_F(Vm, StringsCompareByText) {
    GlobalInt("text") = PR_SetString("abc");
    EXPECT_EQ(Run("test_strings"), "");
    EXPECT_NE(Global("result"), 0);
    EXPECT_EQ(Global("counter"), 1) << "equal text at two different places";
    EXPECT_STREQ(PR_GetString(GlobalInt("text")), "abc");
    EXPECT_EQ(PR_SetString(PR_GetString(GlobalInt("text"))), GlobalInt("text"));
    EXPECT_STREQ(PR_GetString(123456789), "") << "a value outside every table";
}

TEST_F(Vm, StateSetsFrameThinkAndNextThink) {
    edict_t *e = ED_Alloc();
    pr_global_struct->self = EDICT_TO_PROG(e);
    pr_global_struct->time = 3;
    EXPECT_EQ(Run("test_state"), "");
    EXPECT_EQ(e->v.frame, 5);
    EXPECT_EQ(e->v.think, Function("test_fact"));
    EXPECT_FLOAT_EQ(e->v.nextthink, 3.1f);
}

TEST_F(Vm, TheWorldIsWritableOnlyWhileALevelLoads) {
    sv.state = ss_loading;
    EXPECT_EQ(Run("test_world_write"), "");
    EXPECT_EQ(sv.edicts->v.health, 5);
    sv.state = ss_active;
    EXPECT_NE(Run("test_world_write").find("assignment to world entity"), std::string::npos);
}

TEST_F(Vm, BuiltinsRunWithoutAFrameOfTheirOwn) {
    EXPECT_EQ(Run("test_probe"), "");
    EXPECT_EQ(Global("result"), 42);
    EXPECT_EQ(probe_function, Function("test_probe"));
}

TEST_F(Vm, BadValuesStopTheProgram) {
    GlobalInt("victim") = 3; // not an entity record
    EXPECT_NE(Run("test_bad_entity").find("bad entity 3"), std::string::npos);
    GlobalInt("victim") = MAX_EDICTS * pr_edict_size;
    EXPECT_NE(Run("test_bad_entity").find("bad entity"), std::string::npos);
    EXPECT_NE(Run("test_null_call").find("NULL function"), std::string::npos);
    EXPECT_NE(Run("test_bad_builtin").find("Bad builtin call number"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_THROW(PR_ExecuteProgram(0), host_abort_t);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PR_ExecuteProgram: NULL function"),
              std::string::npos);
}

TEST_F(Vm, FieldsByName) {
    edict_t *e = ED_Alloc();
    EXPECT_EQ(GetEdictFieldValue(e, "items2"), nullptr);
    EXPECT_EQ(GetEdictFieldValue(e, "items2"), nullptr);
    float *h = GetEdictFieldValue(e, "health");
    ASSERT_NE(h, nullptr);
    *h = 7;
    EXPECT_EQ(e->v.health, 7);
    EXPECT_EQ(GetEdictFieldValue(e, "origin"), e->v.origin);
    EXPECT_EQ(GetEdictFieldValue(e, "health"), h);
    EXPECT_EQ(GetEdictFieldValue(e, std::string(80, 'x').c_str()), nullptr);
}

TEST_F(Vm, EntitiesAreAllocatedAndFreed) {
    svs.maxclients = 1;
    sv.num_edicts = 2;
    sv.time = 5;
    edict_t *a = ED_Alloc();
    EXPECT_EQ(NUM_FOR_EDICT(a), 2);
    a->v.health = 3;
    ED_Free(a);
    EXPECT_TRUE(a->free);
    EXPECT_EQ(a->v.nextthink, -1);
    sv.time = 5.4;
    EXPECT_NE(ED_Alloc(), a) << "freed 0.4 seconds ago: not yet";
    sv.time = 5.6;
    edict_t *again = ED_Alloc();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->v.health, 0) << "cleared";
    EXPECT_EXIT(EDICT_NUM(MAX_EDICTS), ::testing::ExitedWithCode(1), "EDICT_NUM: bad number 600");
}

TEST_F(Vm, DamagedProgramsAreRefused) {
    int32_t h[15];
    std::memcpy(h, good_progs.data(), sizeof(h));
    const int ofs_statements = h[2], ofs_functions = h[8], ofs_fielddefs = h[6];
    const int ofs_strings = h[10], num_strings = h[11];
    auto put32 = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    auto put16 = [](std::vector<uint8_t> &v, size_t at, int16_t x) { std::memcpy(&v[at], &x, 2); };
    // The first statement of the first real function.
    int32_t first;
    std::memcpy(&first, &good_progs[ofs_functions + 36], 4);
    const size_t st = ofs_statements + 8 * static_cast<size_t>(first);
    struct {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"version", [&](auto &v) { put32(v, 0, 7); }, "wrong version number \\(7 should be 6\\)"},
        {"crc", [&](auto &v) { put32(v, 4, 1234); }, "system vars have been modified"},
        {"short", [](auto &v) { v.resize(20); }, "too short for its header"},
        {"statements outside", [&](auto &v) { put32(v, 12, 1 << 28); }, "lie outside the file"},
        {"few globals", [&](auto &v) { put32(v, 52, 50); }, "50 globals"},
        {"few fields", [&](auto &v) { put32(v, 56, 10); }, "10 entity fields"},
        {"operand", [&](auto &v) { put16(v, st + 2, -5); }, "uses global -5"},
        {"jump",
         [&](auto &v) {
             put16(v, st, 61); // GOTO
             put16(v, st + 2, 30000);
         },
         "jumps to"},
        {"locals", [&](auto &v) { put32(v, ofs_functions + 36 + 8, 1 << 20); }, "has its locals"},
        {"parameters", [&](auto &v) { put32(v, ofs_functions + 36 + 24, 9); }, "9 parameters"},
        {"saved field", [&](auto &v) { put16(v, ofs_fielddefs + 8, static_cast<int16_t>(0x8002)); },
         "pr_fielddefs\\[i\\].type & DEF_SAVEGLOBAL"},
        {"strings unterminated", [&](auto &v) { v[ofs_strings + num_strings - 1] = 'x'; },
         "the string table is malformed"},
    };
    for (const auto &c : cases) {
        auto bad = good_progs;
        c.damage(bad);
        EXPECT_EXIT(Load(bad), ::testing::ExitedWithCode(1), c.message) << c.what;
    }
}
