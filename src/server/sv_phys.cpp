// Physics: each server frame tells the game program a frame has begun, then
// thinks and moves every entity by its movement kind (pushers carrying what
// stands on them, tossed and bouncing objects, fliers and missiles, falling
// monsters, walking players with their step-up), and advances the clock.
//
// Think, touch and blocked functions run in the middle of all this and may
// change or free any entity, the one being moved included; each step that
// follows a program call looks at the entity's free flag before going on.
// Arithmetic keeps its order and its float and double types, so a run is
// reproducible bit for bit on one build.
#include "server/sv_phys.h"

#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "server/server.h"
#include "sys/sys.h"

#include <bit>
#include <cmath>
#include <cstdint>

// A floor is a hit plane whose normal is steeper than this.
constexpr float FLOOR_NORMAL_Z = 0.7f;
// Slide moves try this many times to use up the frame.
constexpr int MAX_BUMPS = 4;
// A bounce this slow (upward, after clipping) comes to rest instead.
constexpr float BOUNCE_STOP_SPEED = 60;

// What a push has moved so far, to put it back when the push is blocked.
// Every entity but the world and the pusher can be in it at once.
static struct {
    edict_t *ents[MAX_EDICTS];
    vec3_t from[MAX_EDICTS];
} moved;

static int SV_Flags(const edict_t *ent) {
    return Q_ftol(ent->v.flags);
}

static int SV_Movetype(const edict_t *ent) {
    return Q_ftol(ent->v.movetype);
}

// Sets the globals the program expects and runs one of its functions.
static void SV_RunProgram(func_t fn, float time, const edict_t *self, const edict_t *other) {
    pr_global_struct->time = time;
    pr_global_struct->self = EDICT_TO_PROG(self);
    pr_global_struct->other = EDICT_TO_PROG(other);
    PR_ExecuteProgram(fn);
}

//
// Checks and small moves
//

// All exponent bits set: NaN or an infinity.
static bool SV_IsNan(float f) {
    return (std::bit_cast<uint32_t>(f) & 0x7f800000u) == 0x7f800000u;
}

void SV_CheckVelocity(edict_t *ent) {
    for (int i = 0; i < 3; i++) {
        if (SV_IsNan(ent->v.velocity[i])) {
            Con_Printf("Got a NaN velocity on %s\n", PR_GetString(ent->v.classname));
            ent->v.velocity[i] = 0;
        }
        if (SV_IsNan(ent->v.origin[i])) {
            Con_Printf("Got a NaN origin on %s\n", PR_GetString(ent->v.classname));
            ent->v.origin[i] = 0;
        }
        if (ent->v.velocity[i] > sv_maxvelocity.value)
            ent->v.velocity[i] = sv_maxvelocity.value;
        else if (ent->v.velocity[i] < -sv_maxvelocity.value)
            ent->v.velocity[i] = -sv_maxvelocity.value;
    }
}

bool SV_RunThink(edict_t *ent) {
    float thinktime = ent->v.nextthink;
    if (thinktime <= 0 || thinktime > sv.time + host_frametime)
        return true;
    // Nothing thinks in the past: a late think sees the frame's time.
    if (thinktime < sv.time)
        thinktime = static_cast<float>(sv.time);

    ent->v.nextthink = 0;
    SV_RunProgram(ent->v.think, thinktime, ent, sv.edicts);
    return !ent->free;
}

void SV_Impact(edict_t *e1, edict_t *e2) {
    int old_self = pr_global_struct->self;
    int old_other = pr_global_struct->other;

    float time = static_cast<float>(sv.time);
    if (e1->v.touch && e1->v.solid != SOLID_NOT)
        SV_RunProgram(e1->v.touch, time, e1, e2);
    if (e2->v.touch && e2->v.solid != SOLID_NOT)
        SV_RunProgram(e2->v.touch, time, e2, e1);

    pr_global_struct->self = old_self;
    pr_global_struct->other = old_other;
}

