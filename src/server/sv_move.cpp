// Monster movement. Monsters do not slide: the game program moves them one
// step at a time, and a step either lands the box on supported ground (at
// most a stair's height up or down) or is refused. Chasing tries the
// headings toward the goal first, then the old one, then all of them, with
// random tie-breaks so that monsters do not get stuck in the same pattern.
//
// Everything lives in the monster's own fields; FL_PARTIALGROUND marks one
// found hanging over an edge, which may then move or fall off it.
#include "server/sv_move.h"

#include "common/common.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/world.h"

#include <cmath>
#include <cstdlib>

constexpr float DI_NODIR = -1;  // no heading
constexpr float FLY_ADJUST = 8; // height a flier gains or loses per step
constexpr float FLY_HIGH = 40;  // above its enemy by more: it sinks
constexpr float FLY_LOW = 30;   // by less: it rises

static int SV_Flags(const edict_t *ent) {
    return Q_ftol(ent->v.flags);
}

// The monster's enemy, or null for none (the world).
static edict_t *SV_Enemy(const edict_t *ent, const char *who) {
    edict_t *enemy = PF_CheckEdict(ent->v.enemy, who);
    return enemy == sv.edicts ? nullptr : enemy;
}

bool SV_CheckBottom(edict_t *ent) {
    vec3_t mins, maxs, start, stop;
    VectorAdd(ent->v.origin, ent->v.mins, mins);
    VectorAdd(ent->v.origin, ent->v.maxs, maxs);

    // Most of the time all four corners stand on solid ground.
    start[2] = mins[2] - 1;
    bool corners_solid = true;
    for (int x = 0; x < 2 && corners_solid; x++)
        for (int y = 0; y < 2 && corners_solid; y++) {
            start[0] = x ? maxs[0] : mins[0];
            start[1] = y ? maxs[1] : mins[1];
            if (SV_PointContents(start) != CONTENTS_SOLID)
                corners_solid = false;
        }
    if (corners_solid)
        return true;

    // Otherwise the ground under the middle, and under each corner no more
    // than a step below it.
    start[2] = mins[2];
    start[0] = stop[0] = (mins[0] + maxs[0]) * 0.5f;
    start[1] = stop[1] = (mins[1] + maxs[1]) * 0.5f;
    stop[2] = start[2] - 2 * STEPSIZE;
    trace_t trace = SV_Move(start, vec3_origin, vec3_origin, stop, MOVE_NOMONSTERS, ent);
    if (trace.fraction == 1)
        return false;
    float mid = trace.endpos[2];

    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) {
            start[0] = stop[0] = x ? maxs[0] : mins[0];
            start[1] = stop[1] = y ? maxs[1] : mins[1];
            trace = SV_Move(start, vec3_origin, vec3_origin, stop, MOVE_NOMONSTERS, ent);
            if (trace.fraction == 1 || mid - trace.endpos[2] > STEPSIZE)
                return false;
        }
    return true;
}

// Fliers and swimmers: straight to the new place, with a height correction
// toward the enemy first and without it second.
static bool SV_FlyStep(edict_t *ent, const vec3_t move, bool relink) {
    edict_t *enemy = SV_Enemy(ent, "SV_MoveStep");
    for (int i = 0; i < 2; i++) {
        vec3_t neworg;
        VectorAdd(ent->v.origin, move, neworg);
        if (i == 0 && enemy) {
            float dz = ent->v.origin[2] - enemy->v.origin[2];
            if (dz > FLY_HIGH)
                neworg[2] -= FLY_ADJUST;
            if (dz < FLY_LOW)
                neworg[2] += FLY_ADJUST;
        }
        trace_t trace = SV_Move(ent->v.origin, ent->v.mins, ent->v.maxs, neworg, MOVE_NORMAL, ent);
        if (trace.fraction == 1) {
            // A swimmer never leaves the water.
            if ((SV_Flags(ent) & FL_SWIM) && SV_PointContents(trace.endpos) == CONTENTS_EMPTY)
                return false;
            VectorCopy(trace.endpos, ent->v.origin);
            if (relink)
                SV_LinkEdict(ent, true);
            return true;
        }
        if (!enemy)
            break;
    }
    return false;
}

