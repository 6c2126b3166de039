// Costs of the engine's core allocators and of running one console line.
// Run: build/test/bench/engine/bench_engine
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/hunk.h"
#include "host/zone.h"
#include "testengine.h"

#include <benchmark/benchmark.h>
#include <vector>

// The core alone (memory, commands, variables) over a fresh 32 MB block.
static void StartCore() {
    Test_StartEngine({}, 32);
}

// A low allocation and its release back to a mark, as level loading does.
static void BM_HunkAllocAndFree(benchmark::State &state) {
    StartCore();
    int mark = Hunk_LowMark();
    for (auto _ : state) {
        for (int i = 0; i < 64; i++)
            benchmark::DoNotOptimize(Hunk_AllocName(static_cast<int>(state.range(0)), "bench"));
        Hunk_FreeToLowMark(mark);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_HunkAllocAndFree)->Arg(64)->Arg(4096);

// Zone allocation of short strings, which walks the whole zone each time.
static void BM_ZoneMallocFree(benchmark::State &state) {
    StartCore();
    std::vector<void *> held;
    for (int i = 0; i < state.range(0); i++)
        held.push_back(Z_Malloc(24));
    for (auto _ : state) {
        void *p = Z_Malloc(24);
        benchmark::DoNotOptimize(p);
        Z_Free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZoneMallocFree)->Arg(0)->Arg(100)->Arg(500);

// A typical line: a variable set with an argument, dispatched past the
// command table and the aliases.
static void BM_ExecuteString(benchmark::State &state) {
    StartCore();
    static cvar_t sensitivity = {"sensitivity", "3", true};
    Cvar_RegisterVariable(&sensitivity);
    for (auto _ : state)
        Cmd_ExecuteString("sensitivity 4.5", src_command);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecuteString);
