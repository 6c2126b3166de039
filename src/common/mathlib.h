// Vectors, angles and planes shared by physics, collision, the game program's
// builtins, the view and the renderer. Angles are pitch, yaw, roll in
// degrees; x is forward, y left and z up.
#pragma once

#include <cmath>
#include <cstdint>

using vec_t = float;
using vec3_t = vec_t[3];

constexpr int PITCH = 0; // up and down; positive looks down
constexpr int YAW = 1;   // around the vertical axis
constexpr int ROLL = 2;  // around the view direction

constexpr double M_PI_D = 3.14159265358979323846;

extern const vec3_t vec3_origin;

// A plane: points p with normal . p == dist. type 0-2 for a normal on the x,
// y or z axis, larger for others; signbits has bit i set when normal[i] < 0.
struct mplane_t {
    vec3_t normal;
    float dist;
    uint8_t type;
    uint8_t signbits;
    uint8_t pad[2];
};

inline vec_t DotProduct(const vec3_t a, const vec3_t b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void VectorSubtract(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void VectorAdd(const vec3_t a, const vec3_t b, vec3_t out) {
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void VectorCopy(const vec3_t in, vec3_t out) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}
inline void VectorClear(vec3_t v) {
    v[0] = v[1] = v[2] = 0;
}

void VectorMA(const vec3_t veca, float scale, const vec3_t vecb, vec3_t vecc);
bool VectorCompare(const vec3_t v1, const vec3_t v2);
vec_t Length(const vec3_t v);
void CrossProduct(const vec3_t v1, const vec3_t v2, vec3_t cross);
float VectorNormalize(vec3_t v); // returns the length
void VectorInverse(vec3_t v);
void VectorScale(const vec3_t in, vec_t scale, vec3_t out);

void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
float anglemod(float a);

// 1: the box is in front of the plane, 2: behind it, 3: both.
int BoxOnPlaneSide(const vec3_t emins, const vec3_t emaxs, const mplane_t *plane);

// Axial planes are decided from one coordinate; a box exactly touching an
// axial plane from the front counts as in front only.
inline int BOX_ON_PLANE_SIDE(const vec3_t emins, const vec3_t emaxs, const mplane_t *p) {
    if (p->type < 3) {
        if (p->dist <= emins[p->type])
            return 1;
        if (p->dist >= emaxs[p->type])
            return 2;
        return 3;
    }
    return BoxOnPlaneSide(emins, emaxs, p);
}

void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal);
void PerpendicularVector(vec3_t dst, const vec3_t src);
void R_ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3]);
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees);
