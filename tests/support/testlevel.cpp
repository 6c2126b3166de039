// A level in the server's records for tests of the builtins and of movement.
#include "testlevel.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
#include "render/model.h"
#include "render/render.h"
#include "server/server.h"
#include "server/world.h"
#include "testsupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

// Builds a small game in a base directory, brings one of its levels up inside the test process,
// and lets tests call program functions and reach globals by name. Test_BuildGame must have put
// the level and the program under zu1 before Test_StartLevel loads them through Test_SpawnLevel.
// Test_Call and the global accessors then work on the program loaded there, sharing the engine's
// own records such as sv and svs. An engine abort arrives as host_abort_t and is turned into the
// stopped flag, with the captured standard error text beside it.
bool Test_BuildGame(const std::string &basedir, const std::string &mapfile,
                    const std::vector<std::string> &sources) {
    // The level takes the map file's bare name: data/box.map becomes zu1/maps/box.bsp, and "box"
    // is the name to start it by.
    std::string name = std::filesystem::path(mapfile).stem().string();
    if (!Test_CompileLevel(mapfile, basedir + "/zu1/maps/" + name + ".bsp"))
        return false;
    std::vector<std::string> all = {Test_GameSource("system.bgc"), Test_GameSource("engine.bgc")};
    all.insert(all.end(), sources.begin(), sources.end());
    if (!Test_CompileProgram(all, basedir + "/zu1/progs.dat"))
        return false;
    run_result_t r = Test_Run(Test_ToolBinary("brask-model"),
                              {"-q", "-o", basedir + "/zu1/progs/player.mdl",
                               std::string(BRASK_SOURCE_DIR) + "/game/models/player.model"});
    if (r.status != 0)
        ADD_FAILURE() << "brask-model: " << r.err;
    return r.status == 0;
}

// Clears the whole record first, so no fill count or flag survives from an earlier level. The
// storage stays the caller's and must outlive the buffer.
static void Test_SetBuffer(sizebuf_t &buf, unsigned char *data, int size, bool allowoverflow) {
    buf = {};
    buf.data = data;
    buf.maxsize = size;
    buf.allowoverflow = allowoverflow;
}

