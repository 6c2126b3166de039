// Entity text: the input is a level's entity list, spawned into a level the
// build made with the game's own program (each entity's spawn function runs
// with the real builtins, then a few frames of physics), and read again as
// the globals block of a saved game.
#include "common/common.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "progs/progs.h"

FUZZ_TARGET {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    std::string text(reinterpret_cast<const char *>(data), size);
    Fuzz_SpawnLevel(program.data(), program.size(), text.c_str());
    Fuzz_Physics(2);

    // A saved game's globals: "{", then pairs, then "}".
    const char *p = COM_Parse(text.c_str());
    if (p && com_token[0] == '{')
        ED_ParseGlobals(p);
}
