// The engine's start-ups for tests and benchmarks, each over a fresh block.
#include "testengine.h"

#include "client/client.h"
#include "client/view.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net.h"
#include "progs/progs.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/model.h"
#include "render/render.h"
#include "render/vid.h"
#include "render/wad.h"
#include "server/server.h"
#include "server/world.h"

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>

// Brings the engine up in-process to different depths, all through its global state.
// Test_StartEngine replaces the memory block and sets up arguments, the command buffer and
// commands; the other starts call it first and then add their own subsystems, so whatever an
// earlier start allocated in the block is gone. Test_OpenLevel is no start of its own: it
// allocates from the current block and sizes the entity records by pr_edict_size, so a start and a
// loaded program must come before it.
void Test_StartEngine(const std::vector<std::string> &args, int heap_mb) {
    // Argument strings must outlive the engine's argument list.
    static std::vector<std::string> keep;
    // These point into the strings of keep, so keep must be complete, program name included,
    // before the first c_str() is taken. Arguments of "-basedir" and "x" give a count of 3.
    static std::vector<const char *> argv;
    keep = args;
    keep.insert(keep.begin(), "brask");
    argv.clear();
    for (const auto &a : keep)
        argv.push_back(a.c_str());
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());

    static std::vector<uint8_t> block;
    // The shift turns megabytes into bytes: 16 gives 16777216. The size is passed on as an int
    // below, so heap_mb must stay under 2048. The assign zeroes the whole block even when its
    // storage is reused.
    block.assign(static_cast<size_t>(heap_mb) << 20, 0);

    Cmd_Reset();
    Cvar_Reset();
    // The console's buffer, the bindings and the screen's pictures lived in
    // the old block.
    con_initialized = false;
    scr_initialized = false;
    for (char *&b : keybindings)
        b = nullptr;
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
}

void Test_StartModels(const std::vector<std::string> &args, int heap_mb) {
    Test_StartEngine(args, heap_mb);
    COM_Init(".");
    R_InitTextures();
    Mod_Init();
}

void Test_StartServer(const std::vector<std::string> &args, int heap_mb) {
    Test_StartEngine(args, heap_mb);
    // sv.edicts and svs.clients are allocated on the hunk, so values left by an earlier start
    // would point into the block just replaced.
    sv = {};
    svs = {};
    cls = {};
    V_Init();
    COM_Init(".");
    Host_InitLocal();
    PR_Init();
    Mod_Init();
    NET_Init();
    SV_Init();
    R_InitTextures();
    key_dest = key_game;
}

void Test_StartScreen(const std::vector<std::string> &args, int heap_mb) {
    // A window of an earlier start is closed first, as a restart of the
    // program would have it.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        VID_Shutdown();
    Test_StartEngine(args, heap_mb);
    cls.state = ca_disconnected; // a client: the console keeps its text
    COM_Init(".");
    W_LoadWadFile("gfx.wad");
    Key_Init();
    Con_Init();
    host_basepal = COM_LoadHunkFile("gfx/palette.lmp");
    host_colormap = COM_LoadHunkFile("gfx/colormap.lmp");
    VID_Init(host_basepal);
    Draw_Init();
    SCR_Init();
}

void Test_StartProgram(const std::string &basedir, int heap_mb) {
    Test_StartEngine({"-basedir", basedir}, heap_mb);
    COM_Init(".");
    PR_Init();
    PR_LoadProgs();
    cls.state = ca_disconnected;
    sv = {};
    sv.max_edicts = MAX_EDICTS;
    sv.num_edicts = 1;
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
    sv.state = ss_active;
}

static void Test_SetBuffer(sizebuf_t &buf, unsigned char *data, int size, bool allowoverflow) {
    buf = {};
    buf.data = data;
    buf.maxsize = size;
    buf.allowoverflow = allowoverflow;
}

bool Test_OpenLevel(const std::string &map, int maxclients) {
    svs.maxclients = maxclients;
    // The array may hold more records than there are clients in play; only the first maxclients
    // are filled in below.
    svs.maxclientslimit = std::max(maxclients, MIN_CLIENT_RECORDS);
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));

    sv = {};
    COM_strlcpy(sv.name, map.c_str(), sizeof(sv.name));
    sv.max_edicts = MAX_EDICTS;
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
    Test_SetBuffer(sv.datagram, sv.datagram_buf, MAX_DATAGRAM, false);
    Test_SetBuffer(sv.reliable_datagram, sv.reliable_datagram_buf, MAX_DATAGRAM, false);
    Test_SetBuffer(sv.signon, sv.signon_buf, MAX_SIGNON, false);
    // Entity 0 is the world and the clients take the next ones: with 4 clients there are 5
    // entities, and client slot 3 owns entity 4.
    sv.num_edicts = maxclients + 1;
    for (int i = 0; i < maxclients; i++) {
        client_t &cl = svs.clients[i];
        cl.edict = EDICT_NUM(i + 1);
        Test_SetBuffer(cl.message, cl.msgbuf, MAX_MSGLEN, true);
    }
    sv.state = ss_active;
    sv.time = 1.0;

    std::string modelname = "maps/" + map + ".bsp";
    COM_strlcpy(sv.modelname, modelname.c_str(), sizeof(sv.modelname));
    sv.worldmodel = Mod_ForName(sv.modelname, false);
    if (!sv.worldmodel)
        return false;
    sv.models[1] = sv.worldmodel;

    // Static because the precache list keeps pointers to these names after the call returns.
    static char localmodels[MAX_MODELS][16];
    sv.sound_precache[0] = "";
    sv.model_precache[0] = "";
    sv.model_precache[1] = sv.modelname;
    // Submodel 0 is the world itself, already in slot 1, so submodel i goes to slot i + 1: "*1"
    // lands in slot 2. The second condition stops the loop at the end of the lists.
    for (int i = 1; i < sv.worldmodel->numsubmodels && i + 1 < MAX_MODELS; i++) {
        snprintf(localmodels[i], sizeof(localmodels[i]), "*%d", i);
        sv.model_precache[i + 1] = localmodels[i];
        sv.models[i + 1] = Mod_ForName(localmodels[i], false);
    }

    edict_t *world = EDICT_NUM(0);
    world->v.solid = SOLID_BSP;
    world->v.movetype = MOVETYPE_PUSH;
    world->v.modelindex = 1;
    SV_ClearWorld();
    return true;
}
