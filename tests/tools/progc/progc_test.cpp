// Tests of brask-cc, the game-program compiler, run as authors run it: each
// test writes sources, runs the program, and reads the output back with the
// tests' own reader (progs_reader.h). Emitted statements are compared as
// short disassemblies so a reader can see what each construct compiles to.
#include "progs_reader.h"

#include "../../support/sanitizer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Joins text; g++ 12 warns falsely about "literal" + string when optimising.
std::string Cat(std::initializer_list<std::string_view> parts) {
    // The views point into the callers' strings, often temporaries such as Quote(...). Those live
    // until the full expression with the call ends, and the joined copy is made before that.
    std::string s;
    for (std::string_view p : parts)
        s.append(p);
    return s;
}

// The BRASK_ macros must expand to string literals, since the suffixes are joined to them as
// adjacent literals.
const std::string compiler = BRASK_BINARY_DIR "/bin/brask-cc";
const std::string system_defs = BRASK_SOURCE_DIR "/game/progs/system.bgc";
const std::string engine_defs = BRASK_SOURCE_DIR "/game/progs/engine.bgc";
const std::string game_main = BRASK_SOURCE_DIR "/game/progs/progs.bgc";
const std::string stubs = BRASK_TEST_DATA "/progc/stubs.bgc";
const std::string data = BRASK_TEST_DATA "/progc";

// Result of one run of the compiler. The status stays -1 when the program could not be started, so
// such a run matches neither the 0 nor the 1 that the tests expect.
struct run_t {
    int status = -1;
    std::string output; // standard output and error together
};

// Runs the compiler through the shell and waits for it to end. The arguments reach the shell as
// they are, so callers must wrap paths in Quote.
run_t RunCompiler(const std::string &args) {
    run_t r;
    // Diagnostics and normal output land in one string, so an expected output of "" means that
    // neither stream printed a thing.
    std::string cmd = Cat({compiler, " ", args, " 2>&1"});
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reads to the end before closing, so the program can't stall on a full pipe or be cut off
    // while writing. Appending by count keeps zero bytes and needs no terminator in buf.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        r.output.append(buf, n);
    int st = pclose(p);
    // WEXITSTATUS has a meaning only after a normal exit. A crash gives -1 here, or a shell's code
    // above 128; either way a test that expects status 1 for a reported error does not take a
    // crash for one.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // Each run that was started passes through this check here, so the tests need not call it
    // themselves.
    Test_CheckSanitizer(cmd, r.status, r.output);
    return r;
}

// Single quotes keep spaces and special characters from the shell. The text itself must hold no
// single quote, which would end the quoting early.
std::string Quote(const std::string &s) {
    return Cat({"'", s, "'"});
}

// A file that cannot be opened reads as an empty vector, with no error. Tests that compare two
// files must therefore check that one of them is not empty.
std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so the vector takes each byte up to the
    // end of the file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces a file that is already there and creates the folders above it. The stream is a