int SV_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce) {
    int blocked = 0;
    if (normal[2] > 0)
        blocked |= BLOCKED_FLOOR;
    if (!normal[2])
        blocked |= BLOCKED_STEP;

    float backoff = DotProduct(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        float change = normal[i] * backoff;
        out[i] = in[i] - change;
        if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON)
            out[i] = 0;
    }
    return blocked;
}

void SV_AddGravity(edict_t *ent) {
    float ent_gravity = 1;
    if (const float *val = GetEdictFieldValue(ent, "gravity"); val && *val)
        ent_gravity = *val;
    ent->v.velocity[2] -= ent_gravity * sv_gravity.value * host_frametime;
}

//
// Slide moves
//

int SV_FlyMove(edict_t *ent, float time, trace_t *steptrace) {
    vec3_t planes[MAX_CLIP_PLANES];
    int numplanes = 0;
    int blocked = 0;

    vec3_t original_velocity, primal_velocity, new_velocity;
    VectorCopy(ent->v.velocity, original_velocity);
    VectorCopy(ent->v.velocity, primal_velocity);
    float time_left = time;

    for (int bump = 0; bump < MAX_BUMPS; bump++) {
        if (!ent->v.velocity[0] && !ent->v.velocity[1] && !ent->v.velocity[2])
            break;

        vec3_t end;
        for (int i = 0; i < 3; i++)
            end[i] = ent->v.origin[i] + time_left * ent->v.velocity[i];

        trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);

        if (trace.allsolid) {
            // Inside something: no move is possible.
            VectorClear(ent->v.velocity);
            return BLOCKED_FLOOR | BLOCKED_STEP;
        }
        if (trace.fraction > 0) {
            // Moved some way: the planes met before no longer constrain it.
            VectorCopy(trace.endpos, ent->v.origin);
            VectorCopy(ent->v.velocity, original_velocity);
            numplanes = 0;
        }
        if (trace.fraction == 1)
            break;

        if (!trace.ent)
            Sys_Error("SV_FlyMove: !trace.ent");

        if (trace.plane.normal[2] > FLOOR_NORMAL_Z) {
            blocked |= BLOCKED_FLOOR;
            if (trace.ent->v.solid == SOLID_BSP) {
                ent->v.flags = static_cast<float>(SV_Flags(ent) | FL_ONGROUND);
                ent->v.ground_entity = EDICT_TO_PROG(trace.ent);
            }
        }
        if (!trace.plane.normal[2]) {
            blocked |= BLOCKED_STEP;
            if (steptrace)
                *steptrace = trace;
        }

        SV_Impact(ent, trace.ent);
        if (ent->free)
            break;

        time_left -= time_left * trace.fraction;

        if (numplanes >= MAX_CLIP_PLANES) {
            VectorClear(ent->v.velocity);
            return BLOCKED_FLOOR | BLOCKED_STEP;
        }
        VectorCopy(trace.plane.normal, planes[numplanes]);
        numplanes++;

        // The first plane whose clipped velocity leaves every other plane.
        int i;
        for (i = 0; i < numplanes; i++) {
            SV_ClipVelocity(original_velocity, planes[i], new_velocity, 1);
            int j;
            for (j = 0; j < numplanes; j++)
                if (j != i && DotProduct(new_velocity, planes[j]) < 0)
                    break;
            if (j == numplanes)
                break;
        }

        if (i != numplanes) {
            VectorCopy(new_velocity, ent->v.velocity);
        } else {
            if (numplanes != 2) {
                VectorClear(ent->v.velocity);
                return 7;
            }
            // Two planes: slide along the crease they make.
            vec3_t dir;
            CrossProduct(planes[0], planes[1], dir);
            float d = DotProduct(dir, ent->v.velocity);
            VectorScale(dir, d, ent->v.velocity);
        }

        // Turned back against the first direction: stop dead rather than
        // oscillate in a corner.
        if (DotProduct(ent->v.velocity, primal_velocity) <= 0) {
            VectorClear(ent->v.velocity);
            return blocked;
        }
    }
    return blocked;
}

