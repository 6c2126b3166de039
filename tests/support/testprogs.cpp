// Game programs compiled for a test and called through the interpreter.
#include "testprogs.h"

#include "host/host.h"
#include "server/server.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// Compiles a game program from a test's sources and runs its functions in the loaded interpreter.
// Calls by name are resolved to a function number and go through the numeric Test_Call, which sets
// the globals, captures standard error and turns an abort into a result. A program must be loaded
// before anything but the compile step is used.
bool Test_CompileGameProgram(const std::string &basedir, const std::vector<std::string> &sources) {
    std::vector<std::string> all = {Test_GameSource("system.bgc"), Test_GameSource("engine.bgc")};
    all.insert(all.end(), sources.begin(), sources.end());
    return Test_CompileProgram(all, basedir + "/zu1/progs.dat");
}

test_call_t Test_Call(func_t function, edict_t *self) {
    test_call_t r;
    // A null self leaves the global as the previous call left it.
    if (self)
        pr_global_struct->self = EDICT_TO_PROG(self);
    pr_global_struct->time = static_cast<float>(sv.time);
    testing::internal::CaptureStderr();
    try {
        PR_ExecuteProgram(function);
    } catch (const host_abort_t &) {
        r.stopped = true;
    }
    r.out = testing::internal::GetCapturedStderr();
    return r;
}

test_call_t Test_Call(const char *function, edict_t *self) {
    progs_function_t *f = ED_FindFunction(function);
    EXPECT_NE(f, nullptr) << function;
    if (!f)
        return {};
    return Test_Call(static_cast<func_t>(f - pr_functions), self);
}

func_t Test_Function(const char *name) {
    progs_function_t *f = ED_FindFunction(name);
    EXPECT_NE(f, nullptr) << name;
    // 0 stands for a missing function, so callers should not run it.
    return f ? static_cast<func_t>(f - pr_functions) : 0;
}

float &Test_Global(const char *name) {
    progs_def_t *def = ED_FindGlobal(name);
    EXPECT_NE(def, nullptr) << name;
    // Absorbs reads and writes for a missing name, keeping the test running after the failure is
    // recorded.
    static float nowhere;
    return def ? pr_globals[def->ofs] : nowhere;
}

int &Test_GlobalInt(const char *name) {
    return reinterpret_cast<int &>(Test_Global(name));
}

edict_t *Test_GlobalEdict(const char *name) {
    return PROG_TO_EDICT(Test_GlobalInt(name));
}
