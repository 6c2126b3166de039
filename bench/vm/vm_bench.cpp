// The interpreter against Lua 5.4 on the same algorithms: recursive calls, a
// plain float loop, vector arithmetic, a field pass over a level's entities
// and calls through function values. The game code is vm_bench.bgc, compiled
// by brask-cc at build time; the Lua side is vm_bench.lua, run by lua5.4,
// which times its own work with os.clock() so start-up is not counted.
// Both sides report process CPU time, the best of several rounds.
// Run: bench/vm/run (installs lua5.4 when missing), or build/test/bench/vm/bench_vm
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sizes of the work; the Lua script is given the same numbers.
constexpr int FIB_N = 27;
constexpr int FIB_CHUNK = 18; // subtrees up to this size run in one call
constexpr int LOOP_STEPS = 10000000;
constexpr int LOOP_CHUNK = 10000;
constexpr int VECTOR_STEPS = 1000000;
constexpr int VECTOR_CHUNK = 2000;
constexpr int FIELD_ENTITIES = 600;
constexpr int FIELD_PASSES = 3000;
constexpr int CALL_STEPS = 3000000;
constexpr int CALL_CHUNK = 5000;

// Command line: --rounds N, --only NAME (one workload, for profiling),
// --no-lua, --basedir DIR (a base directory with another compiled zu1/progs.dat).
int rounds = 5;
std::string only;

double Bench_Now() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

float &Bench_Global(const char *name) {
    const progs_def_t *d = ED_FindGlobal(name);
    if (!d) {
        std::fprintf(stderr, "bench_vm: the program has no global %s\n", name);
        std::exit(1);
    }
    return pr_globals[d->ofs];
}

func_t Bench_Function(const char *name) {
    const progs_function_t *f = ED_FindFunction(name);
    if (!f) {
        std::fprintf(stderr, "bench_vm: the program has no function %s\n", name);
        std::exit(1);
    }
    return static_cast<func_t>(f - pr_functions);
}

bool Bench_Start(const char *basedir) {
    static const char *argv[] = {"bench_vm", "-basedir", basedir};
    COM_InitArgv(3, argv);
    static std::vector<uint8_t> block(64 << 20);
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    COM_Init(".");
    PR_LoadProgs();
    PR_InitBuiltins(); // the engine's own: the vector workload normalizes

    // The world and a full level of entities after it.
    sv = {};
    sv.max_edicts = FIELD_ENTITIES + 1;
    sv.num_edicts = sv.max_edicts;
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(sv.max_edicts * pr_edict_size, "edicts"));
    sv.state = ss_active;
    return true;
}

// Fibonacci: the harness recurses over the top of the tree, the program
// computes every subtree of at most FIB_CHUNK.
float Bench_Fib(int n, func_t fn, float &fib_n, float &result) {
    if (n <= FIB_CHUNK) {
        fib_n = static_cast<float>(n);
        PR_ExecuteProgram(fn);
        return result;
    }
    return Bench_Fib(n - 1, fn, fib_n, result) + Bench_Fib(n - 2, fn, fib_n, result);
}

struct figure_t {
    double seconds = 1e30;
    std::string result;
};

std::string Bench_Text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

// Runs one workload the given number of rounds and keeps the best time.
// Runs one workload once and times it.
template <class F>
void Bench_Once(std::map<std::string, figure_t> &out, const char *name, F work) {
    if (!only.empty() && only != name)
        return;
    double t0 = Bench_Now();
    std::string result = work();
    out[name] = {Bench_Now() - t0, result};
}

// Keeps the best time of each workload.
void Bench_Keep(std::map<std::string, figure_t> &best,
                const std::map<std::string, figure_t> &round) {
    for (const auto &[name, f] : round)
        if (!best.count(name) || f.seconds < best[name].seconds)
            best[name] = f;
}

// One round of every workload in the interpreter.
std::map<std::string, figure_t> Bench_Interpreter() {
    std::map<std::string, figure_t> out;
    float &result = Bench_Global("result");
    float &steps = Bench_Global("steps");

    func_t fib = Bench_Function("bench_fib");
    float &fib_n = Bench_Global("fib_n");
    Bench_Once(out, "fib", [&] { return Bench_Text(Bench_Fib(FIB_N, fib, fib_n, result)); });

    func_t loop = Bench_Function("bench_loop");
    float &loop_x = Bench_Global("loop_x");
    Bench_Once(out, "loop", [&] {
        loop_x = 0;
        steps = LOOP_CHUNK;
        for (int i = 0; i < LOOP_STEPS / LOOP_CHUNK; i++)
            PR_ExecuteProgram(loop);
        return Bench_Text(loop_x);
    });

    func_t vec = Bench_Function("bench_vector");
    float *vec_a = &Bench_Global("vec_a"), *vec_b = &Bench_Global("vec_b");
    float &vec_dot = Bench_Global("vec_dot");
    Bench_Once(out, "vector", [&] {
        const float a[3] = {1, 2, 3}, b[3] = {-2, 0.5f, 4};
        std::memcpy(vec_a, a, sizeof(a));
        std::memcpy(vec_b, b, sizeof(b));
        vec_dot = 0;
        steps = VECTOR_CHUNK;
        for (int i = 0; i < VECTOR_STEPS / VECTOR_CHUNK; i++)
            PR_ExecuteProgram(vec);
        return Bench_Text(vec_dot);
    });

    func_t fields = Bench_Function("bench_fields");
    reinterpret_cast<int32_t &>(Bench_Global("first_entity")) = EDICT_TO_PROG(EDICT_NUM(1));
    Bench_Once(out, "fields", [&] {
        for (int i = 1; i <= FIELD_ENTITIES; i++) {
            edict_t *e = EDICT_NUM(i);
            ED_ClearEdict(e);
            e->v.chain = i < FIELD_ENTITIES ? EDICT_TO_PROG(EDICT_NUM(i + 1)) : 0;
        }
        for (int i = 0; i < FIELD_PASSES; i++)
            PR_ExecuteProgram(fields);
        return Bench_Text(EDICT_NUM(FIELD_ENTITIES)->v.health);
    });

    func_t calls = Bench_Function("bench_calls");
    reinterpret_cast<int32_t &>(Bench_Global("first_op")) = Bench_Function("add_one");
    reinterpret_cast<int32_t &>(Bench_Global("second_op")) = Bench_Function("halve");
    float &calls_x = Bench_Global("calls_x");
    Bench_Once(out, "calls", [&] {
        calls_x = 0;
        steps = CALL_CHUNK;
        for (int i = 0; i < CALL_STEPS / CALL_CHUNK; i++)
            PR_ExecuteProgram(calls);
        return Bench_Text(calls_x);
    });
    return out;
}