trace_t SV_PushEntity(edict_t *ent, const vec3_t push) {
    vec3_t end;
    VectorAdd(ent->v.origin, push, end);

    int type = MOVE_NORMAL;
    if (SV_Movetype(ent) == MOVETYPE_FLYMISSILE)
        type = MOVE_MISSILE;
    else if (ent->v.solid == SOLID_TRIGGER || ent->v.solid == SOLID_NOT)
        type = MOVE_NOMONSTERS; // only brushes stop what is not solid itself
    trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, end, type, ent);

    VectorCopy(trace.endpos, ent->v.origin);
    SV_LinkEdict(ent, true);
    if (trace.ent)
        SV_Impact(ent, trace.ent);
    return trace;
}

//
// Pushers
//

// Faces that only touch do not count.
static bool SV_OverlapsBox(const edict_t *check, const vec3_t mins, const vec3_t maxs) {
    for (int i = 0; i < 3; i++)
        if (check->v.absmin[i] >= maxs[i] || check->v.absmax[i] <= mins[i])
            return false;
    return true;
}

static void SV_PushMove(edict_t *pusher, float movetime) {
    if (!pusher->v.velocity[0] && !pusher->v.velocity[1] && !pusher->v.velocity[2]) {
        pusher->v.local_time += movetime;
        return;
    }

    vec3_t move, mins, maxs;
    for (int i = 0; i < 3; i++) {
        move[i] = pusher->v.velocity[i] * movetime;
        mins[i] = pusher->v.absmin[i] + move[i];
        maxs[i] = pusher->v.absmax[i] + move[i];
    }

    vec3_t pushorig;
    VectorCopy(pusher->v.origin, pushorig);
    float pushltime = pusher->v.local_time;
    VectorAdd(pusher->v.origin, move, pusher->v.origin);
    pusher->v.local_time += movetime;
    SV_LinkEdict(pusher, false);

    int num_moved = 0;
    // Touch functions may spawn entities during the push: the count is
    // read again for every step.
    for (int e = 1; e < sv.num_edicts; e++) {
        edict_t *check = EDICT_NUM(e);
        if (check->free)
            continue;
        int movetype = SV_Movetype(check);
        if (movetype == MOVETYPE_PUSH || movetype == MOVETYPE_NONE || movetype == MOVETYPE_NOCLIP)
            continue;

        // What stands on the pusher goes with it, whether it is inside its
        // new position or not.
        bool riding =
            (SV_Flags(check) & FL_ONGROUND) && PROG_TO_EDICT(check->v.ground_entity) == pusher;
        if (!riding) {
            if (!SV_OverlapsBox(check, mins, maxs))
                continue;
            if (!SV_TestEntityPosition(check))
                continue;
        }

        // A player keeps its ground; anything else must find it again.
        if (movetype != MOVETYPE_WALK)
            check->v.flags = static_cast<float>(SV_Flags(check) & ~FL_ONGROUND);

        vec3_t entorig;
        VectorCopy(check->v.origin, entorig);
        BRASK_ASSERT(num_moved < MAX_EDICTS);
        VectorCopy(check->v.origin, moved.from[num_moved]);
        moved.ents[num_moved] = check;
        num_moved++;

        // The pusher steps out of the way of its own push, and takes back
        // the kind of solid it had.
        float pusher_solid = pusher->v.solid;
        pusher->v.solid = SOLID_NOT;
        SV_PushEntity(check, move);
        pusher->v.solid = pusher_solid;

        if (!SV_TestEntityPosition(check))
            continue;

        // Still inside the pusher.
        if (check->v.mins[0] == check->v.maxs[0])
            continue; // already flattened
        if (check->v.solid == SOLID_NOT || check->v.solid == SOLID_TRIGGER) {
            // A corpse: flatten it and ride over it.
            check->v.mins[0] = check->v.mins[1] = 0;
            VectorCopy(check->v.mins, check->v.maxs);
            continue;
        }

        // Blocked: everything goes back where it was.
        VectorCopy(entorig, check->v.origin);
        SV_LinkEdict(check, true);
        VectorCopy(pushorig, pusher->v.origin);
        SV_LinkEdict(pusher, false);
        // The clock goes back to the value it had, not by subtracting: a
        // pusher waiting at an obstacle must not drift by rounding steps.
        pusher->v.local_time = pushltime;

        // Without a blocked function the pusher waits until the way is clear.
        if (pusher->v.blocked) {
            pr_global_struct->self = EDICT_TO_PROG(pusher);
            pr_global_struct->other = EDICT_TO_PROG(check);
            PR_ExecuteProgram(pusher->v.blocked);
        }

        for (int i = 0; i < num_moved; i++) {
            VectorCopy(moved.from[i], moved.ents[i]->v.origin);
            SV_LinkEdict(moved.ents[i], false);
        }
        return;
    }
}