// temporary, so it is flushed and closed at the end of its statement, before a compiler run can
// read the file.
void WriteText(const std::string &path, const std::string &text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string when the file cannot be read; callers that depend on the contents check
// for that.
std::string ReadText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Gives each test an empty folder of its own, and the helpers that compile a snippet into it.
// Sources and outputs use fixed names there, so a second compilation in the same test overwrites
// the first.
class Progc : public testing::Test {
  protected:
    std::string dir;

    void SetUp() override {
        const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
        // TempDir ends in a separator already. The suite, test and process number keep tests that
        // run at the same time in separate processes out of each other's folders.
        dir = Cat({testing::TempDir(), "progc_", t->test_suite_name(), "_", t->name(), "_",
                   std::to_string(getpid())});
        // A run that was killed leaves its folder behind, and a process number can come round
        // again, so start by clearing it. A missing folder is no error here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string &name) const { return Cat({dir, "/", name}); }

    // Compiles the system definitions, the builtins, the nine engine-called
    // functions and the snippet (as snippet.bgc) into out.dat.
    run_t CompileSnippet(const std::string &source, const std::string &options = "") {
        // An out.dat from an earlier call is left in place. A test that wants to show that nothing
        // was written has to remove it first.
        WriteText(Path("snippet.bgc"), source);
        // The order of the sources matters: the system definitions must come first, because the
        // engine's globals and fields are checked by position. The -q option leaves a clean
        // compilation silent, but errors and warnings still print.
        return RunCompiler(
            Cat({options, " -q -o ", Quote(Path("out.dat")), " ", Quote(system_defs), " ",
                 Quote(engine_defs), " ", Quote(stubs), " ", Quote(Path("snippet.bgc"))}));
    }

    // As CompileSnippet, and reads the result; fails the test on any error.
    rd_program_t Program(const std::string &source) {
        // These are EXPECT and not ASSERT because the fatal form works only in functions that
        // return void. After a failure the caller goes on with whatever was read, so pointers
        // looked up in the result may be null.
        run_t r = CompileSnippet(source);
        EXPECT_EQ(r.status, 0) << r.output;
        rd_program_t p;
        std::string why;
        EXPECT_TRUE(Rd_Load(ReadBytes(Path("out.dat")), p, why)) << why;
        return p;
    }
};

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The file and the engine's contract

TEST_F(Progc, GameProgramMeetsTheEngineContract) {
    // With --werror a single warning in the game's own sources fails the test.
    run_t r =
        RunCompiler(Cat({"--werror -q -o ", Quote(Path("progs.dat")), " ", Quote(game_main)}));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    rd_program_t p;
    std::string why;
    ASSERT_TRUE(Rd_Load(ReadBytes(Path("progs.dat")), p, why)) << why;

    EXPECT_EQ(p.version(), 6);
    EXPECT_EQ(p.crc(), 5927);
    // These are lower bounds, since a game may declare more after the engine's part. The last
    // fixed field, 'sounds', is word 100, which makes 101 words; the last fixed global,
    // 'set_change_parms', is 91, which makes 92.
    EXPECT_GE(p.entityfields(), 101);
    EXPECT_GE(static_cast<int>(p.globals.size()), 92);
    ASSERT_FALSE(p.strings.empty());
    // Offset 0 in the string table is the empty string, so a name offset of 0 marks an entry
    // without a name.
    EXPECT_EQ(p.strings[0], '\0');
    // Entry 0 of each table is null.
    const rd_function_t &f0 = p.functions.at(0);
    EXPECT_EQ(f0.first_statement, 0);
    EXPECT_EQ(f0.s_name, 0);
    EXPECT_EQ(p.fielddefs.at(0).type, 0);
    EXPECT_EQ(p.fielddefs.at(0).s_name, 0);

    // A sample of the fixed globals and fields, by the engine's numbers.
    struct fixed_t {
        // One expected definition: its offset in words and its type number. The numbers used here
        // are 1 string, 2 float, 3 vector, 4 entity and 6 function; 5 is a field.
        const char *name;
        int ofs, type;
    };
    // Offsets count words, and a vector takes three: v_forward at 59 is followed by v_up at 62 and
    // v_right at 65. The sixteen parms take one word each, 43 to 58.
    for (fixed_t g : {fixed_t{"self", 28, 4},
                      {"other", 29, 4},
                      {"time", 31, 2},
                      {"map_name", 34, 1},
                      {"parm1", 43, 2},
                      {"parm16", 58, 2},
                      {"v_forward", 59, 3},
                      {"v_up", 62, 3},
                      {"v_right", 65, 3},
                      {"trace_ent", 78, 4},
                      {"msg_entity", 81, 4},
                      {"start_frame", 83, 6},
                      {"set_change_parms", 91, 6}}) {
        const rd_def_t *d = p.global(g.name);
        // Fatal, because the next lines read through the pointer.
        ASSERT_NE(d, nullptr) << g.name;
        EXPECT_EQ(d->ofs, g.ofs) << g.name;
        // The top bit of a global's type says that it is saved, as TablesAndRecords shows. It is
        // masked off here because this test is about place and kind only.
        EXPECT_EQ(d->type & 0x7fff, g.type) << g.name;
    }
    for (fixed_t f : {fixed_t{"modelindex", 0, 2},
                      {"origin", 10, 3},
                      {"classname", 28, 1},
                      {"think", 44, 6},
                      {"nextthink", 46, 2},
                      {"view_offset", 62, 3},
                      {"button2", 67, 2},
                      {"netname", 74, 1},
                      {"spawnflags", 89, 2},
                      {"move_dir", 96, 3},
                      {"sounds", 100, 2}}) {
        const rd_def_t *d = p.field(f.name);
        ASSERT_NE(d, nullptr) << f.name;
        EXPECT_EQ(d->ofs, f.ofs) << f.name;
        // Field definitions carry no saved bit, so the whole type is compared.
        EXPECT_EQ(d->type, f.type) << f.name;
    }
    // Globals 83-91 hold real functions with code.
    for (int g = 83; g <= 91; g++) {
        uint32_t fn = p.globals.at(g);
        // The word is an index into the function table. Index 0 is the null function, so a slot
        // left unset would show up here, and the upper bound guards the lookup below.
        ASSERT_GT(fn, 0u) << g;
        ASSERT_LT(fn, p.functions.size()) << g;
        // A builtin has its number negated in first_statement, so zero or more means a function
        // with statements of its own.
        EXPECT_GE(p.functions[fn].first_statement, 0) << g;
    }
    // The world spawns, precaching what the engine needs.
    Lines world = p.code("worldspawn");
    for (const char *name : {"progs/player.mdl", "demon/dland2.wav", "misc/h2ohit1.wav"}) {
        auto it = std::find(world.begin(), world.end(), Cat({"STORE_S \"", name, "\", PARM0"}));
        ASSERT_NE(it, world.end()) << name;
        // The argument is stored right before the call, so the line after it tells which builtin
        // receives the name. Of the three names only the model's begins with 'p'.
        EXPECT_EQ(*(it + 1), Cat({"CALL1 ", name[0] == 'p' ? "precache_model" : "precache_sound"}));
    }
    // The player gets what the engine needs to move and show it.
    Lines put = p.shape("put_client_in_server");
    auto has = [&](const std::string &line) {
        return std::find(put.begin(), put.end(), line) != put.end();
    };
    EXPECT_TRUE(has("STOREP_F 3, $t")) << "solid and movetype 3";
    EXPECT_TRUE(has("STORE_S \"progs/player.mdl\", PARM1"));
    EXPECT_TRUE(has("CALL2 setmodel"));
    EXPECT_TRUE(has("STORE_V '-16 -16 -24', PARM1"));
    EXPECT_TRUE(has("STORE_V '16 16 32', PARM2"));
    EXPECT_TRUE(has("CALL3 setsize"));
    // A store through a pointer prints its target as $t, so the line shows the value and not the
    // field. The next check looks for the ADDRESS line instead, which does name its field.
    EXPECT_TRUE(has("STOREP_V '0 0 22', $t"));
    EXPECT_TRUE(has("ADDRESS self, fix_angle, $t"));
}

TEST_F(Progc, TablesAndRecords) {
    // One declaration of each kind, compiled after the engine's definitions, so that the snippet's
    // own fields get the first numbers past the engine's.
    rd_program_t p = Program(R"(
float saved_float = 5;
transient float not_saved;
string greeting = "hi";
vector spot = '1 2 3';
entity someone;
void() hook;
.float f1;
.vector f2;
.string f3;
void native(float a, vector b, ...) = #77;
float three(float a, vector b, entity c) { float l = a; return l; }
void empty() {}
)");
    const rd_def_t *d = p.global("saved_float");
    ASSERT_NE(d, nullptr);
    // 0x8000 is the saved bit and 2 is float. The next global, declared transient, has the same
    // type without the bit.
    EXPECT_EQ(d->type, 0x8000 | 2);
    EXPECT_EQ(p.gfloat(d->ofs), 5.0f);
    EXPECT_EQ(p.global("not_saved")->type, 2);
    d = p.global("greeting");
    EXPECT_EQ(d->type, 0x8000 | 1);
    // A string global holds an offset into the string table, which str turns back into text.
    EXPECT_EQ(p.str(static_cast<int>(p.globals[d->ofs])), "hi");
    d = p.global("spot");
    EXPECT_EQ(d->type, 3); // vectors are never saved
    // The third of the vector's three words, the 3 in '1 2 3'.
    EXPECT_EQ(p.gfloat(d->ofs + 2), 3.0f);
    EXPECT_EQ(p.global("someone")->type, 0x8000 | 4);
    // A function variable has no saved bit either, although it is not declared transient.
    EXPECT_EQ(p.global("hook")->type, 6);

    // User fields follow the engine's 101 words.
    EXPECT_EQ(p.field("f1")->ofs, 101);
    // f1 takes word 101, the vector f2 takes 102 to 104 and f3 takes 105, so an entity has 106
    // words in all.
    EXPECT_EQ(p.field("f2")->ofs, 102);
    EXPECT_EQ(p.field("f2")->type, 3);
    EXPECT_EQ(p.field("f3")->ofs, 105);
    EXPECT_EQ(p.entityfields(), 106);
    // A field's name is also a global holding its offset.
    d = p.global("f2");
    // Type 5 is a field. The value is the place of f2 within an entity, the same 102 as in its
    // field definition, and it is what code loads when it uses the name.
    EXPECT_EQ(d->type, 5);
    EXPECT_EQ(p.globals[d->ofs], 102u);

    const rd_function_t *b = p.function("native");
    ASSERT_NE(b, nullptr);
    // Builtin #77 is recorded as statement -77; the sign tells it from a function with code.
    EXPECT_EQ(b->first_statement, -77);
    // The '...' is not counted as a parameter.
    EXPECT_EQ(b->num_parms, 2);
    EXPECT_EQ(b->parm_size[1], 3);
    const rd_function_t *f = p.function("three");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->num_parms, 3);
    // Sizes are in words: a float, a vector and an entity give 1, 3 and 1.
    EXPECT_EQ((std::vector<int>(f->parm_size, f->parm_size + 3)), (std::vector<int>{1, 3, 1}));
    EXPECT_EQ(f->locals, 6); // 5 words of parameters and the local
    // Outside the first source's folder a file is named by its name alone.
    EXPECT_EQ(p.str(f->s_file), "snippet.bgc");
    // The function's number is in its global.
    EXPECT_EQ(&p.functions.at(p.globals.at(p.global("three")->ofs)), f);
    // Every function's block starts at the same global: blocks are saved and
    // restored around calls, so they may overlap.
    EXPECT_EQ(p.function("empty")->parm_start, f->parm_start);
    // The shared block must lie wholly inside the globals, so the table has to reach past the end
    // of this function's six words.
    EXPECT_GE(static_cast<int>(p.globals.size()), f->parm_start + f->locals);
    // Locals have no global definitions.
    EXPECT_EQ(p.global("l"), nullptr);
}

TEST_F(Progc, OneGlobalPerConstantAndOnlyUsedOnes) {
    rd_program_t p = Program(R"(
const float SEVEN = 7;
float g;
string s;
void a() { g = 7; s = "same"; }
void b() { g = SEVEN + g; s = "same"; if (0) g = 8; }
float c(float x) { return x * 7; }
)");
    // The number 7 is written as a literal in two functions and used through SEVEN in a third
    // place; one global must serve them all. The 8 stands only behind 'if (0)', so it must get no
    // global.
    int sevens = 0, eights = 0;
    for (const rd_def_t &d : p.globaldefs) {
        // A constant's global has no name and no saved bit, so its type is exactly 2. Named
        // variables are left out of the count.
        if (d.s_name != 0 || d.type != 2)
            continue;
        sevens += p.gfloat(d.ofs) == 7.0f;
        eights += p.gfloat(d.ofs) == 8.0f;
    }
    EXPECT_EQ(sevens, 1);
    EXPECT_EQ(eights, 0);
    // The first and the last place of the text are the same only when it is not stored twice.
    EXPECT_EQ(p.strings.find("same"), p.strings.rfind("same"));
}

TEST_F(Progc, TemporariesAreReused) {
    // The two sums take twelve operations. With a fresh word for each partial result the block
    // would need ten temporaries; two are enough when a word is free again once its value has been
    // used.
    rd_program_t p = Program(R"(
float f(float a) {
    float r = a * a + a * a + a * a + a * a + a * a;
    float q = r * r - r * r;
    return q;
}
)");
    // The parameter, two locals and two temporaries at most.
    EXPECT_LE(p.function("f")->locals, 5);
}

// ---------------------------------------------------------------------------
// The shapes constructs compile to. What the code does is checked by running
// it (progc_run_test.cpp); these cases pin what makes it small and fast:
// folded constants, results built where they are used, one copy of a call's
// result that a later call would overwrite, loops tested at the bottom, jumps
// that skip no statement left out. Locals and temporaries print as $t, so the
// compiler may place them as it likes.

struct shape_case_t {
    // One construct and the code expected for it. The source may define helpers, so the function
    // whose listing is compared is named separately. The listing is complete, down to the final
    // DONE or RETURN.
    const char *what;
    const char *source;
    const char *function;
    Lines code;
};

// Jumps count from the jump itself: with IF at index 1, '-> +2' goes on at index 3. $0, $1 and so
// on are words of the parameters, so in f(vector v, float s) the vector fills $0 to $2 and s is
// $3. '.+12' is a bare field offset: origin starts at word 10, so its z is word 12. Each case is
// compiled alone, so names may repeat between cases.
const shape_case_t shape_cases[] = {
    {"constants fold; the result goes straight to its variable",
     "float g; void f() { g = 2 * 3 + g; }",
     "f",
     {"ADD_F 6, g, g", "DONE"}},
    {"arguments are computed into their slots; the result is read from RETURN",
     "float g; float twice(float x) { return x * 2; } void f() { g = twice(g + 1); }",
     "f",
     {"ADD_F g, 1, PARM0", "CALL1 twice", "STORE_F RETURN, g", "DONE"}},
    {"a local's initial value is computed straight into it",
     "float twice(float x) { float y = x * 2; return y; }",
     "twice",
     {"MUL_F $0, 2, $t", "RETURN $t"}},
    {"a call's result is copied only when a later call would overwrite it",
     "float one() { return 1; } float add(float a, float b) { return a + b; }"
     "float f() { return add(one(), one()); }",
     "f",
     {"CALL0 one", "STORE_F RETURN, $t", "CALL0 one", "STORE_F $t, PARM0", "STORE_F RETURN, PARM1",
      "CALL2 add", "RETURN RETURN"}},
    {"fields are read with a load and written through ADDRESS and STOREP",
     ".float hp; void f() { self.hp = self.hp + 1; self.hp -= 2; }",
     "f",
     {"LOAD_F self, hp, $t", "ADD_F $t, 1, $t", "ADDRESS self, hp, $t", "STOREP_F $t, $t",
      "LOAD_F self, hp, $t", "SUB_F $t, 2, $t", "ADDRESS self, hp, $t", "STOREP_F $t, $t", "DONE"}},
    {"a component of a vector field is one word of the entity, with no vector load",
     "void f() { self.origin.z = 5; }",
     "f",
     {"ADDRESS self, .+12, $t", "STOREP_F 5, $t", "DONE"}},
    {"vector constants fold",
     "vector f(vector v, float s) { return v * s + '1 0 0' * 2; }",
     "f",
     {"MUL_VF $0, $3, $t", "ADD_V $t, '2 0 0', $t", "RETURN $t"}},
    {"string != tests the text difference as a condition, gives EQ_S and NOT_F as a value",
     "float f(string a) { if (a != \"x\") return a != \"y\"; return 0; }",
     "f",
     {"NE_S $0, \"x\", $t", "IFNOT $t, -> +4", "EQ_S $0, \"y\", $t", "NOT_F $t, $t", "RETURN $t",
      "RETURN 0"}},
    {"a float condition goes through NOT_F, for -0; an entity is tested by its word",
     "float f(float x, entity e) { if (x) return 1; if (e) return 2; return 3; }",
     "f",
     {"NOT_F $0, $t", "IF $t, -> +2", "RETURN 1", "IFNOT $1, -> +2", "RETURN 2", "RETURN 3"}},
    {"a comparison is tested directly",
     "float f(float x) { if (x > 0) return 1; else return 2; }",
     "f",
     {"GT $0, 0, $t", "IFNOT $t, -> +2", "RETURN 1", "RETURN 2"}},
    {"&& of plain floats is the AND opcode",
     "float f(float a, float b) { return a && b; }",
     "f",
     {"AND $0, $1, $t", "RETURN $t"}},
    {"&& and || in conditions are jumps that stop early",
     "float f(entity e, float a) { if (e && a > 1 || !e) return 1; return 0; }",
     "f",
     {"IFNOT $0, -> +3", "GT $1, 1, $t", "IF $t, -> +2", "IF $0, -> +2", "RETURN 1", "RETURN 0"}},
    {"a while loop tests at the bottom; 'if (c) break;' is one conditional jump",
     "float f(float n) { float s = 0;"
     " while (n > 0) { n -= 1; if (n == 3) continue; if (n == 1) break; s += n; } return s; }",
     "f",
     {"STORE_F 0, $t", "GOTO -> +7", "SUB_F $0, 1, $0", "EQ_F $0, 3, $t", "IF $t, -> +4",
      "EQ_F $0, 1, $t", "IF $t, -> +4", "ADD_F $t, $0, $t", "GT $0, 0, $t", "IF $t, -> -7",
      "RETURN $t"}},
    {"for and do-while test at the bottom too",
     "float f() { float s = 0; for (float i = 0; i < 4; i++) s += i;"
     " do s -= 1; while (s > 2); return s; }",
     "f",
     {"STORE_F 0, $t", "STORE_F 0, $t", "GOTO -> +3", "ADD_F $t, $t, $t", "ADD_F $t, 1, $t",
      "LT $t, 4, $t", "IF $t, -> -3", "SUB_F $t, 1, $t", "GT $t, 2, $t", "IF $t, -> -2",
      "RETURN $t"}},
    {"an endless loop has no test",
     "void f() { while (1) { if (random() > 0.5) break; } }",
     "f",
     {"CALL0 random", "GT RETURN, 0.5, $t", "IF $t, -> +2", "GOTO -> -3", "DONE"}},
    {"animate is the STATE opcode, at the start of the function",
     "void b(); void a() animate(4, b) { self.frame = 1; } void b() { animate(5, a); }",
     "a",
     {"STATE 4, b", "ADDRESS self, frame, $t", "STOREP_F 1, $t", "DONE"}},
    {"nothing is emitted after a return",
     "float f(float x) { return x; x = 2; }",
     "f",
     {"RETURN $0"}},
    {"an increment keeps the old value only when it is used",
     "float f(float x) { x++; return x--; }",
     "f",
     {"ADD_F $0, 1, $0", "STORE_F $0, $t", "SUB_F $0, 1, $0", "RETURN $t"}},
    {"a field name is a value: passing it to find",
     "entity f() { return find(world, classname, \"door\"); }",
     "f",
     {"STORE_ENT null, PARM0", "STORE_FLD classname, PARM1", "STORE_S \"door\", PARM2",
      "CALL3 find", "RETURN RETURN"}},
    {"calling through a function field",
     "void f() { self.think(); }",
     "f",
     {"LOAD_FNC self, think, $t", "CALL0 $t", "DONE"}},
};

TEST_F(Progc, CodeShapes) {
    for (const shape_case_t &c : shape_cases) {
        // Adds the case's description to a failure message, which would otherwise show only two
        // listings.
        SCOPED_TRACE(c.what);
        rd_program_t p = Program(c.source);
        // Whole listings are compared, so one statement too many fails the case just as a wrong
        // one does.
        EXPECT_EQ(p.shape(c.function), c.code);
    }
}

// ---------------------------------------------------------------------------
// Diagnostics: each at its file, line and column

struct diag_case_t {
    // A source and the diagnostic it must give. The message starts at the line number and is
    // searched for as a part of the output, so it may stop before the end of a long text.
    const char *source;
    const char *message; // expected in the output after "snippet.bgc:"
};

// Lines and columns count from 1, in the text the compiler sees and not in the escaped literal
// here. In 'void f() { x = 1; }' eleven characters come before the x, so it is at 1:12. In the
// case with '\q' the backslash is character 14 of its line, and the position is that of the
// escape, not of the string.
const diag_case_t error_cases[] = {
    {"void f() { x = 1; }", "1:12: error: 'x' is not declared"},
    {"float g; void f() { g = \"s\"; }", "1:23: error: cannot assign a 'string' to a 'float'"},
    {"void f() { setorigin(self); }", "1:21: error: 'setorigin' takes 2 arguments, not 1"},
    {"void f() { setmodel(self, 3); }",
     "1:27: error: argument 2 of 'setmodel' must be a 'string', not a 'float'"},
    {"void f() {\n  self.nothing = 1;\n}", "2:8: error: 'nothing' is not a field"},
    {"void f() { break; }", "1:12: error: 'break' outside a loop"},
    {"void f() { return 1; }", "1:19: error: this function returns nothing, not a 'float'"},
    {"float f() { return; }",
     "1:13: error: this function returns a 'float'; 'return' needs a value"},
    {"float g;\nfloat g;", "2:7: error: 'g' is already declared"},
    {"const float C = 1; void f() { C = 2; }",
     "1:31: error: cannot assign to 'C': it is a constant"},
    {"void f() { f = f; }", "1:12: error: cannot assign to 'f': it is a function"},
    {"void f() { null; }", "1:12: error: 'null' needs a type from its context"},
    {"vector f(vector v) { return v / 2; }",
     "1:31: error: a vector cannot be divided; multiply it by (1 / x)"},
    {"float f(float x) { return x / 0; }", "1:29: error: division by a constant zero"},
    {"float g; void f() { g(); }", "1:22: error: only a function can be called"},
    {"void f(float a, float b, float c, float d, float e, float f, float g, float h, "
     "float i) {}",
     "1:6: error: a function takes at most 8 parameters, 'f' has 9"},
    {"void f(float a, ...) {}", "1:6: error: only a builtin takes '...'"},
    {"void f(); void g() { f(); }", "1:6: error: function 'f' is declared but never defined"},
    {"void f() {}\nvoid f() {}", "2:6: error: 'f' is defined twice"},
    {"void f(); float f() { return 1; }",
     "1:17: error: 'f' was declared as a 'void()', here it is a 'float()'"},
    {"void f() { float x = 1; x.y = 2; }",
     "1:27: error: '.y' needs an entity or a vector on its left, not a 'float'"},
    {"void f() { developer_print(\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\"); }",
     "1:27: error: a call passes at most 8 arguments, this one 9"},
    {"float g; void f() animate(1, g) {}",
     "1:30: error: the next think function must be a 'void()', not a 'float'"},
    {"float g = time;", "1:11: error: a top-level value must be a constant"},
    {"void f() { float a; float a; }", "1:27: error: 'a' is already declared"},
    {"void v;", "1:6: error: a variable cannot be void"},
    {".float f = 1;", "1:8: error: a field has no value of its own"},
    {"string s = \"a\\qb\";", "1:14: error: unknown escape '\\q' in a string"},
    {"string s = \"open;\n", "1:12: error: string is not closed on its line"},
    {"vector v = '1 2';", "1:12: error: a vector holds three numbers, this one has 2"},
    {"float f(...);", "1:9: error: '...' must follow a parameter"},
    {"float g = 1 @ 2;", "1:13: error: unexpected character '@'"},
    {"void f() { else; }", "1:12: error: 'else' without an 'if'"},
    {"void f() { float x = 1 + ; }", "1:26: error: expected an expression before ';'"},
    {"void f() { if (1) { }", "1:22: error: expected '}' before end of file"},
    {"float f = 0x;", "1:11: error: malformed hexadecimal number '0x'"},
    {"/* open", "1:1: error: comment is not closed before the end of the file"},
    {"void f() { self.origin.w = 1; }",
     "1:24: error: a vector's components are 'x', 'y' and 'z', not 'w'"},
    {"void f() { float x = \"s\" < 1; }",
     "1:26: error: '<' does not apply to a 'string' and a 'float'"},
    {"void f() { .float x; }",
     "1:12: error: fields are declared at the top level, not in a function"},
    {"void f() { void g() {} }", "1:17: error: functions are defined at the top level"},
    {"void f() { enum { A }; }", "1:12: error: this declaration belongs at the top level"},
    {"}", "1:1: error: '}' without a matching '{'"},
    {"void f(void x) {}", "1:13: error: a parameter cannot be void"},
    {"void f(float) {}", "1:8: error: a parameter of a function with a body needs a name"},
    {"void f(float a, float a) {}", "1:23: error: 'a' is already declared"},
    {"float b = #3;", "1:7: error: only a function can be a builtin"},
    // The engine's table holds builtins 1 to 78.
    {"void b() = #0;", "1:13: error: a builtin number is a whole number from 1 to 78"},
    {"void b() = #79;", "1:13: error: a builtin number is a whole number from 1 to 78"},
    {"void() b = #1.5;", "1:13: error: a builtin number is a whole number from 1 to 78"},
    {"void f(float a) { float a; }", "1:25: error: 'a' is already declared"},
    {"void f(float a) {\n  vector a = '1 2 3';\n}", "2:10: error: 'a' is already declared"},
    {"void b() = #x;", "1:13: error: expected a builtin number after '#' before 'x'"},
    {"const void() f = null;", "1:14: error: a function constant is just the function"},
    {"const float C;", "1:13: error: constant 'C' needs a value"},
    {"const float C = \"s\";",
     "1:17: error: constant 'C' is a 'float', but its value is a 'string'"},
    {"float g = \"s\";", "1:11: error: cannot initialise the 'float' 'g' with a 'string'"},
    {"void() hook = nothing;", "1:15: error: 'nothing' is not a function declared above"},
    {"enum { A = \"s\" };", "1:12: error: an enum value is a float, not a 'string'"},
    {".void v;", "1:7: error: a field cannot be void"},
    {"float g = 1 & 1e20;", "1:13: error: '&' needs whole numbers within 32 bits"},
    {"entity e = 3;", "1:12: error: cannot initialise the 'entity' 'e' with a 'float'"},
    {"float g = null;", "1:11: error: 'null' cannot be a 'float'"},
    {"void f() { float x = !f; float y = -\"s\"; }",
     "1:36: error: '-' does not apply to a 'string'"},
    {"void f(float c) { float x = c ? 1 : \"s\"; }",
     "1:37: error: the branches of '?:' are a 'float' and a 'string'"},
    {"void f() { 1 = 2; }", "1:12: error: cannot assign to this expression"},
    {"void f() { self.origin.x.y = 2; }",
     "1:26: error: '.y' needs an entity or a vector on its left, not a 'float'"},
    {"void f() { string s; s++; }", "1:23: error: '++' needs a float, not a 'string'"},
    {"void f() { if (f()) return; }", "1:17: error: a 'void' cannot be a condition"},
    {"void f() { animate(\"s\", f); }",
     "1:20: error: an animation frame is a float, not a 'string'"},
    {"void f() { string s; s += \"x\"; }",
     "1:24: error: '+=' does not apply to a 'string' and a 'string'"},
    {"void f() { float x = '1 1 1' * \"s\"; }",
     "1:30: error: '*' does not apply to a 'vector' and a 'string'"},
    {"string s = \"\\x\";", "1:13: error: '\\x' needs one or two hexadecimal digits"},
    {"string s = \"\\x00\";", "1:13: error: a string cannot hold a zero byte"},
    {"float f = 1e99;", "1:11: error: number '1e99' is out of range for a float"},
    {"float f = 12abc;", "1:11: error: malformed number '12abc'"},
    {"float f = 0x100000000;",
     "1:11: error: hexadecimal number '0x100000000' does not fit in 32 bits"},
};

TEST_F(Progc, ErrorsPointAtTheirPlaceAndWriteNothing) {
    for (const diag_case_t &c : error_cases) {
        SCOPED_TRACE(c.source);
        // Cleared for each case, so that a file found below can only come from this compilation.
        fs::remove(Path("out.dat"));
        run_t r = CompileSnippet(c.source);
        // Status 1 is a reported error; a crash would give another number.
        EXPECT_EQ(r.status, 1);
        // The full path is expected, as it was given on the command line, directly before the line
        // and column.
        EXPECT_NE(r.output.find(Cat({Path("snippet.bgc"), ":", c.message})), std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(Path("out.dat")));
    }
}

// The same form as error_cases. Each message must contain the word 'warning', because the test
// below swaps it for 'error'.
const diag_case_t warning_cases[] = {
    {"void f() {\n  float unused;\n}", "2:9: warning: unused local variable 'unused'"},
    {"void f() {\n  float n = 0;\n  n++;\n  n += 1;\n}", "2:9: warning: unused local variable 'n'"},
    {"float f(float x) {\n  if (x) return 1;\n}",
     "3:1: warning: 'f' can reach its end without returning a value"},
    {"void f(float x) { if (x = 2) x = 3; }", "1:25: warning: assignment used as a condition"},
    {"void f(float x) { return; x = 2; }", "1:27: warning: this statement is never reached"},
    {"void f(float x) { x == 2; }",
     "1:21: warning: this expression does nothing; its value is not used"},
    {".float item_a;", "1:8: warning: saved games and entity listings skip fields whose"},
    {"float f = 0x1000001;", "1:11: warning: '0x1000001' is not exact as a float"},
};

TEST_F(Progc, WarningsPointAtTheirPlaceAndWerrorMakesThemErrors) {
    for (const diag_case_t &c : warning_cases) {
        SCOPED_TRACE(c.source);
        // First without the option: the warning must appear, yet the compilation succeeds.
        run_t r = CompileSnippet(c.source);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(Cat({Path("snippet.bgc"), ":", c.message})), std::string::npos)
            << r.output;
        // The compilation that only warned has written its output, so it must go before the check
        // that -Werror writes none.
        fs::remove(Path("out.dat"));
        // The compiler takes this spelling as well as --werror, which is used further down.
        r = CompileSnippet(c.source, "-Werror");
        EXPECT_EQ(r.status, 1);
        std::string as_error = c.message;
        // The 7 is the length of 'warning': '2:9: warning: unused ...' becomes '2:9: error: unused
        // ...'. Position and text must stay the same.
        as_error.replace(as_error.find("warning"), 7, "error");
        EXPECT_NE(r.output.find(as_error), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(Path("out.dat")));
    }
    // What is meant is not warned about: an assignment in parentheses, code a
    // constant switches off, a local whose increment or assignment is used.
    for (const char *meant : {
             "void f(float x) { if ((x = 2)) x = 3; if (0) { x = 1; } }",
             "float f() { float x = 1; float r = x++; return r; }",
             "float f() { float x = 1; return ++x; }",
             "float f() { float x = 1; return x -= 2; }",
             "float f() { vector v = '1 2 3'; return v.y += 1; }",
             "float f() { float x; float r = (x = 2); return r; }",
             "void f(float a) { { float a = 2; a++; setorigin(self, a * '1 1 1'); } }",
         }) {
        // The last of these sources also declares an 'a' inside an inner block, which may hide the
        // parameter. In the function's outermost block the same name is an error, as error_cases
        // has it.
        SCOPED_TRACE(meant);
        // Here --werror would turn any warning into a failure, and the empty output below shows
        // that nothing else was printed either.
        run_t r = CompileSnippet(meant, "--werror");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
    }
}

