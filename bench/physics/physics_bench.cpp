// Physics frames on the physics arena (tests/data/physics) filled with
// entities up to the level limit: walking players in every client slot,
// lifts and doors going to and fro, tossed and bouncing things that jump
// again when they rest, missiles and fliers turning round, falling
// monsters, ghosts, thinkers and triggers. Reports the time of one server
// frame, of one entity in it, and the frame's share of a 72-per-second
// frame on one core.
// Run: build/test/bench/physics/bench_physics
#include "common/common.h"
#include "host/host.h"
#include "progs/progs.h"
#include "render/model.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/world.h"
#include "testengine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>

static void PF_bench_remove() {
    ED_Free(G_EDICT(OFS_PARM0));
}
static builtin_t bench_builtins[16];

// A generator of our own, so every run builds the same level.
struct bench_rng_t {
    uint32_t state;
    float Next(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

static float &Bench_Field(edict_t *e, const char *name) {
    return *GetEdictFieldValue(e, name);
}
static func_t Bench_Function(const char *name) {
    return static_cast<func_t>(ED_FindFunction(name) - pr_functions);
}

static void Bench_SetBox(edict_t *e, const vec3_t mins, const vec3_t maxs) {
    VectorCopy(mins, e->v.mins);
    VectorCopy(maxs, e->v.maxs);
    VectorSubtract(maxs, mins, e->v.size);
}

// A fresh engine with the arena's level and `count` entities in use, world
// included.
static bool Bench_BuildLevel(int count) {
    Test_StartServer({"-basedir", BRASK_BENCH_BASEDIR}, 64);
    PR_LoadProgs();
    bench_builtins[15] = PF_bench_remove;
    pr_builtins = bench_builtins;
    pr_numbuiltins = 16;
    if (!Test_OpenLevel("arena", MAX_SCOREBOARD))
        return false;
    sv.sound_precache[1] = "demon/dland2.wav";
    sv.sound_precache[2] = "misc/h2ohit1.wav";
    sv.active = true;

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
        do {
            p->v.origin[0] = rng.Next(-480, 480);
            p->v.origin[1] = rng.Next(-480, 480);
            p->v.origin[2] = 24 + 0.03125f;
        } while (SV_TestEntityPosition(p));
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
        e->v.origin[0] = model == 2 ? -300.0f + 150 * i : -200.0f * (i - 5);
        e->v.origin[1] = model == 2 ? -150.0f * (i & 1) : 200;
        e->v.velocity[model == 2 ? 2 : 1] = 50;
        Bench_Field(e, "wait") = 1 + 0.25f * i;
        e->v.nextthink = Bench_Field(e, "wait");
        e->v.think = Bench_Function("pusher_reverse");
        e->v.blocked = Bench_Function("blocked_record");
        SV_LinkEdict(e, false);
    }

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
        e->v.move_dir[2] += 200;
        VectorCopy(e->v.move_dir, e->v.velocity);
        e->v.angular_velocity[1] = rng.Next(-180, 180);
        e->v.water_type = CONTENTS_EMPTY;
        Bench_Field(e, "wait") = rng.Next(0.5f, 2);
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
        default:
            VectorClear(e->v.velocity);
            e->v.touch = Bench_Function("touch_record");
            e->v.nextthink = 0;
            break;
        }
        SV_LinkEdict(e, false);
    }
    return true;
}

static void BM_PhysicsFrame(benchmark::State &state) {
    if (!Bench_BuildLevel(static_cast<int>(state.range(0)))) {
        state.SkipWithError("could not load the level (" BRASK_BENCH_BASEDIR ")");
        return;
    }
    host_frametime = 1.0 / 72;
    // Let the level get going before timing.
    for (int i = 0; i < 144; i++) {
        SZ_Clear(&sv.datagram);
        SV_Physics();
    }

    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        SZ_Clear(&sv.datagram);
        SV_Physics();
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    int in_use = 0;
    for (int i = 0; i < sv.num_edicts; i++)
        in_use += !EDICT_NUM(i)->free;
    double frame = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["entities"] = in_use;
    state.counters["us_per_entity"] = frame / in_use * 1e6;
    // The goal: well under 10% of a 72-per-second frame.
    state.counters["pct_of_72Hz_frame"] = frame * 72 * 100;
}
BENCHMARK(BM_PhysicsFrame)->Arg(150)->Arg(300)->Arg(MAX_EDICTS)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
