// Whole server frames on the sample game's first level, as the build packs
// it, with its own program: 1 or 16 players in the game on connections that
// take every message and answer none, and the level filled up to the entity
// limit with things bouncing round the hall and the passage, most of them in
// every player's sight. Reports a frame (reading the clients, physics and
// every client's messages) and its share of a 72-per-second frame.
// Run: build/test/bench/server/bench_server
#include "client/client.h"
#include "client/view.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net.h"
#include "progs/progs.h"
#include "render/model.h"
#include "render/render.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/world.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// A driver for connections that need no peer: sends always succeed and
// nothing ever arrives.
static int Null_Init() {
    return 0;
}
static void Null_Listen(bool) {}
static void Null_Search(bool) {}
static bsocket_t *Null_Connect(const char *) {
    return nullptr;
}
static bsocket_t *Null_CheckNew() {
    return nullptr;
}
static int Null_GetMessage(bsocket_t *) {
    return 0;
}
static int Null_Send(bsocket_t *, sizebuf_t *) {
    return 1;
}
static bool Null_CanSend(bsocket_t *) {
    return true;
}
static void Null_Close(bsocket_t *) {}
static void Null_Shutdown() {}

static std::string basedir;

static bool Bench_Start(int players) {
    if (basedir.empty()) {
        basedir = std::filesystem::temp_directory_path().string() + "/brask-bench-server";
        std::filesystem::create_directories(basedir + "/zu1");
        std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                   basedir + "/zu1/pak0.pak",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    static std::string slots;
    slots = std::to_string(players);
    static const char *argv[] = {"bench", "-basedir", basedir.c_str(), "-listen", slots.c_str()};
    COM_InitArgv(5, argv);
    static std::vector<uint8_t> block(64 << 20);
    Cmd_Reset();
    Cvar_Reset();
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    V_Init();
    COM_Init(".");
    Host_InitLocal();
    PR_Init();
    Mod_Init();
    NET_Init();
    SV_Init();
    R_InitTextures();
    key_dest = key_game;

    net_drivers[1] = {"Null",       true,          Null_Init,       Null_Listen,  Null_Search,
                      Null_Connect, Null_CheckNew, Null_GetMessage, Null_Send,    Null_Send,
                      Null_CanSend, Null_CanSend,  Null_Close,      Null_Shutdown};
    net_numdrivers = 2;

    SpawnServer("start");
    if (!sv.active)
        return false;

    // The players, signed on and standing spread over the hall.
    for (int i = 0; i < players; i++) {
        net_current_driver = 1;
        bsocket_t *sock = NET_AllocBSocket();
        if (!sock)
            return false;
        host_client = &svs.clients[i];
        host_client->netconnection = sock;
        *host_client = {};
        host_client->netconnection = sock;
        host_client->active = true;
        host_client->spawned = true;
        host_client->edict = EDICT_NUM(i + 1);
        host_client->message.data = host_client->msgbuf;
        host_client->message.maxsize = sizeof(host_client->msgbuf);
        host_client->message.allowoverflow = true;
        snprintf(host_client->name, sizeof(host_client->name), "player%i", i);
        net_activeconnections++;

        edict_t *ent = host_client->edict;
        ent->v.netname = PR_SetString(host_client->name);
        pr_global_struct->self = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(pr_global_struct->set_new_parms);
        PR_ExecuteProgram(pr_global_struct->client_connect);
        PR_ExecuteProgram(pr_global_struct->put_client_in_server);
        ent->v.origin[0] = -560 + 32.0f * (i % 8);
        ent->v.origin[1] = -96 + 64.0f * static_cast<float>(i / 8);
        SV_LinkEdict(ent, false);
    }

    // The rest of the slots: things thrown about the hall, on a generator of
    // our own so every run is the same.
    uint32_t state = 12345;
    auto Next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    int model = SV_ModelIndex("progs/player.mdl");
    while (sv.num_edicts < MAX_EDICTS) {
        edict_t *e = ED_Alloc();
        e->v.model = PR_SetString("progs/player.mdl");
        e->v.modelindex = static_cast<float>(model);
        e->v.movetype = MOVETYPE_BOUNCE;
        e->v.solid = SOLID_NOT;
        e->v.origin[0] = Next(-600, -40);
        e->v.origin[1] = Next(-220, 220);
        e->v.origin[2] = Next(40, 200);
        e->v.velocity[0] = Next(-300, 300);
        e->v.velocity[1] = Next(-300, 300);
        e->v.velocity[2] = Next(0, 400);
        e->v.frame = Next(0, 5);
        e->v.mins[0] = e->v.mins[1] = e->v.mins[2] = -8;
        e->v.maxs[0] = e->v.maxs[1] = e->v.maxs[2] = 8;
        SV_LinkEdict(e, false);
    }
    return true;
}

// Things that came to rest are thrown up again, so the frame keeps the
// same work from start to end.
static uint32_t bench_state = 777;
static void Bench_Relaunch() {
    for (int i = svs.maxclients + 1; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (e->free || !(static_cast<int>(e->v.flags) & FL_ONGROUND))
            continue;
        bench_state = bench_state * 1664525u + 1013904223u;
        e->v.flags = static_cast<float>(static_cast<int>(e->v.flags) & ~FL_ONGROUND);
        e->v.velocity[0] = static_cast<float>(bench_state >> 24) - 128;
        e->v.velocity[1] = static_cast<float>((bench_state >> 16) & 255) - 128;
        e->v.velocity[2] = 300;
    }
}

static void Bench_Frame() {
    host_frametime = 1.0 / 72;
    realtime += host_frametime;
    pr_global_struct->frame_time = static_cast<float>(host_frametime);
    Bench_Relaunch();
    SV_ClearDatagram();
    Host_CheckForNewClients();
    SV_RunClients();
    SV_Physics();
    SV_SendClientMessages();
}

static void BM_ServerFrame(benchmark::State &state) {
    int players = static_cast<int>(state.range(0));
    std::FILE *quiet = getenv("BENCH_VERBOSE") ? nullptr : freopen("/dev/null", "w", stderr);
    (void)quiet;
    if (!Bench_Start(players)) {
        state.SkipWithError("could not spawn the sample level (is zu1/pak0.pak built?)");
        return;
    }
    for (int i = 0; i < 72; i++)
        Bench_Frame();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        Bench_Frame();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["entities"] = sv.num_edicts;
    state.counters["pct_of_72Hz_frame"] =
        state.iterations() ? seconds / static_cast<double>(state.iterations()) * 72 * 100 : 0;
}
BENCHMARK(BM_ServerFrame)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