// A pusher keeps its own clock, which stands still while it is blocked; it
// moves until its think time and thinks on its own clock.
static void SV_Physics_Pusher(edict_t *ent) {
    float oldltime = ent->v.local_time;
    float thinktime = ent->v.nextthink;

    float movetime;
    if (thinktime < ent->v.local_time + host_frametime) {
        movetime = thinktime - ent->v.local_time;
        if (movetime < 0)
            movetime = 0;
    } else {
        movetime = static_cast<float>(host_frametime);
    }

    if (movetime)
        SV_PushMove(ent, movetime);

    if (thinktime > oldltime && thinktime <= ent->v.local_time) {
        ent->v.nextthink = 0;
        SV_RunProgram(ent->v.think, static_cast<float>(sv.time), ent, sv.edicts);
    }
}

//
// Players
//

// Gets a player out of solid: back where it last stood, or to the nearest
// free spot up to a step above.
static void SV_CheckStuck(edict_t *ent) {
    if (!SV_TestEntityPosition(ent)) {
        VectorCopy(ent->v.origin, ent->v.old_origin);
        return;
    }

    vec3_t org;
    VectorCopy(ent->v.origin, org);
    VectorCopy(ent->v.old_origin, ent->v.origin);
    if (!SV_TestEntityPosition(ent)) {
        Con_DPrintf("Unstuck.\n");
        SV_LinkEdict(ent, true);
        return;
    }

    for (int z = 0; z < 18; z++)
        for (int i = -1; i <= 1; i++)
            for (int j = -1; j <= 1; j++) {
                ent->v.origin[0] = org[0] + i;
                ent->v.origin[1] = org[1] + j;
                ent->v.origin[2] = org[2] + z;
                if (!SV_TestEntityPosition(ent)) {
                    Con_DPrintf("Unstuck.\n");
                    SV_LinkEdict(ent, true);
                    return;
                }
            }

    VectorCopy(org, ent->v.origin);
    Con_DPrintf("player is stuck.\n");
}

// Sets water_level 0 to 3 (feet, waist, eyes) and water_type; true when the
// player is in up to the waist.
static bool SV_CheckWater(edict_t *ent) {
    vec3_t point = {ent->v.origin[0], ent->v.origin[1], ent->v.origin[2] + ent->v.mins[2] + 1};
    ent->v.water_level = 0;
    ent->v.water_type = CONTENTS_EMPTY;

    int cont = SV_PointContents(point);
    if (cont <= CONTENTS_WATER) {
        ent->v.water_type = static_cast<float>(cont);
        ent->v.water_level = 1;
        point[2] = ent->v.origin[2] + (ent->v.mins[2] + ent->v.maxs[2]) * 0.5f;
        cont = SV_PointContents(point);
        if (cont <= CONTENTS_WATER) {
            ent->v.water_level = 2;
            point[2] = ent->v.origin[2] + ent->v.view_offset[2];
            cont = SV_PointContents(point);
            if (cont <= CONTENTS_WATER)
                ent->v.water_level = 3;
        }
    }
    return ent->v.water_level > 1;
}

