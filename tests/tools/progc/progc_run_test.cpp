// Programs compiled by brask-cc, run in the engine's interpreter: what each
// construct does, whatever statements and words the compiler picks for it.
// Each case is a small program whose function "test" returns a value; the
// order of evaluation, the truth of values, loops, short-circuits, fields
// and vectors are checked by the result, not by the code.
#include "client/client.h"
#include "common/files.h"
#include "host/host.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// No case calls the engine's builtins; one that did would stop here.
void PF_test_missing() {
    PR_RunError("the tests give no builtins");
}

// Filled by Load with the function above, so a call to one of these numbers stops the program
// instead of reaching the engine.
builtin_t test_builtins[PR_NUM_BUILTINS];

// Compiles a small program, loads it into a freshly started engine and runs its functions in the
// interpreter. Load has to come first: it sets up the program, the entity array and self, which
// Run and Returned rely on. Run calls a function by name and gives an interpreter error as text,
// empty on success; Returned then reads the result from the program's globals, before another call
// can overwrite it. The tests driven by tables reload for each case, while the last test looks at
// the entity's fields instead.
struct ProgcRun : testing::Test {
    tempdir_t base;
    edict_t *self_entity = nullptr;

    // Compiles the source with the system definitions, the builtins' names
    // and the engine-called stubs, and loads it into a fresh engine with self
    // set to an entity of its own.
    bool Load(const std::string &source) {
        Test_WriteFile(base / "snippet.bgc", source);
        // A snippet that does not compile ends here with false, before the engine is started, and
        // the ASSERT_TRUE around Load stops the test.
        if (!Test_CompileProgram({Test_GameSource("system.bgc"), Test_GameSource("engine.bgc"),
                                  std::string(BRASK_TEST_DATA) + "/progc/stubs.bgc",
                                  base / "snippet.bgc"},
                                 base / "zu1/progs.dat"))
            return false;
        Test_StartEngine({"-basedir", base.path}, 4);
        // The file system has to be set up from the base folder given above before PR_LoadProgs
        // can look for the compiled program.
        COM_Init(".");
        PR_LoadProgs();
        for (builtin_t &b : test_builtins)
            b = PF_test_missing;
        pr_builtins = test_builtins;
        pr_numbuiltins = PR_NUM_BUILTINS;
        cls.state = ca_disconnected;
        sv = {};
        sv.max_edicts = MAX_EDICTS;
        // Slot 0 is the world and counts as used from the start, so ED_Alloc gives self a
        // different entity. The case in which self is true and the world is false depends on this.
        sv.num_edicts = 1;
        // The size of an entity is known only once the program is loaded, since a snippet can
        // declare fields of its own, such as .hp.
        sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
        sv.state = ss_active;
        self_entity = ED_Alloc();
        pr_global_struct->self = EDICT_TO_PROG(self_entity);
        // The animate test counts on this value: its next think falls at 3.1.
        pr_global_struct->time = 3;
        return true;
    }

    // Runs a function; returns the error text it stopped with, or "".
    static std::string Run(const char *name) {
        testing::internal::CaptureStderr();
        bool stopped = false;
        try {
            // The interpreter takes a function's number, which is its position in pr_functions, so
            // the pointer found by name is turned into an index.
            PR_ExecuteProgram(static_cast<func_t>(ED_FindFunction(name) - pr_functions));
        } catch (const host_abort_t &) {
            // Catching the abort here lets the capture below end normally and its text reach the
            // caller.
            stopped = true;
        }
        std::string out = testing::internal::GetCapturedStderr();
        // Whatever a finished run printed is dropped, so "" means that the program ran to its end,
        // not that it was silent.
        return stopped ? out : "";
    }

    static std::vector<float> Returned(size_t words) {
        return std::vector<float>(pr_globals + OFS_RETURN, pr_globals + OFS_RETURN + words);
    }
};