// Follows a fixed order: engine core, client records, program, edicts, world model, then entities.
// Later steps read what earlier ones set up, and an abort at any point leaves through
// Test_StartLevel's catch.
static void Test_SpawnLevel(const std::string &basedir, const std::string &map, int maxclients) {
    Test_StartEngine({"-basedir", basedir});
    COM_Init(".");
    for (cvar_t *v : {&developer, &teamplay, &deathmatch, &coop, &skill})
        Cvar_RegisterVariable(v);
    PR_Init();
    SV_Init();
    R_InitTextures();
    Mod_Init();
    cls.state = ca_disconnected;
    current_skill = 1;

    svs = {};
    svs.maxclients = maxclients;
    svs.maxclientslimit = std::max(maxclients, MIN_CLIENT_RECORDS);
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));
    host_client = nullptr;

    sv = {};
    COM_strlcpy(sv.name, map.c_str(), sizeof(sv.name));
    // The program is loaded before the edicts are allocated because pr_edict_size depends on the
    // fields that program defines.
    PR_LoadProgs();
    sv.max_edicts = MAX_EDICTS;
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
    Test_SetBuffer(sv.datagram, sv.datagram_buf, MAX_DATAGRAM, false);
    Test_SetBuffer(sv.reliable_datagram, sv.reliable_datagram_buf, MAX_DATAGRAM, false);
    Test_SetBuffer(sv.signon, sv.signon_buf, MAX_SIGNON, false);

    // Edict 0 is the world and the next maxclients edicts belong to the players. With one client
    // the count starts at 2, so client 0 owns edict 1.
    sv.num_edicts = maxclients + 1;
    for (int i = 0; i < maxclients; i++) {
        client_t &cl = svs.clients[i];
        cl.active = cl.spawned = true;
        cl.edict = EDICT_NUM(i + 1);
        snprintf(cl.name, sizeof(cl.name), "player%d", i + 1);
        Test_SetBuffer(cl.message, cl.msgbuf, MAX_MSGLEN, true);
    }
    sv.state = ss_loading;
    sv.time = 1.0;

    std::string modelname = "maps/" + map + ".bsp";
    COM_strlcpy(sv.modelname, modelname.c_str(), sizeof(sv.modelname));
    sv.worldmodel = Mod_ForName(sv.modelname, false);
    // A missing level is reported as a test failure and not as an abort: stopped stays false, the
    // state stays ss_loading and no entities are spawned.
    if (!sv.worldmodel) {
        ADD_FAILURE() << "no level " << sv.modelname;
        return;
    }
    sv.models[1] = sv.worldmodel;
    SV_ClearWorld();

    // Static because the precache list goes on using these names after this function returns.
    static char localmodels[MAX_MODELS][8];
    sv.sound_precache[0] = "";
    sv.model_precache[0] = "";
    sv.model_precache[1] = sv.modelname;
    // Submodel i sits one slot higher, since slot 1 is the world. With numsubmodels 3, "*1" goes
    // to slot 2 and "*2" to slot 3.
    for (int i = 1; i < sv.worldmodel->numsubmodels && i + 1 < MAX_MODELS; i++) {
        snprintf(localmodels[i], sizeof(localmodels[i]), "*%d", i);
        sv.model_precache[i + 1] = localmodels[i];
        sv.models[i + 1] = Mod_ForName(localmodels[i], false);
    }

    // The world's fields are filled before the entity text is read, so spawn functions already
    // find a solid world whose modelindex matches sv.models[1].
    edict_t *world = EDICT_NUM(0);
    world->v.model = PR_SetString(sv.modelname);
    world->v.modelindex = 1;
    world->v.solid = SOLID_BSP;
    world->v.movetype = MOVETYPE_PUSH;
    pr_global_struct->map_name = PR_SetString(sv.name);

    ED_LoadFromFile(sv.worldmodel->entities);
    sv.state = ss_active;
}

// The capture ends after the catch, so the text printed before an abort is returned too.
test_call_t Test_StartLevel(const std::string &basedir, const std::string &map, int maxclients) {
    test_call_t r;
    testing::internal::CaptureStderr();
    try {
        Test_SpawnLevel(basedir, map, maxclients);
    } catch (const host_abort_t &) {
        r.stopped = true;
    }
    r.out = testing::internal::GetCapturedStderr();
    return r;
}

test_call_t Test_Call(const char *function, edict_t *self) {
    test_call_t r;
    progs_function_t *f = ED_FindFunction(function);
    EXPECT_NE(f, nullptr) << function;
    if (!f)
        return r;
    // Without an edict, self keeps whatever value the last call or spawn left in it.
    if (self)
        pr_global_struct->self = EDICT_TO_PROG(self);
    pr_global_struct->time = static_cast<float>(sv.time);
    testing::internal::CaptureStderr();
    try {
        // The interpreter takes a function's index in pr_functions, which the pointer difference
        // gives.
        PR_ExecuteProgram(static_cast<func_t>(f - pr_functions));
    } catch (const host_abort_t &) {
        r.stopped = true;
    }
    r.out = testing::internal::GetCapturedStderr();
    return r;
}

float &Test_Global(const char *name) {
    progs_def_t *def = ED_FindGlobal(name);
    EXPECT_NE(def, nullptr) << name;
    // A missing name still needs something to refer to. The shared static takes the write, and a
    // value stored there stays for the next missing name.
    static float nowhere;
    return def ? pr_globals[def->ofs] : nowhere;
}

int &Test_GlobalInt(const char *name) {
    return reinterpret_cast<int &>(Test_Global(name));
}

edict_t *Test_GlobalEdict(const char *name) {
    return PROG_TO_EDICT(Test_GlobalInt(name));
}
