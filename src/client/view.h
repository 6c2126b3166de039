// The view: how the player's motion turns into the camera. The server uses
// the strafe roll too, for the body angles of the player it moves. Input
// starts and stops the drift of the pitch back to level.
#pragma once

#include "common/mathlib.h"
#include "console/cvar.h"

extern cvar_t chase_active;

void V_Init();
// The chase camera's switch (the view leaves the player's own entity out
// of the scene unless it is on).
void Chase_Init();
// Roll from sideways motion: up to "cl_rollangle" degrees at "cl_rollspeed".
float V_CalcRoll(const vec3_t angles, const vec3_t velocity);
// "centerview", and letting go of mouse-look with "lookspring" set.
void V_StartPitchDrift();
// Looking up or down by hand stops the drift.
void V_StopPitchDrift();