// Walking along a wall while facing into it slows the player.
static void SV_WallFriction(edict_t *ent, const trace_t &trace) {
    vec3_t forward, right, up;
    AngleVectors(ent->v.view_angle, forward, right, up);
    float d = DotProduct(trace.plane.normal, forward);
    d += 0.5f;
    if (d >= 0)
        return;

    // Keep only the part of the velocity along the wall.
    float i = DotProduct(trace.plane.normal, ent->v.velocity);
    vec3_t into, side;
    VectorScale(trace.plane.normal, i, into);
    VectorSubtract(ent->v.velocity, into, side);
    ent->v.velocity[0] = side[0] * (1 + d);
    ent->v.velocity[1] = side[1] * (1 + d);
}

// A step-up that made no progress may be caught on the limited precision of
// the hulls: nudge the player a little each way and try again.
static int SV_TryUnstick(edict_t *ent, const vec3_t oldvel) {
    static constexpr float nudges[8][2] = {{2, 0}, {0, 2},  {-2, 0}, {0, -2},
                                           {2, 2}, {-2, 2}, {2, -2}, {-2, -2}};
    vec3_t oldorg;
    VectorCopy(ent->v.origin, oldorg);

    for (const auto &nudge : nudges) {
        vec3_t dir = {nudge[0], nudge[1], 0};
        SV_PushEntity(ent, dir);

        ent->v.velocity[0] = oldvel[0];
        ent->v.velocity[1] = oldvel[1];
        ent->v.velocity[2] = 0;
        trace_t steptrace = {};
        int clip = SV_FlyMove(ent, 0.1f, &steptrace);

        if (std::fabs(oldorg[1] - ent->v.origin[1]) > 4 ||
            std::fabs(oldorg[0] - ent->v.origin[0]) > 4)
            return clip;

        VectorCopy(oldorg, ent->v.origin);
    }

    VectorClear(ent->v.velocity);
    return 7; // still not moving
}

// A slide move, and when it ran into a wall, the same move from a step
// higher, kept if it ends on good ground.
static void SV_WalkMove(edict_t *ent) {
    bool oldonground = SV_Flags(ent) & FL_ONGROUND;
    ent->v.flags = static_cast<float>(SV_Flags(ent) & ~FL_ONGROUND);

    vec3_t oldorg, oldvel;
    VectorCopy(ent->v.origin, oldorg);
    VectorCopy(ent->v.velocity, oldvel);

    trace_t steptrace = {};
    int clip = SV_FlyMove(ent, static_cast<float>(host_frametime), &steptrace);

    if (!(clip & BLOCKED_STEP))
        return;
    if (!oldonground && ent->v.water_level == 0)
        return; // no stairs while jumping
    if (SV_Movetype(ent) != MOVETYPE_WALK)
        return; // a touch function changed it
    if (sv_nostep.value)
        return;
    if (SV_Flags(ent) & FL_WATERJUMP)
        return;

    vec3_t nosteporg, nostepvel;
    VectorCopy(ent->v.origin, nosteporg);
    VectorCopy(ent->v.velocity, nostepvel);

    VectorCopy(oldorg, ent->v.origin);
    vec3_t upmove = {0, 0, STEPSIZE};
    vec3_t downmove = {0, 0, static_cast<float>(-STEPSIZE + oldvel[2] * host_frametime)};

    SV_PushEntity(ent, upmove);

    ent->v.velocity[0] = oldvel[0];
    ent->v.velocity[1] = oldvel[1];
    ent->v.velocity[2] = 0;
    clip = SV_FlyMove(ent, static_cast<float>(host_frametime), &steptrace);

    if (clip && std::fabs(oldorg[1] - ent->v.origin[1]) < 0.03125f &&
        std::fabs(oldorg[0] - ent->v.origin[0]) < 0.03125f)
        clip = SV_TryUnstick(ent, oldvel);

    if (clip & BLOCKED_STEP)
        SV_WallFriction(ent, steptrace);

    trace_t downtrace = SV_PushEntity(ent, downmove);
    if (downtrace.plane.normal[2] > FLOOR_NORMAL_Z) {
        // On the step: the player stands on what the step-down found, as a
        // slide move onto the same floor would have said.
        if (downtrace.ent && downtrace.ent->v.solid == SOLID_BSP) {
            ent->v.flags = static_cast<float>(SV_Flags(ent) | FL_ONGROUND);
            ent->v.ground_entity = EDICT_TO_PROG(downtrace.ent);
        }
    } else {
        // No good ground after the step (a wall meeting a slope, or a slope
        // too steep): the move without the step stands.
        VectorCopy(nosteporg, ent->v.origin);
        VectorCopy(nostepvel, ent->v.velocity);
    }
}

