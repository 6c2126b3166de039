// Physics frames on the physics arena (tests/data/physics) filled with
// entities up to the level limit: walking players in every client slot,
// lifts and doors going to and fro, tossed and bouncing things that jump
// again when they rest, missiles and fliers turning round, falling
// monsters, ghosts, thinkers and triggers. Reports the time of one server
// frame, of one entity in it, and the frame's share of a 72-per-second
// frame on one core.
// Run: build/test/bench/physics/bench_physics
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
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
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Builds a level with a chosen number of entities in memory and times SV_Physics on it, with no
// clients' messages sent or read. Bench_Prepare compiles the data and starts the engine, and once
// it has succeeded it is not run again. Bench_BuildLevel then lays out a new level for each run of
// BM_PhysicsFrame, cutting the hunk back to the mark that Bench_Prepare left, so start-up has to
// come first. Entities get their fields straight from C++, while their think and touch functions
// come from the compiled game program.
static bool prepared;
static int level_mark; // the hunk before any level

// Frees the entity that the game program passes as its first argument. It is installed as number
// 15 in the table below.
static void PF_bench_remove() {
    ED_Free(G_EDICT(OFS_PARM0));
}
static builtin_t bench_builtins[16];

static bool Bench_Prepare() {
    std::string dir = std::filesystem::temp_directory_path().string() + "/brask-bench-physics";
    std::filesystem::create_directories(dir + "/zu1/maps");
    std::string bin = std::string(BRASK_BINARY_DIR) + "/bin/";
    std::string src = BRASK_SOURCE_DIR;
    // The steps are joined with &&, so a failed one stops those after it and gives a non-zero
    // status, on which the benchmark is skipped.
    std::string cmd = bin + "brask-level -q --make-test-wad " + dir + "/zu1/maps/test.wad && " +
                      bin + "brask-level -q -w " + dir + "/zu1/maps -o " + dir +
                      "/zu1/maps/arena.bsp " + BRASK_TEST_DATA + "/physics/arena.map && " + bin +
                      "brask-cc -o " + dir + "/zu1/progs.dat " + src + "/game/progs/system.bgc " +
                      src + "/game/progs/engine.bgc " + BRASK_TEST_DATA + "/physics/physics.bgc";
    if (std::system(cmd.c_str()) != 0)
        return false;

    // The directory, the argument list and the memory block are static because the engine is
    // handed pointers to them and goes on running after this function returns.
    static std::string basedir = dir;
    static const char *argv[] = {"bench", "-basedir", basedir.c_str()};
    COM_InitArgv(3, argv);
    static std::vector<uint8_t> block(64 << 20);
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    COM_Init(".");
    R_InitTextures();
    Mod_Init();
    SV_Init();
    PR_Init();
    bench_builtins[15] = PF_bench_remove;
    // Taken after all start-up allocations, so that cutting back to it keeps them and drops only
    // what a level added.
    level_mark = Hunk_LowMark();
    prepared = true;
    return true;
}