struct run_case_t {
    const char *what;
    const char *source; // defines "test"
    // Its length also says how many words to read back: one for a float, three for a vector.
    std::vector<float> result;
};

// The results are chosen so that a wrong order or an extra step gives another number. In "t +
// bump()", t is read as 1 before bump makes it 11, so the sum is 1 + 1 = 2; read afterwards it
// would be 12. Many cases weigh their checks by 1, 10, 100 or 1000 to keep them apart in one
// number: for && and || in conditions, no adds 10 and ends the first test, yes adds 1 and ends the
// second, whose body adds 1000, giving 1011.
const run_case_t run_cases[] = {
    {"constants fold into arithmetic on variables",
     "float g = 4; float test() { g = 2 * 3 + g; return g; }",
     {10}},
    {"arguments reach their parameters and the result comes back",
     "float g = 2; float twice(float x) { return x * 2; }"
     "float test() { g = twice(g + 1); return g; }",
     {6}},
    {"a call's result survives the next call",
     "float one() { return 1; } float two() { return 2; }"
     "float sub(float a, float b) { return a - b; }"
     "float test() { return sub(one(), two()) * 10 + sub(two(), one()); }",
     {-9}},
    {"a global read before a call keeps the value it had",
     "float t = 1; float bump() { t = t + 10; return 1; } float test() { return t + bump(); }",
     {2}},
    {"a global read before an assignment in the same expression keeps its value",
     "float t = 1; float test() { return t + (t = 5); }",
     {6}},
    {"fields are read and written",
     ".float hp; float test() { self.hp = 5; self.hp = self.hp + 1; self.hp -= 2; "
     "return self.hp; }",
     {4}},
    {"a component of a vector field, and a vector field scaled",
     "float test() { self.origin = '1 2 3'; self.origin.z = 5; self.velocity = '1 2 3';"
     " self.velocity = self.velocity * 2; return self.origin.x + self.origin.z * 10"
     " + self.velocity.y * 100; }",
     {451}},
    {"vector arithmetic with folded constants",
     "vector f(vector v, float s) { return v * s + '1 0 0' * 2; }"
     "vector test() { return f('1 2 3', 3); }",
     {5, 6, 9}},
    {"the dot product", "vector a = '1 2 3'; float test() { return a * '4 5 6'; }", {32}},
    {"scaling a vector by its own component reads the factor before writing",
     "vector test() { vector v = '2 3 4'; vector w = '2 3 4'; v = v * v.x; w = w.y * w;"
     " return v + w * 10; }",
     {64, 96, 128}},
    {"string != is 1 or 0 as a value",
     "string s = \"a\"; float test() { return (s != \"z\") * 10 + (s != \"a\"); }",
     {10}},
    {"string != and == as conditions",
     "string s = \"a\"; float test() { float r = 0; if (s != \"z\") r += 1;"
     " if (s != \"a\") r += 10; if (s == \"a\") r += 100; return r; }",
     {101}},
    {"negative zero is false",
     "float test() { float x = 0; x = -x; if (x) return 1; if (!x) return 2; return 3; }",
     {2}},
    {"an entity is true unless it is the world",
     "entity e; float test() { float r = 0; if (e) r += 1; e = self; if (e) r += 10;"
     " if (!world) r += 100; return r; }",
     {110}},
    {"&& and || stop early in conditions",
     "float calls; float yes() { calls += 1; return 1; } float no() { calls += 10; return 0; }"
     "float test() { if (no() && yes()) calls += 100; if (yes() || no()) calls += 1000;"
     " return calls; }",
     {1011}},
    {"&& and || stop early in values",
     "float calls; float yes() { calls += 1; return 1; } float no() { calls += 10; return 0; }"
     "float test() { float a = no() && yes(); float b = yes() || no();"
     " return calls + a * 100 + b * 1000; }",
     {1011}},
    {"&& and || of plain floats give 1 or 0",
     "float a = 2, b = -1, z; float test() { return (a && b) + (a && z) * 10 + (z || b) * 100"
     " + (z || z) * 1000; }",
     {101}},
    {"while with continue and break",
     "float test() { float n = 6; float s = 0;"
     " while (n > 0) { n -= 1; if (n == 3) continue; if (n == 1) break; s += n; } return s; }",
     {11}},
    {"for and do-while",
     "float test() { float s = 0; for (float i = 0; i < 4; i++) s += i;"
     " do s -= 1; while (s > 2); return s; }",
     {2}},
    {"an endless loop ends at its break",
     "float test() { float n = 0; while (1) { n += 1; if (n > 4) break; } return n; }",
     {5}},
    {"an empty else",
     "float g; float test() { if (g < 1) g = 1; else ; g = g + 2; return g; }",
     {3}},
    {"else-if picks one branch",
     "float pick(float x) { if (x == 1) return 10; else if (x == 2) return 20;"
     " else if (x == 3) return 30; else return 40; }"
     "float test() { return pick(1) + pick(2) + pick(3) + pick(4) + pick(5); }",
     {140}},
    {"the conditional operator, with null taking its type from the other branch",
     "entity pick(float c) { return c ? null : self; }"
     "float test() { return (pick(1) == world) + (pick(0) == self) * 10; }",
     {11}},
    {"& and | bind tighter than comparisons",
     "float test() { float x = 4; return (x & 4 == 0) + (x | 1 == 5) * 10; }",
     {10}},
    {"& and | work on whole numbers",
     "float test() { float x = 13.7; return (x & 6) + (x | 2) * 100; }",
     {1504}},
    {"unary operators",
     "float test() { float x = 3; vector v = '0 0 0'; return -x + !v * 10 + !x * 100; }",
     {7}},
    {"increments give the old or the new value",
     "float test() { float x = 5; x++; float y = x--; float z = ++x; return y * 100 + z * 10"
     " + x; }",
     {666}},
    {"a field is incremented in place",
     ".float count; float test() { self.count = 1; float old = self.count++;"
     " return old * 10 + self.count; }",
     {12}},
    {"calling through a function field",
     "float g; void h() { g = 7; } float test() { self.think = h; self.think(); return g; }",
     {7}},
    {"a compound assignment reads a global before the call on its right",
     "float g; float setg(float v) { g = v; return 0; }"
     "float test() { g = 1; g += setg(10); return g; }",
     {1}},
    {"a compound assignment reads a local before the assignment on its right",
     "float test() { float x = 1; x += (x = 10); return x; }",
     {11}},
    {"a compound assignment reads a field before the call on its right",
     ".float hp; float seth(float v) { self.hp = v; return 0; }"
     "float test() { self.hp = 1; self.hp += seth(10); return self.hp; }",
     {1}},
    {"a compound assignment on a vector reads it before the call on its right",
     "vector v; float setv() { v = '10 10 10'; return 2; }"
     "vector test() { v = '1 2 3'; v *= setv(); return v; }",
     {2, 4, 6}},
    {"a compound assignment stores to the entity it read, though the call changes self",
     ".float hp; entity first; float swap() { self = spawn_other(); return 5; }"
     "entity spawn_other() { return world; }"
     "float test() { first = self; first.hp = 1; self.hp += swap(); return first.hp; }",
     {6}},
};