//
// Everything else
//

static void SV_Physics_None(edict_t *ent) {
    SV_RunThink(ent);
}

// Flies through everything, linked without touching.
static void SV_Physics_Noclip(edict_t *ent) {
    if (!SV_RunThink(ent))
        return;
    VectorMA(ent->v.angles, static_cast<float>(host_frametime), ent->v.angular_velocity,
             ent->v.angles);
    VectorMA(ent->v.origin, static_cast<float>(host_frametime), ent->v.velocity, ent->v.origin);
    SV_LinkEdict(ent, false);
}

// Splashes going into or out of a liquid. water_type 0 means never looked
// at; after leaving a liquid water_level holds the contents found.
static void SV_CheckWaterTransition(edict_t *ent) {
    int cont = SV_PointContents(ent->v.origin);
    if (!ent->v.water_type) {
        ent->v.water_type = static_cast<float>(cont);
        ent->v.water_level = 1;
        return;
    }

    if (cont <= CONTENTS_WATER) {
        if (ent->v.water_type == CONTENTS_EMPTY)
            SV_StartSound(ent, 0, "misc/h2ohit1.wav", 255, 1);
        ent->v.water_type = static_cast<float>(cont);
        ent->v.water_level = 1;
    } else {
        if (ent->v.water_type != CONTENTS_EMPTY)
            SV_StartSound(ent, 0, "misc/h2ohit1.wav", 255, 1);
        ent->v.water_type = CONTENTS_EMPTY;
        ent->v.water_level = static_cast<float>(cont);
    }
}

// Tossed and bouncing objects fall until they rest on a floor; fliers and
// missiles move in straight lines. All of them stop at what they hit.
static void SV_Physics_Toss(edict_t *ent) {
    if (!SV_RunThink(ent))
        return;
    if (SV_Flags(ent) & FL_ONGROUND)
        return;

    SV_CheckVelocity(ent);

    int movetype = SV_Movetype(ent);
    if (movetype != MOVETYPE_FLY && movetype != MOVETYPE_FLYMISSILE)
        SV_AddGravity(ent);

    VectorMA(ent->v.angles, static_cast<float>(host_frametime), ent->v.angular_velocity,
             ent->v.angles);

    vec3_t move;
    VectorScale(ent->v.velocity, static_cast<float>(host_frametime), move);
    trace_t trace = SV_PushEntity(ent, move);
    if (trace.fraction == 1)
        return;
    if (ent->free)
        return;

    float backoff = movetype == MOVETYPE_BOUNCE ? 1.5f : 1;
    SV_ClipVelocity(ent->v.velocity, trace.plane.normal, ent->v.velocity, backoff);

    // Landed: rest on what was hit.
    if (trace.plane.normal[2] > FLOOR_NORMAL_Z) {
        if (ent->v.velocity[2] < BOUNCE_STOP_SPEED || movetype != MOVETYPE_BOUNCE) {
            ent->v.flags = static_cast<float>(SV_Flags(ent) | FL_ONGROUND);
            ent->v.ground_entity = EDICT_TO_PROG(trace.ent);
            VectorClear(ent->v.velocity);
            VectorClear(ent->v.angular_velocity);
        }
    }

    SV_CheckWaterTransition(ent);
}

