// The vector, angle and plane helpers.
#include "common/mathlib.h"

#include "sys/sys.h"

#include <cstring>

// Does arithmetic on float vectors, angles in degrees and planes, writing results into arrays the
// caller owns and keeping no state between calls. The larger helpers build on the smaller ones:
// RotatePointAroundVector takes a perpendicular from PerpendicularVector, which projects an axis
// with ProjectPointOnPlane, completes a basis with CrossProduct and combines matrices with
// R_ConcatRotations.
const vec3_t vec3_origin = {0, 0, 0};

void VectorMA(const vec3_t veca, float scale, const vec3_t vecb, vec3_t vecc) {
    vecc[0] = veca[0] + scale * vecb[0];
    vecc[1] = veca[1] + scale * vecb[1];
    vecc[2] = veca[2] + scale * vecb[2];
}

// Exact comparison without tolerance; a NaN component makes the vectors unequal, even to
// themselves.
bool VectorCompare(const vec3_t v1, const vec3_t v2) {
    return v1[0] == v2[0] && v1[1] == v2[1] && v1[2] == v2[2];
}

vec_t Length(const vec3_t v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// cross must not be v1 or v2, because later components still read the inputs after earlier ones
// are written.
void CrossProduct(const vec3_t v1, const vec3_t v2, vec3_t cross) {
    cross[0] = v1[1] * v2[2] - v1[2] * v2[1];
    cross[1] = v1[2] * v2[0] - v1[0] * v2[2];
    cross[2] = v1[0] * v2[1] - v1[1] * v2[0];
}

float VectorNormalize(vec3_t v) {
    float length = Length(v);
    // A zero vector is left unchanged and 0 is returned, which avoids a division by zero.
    if (length) {
        float ilength = 1 / length;
        v[0] *= ilength;
        v[1] *= ilength;
        v[2] *= ilength;
    }
    return length;
}

void VectorInverse(vec3_t v) {
    v[0] = -v[0];
    v[1] = -v[1];
    v[2] = -v[2];
}

void VectorScale(const vec3_t in, vec_t scale, vec3_t out) {
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}

// Three angles of zero give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1).
void AngleVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
    constexpr float torad = static_cast<float>(M_PI_D * 2 / 360);
    float angle = angles[YAW] * torad;
    float sy = std::sin(angle), cy = std::cos(angle);
    angle = angles[PITCH] * torad;
    float sp = std::sin(angle), cp = std::cos(angle);
    angle = angles[ROLL] * torad;
    float sr = std::sin(angle), cr = std::cos(angle);

    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
}

float anglemod(float a) {
    // Saturated to the int range first: the mask keeps the low 16 bits, so
    // any angle still lands in [0, 360) and the conversion is always defined.
    double scaled = static_cast<double>(a) * (65536.0 / 360.0);
    int64_t steps;
    // Only NaN differs from itself; it has no integer value, so it is mapped to angle 0.
    if (!(scaled == scaled))
        steps = 0;
    else if (scaled >= 9.2e18)
        steps = INT64_MAX;
    else if (scaled <= -9.2e18)
        steps = INT64_MIN;
    else
        steps = static_cast<int64_t>(scaled);
    // The mask wraps negative angles too: -90 is about -16384 steps, which becomes 49152, or 270
    // degrees.
    return static_cast<float>((360.0 / 65536) * static_cast<double>(steps & 65535));
}

int BoxOnPlaneSide(const vec3_t emins, const vec3_t emaxs, const mplane_t *p) {
    if (p->signbits > 7)
        Sys_Error("BoxOnPlaneSide:  Bad signbits");

    // Per axis, the corner furthest along the normal and the one opposite.
    vec3_t far, near;
    for (int i = 0; i < 3; i++) {
        bool negative = (p->signbits >> i) & 1;
        far[i] = negative ? emins[i] : emaxs[i];
        near[i] = negative ? emaxs[i] : emins[i];
    }
    float dist1 = DotProduct(p->normal, far);
    float dist2 = DotProduct(p->normal, near);

    int sides = 0;
    // With dist 2, a far corner at 5 and a near corner at -1 set both bits and give 3. A near
    // corner exactly on the plane does not count as behind.
    if (dist1 >= p->dist)
        sides = 1;
    if (dist2 < p->dist)
        sides |= 2;
    return sides;
}

// The plane passes through the origin. normal must have unit length for the result to lie on it,
// and a zero normal would divide by zero.
void ProjectPointOnPlane(vec3_t dst, const vec3_t p, const vec3_t normal) {
    float inv_denom = 1.0f / DotProduct(normal, normal);
    float d = DotProduct(normal, p) * inv_denom;
    vec3_t n;
    n[0] = normal[0] * inv_denom;
    n[1] = normal[1] * inv_denom;
    n[2] = normal[2] * inv_denom;
    dst[0] = p[0] - d * n[0];
    dst[1] = p[1] - d * n[1];
    dst[2] = p[2] - d * n[2];
}

// Starts from the axis where src is smallest, which lies far enough from src that its projection
// cannot shrink to nothing. For src (0, 0, 1) that is x, giving (1, 0, 0). src must be a unit
// vector.
void PerpendicularVector(vec3_t dst, const vec3_t src) {
    int pos = 0;
    float minelem = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(src[i]) < minelem) {
            pos = i;
            minelem = std::fabs(src[i]);
        }
    }
    vec3_t tempvec = {0, 0, 0};
    tempvec[pos] = 1.0f;
    ProjectPointOnPlane(dst, tempvec, src);
    VectorNormalize(dst);
}

// out must be a separate matrix, since its elements are written while the inputs are still being
// read.
void R_ConcatRotations(const float in1[3][3], const float in2[3][3], float out[3][3]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = in1[i][0] * in2[0][j] + in1[i][1] * in2[1][j] + in1[i][2] * in2[2][j];
}

// dir must be a unit vector. The matrix product moves point into a basis whose third axis is dir,
// turns it there and moves it back. With dir (0, 0, 1) and 90 degrees, (1, 0, 0) goes to (0, 1,
// 0), up to rounding.
void RotatePointAroundVector(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees) {
    vec3_t vf, vr, vup;
    VectorCopy(dir, vf);
    PerpendicularVector(vr, dir);
    CrossProduct(vr, vf, vup);

    float m[3][3], im[3][3];
    for (int i = 0; i < 3; i++) {
        m[i][0] = vr[i];
        m[i][1] = vup[i];
        m[i][2] = vf[i];
    }
    // The basis vectors are perpendicular and of unit length, so the transpose is the inverse.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            im[i][j] = m[j][i];

    double theta = degrees * M_PI_D / 180.0;
    float zrot[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    zrot[0][0] = static_cast<float>(std::cos(theta));
    zrot[0][1] = static_cast<float>(std::sin(theta));
    zrot[1][0] = static_cast<float>(-std::sin(theta));
    zrot[1][1] = static_cast<float>(std::cos(theta));

    float tmpmat[3][3], rot[3][3];
    R_ConcatRotations(m, zrot, tmpmat);
    R_ConcatRotations(tmpmat, im, rot);

    for (int i = 0; i < 3; i++)
        dst[i] = rot[i][0] * point[0] + rot[i][1] * point[1] + rot[i][2] * point[2];
}