bool SV_MoveStep(edict_t *ent, const vec3_t move, bool relink) {
    if (SV_Flags(ent) & (FL_SWIM | FL_FLY))
        return SV_FlyStep(ent, move, relink);

    vec3_t oldorg, neworg, end;
    VectorCopy(ent->v.origin, oldorg);
    VectorAdd(ent->v.origin, move, neworg);

    // Drop the box from a step above the new place to a step below it.
    neworg[2] += STEPSIZE;
    VectorCopy(neworg, end);
    end[2] -= STEPSIZE * 2;
    trace_t trace = SV_Move(neworg, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
    if (trace.allsolid)
        return false;
    if (trace.startsolid) {
        // No headroom for a stair: try from the new place itself.
        neworg[2] -= STEPSIZE;
        trace = SV_Move(neworg, ent->v.mins, ent->v.maxs, end, MOVE_NORMAL, ent);
        if (trace.allsolid || trace.startsolid)
            return false;
    }

    if (trace.fraction == 1) {
        // Nothing within a step below: an edge. Only a monster already
        // partly off one goes over, and then it falls.
        if (!(SV_Flags(ent) & FL_PARTIALGROUND))
            return false;
        VectorAdd(ent->v.origin, move, ent->v.origin);
        if (relink)
            SV_LinkEdict(ent, true);
        ent->v.flags = static_cast<float>(SV_Flags(ent) & ~FL_ONGROUND);
        return true;
    }

    VectorCopy(trace.endpos, ent->v.origin);
    if (!SV_CheckBottom(ent)) {
        if (SV_Flags(ent) & FL_PARTIALGROUND) {
            // Hanging over an edge already: moving along it is allowed.
            if (relink)
                SV_LinkEdict(ent, true);
            return true;
        }
        VectorCopy(oldorg, ent->v.origin);
        return false;
    }

    if (SV_Flags(ent) & FL_PARTIALGROUND)
        ent->v.flags = static_cast<float>(SV_Flags(ent) & ~FL_PARTIALGROUND);
    ent->v.ground_entity = EDICT_TO_PROG(trace.ent ? trace.ent : sv.edicts);
    if (relink)
        SV_LinkEdict(ent, true);
    return true;
}

void SV_ChangeYaw(edict_t *ent) {
    float current = anglemod(ent->v.angles[YAW]);
    float ideal = ent->v.ideal_yaw;
    float speed = ent->v.yaw_speed;
    if (current == ideal)
        return;

    // The shorter way round, at most speed degrees.
    float move = ideal - current;
    if (ideal > current) {
        if (move >= 180)
            move -= 360;
    } else {
        if (move <= -180)
            move += 360;
    }
    if (move > 0) {
        if (move > speed)
            move = speed;
    } else {
        if (move < -speed)
            move = -speed;
    }
    ent->v.angles[YAW] = anglemod(current + move);
}

// One step along a heading, turning toward it first. A monster still facing
// more than 45 degrees away keeps its place, although the step counts as
// taken, so it turns before it walks.
static bool SV_StepDirection(edict_t *ent, float yaw, float dist) {
    ent->v.ideal_yaw = yaw;
    SV_ChangeYaw(ent);

    double rad = yaw * M_PI_D * 2 / 360;
    vec3_t move = {static_cast<float>(std::cos(rad) * dist),
                   static_cast<float>(std::sin(rad) * dist), 0};
    vec3_t oldorigin;
    VectorCopy(ent->v.origin, oldorigin);
    if (SV_MoveStep(ent, move, false)) {
        float delta = ent->v.angles[YAW] - ent->v.ideal_yaw;
        if (delta > 45 && delta < 315)
            VectorCopy(oldorigin, ent->v.origin);
        SV_LinkEdict(ent, true);
        return true;
    }
    SV_LinkEdict(ent, true);
    return false;
}

// Found unsupported after failing to move: let it work its way off the edge.
static void SV_FixCheckBottom(edict_t *ent) {
    ent->v.flags = static_cast<float>(SV_Flags(ent) | FL_PARTIALGROUND);
}

static void SV_NewChaseDir(edict_t *actor, const edict_t *goal, float dist) {
    float olddir =
        anglemod(static_cast<float>(static_cast<int64_t>(Q_ftol(actor->v.ideal_yaw / 45)) * 45));
    float turnaround = anglemod(olddir - 180);

    float dx = goal->v.origin[0] - actor->v.origin[0];
    float dy = goal->v.origin[1] - actor->v.origin[1];
    float d1 = dx > 10 ? 0 : dx < -10 ? 180 : DI_NODIR;
    float d2 = dy < -10 ? 270 : dy > 10 ? 90 : DI_NODIR;

    // Straight at it diagonally when it is off on both axes.
    if (d1 != DI_NODIR && d2 != DI_NODIR) {
        float tdir = d1 == 0 ? (d2 == 90 ? 45 : 315) : (d2 == 90 ? 135 : 215);
        if (tdir != turnaround && SV_StepDirection(actor, tdir, dist))
            return;
    }

    // Then along the axes, the farther one first, sometimes the other way.
    if ((std::rand() & 1) || std::llabs(Q_ftol(dy)) > std::llabs(Q_ftol(dx))) {
        float t = d1;
        d1 = d2;
        d2 = t;
    }
    if (d1 != DI_NODIR && d1 != turnaround && SV_StepDirection(actor, d1, dist))
        return;
    if (d2 != DI_NODIR && d2 != turnaround && SV_StepDirection(actor, d2, dist))
        return;

    // No direct way: the old heading, then any heading but back.
    if (olddir != DI_NODIR && SV_StepDirection(actor, olddir, dist))
        return;
    if (std::rand() & 1) {
        for (int tdir = 0; tdir <= 315; tdir += 45)
            if (tdir != turnaround && SV_StepDirection(actor, static_cast<float>(tdir), dist))
                return;
    } else {
        for (int tdir = 315; tdir >= 0; tdir -= 45)
            if (tdir != turnaround && SV_StepDirection(actor, static_cast<float>(tdir), dist))
                return;
    }
    if (turnaround != DI_NODIR && SV_StepDirection(actor, turnaround, dist))
        return;

    // Boxed in.
    actor->v.ideal_yaw = olddir;
    if (!SV_CheckBottom(actor))
        SV_FixCheckBottom(actor);
}

// True when the boxes are within dist of each other on every axis.
static bool SV_CloseEnough(const edict_t *ent, const edict_t *goal, float dist) {
    for (int i = 0; i < 3; i++) {
        if (goal->v.absmin[i] > ent->v.absmax[i] + dist)
            return false;
        if (goal->v.absmax[i] < ent->v.absmin[i] - dist)
            return false;
    }
    return true;
}

void SV_MoveToGoal() {
    edict_t *ent = PF_CheckEdict(pr_global_struct->self, "PF_move_to_goal");
    edict_t *goal = PF_CheckEdict(ent->v.goal_entity, "PF_move_to_goal");
    float dist = G_FLOAT(OFS_PARM0);

    if (!(SV_Flags(ent) & (FL_ONGROUND | FL_FLY | FL_SWIM))) {
        pr_globals[OFS_RETURN] = 0;
        return;
    }

    // The next step would reach an enemy: stay to attack it.
    if (SV_Enemy(ent, "PF_move_to_goal") && SV_CloseEnough(ent, goal, dist))
        return;

    // Now and then, and whenever the way ahead is blocked, look around.
    if ((std::rand() & 3) == 1 || !SV_StepDirection(ent, ent->v.ideal_yaw, dist))
        SV_NewChaseDir(ent, goal, dist);
}
