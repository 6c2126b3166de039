// Saved games: the input is "fuzz.sav" in the sample game's directory,
// loaded with "load" as a player loads one: read and checked, its level
// spawned, checked again against that level's program and restored. A game
// it restored runs a few server frames and is saved again.
#include "client/client.h"
#include "client/view.h"
#include "console/cmd.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"

FUZZ_TARGET {
    static std::vector<uint8_t> pak = Fuzz_ReadFile(Fuzz_DataPath("pak0.pak"));
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("pak0.pak"), pak.data(), pak.size());
    Fuzz_WriteFile(Fuzz_GamePath("fuzz.sav"), data, size);
    Fuzz_StartEngine();
    V_Init();
    Host_InitLocal();
    NET_Init();
    SV_Init();
    // A server alone: a loaded game waits for no local client.
    cls.state = ca_dedicated;

    Cmd_ExecuteString("load fuzz", src_command);
    for (int i = 0; i < 4 && sv.active; i++)
        Fuzz_ServerFrame();
    if (sv.active)
        Cmd_ExecuteString("save again", src_command);
}
