// Game programs: the input is "progs.dat", loaded as a level spawn loads it
// with a level the build made, whose entities its spawn functions make;
// then its first functions are called one by one and a few server frames of
// physics run, with the real builtins, until each call returns or stops with
// a run-time error.
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "progs/progs.h"
#include "server/server.h"

// Enough functions to reach most of a small program; each may run for the
// interpreter's whole runaway limit.
constexpr int FUZZ_FUNCTIONS = 16;
constexpr int FUZZ_FRAMES = 4;

FUZZ_TARGET {
    Fuzz_SpawnLevel(data, size, nullptr);
    // Called on the player's entity, as most of the engine's calls are.
    for (int f = 1; f < progs->num_functions && f <= FUZZ_FUNCTIONS; f++) {
        pr_global_struct->self = sv.num_edicts > 1 ? EDICT_TO_PROG(EDICT_NUM(1)) : 0;
        pr_global_struct->other = 0;
        Fuzz_Call(f);
    }
    Fuzz_Physics(FUZZ_FRAMES);
}
