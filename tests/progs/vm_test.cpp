// The interpreter running programs compiled by the game-program compiler:
// calls, recursion and locals, the stack and runaway limits, strings, the
// state opcode, builtins, run-time errors, and the load's checks of a
// damaged program file.
#include "host/host.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testsupport.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

// Compiles one game program, then runs its functions in the interpreter and checks what they leave
// behind. The suite compiles once and keeps the file's bytes; before a test those bytes are
// written back and the program is started afresh, so neither a damaged file nor a changed global
// carries over. A test hands in operands through named globals, calls a function by name, and
// reads the answer from a global, an entity or the return slot. The last test patches copies of
// the bytes and expects the load to exit.
static tempdir_t *base;
// Read once after the compile and changed by no test: damage is done to copies, so these bytes can
// restore the file.
static std::vector<uint8_t> good_progs;

static int probe_function; // what the builtin saw as the running function
static void PF_test_probe() {
    // The distance from the start of the table is the function's index, the same numbering
    // Test_Function gives, so the two can be compared.
    probe_function = static_cast<int>(pr_xfunction - pr_functions);
    // A builtin answers through the return slot; 42 is a marker the test later finds in "result".
    pr_globals[OFS_RETURN] = 42;
}
// Static storage leaves entry 0 null. SetUp fills entry 1, and the count of 2 it sets includes the
// empty entry.
static builtin_t test_builtins[2];

struct Vm : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        // A failed compile leaves the function here, so the bytes of a missing file are not read.
        ASSERT_TRUE(
            Test_CompileGameProgram(base->path, {std::string(BRASK_TEST_DATA) + "/progs/vm.bgc"}));
        good_progs = Test_ReadBytes(*base / "zu1/progs.dat");
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }
    void SetUp() override {
        // Writing the file again matters because the child processes of the load test leave their
        // damaged versions on the shared path.
        Load(good_progs);
        test_builtins[1] = PF_test_probe;
        pr_builtins = test_builtins;
        pr_numbuiltins = 2;
    }
    // Runs inside death tests too, so standard error is left alone.
    static void Load(const std::vector<uint8_t> &progsdat) {
        Test_WriteFile(*base / "zu1/progs.dat", progsdat);
        Test_StartProgram(base->path);
    }
    // Runs a function; returns the error text it stopped with, or "".
    static std::string Run(const char *name) {
        // The output of a call that ran to its end is dropped, so comparing with "" asks for a
        // clean run.
        test_call_t r = Test_Call(name);
        return r.stopped ? r.out : "";
    }
};

TEST_F(Vm, CallsRecursionAndLocals) {
    EXPECT_EQ(Run("test_fact"), "");
    // 10! is 3628800, below 2^24, so a float holds it exactly and a plain comparison works.
    EXPECT_EQ(Test_Global("result"), 3628800);
    EXPECT_EQ(Run("test_locals"), "");
    EXPECT_EQ(Test_Global("result"), 50) << "the outer call's local survived the inner calls";
}

TEST_F(Vm, ThirtyOneActiveFunctionsWorkAndAThirtySecondOverflows) {
    // The engine's call plus nest(n) down to nest(0): n + 2 functions.
    Test_Global("counter") = 29;
    // With 29 the depth is 31, which must still fit; the 30 below makes it 32, one too many.
    EXPECT_EQ(Run("test_nest"), "");
    Test_Global("counter") = 30;
    std::string out = Run("test_nest");
    EXPECT_NE(out.find("stack overflow\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Host_Error: Program error"), std::string::npos);
    // After the error the stacks are empty again.
    EXPECT_EQ(Run("test_fact"), "");
}

TEST_F(Vm, ARunawayLoopIsStopped) {
    Test_Global("counter") = 100;
    EXPECT_EQ(Run("test_loop"), "");
    EXPECT_EQ(Test_Global("result"), 100);
    // The loop that counted to 100 must now hit the interpreter's limit before it finishes a
    // million rounds.
    Test_Global("counter") = 1e6;
    std::string out = Run("test_loop");
    EXPECT_NE(out.find("runaway loop error"), std::string::npos) << out;
    EXPECT_NE(out.find("vm.bgc : test_loop"), std::string::npos) << "the stack trace";
}