TEST_F(ProgcRun, ConstructsDoWhatTheySay) {
    for (const run_case_t &c : run_cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own program and entities, so values left by one cannot help or spoil
        // the next.
        ASSERT_TRUE(Load(c.source));
        EXPECT_EQ(Run("test"), "");
        EXPECT_EQ(Returned(c.result.size()), c.result);
    }
}

// Chains that read flat nest in the tree, to the left or through else; they
// compile at any length, and run as written.
TEST_F(ProgcRun, LongFlatChainsCompileAndRun) {
    // This is branch 0 and the loop adds 1 to 19999, which makes 20000. Branch i returns 2 * i, so
    // pick(19999) has to fail the 19999 tests before its own and return 39998.
    std::string pick = "float pick(float x) {\n    if (x == 0) return -1;\n";
    for (int i = 1; i < 20000; i++)
        pick +=
            "    else if (x == " + std::to_string(i) + ") return " + std::to_string(2 * i) + ";\n";
    pick += "    else return -2;\n}\n";
    // The last branch runs 60000 statements, within the interpreter's limit.
    pick += "float test() { return pick(19999); }\n";

    std::string sum = "float x = 1; float test() { return x";
    // Odd i adds 1 and even i takes away 3. From 1 to 19999 there are 10000 odd and 9999 even
    // numbers, so with the leading x the sum is 1 + 10000 - 29997 = -19996, which a float holds
    // exactly.
    for (int i = 1; i < 20000; i++)
        sum += i % 2 ? " + x" : " - x * 3";
    sum += "; }\n";

    // Despite its name, no returns true when i equals x. The calls for 0 to 4990 make 4991, and
    // the nine after them must be skipped; running them too would give 5000.
    std::string any =
        "float x = 4990; float calls; float no(float i) { calls += 1; return x == i; }"
        "float test() { if (no(0)";
    for (int i = 1; i < 5000; i++)
        any += " || no(" + std::to_string(i) + ")";
    any += ") return calls; return -1; }\n";

    // The 5000 operands are 1, so r is 1. The short chain in the return ends in 0 and must yield
    // 0; if it gave 1, the result would be 11.
    std::string all = "float x = 1; float test() { float r = x";
    for (int i = 1; i < 5000; i++)
        all += " && x";
    all += "; return r + (x && x && 0) * 10; }\n";

    struct chain_t {
        const char *what;
        std::string source;
        float result;
    } cases[] = {
        {"an else-if chain of 20000 branches", pick, 39998},
        {"a sum of 20000 terms", sum, 1 + 10000 - 3 * 9999},
        {"|| of 5000 calls, stopping at the first true one", any, 4991},
        {"&& of 5000 floats as a value", all, 1},
    };
    for (const chain_t &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Load(c.source));
        EXPECT_EQ(Run("test"), "");
        EXPECT_EQ(Returned(1), std::vector<float>{c.result});
    }
}