// A generator of our own, so every run builds the same level.
struct bench_rng_t {
    uint32_t state;
    // Unsigned arithmetic wraps at 32 bits. The shift keeps the upper 24 bits, which a float holds
    // exactly, and dividing by 2^24 gives a fraction from 0 to just under 1. A shifted value of
    // 8388608 gives 0.5, so Next(-480, 480) returns 0.
    float Next(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// Reaches a field by its name in the game program and returns a reference, so callers can assign
// to it. The loaded program must have a field of that name.
static float &Bench_Field(edict_t *e, const char *name) {
    return *GetEdictFieldValue(e, name);
}
// Function fields such as think hold an index into pr_functions, which the pointer difference
// gives. It is valid only for the program loaded at the time, so look it up again after
// PR_LoadProgs.
static func_t Bench_Function(const char *name) {
    return static_cast<func_t>(ED_FindFunction(name) - pr_functions);
}

// Keeps size equal to maxs minus mins; the player box gives 32 32 56. Entities must have their box
// before they are tested for position or linked.
static void Bench_SetBox(edict_t *e, const vec3_t mins, const vec3_t maxs) {
    VectorCopy(mins, e->v.mins);
    VectorCopy(maxs, e->v.maxs);
    VectorSubtract(maxs, mins, e->v.size);
}

// A fresh level of the arena with `count` entities in use, world included.
static void Bench_BuildLevel(int count) {
    Mod_ClearAll();
    // Gives back the clients and edicts of the previous run, so repeated runs do not use up the
    // block.
    Hunk_FreeToLowMark(level_mark);
    PR_LoadProgs();
    // Only entry 15 is filled and the others are null, so the game functions used here may call no
    // other builtin.
    pr_builtins = bench_builtins;
    pr_numbuiltins = 16;

    sv = {};
    svs.maxclients = MAX_SCOREBOARD;
    svs.maxclientslimit = MAX_SCOREBOARD;
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(MAX_SCOREBOARD * static_cast<int>(sizeof(client_t)), "clients"));
    sv.max_edicts = MAX_EDICTS;
    // The size of an edict comes from the loaded program, so this has to follow PR_LoadProgs.
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
    // Entity 0 is the world and the next maxclients entities belong to the players; ED_Alloc hands
    // out the ones after them.
    sv.num_edicts = svs.maxclients + 1;
    sv.worldmodel = Mod_ForName("maps/arena.bsp", true);
    sv.models[1] = sv.worldmodel;
    // Models 2 and 3 are the map's own brush models. Their places here must match model_precache
    // and the modelindex values given to the lifts and doors.
    sv.models[2] = Mod_ForName("*1", true);
    sv.models[3] = Mod_ForName("*2", true);
    sv.model_precache[0] = "";
    sv.model_precache[1] = "maps/arena.bsp";
    sv.model_precache[2] = "*1";
    sv.model_precache[3] = "*2";
    sv.sound_precache[0] = "";
    sv.sound_precache[1] = "demon/dland2.wav";
    sv.sound_precache[2] = "misc/h2ohit1.wav";
    sv.datagram.data = sv.datagram_buf;
    sv.datagram.maxsize = sizeof(sv.datagram_buf);
    sv.time = 1.0;
    sv.state = ss_active;
    sv.active = true;

    edict_t *world = EDICT_NUM(0);
    world->v.solid = SOLID_BSP;
    world->v.movetype = MOVETYPE_PUSH;
    world->v.modelindex = 1;
    SV_ClearWorld();

    const vec3_t player_mins = {-16, -16, -24}, player_maxs = {16, 16, 32};
    const vec3_t point = {0, 0, 0};
    bench_rng_t rng = {2024};

    // Players walk until they stop, then turn.
    for (int slot = 0; slot < svs.maxclients; slot++) {
        client_t &c = svs.clients[slot];
        c.active = true;
        edict_t *p = c.edict = EDICT_NUM(slot + 1);
        p->v.movetype = MOVETYPE_WALK;
        p->v.solid = SOLID_SLIDEBOX;
        p->v.flags = FL_ONGROUND;
        p->v.view_offset[2] = 22;
        Bench_SetBox(p, player_mins, player_maxs);
        // Draws new places until the box is stuck in nothing. The box reaches 24 below the origin,
        // so the feet start 1/32 above height 0.
        do {
            p->v.origin[0] = rng.Next(-480, 480);
            p->v.origin[1] = rng.Next(-480, 480);
            p->v.origin[2] = 24 + 0.03125f;
        } while (SV_TestEntityPosition(p));
        // Bit 0 of the slot picks the axis and bit 1 the sign, so slots 0 to 3 head for +x, +y, -x
        // and -y, and the pattern repeats.
        p->v.move_dir[slot & 1] = slot & 2 ? -250.0f : 250.0f;
        VectorCopy(p->v.move_dir, p->v.velocity);
        SV_LinkEdict(p, false);
    }

    // Lifts and doors: the arena's two brush models, several times over at
    // different places.
    for (int i = 0; i < 8; i++) {
        edict_t *e = ED_Alloc();
        int model = i < 5 ? 2 : 3;
        e->v.movetype = MOVETYPE_PUSH;
        e->v.solid = SOLID_BSP;
        e->v.modelindex = static_cast<float>(model);
        Bench_SetBox(e, sv.models[model]->mins, sv.models[model]->maxs);
        // The five lifts stand at x -300, -150, 0, 150 and 300, every other one moved to y -150.
        // The three doors stand at x 0, -200 and -400, all at y 200.
        e->v.origin[0] = model == 2 ? -300.0f + 150 * i : -200.0f * (i - 5);
        e->v.origin[1] = model == 2 ? -150.0f * (i & 1) : 200;
        e->v.velocity[model == 2 ? 2 : 1] = 50;
        // The waits run from 1 for the first lift to 2.75 for the last door, so the pushers do not
        // all turn in the same frame.
        Bench_Field(e, "wait") = 1 + 0.25f * i;
        e->v.nextthink = Bench_Field(e, "wait");
        e->v.think = Bench_Function("pusher_reverse");
        e->v.blocked = Bench_Function("blocked_record");
        SV_LinkEdict(e, false);
    }

    // The list is gone through in turn, so a kind listed twice gets twice the share. The -1 is no
    // movetype but marks a trigger.
    const int kinds[] = {MOVETYPE_TOSS,
                         MOVETYPE_BOUNCE,
                         MOVETYPE_FLYMISSILE,
                         MOVETYPE_FLY,
                         MOVETYPE_STEP,
                         MOVETYPE_STEP,
                         MOVETYPE_TOSS,
                         MOVETYPE_FLYMISSILE,
                         MOVETYPE_NOCLIP,
                         MOVETYPE_NONE,
                         -1};
    // The loop ends by sv.num_edicts, which ED_Alloc raises; i only walks the list of kinds. A
    // count no higher than the players, lifts and doors already need adds nothing.
    for (int i = 0; sv.num_edicts < count; i++) {
        int kind = kinds[i % (sizeof(kinds) / sizeof(kinds[0]))];
        edict_t *e = ED_Alloc();
        e->v.movetype = kind < 0 ? MOVETYPE_NONE : kind;
        e->v.solid = kind < 0 ? SOLID_TRIGGER : SOLID_BBOX;
        if (kind == MOVETYPE_FLYMISSILE)
            Bench_SetBox(e, point, point);
        else
            Bench_SetBox(e, player_mins, player_maxs);
        do {
            e->v.origin[0] = rng.Next(-480, 480);
            e->v.origin[1] = rng.Next(-480, 480);
            e->v.origin[2] = rng.Next(30, 220);
        } while (SV_TestEntityPosition(e));
        for (int j = 0; j < 3; j++)
            e->v.move_dir[j] = rng.Next(-300, 300);
        // Shifts the upward speed from the range -300 to 300 to -100 to 500, so most things start
        // by rising.
        e->v.move_dir[2] += 200;
        VectorCopy(e->v.move_dir, e->v.velocity);
        e->v.angular_velocity[1] = rng.Next(-180, 180);
        e->v.water_type = CONTENTS_EMPTY;
        Bench_Field(e, "wait") = rng.Next(0.5f, 2);
        // First thinks are spread over two seconds, so their cost does not fall on one frame.
        e->v.nextthink = static_cast<float>(sv.time) + rng.Next(0, 2);
        switch (kind) {
        case MOVETYPE_TOSS:
        case MOVETYPE_BOUNCE: e->v.think = Bench_Function("toss_relaunch"); break;
        case MOVETYPE_STEP:
            e->v.solid = SOLID_SLIDEBOX;
            e->v.flags = FL_MONSTER;
            e->v.think = Bench_Function("toss_relaunch");
            break;
        case MOVETYPE_FLYMISSILE:
        case MOVETYPE_FLY:
        case MOVETYPE_NOCLIP:
            e->v.solid = kind == MOVETYPE_NOCLIP ? SOLID_NOT : SOLID_BBOX;
            e->v.touch = Bench_Function("touch_record");
            e->v.think = Bench_Function("fly_turn");
            break;
        case MOVETYPE_NONE: e->v.think = Bench_Function("think_repeat"); break;
        // Reached by the triggers alone: they stand still and have no think, and cost only through
        // what touches them.
        default:
            VectorClear(e->v.velocity);
            e->v.touch = Bench_Function("touch_record");
            e->v.nextthink = 0;
            break;
        }
        // Linked last, when the box, place and solidity are final.
        SV_LinkEdict(e, false);
    }
}

// The library may call this several times for one size while it looks for a good iteration count,
// and each call builds its level anew. A failed Bench_Prepare leaves prepared false, so the next
// call tries again.
static void BM_PhysicsFrame(benchmark::State &state) {
    if (!prepared && !Bench_Prepare()) {
        state.SkipWithError("could not build the level or the program");
        return;
    }
    int count = static_cast<int>(state.range(0));
    Bench_BuildLevel(count);
    // With this step the 144 warm-up frames make two seconds of game time, the span over which the
    // loose entities' first thinks are spread.
    host_frametime = 1.0 / 72;
    // Let the level get going before timing.
    for (int i = 0; i < 144; i++) {
        SZ_Clear(&sv.datagram);
        SV_Physics();
    }

    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Nothing sends the datagram here, so it is emptied by hand or it would fill up over the
        // frames.
        SZ_Clear(&sv.datagram);
        SV_Physics();
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    int in_use = 0;
    // Slots freed during the run still count in num_edicts, so the free flag is checked to divide
    // by live entities only.
    for (int i = 0; i < sv.num_edicts; i++)
        in_use += !EDICT_NUM(i)->free;
    // Mean seconds per frame. A frame of 0.0005 s with 500 entities gives 1 microsecond each and
    // 3.6 percent of a 72 Hz frame.
    double frame = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["entities"] = in_use;
    state.counters["us_per_entity"] = frame / in_use * 1e6;
    // The goal: well under 10% of a 72-per-second frame.
    state.counters["pct_of_72Hz_frame"] = frame * 72 * 100;
}
BENCHMARK(BM_PhysicsFrame)->Arg(150)->Arg(300)->Arg(MAX_EDICTS)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
