// Entity text: the input is a level's entity list, spawned with a good game
// program the build made (each entity's spawn function runs), and read again
// as the globals block of a saved game.
#include "common/common.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "host/host.h"
#include "progs/progs.h"

FUZZ_TARGET {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    std::string text(reinterpret_cast<const char *>(data), size);

    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("progs.dat"), program.data(), program.size());
    Fuzz_StartEngine();
    PR_LoadProgs();
    Fuzz_SpawnRecords();
    try {
        ED_LoadFromFile(text.c_str());
    } catch (const host_abort_t &) {
    }

    // A saved game's globals: "{", then pairs, then "}".
    const char *p = COM_Parse(text.c_str());
    if (p && com_token[0] == '{')
        ED_ParseGlobals(p);
}
