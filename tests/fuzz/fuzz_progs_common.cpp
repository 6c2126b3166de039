// A level for the program harnesses, set up as a level spawn sets one up:
// the records the builtins, the collision code and the movement code read
// are all filled in, so programs run as they run in a game.
#include "fuzz_progs_common.h"

#include "common/common.h"
#include "console/cvar.h"
#include "fuzz_engine.h"
#include "host/host.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "render/model.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/world.h"

#include <algorithm>
#include <cstdio>

static void Fuzz_SetBuffer(sizebuf_t &buf, unsigned char *data, int size, bool allowoverflow) {
    buf = {};
    buf.data = data;
    buf.maxsize = size;
    buf.allowoverflow = allowoverflow;
}

void Fuzz_Call(int function) {
    pr_global_struct->time = static_cast<float>(sv.time);
    try {
        PR_ExecuteProgram(function);
    } catch (const host_abort_t &) {
    }
}

void Fuzz_SpawnLevel(const uint8_t *progs, size_t size, const char *entities) {
    static std::vector<uint8_t> level = Fuzz_ReadFile(Fuzz_DataPath("level.bsp"));
    static std::vector<uint8_t> player = Fuzz_ReadFile(Fuzz_DataPath("player.mdl"));
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("progs.dat"), progs, size);
    Fuzz_WriteFile(Fuzz_GamePath("maps/fuzz.bsp"), level.data(), level.size());
    Fuzz_WriteFile(Fuzz_GamePath("progs/player.mdl"), player.data(), player.size());
    Fuzz_StartEngine();
    for (cvar_t *v : {&developer, &teamplay, &deathmatch, &coop, &skill})
        Cvar_RegisterVariable(v);
    SV_Init();
    current_skill = 1;

    svs.maxclientslimit = std::max(svs.maxclients, MIN_CLIENT_RECORDS);
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));
    host_client = nullptr;
    host_frametime = 0.1;

    COM_strlcpy(sv.name, "fuzz", sizeof(sv.name));
    PR_LoadProgs();
    sv.max_edicts = std::clamp((8 << 20) / pr_edict_size, 1, MAX_EDICTS);
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(sv.max_edicts * pr_edict_size, "edicts"));
    Fuzz_SetBuffer(sv.datagram, sv.datagram_buf, MAX_DATAGRAM, false);
    Fuzz_SetBuffer(sv.reliable_datagram, sv.reliable_datagram_buf, MAX_DATAGRAM, false);
    Fuzz_SetBuffer(sv.signon, sv.signon_buf, MAX_SIGNON, false);
    sv.num_edicts = std::min(svs.maxclients + 1, sv.max_edicts);
    for (int i = 0; i < svs.maxclients && i + 1 < sv.num_edicts; i++) {
        client_t &cl = svs.clients[i];
        cl.active = cl.spawned = true;
        cl.edict = EDICT_NUM(i + 1);
        std::snprintf(cl.name, sizeof(cl.name), "player%d", i + 1);
        Fuzz_SetBuffer(cl.message, cl.msgbuf, MAX_MSGLEN, true);
    }
    sv.state = ss_loading;
    sv.time = 1.0;

    COM_strlcpy(sv.modelname, "maps/fuzz.bsp", sizeof(sv.modelname));
    sv.worldmodel = Mod_ForName(sv.modelname, true);
    sv.models[1] = sv.worldmodel;
    SV_ClearWorld();
    static char localmodels[MAX_MODELS][8];
    sv.sound_precache[0] = "";
    sv.model_precache[0] = "";
    sv.model_precache[1] = sv.modelname;
    for (int i = 1; i < sv.worldmodel->numsubmodels && i + 1 < MAX_MODELS; i++) {
        std::snprintf(localmodels[i], sizeof(localmodels[i]), "*%d", i);
        sv.model_precache[i + 1] = localmodels[i];
        sv.models[i + 1] = Mod_ForName(localmodels[i], true);
    }

    edict_t *world = EDICT_NUM(0);
    world->v.model = PR_SetString(sv.modelname);
    world->v.modelindex = 1;
    world->v.solid = SOLID_BSP;
    world->v.movetype = MOVETYPE_PUSH;
    pr_global_struct->map_name = PR_SetString(sv.name);

    try {
        ED_LoadFromFile(entities ? entities : sv.worldmodel->entities);
    } catch (const host_abort_t &) {
    }
    sv.state = ss_active;
}

void Fuzz_Physics(int frames) {
    for (int i = 0; i < frames; i++) {
        try {
            SV_Physics();
        } catch (const host_abort_t &) {
            return;
        }
        sv.time += host_frametime;
    }
}
