// Game programs: the input is "progs.dat", loaded as a level spawn loads it,
// then run: the first functions of the file, each from a fresh start, until
// each returns or stops with a run-time error.
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "host/host.h"
#include "progs/progs.h"

// Enough functions to reach most of a small program; each may run for the
// interpreter's whole runaway limit.
constexpr int FUZZ_FUNCTIONS = 16;

FUZZ_TARGET {
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("progs.dat"), data, size);
    Fuzz_StartEngine();
    PR_LoadProgs();
    Fuzz_SpawnRecords();

    for (int f = 1; f < progs->num_functions && f <= FUZZ_FUNCTIONS; f++) {
        try {
            pr_global_struct->self = 0;
            pr_global_struct->other = 0;
            PR_ExecuteProgram(f);
        } catch (const host_abort_t &) {
            // A run-time error ends this function, not the input.
        }
    }
}