// Monsters move by steps of their own (their think functions); physics only
// makes them fall when nothing holds them up.
static void SV_Physics_Step(edict_t *ent) {
    if (!(SV_Flags(ent) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        bool hitsound = ent->v.velocity[2] < sv_gravity.value * -0.1;

        SV_AddGravity(ent);
        SV_CheckVelocity(ent);
        SV_FlyMove(ent, static_cast<float>(host_frametime), nullptr);
        SV_LinkEdict(ent, true);
        // A touch function may have removed it on the way down.
        if (ent->free)
            return;

        if ((SV_Flags(ent) & FL_ONGROUND) && hitsound)
            SV_StartSound(ent, 0, "demon/dland2.wav", 255, 1);
    }

    if (!SV_RunThink(ent))
        return;
    SV_CheckWaterTransition(ent);
}

//
// The frame
//

static void SV_Physics_Client(edict_t *ent, int num) {
    if (!svs.clients[num - 1].active)
        return;

    pr_global_struct->time = static_cast<float>(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(ent);
    PR_ExecuteProgram(pr_global_struct->player_pre_think);

    SV_CheckVelocity(ent);

    int movetype = SV_Movetype(ent);
    switch (movetype) {
    case MOVETYPE_NONE:
        if (!SV_RunThink(ent))
            return;
        break;
    case MOVETYPE_WALK:
        if (!SV_RunThink(ent))
            return;
        if (!SV_CheckWater(ent) && !(SV_Flags(ent) & FL_WATERJUMP))
            SV_AddGravity(ent);
        SV_CheckStuck(ent);
        SV_WalkMove(ent);
        break;
    case MOVETYPE_TOSS:
    case MOVETYPE_BOUNCE: SV_Physics_Toss(ent); break;
    case MOVETYPE_FLY:
        if (!SV_RunThink(ent))
            return;
        SV_FlyMove(ent, static_cast<float>(host_frametime), nullptr);
        break;
    case MOVETYPE_NOCLIP:
        if (!SV_RunThink(ent))
            return;
        VectorMA(ent->v.origin, static_cast<float>(host_frametime), ent->v.velocity, ent->v.origin);
        break;
    default: Sys_Error("SV_Physics_client: bad movetype %i", movetype);
    }

    SV_LinkEdict(ent, true);

    pr_global_struct->time = static_cast<float>(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(ent);
    PR_ExecuteProgram(pr_global_struct->player_post_think);
}

void SV_Physics() {
    pr_global_struct->self = EDICT_TO_PROG(sv.edicts);
    pr_global_struct->other = EDICT_TO_PROG(sv.edicts);
    pr_global_struct->time = static_cast<float>(sv.time);
    PR_ExecuteProgram(pr_global_struct->start_frame);

    for (int i = 0; i < sv.num_edicts; i++) {
        edict_t *ent = EDICT_NUM(i);
        if (ent->free)
            continue;

        if (pr_global_struct->force_retouch) {
            SV_LinkEdict(ent, true);
            // The triggers it touched may have removed it.
            if (ent->free)
                continue;
        }

        if (i > 0 && i <= svs.maxclients) {
            SV_Physics_Client(ent, i);
            continue;
        }

        int movetype = SV_Movetype(ent);
        switch (movetype) {
        case MOVETYPE_PUSH: SV_Physics_Pusher(ent); break;
        case MOVETYPE_NONE: SV_Physics_None(ent); break;
        case MOVETYPE_NOCLIP: SV_Physics_Noclip(ent); break;
        case MOVETYPE_STEP: SV_Physics_Step(ent); break;
        case MOVETYPE_TOSS:
        case MOVETYPE_BOUNCE:
        case MOVETYPE_FLY:
        case MOVETYPE_FLYMISSILE: SV_Physics_Toss(ent); break;
        default: Sys_Error("SV_Physics: bad movetype %i", movetype);
        }
    }

    if (pr_global_struct->force_retouch)
        pr_global_struct->force_retouch--;

    sv.time += host_frametime;
}