TEST_F(Vm, StringsCompareByText) {
    // This text lives in the host, apart from the program's own "abc", so comparing references
    // would not find them equal.
    Test_GlobalInt("text") = PR_SetString("abc");
    EXPECT_EQ(Run("test_strings"), "");
    EXPECT_NE(Test_Global("result"), 0);
    EXPECT_EQ(Test_Global("counter"), 1) << "equal text at two different places";
    EXPECT_STREQ(PR_GetString(Test_GlobalInt("text")), "abc");
    // Going from value to pointer and back gives the same value: a text already known is not given
    // a second one.
    EXPECT_EQ(PR_SetString(PR_GetString(Test_GlobalInt("text"))), Test_GlobalInt("text"));
    EXPECT_STREQ(PR_GetString(123456789), "") << "a value outside every table";
}

TEST_F(Vm, OperatorsGiveTheirResults) {
    // Runs a function that must end cleanly and gives its returned value.
    auto result = [](const char *op) {
        EXPECT_EQ(Run(op), "") << op;
        return pr_globals[OFS_RETURN];
    };
    auto returned = [&](const char *op) {
        result(op);
        // A vector fills three slots in a row from OFS_RETURN on; result() reads the first, which
        // is enough for a float.
        return std::vector<float>(pr_globals + OFS_RETURN, pr_globals + OFS_RETURN + 3);
    };
    // Float operators, on the operands fa and fb.
    struct {
        const char *op;
        // The bit operators drop fractions first: 7.9 & 3 becomes 7 & 3, which is 3. The logical
        // ones do not, so 0.5 and -0.5 count as true, and they give 1 or 0 instead of an operand.
        float a, b, result;
    } floats[] = {
        {"op_add", 1.5f, 2, 3.5f}, {"op_sub", 1, 3, -2},      {"op_mul", -2, 3, -6},
        {"op_div", 1, 4, 0.25f},   {"op_bitand", 7.9f, 3, 3}, {"op_bitand", 12, 10, 8},
        {"op_bitor", 1, 2, 3},     {"op_bitor", 4.5f, 4, 4},  {"op_and", 2, 0, 0},
        {"op_and", 2, -1, 1},      {"op_or", 0, 0, 0},        {"op_or", 0, 0.5f, 1},
        {"op_lt", 1, 1, 0},        {"op_lt", -1, 1, 1},       {"op_le", 1, 1, 1},
        {"op_le", 2, 1, 0},        {"op_gt", 2, 1, 1},        {"op_gt", 1, 1, 0},
        {"op_ge", 1, 1, 1},        {"op_ge", 0, 1, 0},        {"op_eq", 0.5f, 0.5f, 1},
        {"op_eq", 0.5f, 0.25f, 0}, {"op_ne", 0.5f, 0.25f, 1}, {"op_ne", 3, 3, 0},
        {"op_not", 0, 0, 1},       {"op_not", -0.5f, 0, 0},
    };
    for (const auto &c : floats) {
        Test_Global("fa") = c.a;
        Test_Global("fb") = c.b;
        EXPECT_EQ(result(c.op), c.result) << c.op << " " << c.a << " " << c.b;
    }

    // Vector operators, on va, vb and the scale fa.
    auto set = [](const char *name, float x, float y, float z) {
        // A vector global is three floats in a row, so the address of the first reaches the other
        // two.
        float *v = &Test_Global(name);
        v[0] = x;
        v[1] = y;
        v[2] = z;
    };
    set("va", 1, 2, 3);
    set("vb", 4, -5, 6);
    Test_Global("fa") = 2;
    EXPECT_EQ(returned("op_add_v"), (std::vector<float>{5, -3, 9}));
    EXPECT_EQ(returned("op_sub_v"), (std::vector<float>{-3, 7, -3}));
    // 1 * 4 + 2 * -5 + 3 * 6 is 4 - 10 + 18, or 12.
    EXPECT_EQ(result("op_dot"), 12);
    // Scaling has a form for either operand order, float first and vector first, and both must
    // give the same vector.
    EXPECT_EQ(returned("op_scale_fv"), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(returned("op_scale_vf"), (std::vector<float>{2, 4, 6}));
    set("vb", 1, 2, 4); // equal but for the last component
    EXPECT_EQ(result("op_eq_v"), 0);
    EXPECT_EQ(result("op_ne_v"), 1);
    EXPECT_EQ(result("op_not_v"), 0);
    set("va", 0, 0, 1);
    EXPECT_EQ(result("op_not_v"), 0) << "one component set is not the null vector";
    set("va", 0, 0, 0);
    EXPECT_EQ(result("op_not_v"), 1);

    // Strings compare by text; the null string and the empty text are both
    // "not" true.
    struct {
        const char *a, *b;
        bool equal;
    } strings[] = {
        {"abc", "abc", true}, {"abc", "abd", false}, {"b", "a", false}, {"", "x", false}};
    for (const auto &c : strings) {
        Test_GlobalInt("sa") = PR_SetString(c.a);
        Test_GlobalInt("sb") = PR_SetString(c.b);
        EXPECT_EQ(result("op_eq_s"), c.equal ? 1 : 0) << c.a << " " << c.b;
        // Unequal strings need just a non-zero value, while op_eq_s above must give exactly 1.
        EXPECT_EQ(result("op_ne_s") != 0, !c.equal) << c.a << " " << c.b;
    }
    for (const char *text : {"", "a"}) {
        Test_GlobalInt("sa") = PR_SetString(text);
        EXPECT_EQ(result("op_not_s"), *text ? 0 : 1) << '"' << text << '"';
    }
    Test_GlobalInt("sa") = 0;
    EXPECT_EQ(result("op_not_s"), 1) << "the null string";

    // Entities and functions compare by reference; the world and the null
    // function are "not" true.
    edict_t *e = ED_Alloc();
    // Both globals refer to the same record, so they compare equal; eb is then set to 0, the
    // world, to make them differ.
    Test_GlobalInt("ea") = EDICT_TO_PROG(e);
    Test_GlobalInt("eb") = EDICT_TO_PROG(e);
    EXPECT_EQ(result("op_eq_e"), 1);
    Test_GlobalInt("eb") = 0;
    EXPECT_EQ(result("op_ne_e"), 1);
    EXPECT_EQ(result("op_not_e"), 0);
    Test_GlobalInt("ea") = 0;
    EXPECT_EQ(result("op_not_e"), 1);
    // The test sets no operands for the function operators; the program supplies the functions it
    // compares.
    EXPECT_EQ(result("op_not_fnc"), 1);
    EXPECT_EQ(result("op_eq_fnc"), 0);
    EXPECT_EQ(result("op_ne_fnc"), 1);
}

TEST_F(Vm, VectorFieldsAndTheProfile) {
    edict_t *e = ED_Alloc();
    Test_GlobalInt("victim") = EDICT_TO_PROG(e);
    // These point into the program's globals, so vb shows what the function stored without another
    // lookup.
    float *va = &Test_Global("va"), *vb = &Test_Global("vb");
    va[0] = 1;
    va[1] = 2;
    va[2] = 3;
    ASSERT_EQ(Run("test_vector_field"), "");
    EXPECT_EQ(std::vector<float>(e->v.origin, e->v.origin + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(vb, vb + 3), (std::vector<float>{1, 2, 4}));

    // The profile lists the busiest functions first.
    Test_Global("counter") = 50;
    ASSERT_EQ(Run("test_loop"), "");
    // Starting the capture after the run limits it to what the profile prints.
    testing::internal::CaptureStderr();
    PR_Profile_f();
    std::string profile = testing::internal::GetCapturedStderr();
    // A profile line starts with its count, so the first character that is neither a space nor a
    // digit begins the first name, and test_loop must stand there.
    EXPECT_EQ(profile.find("test_loop"), profile.find_first_not_of(" 0123456789")) << profile;
}

TEST_F(Vm, StateSetsFrameThinkAndNextThink) {
    edict_t *e = ED_Alloc();
    // The state opcode acts on the entity in self, so self must name the new entity before the
    // call.
    pr_global_struct->self = EDICT_TO_PROG(e);
    sv.time = 3;
    EXPECT_EQ(Run("test_state"), "");
    EXPECT_EQ(e->v.frame, 5);
    EXPECT_EQ(e->v.think, Test_Function("test_fact"));
    // The next think is sv.time plus 0.1; 3.1 has no exact float, hence the tolerant comparison.
    EXPECT_FLOAT_EQ(e->v.nextthink, 3.1f);
}

TEST_F(Vm, TheWorldIsWritableOnlyWhileALevelLoads) {
    // The same write runs twice with the server state as the one difference: allowed while
    // loading, an error once active.
    sv.state = ss_loading;
    EXPECT_EQ(Run("test_world_write"), "");
    EXPECT_EQ(sv.edicts->v.health, 5);
    sv.state = ss_active;
    EXPECT_NE(Run("test_world_write").find("assignment to world entity"), std::string::npos);
}

TEST_F(Vm, BuiltinsRunWithoutAFrameOfTheirOwn) {
    EXPECT_EQ(Run("test_probe"), "");
    EXPECT_EQ(Test_Global("result"), 42);
    // Had the builtin been entered like an ordinary function, it would have seen itself here and
    // not its caller.
    EXPECT_EQ(probe_function, Test_Function("test_probe"));
}

TEST_F(Vm, BadValuesStopTheProgram) {
    Test_GlobalInt("victim") = 3; // not an entity record
    EXPECT_NE(Run("test_bad_entity").find("bad entity 3"), std::string::npos);
    // This is a whole multiple of the record size, so a check of alignment alone would accept it;
    // it lies one record past the last possible entity.
    Test_GlobalInt("victim") = MAX_EDICTS * pr_edict_size;
    EXPECT_NE(Run("test_bad_entity").find("bad entity"), std::string::npos);
    EXPECT_NE(Run("test_null_call").find("NULL function"), std::string::npos);
    EXPECT_NE(Run("test_bad_builtin").find("Bad builtin call number"), std::string::npos);

    testing::internal::CaptureStderr();
    // Function 0 is called directly, without Test_Call, so the test itself has to catch the
    // exception and the printed text.
    EXPECT_THROW(PR_ExecuteProgram(0), host_abort_t);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PR_ExecuteProgram: NULL function"),
              std::string::npos);
}

TEST_F(Vm, FieldsByName) {
    edict_t *e = ED_Alloc();
    EXPECT_EQ(GetEdictFieldValue(e, "items2"), nullptr);
    // Asked again so that a repeated miss must answer like the first; "health" below does the same
    // for a hit.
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
    // Entities 0 and 1 are the world and the one client, so the next allocation takes number 2.
    sv.num_edicts = 2;
    sv.time = 5;
    edict_t *a = ED_Alloc();
    EXPECT_EQ(NUM_FOR_EDICT(a), 2);
    a->v.health = 3;
    ED_Free(a);
    EXPECT_TRUE(a->free);
    EXPECT_EQ(a->v.nextthink, -1);
    // A freed record is held back for a while: after 0.4 seconds a different one is handed out,
    // after 0.6 the old one returns.
    sv.time = 5.4;
    EXPECT_NE(ED_Alloc(), a) << "freed 0.4 seconds ago: not yet";
    sv.time = 5.6;
    edict_t *again = ED_Alloc();
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->v.health, 0) << "cleared";
    // EXPECT_EXIT makes the call in a child process, so the exit does not end the test run. Number
    // 600 is already refused, which makes 599 the last valid one.
    EXPECT_EXIT(EDICT_NUM(MAX_EDICTS), ::testing::ExitedWithCode(1), "EDICT_NUM: bad number 600");
}

