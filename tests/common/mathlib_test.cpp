// Vector, angle and plane helpers on cases the physics and renderer rely on.
#include "common/mathlib.h"

#include <gtest/gtest.h>

// A vector value that can be passed where the helpers take an array.
struct v3 {
    vec3_t v;
    // The pointer leads into this object, so a temporary from V() serves only until the end of the
    // full expression that calls the helper; don't store it.
    operator const float *() const { return v; }
};
static v3 V(float x, float y, float z) {
    return {{x, y, z}};
}

// The tolerance is absolute because sines and cosines of 90 degrees don't come out as exact zeros
// in floating point.
static void ExpectVec(const vec3_t v, float x, float y, float z) {
    EXPECT_NEAR(v[0], x, 1e-5);
    EXPECT_NEAR(v[1], y, 1e-5);
    EXPECT_NEAR(v[2], z, 1e-5);
}

TEST(Math, AngleVectorsFollowTheAxes) {
    vec3_t f, r, u;
    AngleVectors(V(0, 0, 0), f, r, u);
    ExpectVec(f, 1, 0, 0);
    ExpectVec(r, 0, -1, 0);
    ExpectVec(u, 0, 0, 1);

    // The second angle turns about z: 90 takes forward from +x to +y and right from -y to +x.
    AngleVectors(V(0, 90, 0), f, r, u);
    ExpectVec(f, 0, 1, 0);
    ExpectVec(r, 1, 0, 0);

    // A positive first angle looks down, so forward becomes -z and up swings over to +x.
    AngleVectors(V(90, 0, 0), f, r, u);
    ExpectVec(f, 0, 0, -1);
    ExpectVec(u, 1, 0, 0);

    // Rolling right tips the right vector down.
    AngleVectors(V(0, 0, 90), f, r, u);
    ExpectVec(r, 0, 0, -1);
}

TEST(Math, AnglemodWrapsOntoItsGrid) {
    EXPECT_FLOAT_EQ(anglemod(-90), 270);
    EXPECT_FLOAT_EQ(anglemod(360), 0);
    // One grid step is 360/65536, about 0.0055. 720.1 wraps to about 0.1, which is 18.2 steps, and
    // the fraction is dropped, so the result is near 0.0989 and never above 0.1.
    float a = anglemod(720.1f);
    EXPECT_NEAR(a, 0.1, 360.0 / 65536);
    EXPECT_LE(a, 0.1f) << "truncated toward zero";
    // For huge and NaN input only the range is promised. A NaN result would fail too, since it
    // compares false with both bounds.
    for (float big : {1e30f, -1e30f, std::nanf("")}) {
        float m = anglemod(big);
        EXPECT_GE(m, 0);
        EXPECT_LT(m, 360);
    }
}

TEST(Math, NormalizeAndCross) {
    vec3_t zero = {0, 0, 0};
    // A zero vector has no direction: the length 0 is returned and the vector stays as it was,
    // with no division by zero.
    EXPECT_EQ(VectorNormalize(zero), 0);
    ExpectVec(zero, 0, 0, 0);
    vec3_t v = {3, 4, 0};
    EXPECT_FLOAT_EQ(VectorNormalize(v), 5);
    ExpectVec(v, 0.6f, 0.8f, 0);

    vec3_t c;
    CrossProduct(V(1, 0, 0), V(0, 1, 0), c);
    ExpectVec(c, 0, 0, 1);
}

static mplane_t MakePlane(float x, float y, float z, float dist) {
    mplane_t p = {};
    p.normal[0] = x;
    p.normal[1] = y;
    p.normal[2] = z;
    p.dist = dist;
    p.type = 5; // not axial
    // Bit i is set when component i is negative, so (-s, -s, 0) gives 1 + 2 = 3.
    for (int i = 0; i < 3; i++)
        if (p.normal[i] < 0)
            p.signbits |= 1 << i;
    if (x == 1 && !y && !z)
        p.type = 0; // the x axis
    return p;
}

TEST(Math, BoxOnPlaneSide) {
    vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
    const float s = 0.70710678f;
    // Side 1 is in front, 2 behind and 3 both. Along (s, s, 0) the box reaches only about 1.41
    // from the origin, so a dist of 5 or -5 leaves it wholly on one side.
    struct {
        mplane_t plane;
        int side;
    } cases[] = {
        {MakePlane(s, s, 0, 5), 2},   // wholly behind
        {MakePlane(s, s, 0, -5), 1},  // wholly in front
        {MakePlane(s, -s, 0, 0), 3},  // crossing
        {MakePlane(-s, -s, 0, 5), 2}, // negative normal
        {MakePlane(1, 0, 0, -1), 1},  // axial, touching from the front
        {MakePlane(1, 0, 0, 1), 2},   // axial, touching from behind
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BOX_ON_PLANE_SIDE(mins, maxs, &c.plane), c.side)
            << c.plane.normal[0] << " " << c.plane.normal[1] << " " << c.plane.dist;
    }

    // Every corner on the plane: in front only.
    mplane_t flat = MakePlane(0, s, s, 0);
    // The box is flat in y and z, and s*2 + s*(-2) = 0 whatever x is, so each corner lies exactly
    // at dist 0.
    vec3_t a = {-4, 2, -2}, b = {4, 2, -2};
    EXPECT_EQ(BoxOnPlaneSide(a, b, &flat), 1);

    // Three components give sign bits from 0 to 7, so 8 is the first invalid value. The exit
    // happens in a child process, so the test itself goes on.
    mplane_t bad = flat;
    bad.signbits = 8;
    EXPECT_EXIT(BoxOnPlaneSide(mins, maxs, &bad), ::testing::ExitedWithCode(1),
                "BoxOnPlaneSide:  Bad signbits");
}

TEST(Math, RotationsAndPerpendiculars) {
    vec3_t out;
    RotatePointAroundVector(out, V(0, 0, 1), V(1, 0, 0), 90);
    ExpectVec(out, 0, 1, 0);

    // The inputs are of unit length; the last one lies off the axes, so the result can't simply be
    // another axis picked by luck.
    vec3_t dirs[] = {{1, 0, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}};
    for (const auto &d : dirs) {
        PerpendicularVector(out, d);
        EXPECT_NEAR(DotProduct(out, d), 0, 1e-6);
        EXPECT_NEAR(Length(out), 1, 1e-6);
    }

    vec3_t p;
    // The plane passes through the origin, so projecting only removes the part along the normal: z
    // drops from 5 to 0.
    ProjectPointOnPlane(p, V(3, 4, 5), V(0, 0, 1));
    ExpectVec(p, 3, 4, 0);
}
