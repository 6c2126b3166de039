// Demo playback: the input is "fuzz.dem" in the game directory beside the
// level and model a recording names, played with "timedemo" as a player
// would start it: the track line, then every block's length, view angles
// and message, one block a frame once the client is in, each parsed as a
// server message and its entities linked.
#include "client/cl_demo.h"
#include "client/client.h"
#include "client/view.h"
#include "console/cmd.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "host/host.h"
#include "net/net.h"

FUZZ_TARGET {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    static std::vector<uint8_t> player = Fuzz_ReadFile(Fuzz_DataPath("player.mdl"));
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("maps/fuzz.bsp"), Fuzz_Level().data(), Fuzz_Level().size());
    Fuzz_WriteFile(Fuzz_GamePath("progs/player.mdl"), player.data(), player.size());
    Fuzz_WriteFile(Fuzz_GamePath("fuzz.dem"), data, size);
    Fuzz_StartEngine();
    V_Init();
    Host_InitLocal();
    NET_Init();
    Fuzz_StartClient();
    host_frametime = 1.0 / 72;

    Cmd_ExecuteString("timedemo fuzz", src_command);
    // Every frame reads a block of at least its 16-byte header, or ends the
    // demo; the bound only stops a fault in that from hanging the run.
    const size_t frames = size / 16 + 8;
    for (size_t i = 0; i < frames && cls.demoplayback; i++) {
        realtime += host_frametime;
        CL_ReadFromServer();
        host_framecount++;
    }
    CL_StopPlayback();
}
