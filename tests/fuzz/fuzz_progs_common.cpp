// Entity records and builtins for the program harnesses. The builtins do
// nothing but return zero: the interpreter and the loader are what is
// fuzzed here, and a program goes on past each call as it would in a game.
#include "fuzz_progs_common.h"

#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"

#include <algorithm>

static void Fuzz_Builtin() {
    for (int i = 0; i < 3; i++)
        G_INT(OFS_RETURN + i) = 0;
}

constexpr int FUZZ_BUILTINS = 100;
constexpr int FUZZ_EDICT_BYTES = 4 << 20;

void Fuzz_SpawnRecords() {
    static builtin_t builtins[FUZZ_BUILTINS];
    for (builtin_t &b : builtins)
        b = Fuzz_Builtin;
    pr_builtins = builtins;
    pr_numbuiltins = FUZZ_BUILTINS;

    sv = {};
    sv.max_edicts = std::clamp(FUZZ_EDICT_BYTES / pr_edict_size, 1, MAX_EDICTS);
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(sv.max_edicts * pr_edict_size, "edicts"));
    sv.num_edicts = std::min(svs.maxclients + 1, sv.max_edicts);
    sv.state = ss_active;
}
