// Box traces through a level built by the level compiler: traces per second
// for a point, a player-sized box and a large box, moving in random
// directions through the room.
// Run: build/test/bench/world/bench_world
#include "render/model.h"
#include "server/world.h"
#include "testengine.h"

#include <array>
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

// Each benchmark hands a hull index to Trace, which loads the level through Prepare if this shared
// pointer is still null, then times traces over moves generated before the loop. After a failed
// load it stays null, so the next benchmark tries again.
static model_t *world_model;

static bool Prepare() {
    Test_StartModels({"-basedir", BRASK_BENCH_BASEDIR}, 64);
    world_model = Mod_ForName("maps/room.bsp", false);
    return world_model != nullptr;
}

static void Trace(benchmark::State &state, int hullnum) {
    if (!world_model && !Prepare()) {
        state.SkipWithError("could not load the level (" BRASK_BENCH_BASEDIR ")");
        return;
    }
    hull_t *hull = &world_model->hulls[hullnum];
    // The fixed seed gives each hull the same moves, so their timings compare like with like.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> coord(-240, 240), height(30, 220);
    std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> moves(1024);
    for (auto &m : moves) {
        m.first = {coord(rng), coord(rng), height(rng)};
        m.second = {coord(rng) * 2, coord(rng) * 2, height(rng)};
    }
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps because 1024 is a power of two: 1024 & 1023 is 0. Change both together.
        auto &m = moves[i++ & 1023];
        // Reset on each pass, so no result carries over from the previous trace.
        trace_t tr = {};
        tr.fraction = 1;
        tr.allsolid = true;
        SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, m.first.data(), m.second.data(),
                              &tr);
        benchmark::DoNotOptimize(tr);
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_TracePoint(benchmark::State &state) {
    Trace(state, 0);
}
static void BM_TracePlayerBox(benchmark::State &state) {
    Trace(state, 1);
}
static void BM_TraceLargeBox(benchmark::State &state) {
    Trace(state, 2);
}
BENCHMARK(BM_TracePoint);
BENCHMARK(BM_TracePlayerBox);
BENCHMARK(BM_TraceLargeBox);

BENCHMARK_MAIN();