// The Lua interpreter: $BRASK_LUA, else lua5.4 on the search path.
std::string Bench_FindLua() {
    if (const char *env = std::getenv("BRASK_LUA"))
        return access(env, X_OK) == 0 ? env : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/lua5.4";
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// One round of every workload in Lua: each line the script prints is
// "name seconds result".
bool Bench_Lua(const std::string &lua, std::map<std::string, figure_t> &out) {
    std::string cmd = "'";
    cmd += lua;
    cmd += "' '" BRASK_BENCH_LUA "'";
    for (int n : {FIB_N, LOOP_STEPS, VECTOR_STEPS, FIELD_ENTITIES, FIELD_PASSES, CALL_STEPS, 1})
        cmd.append(" ").append(std::to_string(n));
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char line[256];
    while (std::fgets(line, sizeof(line), p)) {
        char name[32], result[64];
        double seconds;
        if (std::sscanf(line, "%31s %lf %63s", name, &seconds, result) == 3)
            out[name] = {seconds, result};
    }
    return pclose(p) == 0 && out.size() == 5;
}

} // namespace

int main(int argc, char **argv) {
    bool want_lua = true;
    const char *basedir = BRASK_BENCH_BASEDIR;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!std::strcmp(argv[i], "--no-lua"))
            want_lua = false;
        else if (!std::strcmp(argv[i], "--basedir") && i + 1 < argc)
            basedir = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_vm [--rounds N] [--only WORKLOAD] [--no-lua] "
                                 "[--basedir DIR]\n");
            return 2;
        }
    }
    if (!Bench_Start(basedir))
        return 1;

    // The two take turns round by round, so a busy machine slows both alike.
    std::map<std::string, figure_t> vm, lua;
    // The script runs every workload, so not for one alone.
    std::string luapath = want_lua && only.empty() ? Bench_FindLua() : "";
    bool have_lua = !luapath.empty(), lua_failed = false;
    for (int r = 0; r < rounds; r++) {
        Bench_Keep(vm, Bench_Interpreter());
        std::map<std::string, figure_t> round;
        if (have_lua && !Bench_Lua(luapath, round))
            have_lua = false, lua_failed = true;
        Bench_Keep(lua, round);
    }
    if (want_lua && only.empty() && luapath.empty())
        std::printf("Lua 5.4 is not installed (lua5.4 is not on the search path and BRASK_LUA is "
                    "not set): bench/vm/run installs it. Interpreter figures only.\n\n");
    else if (lua_failed)
        std::printf("%s did not run the script %s: interpreter figures only.\n\n", luapath.c_str(),
                    BRASK_BENCH_LUA);
    const char *order[] = {"fib", "loop", "vector", "fields", "calls"};
    const char *what[] = {
        "recursive fib(27)",
        "10,000,000-step float loop",
        "1,000,000 cross/dot/normalize steps",
        "3000 field passes over 600 entities",
        "3,000,000 steps of two calls through function values",
    };
    std::printf("%-54s %12s %12s %10s\n", va("workload (best of %d rounds, CPU time)", rounds),
                "brask ms", "lua ms", "lua/brask");
    for (int i = 0; i < 5; i++) {
        if (!vm.count(order[i]))
            continue;
        const figure_t &v = vm[order[i]];
        if (have_lua) {
            const figure_t &l = lua[order[i]];
            std::printf("%-54s %12.1f %12.1f %9.2fx\n", what[i], v.seconds * 1e3, l.seconds * 1e3,
                        l.seconds / v.seconds);
        } else {
            std::printf("%-54s %12.1f %12s %10s\n", what[i], v.seconds * 1e3, "-", "-");
        }
    }
    // Exact results show that the work was done and done right.
    if ((vm.count("fib") && vm["fib"].result != "196418") ||
        (vm.count("fields") && vm["fields"].result != std::to_string(FIELD_PASSES)))
        std::printf("\nWARNING: the interpreter's results are wrong\n");
    std::printf("\nresults (brask / lua; floats against doubles may differ in the last digits):\n");
    for (int i = 0; i < 5; i++)
        if (vm.count(order[i]))
            std::printf("  %-8s %s / %s\n", order[i], vm[order[i]].result.c_str(),
                        have_lua ? lua[order[i]].result.c_str() : "-");
    return 0;
}
