// Monster movement: the discrete steps monsters take instead of sliding, the
// test that they stand on something, and the chase of a goal that picks a
// new heading when the way is blocked.
#pragma once

#include "progs/progs.h"

// Tries to move ent by move: walkers climb or step down up to 18 units and
// never walk off an edge (unless already partly off one), fliers and
// swimmers keep their height against their enemy and swimmers their water.
// On success the origin changes and, with relink, the entity is relinked
// with touching.
bool SV_MoveStep(edict_t *ent, const vec3_t move, bool relink);
// True when the box stands on something at most a step below each corner.
bool SV_CheckBottom(edict_t *ent);
// Turns ent's yaw toward its ideal_yaw by at most its yaw_speed.
void SV_ChangeYaw(edict_t *ent);
// The move-to-goal builtin: one step of the global self toward its
// goal_entity by the distance in the first argument.
void SV_MoveToGoal();
