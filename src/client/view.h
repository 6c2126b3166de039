// The view: how the player's motion turns into the camera. The server uses
// the strafe roll too, for the body angles of the player it moves.
#pragma once

#include "common/mathlib.h"

void V_Init();
// Roll from sideways motion: up to "cl_rollangle" degrees at "cl_rollspeed".
float V_CalcRoll(const vec3_t angles, const vec3_t velocity);
