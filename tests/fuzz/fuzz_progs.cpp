// Game programs: the input is "progs.dat", loaded by a level spawn with a
// level the build made, whose entities its spawn functions make; then its
// first functions are called one by one on the player's entity and a few
// server frames run, all with the real builtins, until each call returns or
// stops with a run-time error.
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "progs/progs.h"
#include "server/server.h"

// Enough functions to reach most of a small program; each may run for the
// interpreter's whole runaway limit.
constexpr int FUZZ_FUNCTIONS = 16;
constexpr int FUZZ_FRAMES = 4;

FUZZ_TARGET {
    if (!Fuzz_SpawnServer(data, size, Fuzz_Level()))
        return;
    for (int f = 1; f < progs->num_functions && f <= FUZZ_FUNCTIONS; f++) {
        pr_global_struct->self = EDICT_TO_PROG(EDICT_NUM(1));
        pr_global_struct->other = 0;
        Fuzz_Call(f);
        if (!sv.active)
            return;
    }
    for (int i = 0; i < FUZZ_FRAMES && Fuzz_ServerFrame(); i++) {
    }
}
