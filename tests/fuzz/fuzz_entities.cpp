// Entity text: the input is a level's entity list, put into a level the
// build made, which is spawned with the game's own program (each entity's
// spawn function runs with the real builtins, then a few server frames);
// then the text is read again as the globals block of a saved game.
#include "common/common.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "progs/progs.h"

FUZZ_TARGET {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    if (Fuzz_SpawnServer(program.data(), program.size(), Fuzz_LevelWithEntities(data, size)))
        for (int i = 0; i < 2 && Fuzz_ServerFrame(); i++) {
        }

    // A saved game's globals: "{", then pairs, then "}".
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *p = COM_Parse(text.c_str());
    if (p && com_token[0] == '{' && progs)
        ED_ParseGlobals(p);
}
