// The view's settings, the strafe roll the server also applies to the
// player's body, and the control of the pitch drift: after the player looks
// up or down by hand the view stays put until it is told to level again.
#include "client/view.h"

#include "client/client.h"
#include "console/cmd.h"

#include <cmath>

static cvar_t cl_rollspeed = {"cl_rollspeed", "200"};
static cvar_t cl_rollangle = {"cl_rollangle", "2.0"};
static cvar_t v_centerspeed = {"v_centerspeed", "500"};

cvar_t chase_active = {"chase_active", "0"};

void V_StartPitchDrift() {
    if (cl.laststop == cl.time)
        return; // stopped in this very frame
    if (cl.nodrift || !cl.pitchvel) {
        cl.pitchvel = v_centerspeed.value;
        cl.nodrift = false;
        cl.driftmove = 0;
    }
}

void V_StopPitchDrift() {
    cl.laststop = cl.time;
    cl.nodrift = true;
    cl.pitchvel = 0;
}

void V_Init() {
    Cmd_AddCommand("centerview", V_StartPitchDrift);
    Cvar_RegisterVariable(&v_centerspeed);
    Cvar_RegisterVariable(&cl_rollspeed);
    Cvar_RegisterVariable(&cl_rollangle);
}

void Chase_Init() {
    Cvar_RegisterVariable(&chase_active);
}

float V_CalcRoll(const vec3_t angles, const vec3_t velocity) {
    vec3_t forward, right, up;
    AngleVectors(angles, forward, right, up);
    float side = DotProduct(velocity, right);
    float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);

    float value = cl_rollangle.value;
    if (side < cl_rollspeed.value)
        side = side * value / cl_rollspeed.value;
    else
        side = value;
    return side * sign;
}
