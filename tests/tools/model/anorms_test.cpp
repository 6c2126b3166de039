// The shared vertex-normal table: unit vectors spread evenly over the whole
// sphere, and a quantiser that finds the nearest of them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "anorms.h"

namespace {

double Dot(const float a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

TEST(Anorms, UnitLengthAndEvenlySpread) {
    double closest = 1;
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        const float *n = r_avertexnormals[i];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << i;
        for (int j = i + 1; j < NUMVERTEXNORMALS; j++) {
            double d[3] = {r_avertexnormals[j][0], r_avertexnormals[j][1], r_avertexnormals[j][2]};
            closest = std::min(closest, 1 - Dot(n, d));
        }
    }
    // No two entries nearer than 14 degrees: none repeats and none crowds.
    EXPECT_GT(std::acos(1 - closest) * 180 / M_PI, 14.0);
    // The entries other code quotes by number.
    EXPECT_NEAR(r_avertexnormals[0][0], -0.525731, 1e-6);
    EXPECT_NEAR(r_avertexnormals[1][1], 0.238856, 1e-6);
    EXPECT_NEAR(r_avertexnormals[2][2], 0.955423, 1e-6);
}

TEST(Anorms, QuantiseFindsTheNearestEntry) {
    for (int i = 0; i < NUMVERTEXNORMALS; i++) {
        const float *n = r_avertexnormals[i];
        EXPECT_EQ(Anorm_Quantize(n[0], n[1], n[2]), i);
        EXPECT_EQ(Anorm_Quantize(n[0] * 40, n[1] * 40, n[2] * 40), i); // length does not matter
    }
    // Random directions: the result is the best entry, and every direction has
    // one within 11 degrees, so no part of the sphere is left thin.
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    double worst = 0;
    for (int k = 0; k < 20000; k++) {
        double d[3] = {g(rng), g(rng), g(rng)};
        double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double &c : d)
            c /= l;
        int q = Anorm_Quantize(float(d[0]), float(d[1]), float(d[2]));
        ASSERT_TRUE(q >= 0 && q < NUMVERTEXNORMALS);
        double best = -2;
        for (int i = 0; i < NUMVERTEXNORMALS; i++)
            best = std::max(best, Dot(r_avertexnormals[i], d));
        EXPECT_NEAR(Dot(r_avertexnormals[q], d), best, 1e-6);
        worst = std::max(worst, std::acos(std::min(1.0, best)) * 180 / M_PI);
    }
    EXPECT_LT(worst, 11.0);
    // The zero vector has an answer too: straight up.
    const float *up = r_avertexnormals[Anorm_Quantize(0, 0, 0)];
    EXPECT_FLOAT_EQ(up[2], 1.0f);
}

static_assert(Anorm_Quantize(0, 0, -1) != Anorm_Quantize(0, 0, 1), "usable at compile time");

} // namespace