TEST_F(ProgcRun, AnimateSetsFrameThinkAndNextThink) {
    // animate appears in both its forms: after the parameter list of walk1 and as a statement in
    // walk2. walk2 is declared first so that walk1 can name it. The two health values show that
    // the rest of each body still runs.
    ASSERT_TRUE(Load("void walk2(); void walk1() animate(4, walk2) { self.health = 1; }"
                     "void walk2() { animate(5, walk1); self.health = 2; }"));
    EXPECT_EQ(Run("walk1"), "");
    EXPECT_EQ(self_entity->v.frame, 4);
    // The think field holds a function number, the same kind of index that Run passes to the
    // interpreter.
    EXPECT_EQ(self_entity->v.think, static_cast<func_t>(ED_FindFunction("walk2") - pr_functions));
    // This is the time 3 set by Load plus a tenth of a second. 3.1 has no exact float value, so
    // the comparison allows for rounding.
    EXPECT_FLOAT_EQ(self_entity->v.nextthink, 3.1f);
    EXPECT_EQ(self_entity->v.health, 1);
    // There is no new Load: walk2 runs on the same entity, so frame, think and health must change
    // from the values just checked.
    EXPECT_EQ(Run("walk2"), "");
    EXPECT_EQ(self_entity->v.frame, 5);
    EXPECT_EQ(self_entity->v.think, static_cast<func_t>(ED_FindFunction("walk1") - pr_functions));
    EXPECT_EQ(self_entity->v.health, 2);
}

} // namespace