TEST_F(Progc, SyntaxErrorsAreAllReportedInOrder) {
    // This source is compiled alone, without the system definitions. The expected positions belong
    // to the lines of that file, so an edit there must be matched here.
    std::string src = data + "/recovery.bgc";
    run_t r = RunCompiler(Cat({"-o ", Quote(Path("out.dat")), " ", Quote(src)}));
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want = {
        ":2:11: error: expected an expression before ';'",
        ":4:18: error: expected an expression before ';'",
        ":6:18: error: expected an expression before ';'",
        ":9:1: error: expected ';' before 'void'",
    };
    // Each search starts where the last message was found, so the messages must come in this order
    // and not merely be present.
    size_t at = 0;
    for (const std::string &w : want) {
        size_t found = r.output.find(Cat({src, w}), at);
        ASSERT_NE(found, std::string::npos) << w << "\n" << r.output;
        at = found;
    }
    EXPECT_FALSE(fs::exists(Path("out.dat")));
}

TEST_F(Progc, ErrorLimitStopsTheFlood) {
    // Thirty functions, each with one undeclared name on a line of its own, so without a limit
    // there would be thirty separate errors.
    std::string src;
    for (int i = 0; i < 30; i++)
        src += "void f" + std::to_string(i) + "() { nothing = 1; }\n";
    run_t r = CompileSnippet(src, "--max-errors 5");
    EXPECT_EQ(r.status, 1);
    size_t errors = 0;
    // The colon matters: the closing line counts its errors with other punctuation after the word,
    // as in '1 error;', and is not counted here. The line that says there were too many does
    // match.
    for (size_t p = r.output.find("error:"); p != std::string::npos;
         p = r.output.find("error:", p + 1))
        errors++;
    EXPECT_EQ(errors, 6u) << r.output; // five, then "too many errors"
    EXPECT_NE(r.output.find("too many errors"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The engine's fixed layout

// Compiles a changed copy of the system definitions with the rest of a
// working program.
run_t CompileWithSystem(const std::string &dir, const std::string &system) {
    // A function outside the fixture, so the folder is passed in. Only the system definitions are
    // the changed copy; the builtins and stubs are the usual ones.
    WriteText(dir + "/system.bgc", system);
    return RunCompiler(Cat({"-o ", Quote(dir + "/out.dat"), " ", Quote(dir + "/system.bgc"), " ",
                            Quote(engine_defs), " ", Quote(stubs)}));
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
    // Replaces the first match only. When the text is not found the test fails here, naming what
    // was looked for. Otherwise a reworded definition would leave the source unchanged and the
    // case would fail for a reason that is hard to see.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(Progc, LayoutCheckRefusesWrongSystemDefinitions) {
    const std::string good = ReadText(system_defs);
    ASSERT_FALSE(good.empty());
    // The unchanged definitions must compile, so that a refusal below comes from the change and
    // from nothing else.
    ASSERT_EQ(CompileWithSystem(dir, good).status, 0);

    // The swap first renames 'self', so that moving the name to the place of 'other' does not
    // declare it twice; global 28 then holds SWAP. In the last case one extra float moves
    // everything up a word, which puts 'early' at 28. Removing 'sounds', the last of the engine's
    // fields, leaves no declaration to point at, so that message starts with the program's name
    // and not with a position.
    struct layout_case_t {
        const char *what;
        std::string system;
        const char *message;
    } cases[] = {
        {"two globals swapped",
         Replace(Replace(good, "transient entity self;", "transient entity SWAP;"),
                 "transient entity other;", "transient entity self;"),
         "error: the engine's global 28 must be 'self' (entity), but 'SWAP' (entity) is "
         "declared there"},
        {"a field of the wrong type", Replace(good, ".float frame;", ".string frame;"),
         "error: the engine's field 30 must be 'frame' (float), but 'frame' (string) is "
         "declared there"},
        {"a vector where two floats belong",
         Replace(good, ".string targetname;", ".vector targetname;"),
         "error: the engine's field 90 must be a field (one word), but 'targetname' (vector) "
         "is declared there"},
        {"a field missing", Replace(good, ".float sounds;", ""),
         "brask-cc: error: the program does not declare the engine's field 100, 'sounds' "
         "(float)"},
        {"a program's own global of the wrong type",
         Replace(good, "transient entity instigator;", "transient float instigator;"),
         "error: the engine's global 30 must be a (entity), but 'instigator' (float) is "
         "declared there"},
        {"something declared before the system definitions", "float early;\n" + good,
         "error: the engine's global 28 must be 'self' (entity), but 'early' (float)"},
    };
    for (const layout_case_t &c : cases) {
        SCOPED_TRACE(c.what);
        // The good compilation above wrote this file, and it would make the last check of the loop
        // fail.
        fs::remove(Path("out.dat"));
        run_t r = CompileWithSystem(dir, c.system);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(Path("out.dat")));
    }
    // The position names the declaration that is out of place.
    run_t r = CompileWithSystem(dir, "float early;\n" + good);
    EXPECT_NE(r.output.find(Cat({Path("system.bgc"), ":1:7: error:"})), std::string::npos)
        << r.output;
}

// ---------------------------------------------------------------------------
// Output files

TEST_F(Progc, SameSourcesGiveTheSameBytes) {
    // Two runs over the same sources must agree in every byte, so nothing that changes from run to
    // run may enter the file.
    ASSERT_EQ(RunCompiler(Cat({"-o ", Quote(Path("a.dat")), " ", Quote(game_main)})).status, 0);
    ASSERT_EQ(RunCompiler(Cat({"-o ", Quote(Path("b.dat")), " ", Quote(game_main)})).status, 0);
    std::vector<uint8_t> a = ReadBytes(Path("a.dat"));
    // Files that cannot be read come back empty and would compare as equal.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, ReadBytes(Path("b.dat")));
    // The same sources in another place: the file records only relative names.
    fs::create_directories(Path("copy"));
    // Copies the sources that lie directly in the folder, under the same names, so the includes in
    // the copied progs.bgc find the copies beside it.
    for (const auto &e : fs::directory_iterator(fs::path(game_main).parent_path()))
        if (e.path().extension() == ".bgc")
            fs::copy_file(e.path(), Path("copy") + "/" + e.path().filename().string());
    ASSERT_EQ(
        RunCompiler(Cat({"-o ", Quote(Path("c.dat")), " ", Quote(Path("copy/progs.bgc"))})).status,
        0);
    // The folder differs between the two compilations, so a full path stored in the output would
    // make them unequal.
    EXPECT_EQ(a, ReadBytes(Path("c.dat")));
}

TEST_F(Progc, FailureLeavesAnOlderOutputAsItWas) {
    // Any text will do, as the compiler has no need to read its old output; the test only has to
    // recognise it afterwards.
    WriteText(Path("out.dat"), "an older program");
    run_t r = CompileSnippet("void f() { nothing(); }");
    EXPECT_EQ(r.status, 1);
    // The closing line counts the errors and names the output that was kept back.
    EXPECT_NE(r.output.find("brask-cc: 1 error; " + Path("out.dat") + " not written"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(ReadText(Path("out.dat")), "an older program");
    // Nor for a missing source.
    r = RunCompiler(Cat({"-o ", Quote(Path("out.dat")), " ", Quote(Path("missing.bgc"))}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot read"), std::string::npos) << r.output;
    EXPECT_EQ(ReadText(Path("out.dat")), "an older program");
    // Nothing is left beside it either (no temporary files).
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Progc, DependencyFileListsEverySource) {
    // Only progs.bgc is given on the command line; the other sources are reached from it.
    run_t r = RunCompiler(Cat({"-o ", Quote(Path("progs.dat")), " --depfile ",
                               Quote(Path("progs.d")), " ", Quote(game_main)}));
    ASSERT_EQ(r.status, 0) << r.output;
    std::string d = ReadText(Path("progs.d"));
    // Found at position 0, so the file begins with the output's path and a colon, the form of a
    // make rule.
    EXPECT_EQ(d.find(Path("progs.dat") + ":"), 0u) << d;
    for (const char *f : {"progs.bgc", "system.bgc", "engine.bgc", "world.bgc", "client.bgc"})
        EXPECT_NE(d.find(f), std::string::npos) << f;
}

// ---------------------------------------------------------------------------
// Limits of the format

TEST_F(Progc, TooManyGlobalsIsAnError) {
    // Statement operands are signed 16-bit: at most 32768 globals.
    std::string src = "float g0";
    for (int i = 1; i < 33000; i++)
        src += ", g" + std::to_string(i);
    src += ";\nvoid f() { g32999 = 1; }\n";
    run_t r = CompileSnippet(src);
    EXPECT_EQ(r.status, 1);
    // The output is cut to 500 characters so that a failure does not flood the log; the cases
    // below with very large sources do the same.
    EXPECT_NE(r.output.find("statements can address only 32768"), std::string::npos)
        << r.output.substr(0, 500);
    EXPECT_FALSE(fs::exists(Path("out.dat")));
}

TEST_F(Progc, JumpsBeyondSixteenBitsAreAnError) {
    // The test of c must jump over 33000 assignments when c is zero, more than a signed 16-bit
    // distance of 32767 can hold. The value assigned is a parameter, so the body needs few
    // globals.
    std::string src = "float g;\nvoid f(float c) {\n  if (c) {\n";
    for (int i = 0; i < 33000; i++)
        src += "    g = c;\n";
    src += "  }\n}\n";
    run_t r = CompileSnippet(src);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("'f' has a jump over more than 32767 statements"), std::string::npos)
        << r.output.substr(0, 500);
}

// Builds the deeply nested sources below. The count must not be negative, since it is converted to
// an unsigned size for the reservation.
std::string Repeat(const std::string &piece, int n) {
    std::string s;
    // Reserving the full length avoids repeated growth; some callers ask for 300000 pieces.
    s.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        s += piece;
    return s;
}

TEST_F(Progc, NestingIsLimitedWithAnErrorNotACrash) {
    // 128 levels are fine; the one past them is reported where it opens, once,
    // and the rest of the file is not read.
    ASSERT_EQ(
        CompileSnippet(Cat({"float g = ", Repeat("(", 128), "1", Repeat(")", 128), ";"})).status,
        0);
    // The case with 128 levels succeeded and left its output here.
    fs::remove(Path("out.dat"));
    // 'float g = ' takes ten characters, so the parenthesis numbered 129 stands at column 139, the
    // position expected below.
    run_t r = CompileSnippet(Cat({"float g = ", Repeat("(", 129), "1", Repeat(")", 129), ";"}));
    EXPECT_EQ(r.status, 1);
    // Takes the first line with its newline and compares it whole, so no other message may come
    // before it.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n') + 1),
              Cat({Path("snippet.bgc"),
                   ":1:139: error: nested more than 128 levels deep; the rest of the "
                   "file is skipped\n"}));
    // One error only: the closing parentheses left over must not be reported as further mistakes.
    EXPECT_NE(r.output.find("brask-cc: 1 error;"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(Path("out.dat")));

    // The deepest a program may go, with an operator of every strength at each
    // level, compiles: the stack holds it.
    std::string ladder = "x";
    // Each round wraps the text so far in one more pair of parentheses, as the last operand of the
    // multiplication. The operators run from || to *, loosest first, so every level goes through
    // each strength. 127 rounds stay just under the limit.
    for (int i = 0; i < 127; i++)
        ladder = Cat({"x || x && x == x | x & x + x * (", ladder, ")"});
    // The expression is used once as a condition and once as a value, because the two compile
    // differently: && and || become jumps in a condition.
    r = CompileSnippet(
        Cat({"float x; float f() { if (", ladder, ") return 1; return ", ladder, "; }"}));
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 500);

    // Each case nests through another construct, since a limit on parentheses alone would leave
    // the others free to use up the stack. The minus signs have spaces between them so that they
    // are not read as '--'. The counts are hundreds of times the limit.
    struct deep_t {
        const char *what;
        std::string source;
    } cases[] = {
        {"parentheses",
         Cat({"float g; void f() { g = ", Repeat("(", 50000), "1", Repeat(")", 50000), "; }"})},
        {"blocks", Cat({"void f() ", Repeat("{", 300000), Repeat("}", 300000)})},
        {"unary minus", Cat({"float g; void f() { g = ", Repeat("- ", 100000), "g; }"})},
        {"not in a condition",
         Cat({"float g; void f() { if (", Repeat("!", 100000), "g) g = 1; }"})},
        {"calls within calls", Cat({"float h(float x) { return x; } float f() { return ",
                                    Repeat("h(", 50000), "1", Repeat(")", 50000), "; }"})},
        {"a chain of fields", Cat({"void f() { self", Repeat(".enemy", 50000), " = self; }"})},
        {"conditional operators",
         Cat({"float g; void f() { g = ", Repeat("g ? 1 : ", 50000), "2; }"})},
        {"assignments", Cat({"float g; void f() { g", Repeat(" = g", 50000), "; }"})},
        {"statement bodies", Cat({"float g; void f() { ", Repeat("if (g) ", 50000), "g = 1; }"})},
        {"field types", Cat({Repeat(". ", 50000), "float deep;"})},
        {"function types", Cat({"void", Repeat("()", 50000), " deep;"})},
    };
    for (const deep_t &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Path("out.dat"));
        r = CompileSnippet(c.source);
        // A stack overflow would end the program by a signal and not with status 1.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("error: nested more than 128 levels deep"), std::string::npos)
            << r.output.substr(0, 500);
        // Whatever the construct, the depth is reported once and not again at each level on the
        // way out.
        EXPECT_NE(r.output.find("brask-cc: 1 error;"), std::string::npos)
            << r.output.substr(0, 500);
        EXPECT_FALSE(fs::exists(Path("out.dat")));
    }
}

TEST_F(Progc, LocalsBeyondTheInterpretersStackAreAnError) {
    // 700 vectors of three words each need 2100 words, just over the 2048 allowed. Each is also
    // assigned, so the function has code that uses it.
    std::string src = "void f() {\n  vector v0";
    for (int i = 1; i < 700; i++)
        src += ", v" + std::to_string(i);
    src += ";\n";
    for (int i = 0; i < 700; i++)
        src += "  v" + std::to_string(i) + " = '1 1 1';\n";
    src += "}\n";
    run_t r = CompileSnippet(src);
    EXPECT_EQ(r.status, 1);
    // The position 1:6 is the function's name, because the limit is on the function as a whole and
    // not on one declaration.
    EXPECT_NE(r.output.find("snippet.bgc:1:6: error: 'f' needs 2100 words of parameters and "
                            "locals; the interpreter saves at most 2048 per call"),
              std::string::npos)
        << r.output.substr(0, 500);
}

// ---------------------------------------------------------------------------
// Sources

TEST_F(Progc, IncludesAreRelativeAndReadOnce) {
    std::string inc = data + "/include";
    // The whole program hangs on one file given on the command line. The system definitions are
    // still included first, as the engine's layout requires.
    WriteText(Path("main.bgc"),
              Cat({"include \"", system_defs, "\";\ninclude \"", engine_defs, "\";\ninclude \"",
                   stubs, "\";\ninclude \"", inc, "/main.bgc\";\ninclude \"", inc,
                   "/cycle.bgc\";\n", "void here() {}\n"}));
    run_t r = RunCompiler(Cat({"-o ", Quote(Path("out.dat")), " ", Quote(Path("main.bgc"))}));
    // Reading a file a second time would declare its names twice, which is an error, so success
    // also shows that repeated includes were skipped.
    ASSERT_EQ(r.status, 0) << r.output;
    rd_program_t p;
    std::string why;
    ASSERT_TRUE(Rd_Load(ReadBytes(Path("out.dat")), p, why)) << why;
    // Each value identifies the declaration it came from, so these checks show that the
    // definitions were read and not merely named.
    EXPECT_EQ(p.gfloat(p.global("from_first")->ofs), 1.0f);
    EXPECT_EQ(p.gfloat(p.global("from_second")->ofs), 2.0f);
    EXPECT_EQ(p.gfloat(p.global("from_main")->ofs), 3.0f);
    // Declared in include order: first.bgc before second.bgc's own globals.
    EXPECT_LT(p.global("from_first")->ofs, p.global("from_second")->ofs);
    EXPECT_NE(p.global("after_cycle"), nullptr);
    // Files are named relative to the first source's folder, or by name.
    EXPECT_EQ(p.str(p.function("here")->s_file), "main.bgc");
    EXPECT_EQ(p.str(p.function("second_function")->s_file), "second.bgc");

    // A chain of includes too deep to be meant.
    for (int i = 0; i < 40; i++)
        WriteText(Path(Cat({"deep", std::to_string(i), ".bgc"})),
                  Cat({"include \"deep", std::to_string(i + 1), ".bgc\";\n"}));
    WriteText(Path("deep40.bgc"), "");
    r = RunCompiler(Cat({"-o ", Quote(Path("out.dat")), " ", Quote(Path("deep0.bgc"))}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("deep31.bgc:1:1: error: includes nest more than 32 deep"),
              std::string::npos)
        << r.output;

    r = RunCompiler(Cat({"-o ", Quote(Path("out.dat")), " ", Quote(inc + "/missing.bgc")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(
                  Cat({inc, "/missing.bgc:2:1: error: cannot read '", inc, "/no_such_file.bgc'"})),
              std::string::npos)
        << r.output;
}

TEST_F(Progc, LiteralsBecomeTheRightWords) {
    // The raw string passes the backslashes on untouched, so it is the compiler under test that
    // decodes them.
    rd_program_t p = Program(R"(
string escapes = "tab\there\nA\x41\\ \"q\" " "joined";
float hex = 0x100;
float small = .25;
float big = 1e3;
vector v = '-1 .5 2e1';
const float NEG = -3;
float negative = NEG * 2;
)");
    // \x41 is 'A', which follows the plain A, and the two strings side by side become one, with
    // the space before the second quote kept.
    EXPECT_EQ(p.str(static_cast<int>(p.globals[p.global("escapes")->ofs])),
              "tab\there\nAA\\ \"q\" joined");
    EXPECT_EQ(p.gfloat(p.global("hex")->ofs), 256.0f);
    // A float may begin with its point. Values such as 0.25 and 0.5 are exact in binary, so plain
    // equality is right here.
    EXPECT_EQ(p.gfloat(p.global("small")->ofs), 0.25f);
    EXPECT_EQ(p.gfloat(p.global("big")->ofs), 1000.0f);
    // The three numbers of the vector lie in consecutive words, and each may be written in any
    // form a float has: '2e1' gives 20.
    int v = p.global("v")->ofs;
    EXPECT_EQ(p.gfloat(v), -1.0f);
    EXPECT_EQ(p.gfloat(v + 1), 0.5f);
    EXPECT_EQ(p.gfloat(v + 2), 20.0f);
    // The initial value is an expression over a named constant, worked out while compiling: -3 *
    // 2.
    EXPECT_EQ(p.gfloat(p.global("negative")->ofs), -6.0f);
}

// ---------------------------------------------------------------------------
// Dump mode

TEST_F(Progc, DumpShowsTheProgram) {
    ASSERT_EQ(RunCompiler(Cat({"-o ", Quote(Path("progs.dat")), " ", Quote(game_main)})).status, 0);
    run_t r = RunCompiler(Cat({"--dump ", Quote(Path("progs.dat"))}));
    ASSERT_EQ(r.status, 0) << r.output;
    // The spacing is part of the comparison, so a change to the width of the dump's columns has to
    // be repeated here. A builtin shows its positive number, #3, although the file stores it
    // negated.
    for (const char *want :
         {"version 6, crc 5927", "functions:", "put_client_in_server: parms (), locals",
          "CALL2      setmodel", "setmodel: builtin #3, parms (1 1), system.bgc",
          "globals:", "     28 entity   self", "fields:", "    100 float    sounds",
          "strings:", "\"progs/player.mdl\"", "[saved]"})
        EXPECT_NE(r.output.find(want), std::string::npos) << want;

    // A field global holding the most negative word is shown as it is.
    std::vector<uint8_t> bytes = ReadBytes(Path("progs.dat"));
    rd_program_t p;
    std::string why;
    ASSERT_TRUE(Rd_Load(bytes, p, why)) << why;
    const rd_def_t *health = p.global("health");
    ASSERT_NE(health, nullptr);
    // Word 12 of the header is where the globals start in the file, and each global takes four
    // bytes.
    const size_t at = static_cast<size_t>(p.header[12]) + 4 * static_cast<size_t>(health->ofs);
    // The bytes are stored lowest first, so this is 0x80000000, or -2147483648 as an int. Its
    // positive counterpart does not fit in an int, so the dump can't get the number shown by plain
    // negation.
    const uint8_t lowest[4] = {0, 0, 0, 0x80};
    std::memcpy(&bytes[at], lowest, 4);
    std::ofstream(Path("odd.dat"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    r = RunCompiler(Cat({"--dump ", Quote(Path("odd.dat"))}));
    ASSERT_EQ(r.status, 0) << r.output.substr(0, 300);
    EXPECT_NE(r.output.find(".@2147483648"), std::string::npos);

    // So is a function whose locals block runs past the largest number.
    bytes = ReadBytes(Path("progs.dat"));
    // Word 8 of the header is where the functions start. A record is 36 bytes, and skipping one
    // passes over the null function at index 0.
    const size_t function1 = static_cast<size_t>(p.header[8]) + 36;
    // This is 0x7f000000. Start and size are both set to it, and their sum, 4261412864, is beyond
    // the largest int, 2147483647.
    const uint8_t large[4] = {0, 0, 0, 0x7f};
    std::memcpy(&bytes[function1 + 4], large, 4); // parm_start
    std::memcpy(&bytes[function1 + 8], large, 4); // locals
    std::ofstream(Path("odd.dat"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    r = RunCompiler(Cat({"--dump ", Quote(Path("odd.dat"))}));
    // Only the exit status is checked: the dump must get through the sum without failing.
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 300);

    // And a builtin numbered by the most negative int.
    bytes = ReadBytes(Path("progs.dat"));
    // A negative first statement is a builtin's number negated, so the lowest int stands for
    // number 2147483648, which the output must show without a sign.
    std::memcpy(&bytes[function1], lowest, 4); // first_statement
    std::ofstream(Path("odd.dat"), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    r = RunCompiler(Cat({"--dump ", Quote(Path("odd.dat"))}));
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 300);
    EXPECT_NE(r.output.find(": builtin #2147483648, parms"), std::string::npos);
}

TEST_F(Progc, DumpRefusesDamagedFiles) {
    ASSERT_EQ(RunCompiler(Cat({"-o ", Quote(Path("progs.dat")), " ", Quote(game_main)})).status, 0);
    // Kept unchanged; each case below damages a copy of its own.
    std::vector<uint8_t> good = ReadBytes(Path("progs.dat"));
    // One way to damage the file: cut it short, or overwrite one word of its header.
    struct damage_t {
        const char *what;
        size_t keep; // bytes kept (0: all)
        int word;    // header word to change (-1: none)
        int32_t value;
    } cases[] = {
        {"cut inside the header", 30, -1, 0},          {"cut inside the tables", 200, -1, 0},
        {"statements past the end", 0, 3, 0x10000000}, {"negative string table offset", 0, 10, -8},
        {"globals past the end", 0, 13, 0x7fffffff},
    };
    for (const damage_t &c : cases) {
        SCOPED_TRACE(c.what);
        // 30 bytes cannot hold the header, whose word 13 alone ends at byte 56. 200 bytes hold
        // that much but not the tables. The other cases keep the full length and put an impossible
        // number into the header.
        std::vector<uint8_t> bad = good;
        if (c.keep)
            bad.resize(c.keep);
        // Writes the value lowest byte first, as the file stores it: -8 becomes f8 ff ff ff. The
        // value is made unsigned before the shift, so the sign does not affect the bytes taken
        // from it.
        if (c.word >= 0)
            for (int i = 0; i < 4; i++)
                bad[4 * c.word + i] =
                    static_cast<uint8_t>(static_cast<uint32_t>(c.value) >> (8 * i));
        std::ofstream(Path("bad.dat"), std::ios::binary)
            .write(reinterpret_cast<const char *>(bad.data()),
                   static_cast<std::streamsize>(bad.size()));
        run_t r = RunCompiler(Cat({"--dump ", Quote(Path("bad.dat"))}));
        // Refusing means a message and status 1; a read outside the file's bytes could end in a
        // crash instead.
        EXPECT_EQ(r.status, 1) << r.output.substr(0, 300);
        EXPECT_NE(r.output.find("brask-cc: error: "), std::string::npos) << r.output.substr(0, 300);
    }
}

} // namespace