TEST_F(Vm, DamagedProgramsAreRefused) {
    // The header is 15 ints, 60 bytes, and int i lies at byte 4 * i. The statement count follows
    // its offset h[2] at byte 12; the counts of globals and entity fields are at 52 and 56.
    int32_t h[15];
    std::memcpy(h, good_progs.data(), sizeof(h));
    const int ofs_statements = h[2], ofs_functions = h[8], ofs_fielddefs = h[6];
    const int ofs_strings = h[10], num_strings = h[11];
    // memcpy is used because a patched place need not be aligned for its type.
    auto put32 = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    auto put16 = [](std::vector<uint8_t> &v, size_t at, int16_t x) { std::memcpy(&v[at], &x, 2); };
    // The first statement of the first real function.
    int32_t first;
    // Function records are 36 bytes and record 0 is the null function. A record begins with its
    // first statement, which must be a real index here and not a builtin's negative number.
    std::memcpy(&first, &good_progs[ofs_functions + 36], 4);
    // A statement is 8 bytes, a 16-bit opcode and three 16-bit operands, so st + 2 is the first
    // operand.
    const size_t st = ofs_statements + 8 * static_cast<size_t>(first);
    struct {
        // The counts are picked to strain the arithmetic too: 1 << 28 statements of 8 bytes make
        // 2^31, one more than a 32-bit int can hold.
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        // A regular expression, so brackets meant as text are escaped.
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
        // A fresh copy for each case, so that the message comes from one fault alone.
        auto bad = good_progs;
        c.damage(bad);
        EXPECT_EXIT(Load(bad), ::testing::ExitedWithCode(1), c.message) << c.what;
    }
}
