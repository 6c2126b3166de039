// The view's settings and the strafe roll the server also applies to the
// player's body.
#include "client/view.h"

#include "console/cvar.h"

#include <cmath>

static cvar_t cl_rollspeed = {"cl_rollspeed", "200"};
static cvar_t cl_rollangle = {"cl_rollangle", "2.0"};

void V_Init() {
    Cvar_RegisterVariable(&cl_rollspeed);
    Cvar_RegisterVariable(&cl_rollangle);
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
