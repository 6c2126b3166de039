// A level in the server's records for tests of the builtins and of movement.
#include "testlevel.h"

#include "common/common.h"
#include "host/host.h"
#include "render/model.h"
#include "server/server.h"
#include "testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

bool Test_BuildGame(const std::string &basedir, const std::string &mapfile,
                    const std::vector<std::string> &sources) {
    std::string name = std::filesystem::path(mapfile).stem().string();
    if (!Test_CompileLevel(mapfile, basedir + "/zu1/maps/" + name + ".bsp"))
        return false;
    if (!Test_CompileGameProgram(basedir, sources))
        return false;
    run_result_t r = Test_Run(Test_ToolBinary("brask-model"),
                              {"-q", "-o", basedir + "/zu1/progs/player.mdl",
                               std::string(BRASK_SOURCE_DIR) + "/game/models/player.model"});
    if (r.status != 0)
        ADD_FAILURE() << "brask-model: " << r.err;
    return r.status == 0;
}

static void Test_SpawnLevel(const std::string &basedir, const std::string &map, int maxclients) {
    Test_StartServer({"-basedir", basedir}, 16);
    current_skill = 1;
    PR_LoadProgs();
    if (!Test_OpenLevel(map, maxclients)) {
        ADD_FAILURE() << "no level maps/" << map << ".bsp";
        return;
    }
    for (int i = 0; i < maxclients; i++) {
        client_t &cl = svs.clients[i];
        cl.active = cl.spawned = true;
        snprintf(cl.name, sizeof(cl.name), "player%d", i + 1);
    }
    host_client = nullptr;

    edict_t *world = EDICT_NUM(0);
    world->v.model = PR_SetString(sv.modelname);
    pr_global_struct->map_name = PR_SetString(sv.name);
    sv.state = ss_loading;
    ED_LoadFromFile(sv.worldmodel->entities);
    sv.state = ss_active;
}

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
