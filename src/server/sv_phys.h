// Physics: one frame of thinking and moving for every entity, by its
// movement kind, and the moves it is made of (slide moves with clip planes,
// pushes, gravity, the velocity checks), which the player and monster
// movement reuse.
#pragma once

#include "progs/progs.h"
#include "server/world.h"

// Velocity components smaller than this after clipping become 0.
constexpr float STOP_EPSILON = 0.1f;
// Planes a slide move remembers before it gives up in a corner.
constexpr int MAX_CLIP_PLANES = 5;
// The highest step a walking player climbs without jumping.
constexpr float STEPSIZE = 18;

// SV_FlyMove's result bits; both together (or 7) when stuck or cornered.
constexpr int BLOCKED_FLOOR = 1;
constexpr int BLOCKED_STEP = 2;

// One physics frame: start_frame, then every entity in number order, then
// the clock advances by host_frametime.
void SV_Physics();

// Runs the entity's think function when its nextthink falls in this frame;
// false when the think freed the entity.
bool SV_RunThink(edict_t *ent);
// Both entities' touch functions, each with itself as self.
void SV_Impact(edict_t *e1, edict_t *e2);
// Removes the part of in along normal (scaled by overbounce); returns the
// BLOCKED_ bits the plane stands for.
int SV_ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce);
// Moves the entity along its velocity for time seconds, sliding along what
// it hits. steptrace, when given, receives the last wall hit.
int SV_FlyMove(edict_t *ent, float time, trace_t *steptrace);
// Moves the entity's box by push, links it with touching and runs the
// touch functions of what it hit.
trace_t SV_PushEntity(edict_t *ent, const vec3_t push);
void SV_AddGravity(edict_t *ent);
// Zeroes components that are not finite (with a console line) and clamps
// the velocity to "sv_maxvelocity" on each axis.
void SV_CheckVelocity(edict_t *ent);
