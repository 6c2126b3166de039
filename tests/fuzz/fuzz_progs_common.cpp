// The server harnesses' game and frames. The engine is started as far as a
// server needs (the same subsystems as Host_Init without video or sound),
// and the level is spawned by SpawnServer itself, so programs and entity
// lists run exactly as in a game.
#include "fuzz_progs_common.h"

#include "client/cl_input.h"
#include "client/client.h"
#include "client/view.h"
#include "console/keys.h"
#include "formats/bspfile.h"
#include "fuzz_engine.h"
#include "host/host.h"
#include "net/net.h"
#include "progs/progs.h"
#include "server/server.h"
#include "server/sv_phys.h"

#include <cstring>

const std::vector<uint8_t> &Fuzz_Level() {
    // Loaded on the first call and shared by every later input, so callers get a const reference
    // and must copy it before changing it.
    static std::vector<uint8_t> level = Fuzz_ReadFile(Fuzz_DataPath("level.bsp"));
    return level;
}

std::vector<uint8_t> Fuzz_LevelWithEntities(const uint8_t *text, size_t size) {
    std::vector<uint8_t> level = Fuzz_Level();
    // The new list goes at the end, and the directory points at it.
    lump_t l = {static_cast<int32_t>(level.size()), static_cast<int32_t>(size)};
    level.insert(level.end(), text, text + size);
    // The directory starts after the 4-byte version and has 8 bytes per lump. The offset was taken
    // before the insert: with a 1000-byte level and 50 bytes of text, the entry becomes {1000,
    // 50}. The old text stays in place, so no other lump moves.
    std::memcpy(&level[4 + 8 * LUMP_ENTITIES], &l, sizeof(l));
    return level;
}

bool Fuzz_SpawnServer(const uint8_t *progs, size_t progssize, const std::vector<uint8_t> &level) {
    static std::vector<uint8_t> player = Fuzz_ReadFile(Fuzz_DataPath("player.mdl"));
    // The folder must be emptied and filled before Fuzz_StartEngine, which sets up the file system
    // over it.
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("progs.dat"), progs, progssize);
    Fuzz_WriteFile(Fuzz_GamePath("maps/fuzz.bsp"), level.data(), level.size());
    Fuzz_WriteFile(Fuzz_GamePath("progs/player.mdl"), player.data(), player.size());

    Fuzz_StartEngine();
    V_Init();
    Host_InitLocal();
    NET_Init();
    SV_Init();
    key_dest = key_game;
    realtime = 0;

    try {
        SpawnServer("fuzz");
    } catch (const host_abort_t &) {
        return false;
    }
    // A spawn can also fail by returning without a throw, so the flag is checked as well.
    return sv.active;
}

void Fuzz_Call(int function) {
    pr_global_struct->time = static_cast<float>(sv.time);
    try {
        // The abort is swallowed here, so a caller that goes on must check sv.active itself.
        PR_ExecuteProgram(function);
    } catch (const host_abort_t &) {
    }
}

bool Fuzz_ServerFrame() {
    if (!sv.active)
        return false;
    constexpr double dt = 1.0 / 72;
    host_frametime = dt;
    realtime += dt;
    try {
        pr_global_struct->frame_time = static_cast<float>(dt);
        SV_ClearDatagram();
        Host_CheckForNewClients();
        SV_RunClients();
        // A pause skips only physics; clients are still read and answered.
        if (!sv.paused)
            SV_Physics();
        SV_SendClientMessages();
    } catch (const host_abort_t &) {
        return false;
    }
    return sv.active;
}

void Fuzz_StartClient() {
    CL_Init();
    Chase_Init();
    // These buttons are globals that outlive an input, so a key left down by one would steer the
    // next.
    for (kbutton_t *b : {&in_mlook, &in_klook, &in_left, &in_right, &in_forward, &in_back,
                         &in_lookup, &in_lookdown, &in_moveleft, &in_moveright, &in_strafe,
                         &in_speed, &in_use, &in_jump, &in_attack, &in_up, &in_down})
        *b = {};
    in_impulse = 0;
    cls.demonum = -1;
}

bool Fuzz_HostFrame() {
    try {
        CL_WriteToServer();
        if (!Fuzz_ServerFrame())
            return false;
        // host_frametime was set by the server frame just run, so this must follow it.
        host_time += host_frametime;
        if (cls.state == ca_connected)
            CL_ReadFromServer();
        host_framecount++;
    } catch (const host_abort_t &) {
        return false;
    }
    return cls.state == ca_connected;
}

bool Fuzz_ClientSignOn(int frames) {
    try {
        CL_EstablishConnection("local");
    } catch (const host_abort_t &) {
        return false;
    }
    // At 1/72 second a frame, the default 32 frames cover about 0.44 seconds of game time.
    for (int i = 0; i < frames && cls.signon != SIGNONS; i++)
        if (!Fuzz_HostFrame())
            return false;
    return cls.signon == SIGNONS;
}
