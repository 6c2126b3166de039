// The lightmap grid of a surface: the rounding to 16-texel samples, and the
// refusal of coordinates that are not finite or do not fit the 16-bit fields
// (never a conversion of a value that does not fit).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "surfextents.h"

namespace {

struct point3 {
    float v[3];
};

surfextentsresult_t Extents(const std::vector<point3> &points, const float vecs[2][4], int mins[2],
                            int extents[2]) {
    surfbounds_t b;
    SurfExtents_Clear(b);
    for (const point3 &p : points)
        SurfExtents_Add(b, p.v, vecs);
    return SurfExtents_Finish(b, mins, extents);
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(SurfExtents, GridRoundsOutwardToWholeSamples) {
    // A floor square from (-8, 4) to (40, 36) with s = x, t = y + 3.
    const float vecs[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 3}};
    std::vector<point3> square = {{{-8, 4, 0}}, {{40, 4, 0}}, {{40, 36, 0}}, {{-8, 36, 0}}};
    int mins[2], extents[2];
    ASSERT_EQ(Extents(square, vecs, mins, extents), SURFEXTENTS_OK);
    EXPECT_EQ(mins[0], -16);
    EXPECT_EQ(extents[0], 64); // -16 ... 48
    EXPECT_EQ(mins[1], 0);
    EXPECT_EQ(extents[1], 48); // 7 ... 39 covers 0 ... 48

    // Points already on the grid stay there.
    std::vector<point3> exact = {{{0, -3, 0}}, {{32, 13, 0}}};
    ASSERT_EQ(Extents(exact, vecs, mins, extents), SURFEXTENTS_OK);
    EXPECT_EQ(mins[0], 0);
    EXPECT_EQ(extents[0], 32);
    EXPECT_EQ(mins[1], 0);
    EXPECT_EQ(extents[1], 16);
}

TEST(SurfExtents, CoordinatesThatCannotBeAGridAreRefused) {
    struct {
        const char *what;
        point3 bad; // added after a good point
        float shift_s;
        float scale_s;
        surfextentsresult_t expect;
    } cases[] = {
        {"a vertex that is not a number", {{not_a_number, 0, 0}}, 0, 1, SURFEXTENTS_NOT_FINITE},
        {"an infinite vertex", {{0, -inf, 0}}, 0, 1, SURFEXTENTS_NOT_FINITE},
        {"an infinite shift", {{0, 0, 0}}, inf, 1, SURFEXTENTS_NOT_FINITE},
        {"a shift that is not a number", {{0, 0, 0}}, not_a_number, 1, SURFEXTENTS_NOT_FINITE},
        {"an infinite axis", {{1, 0, 0}}, 0, inf, SURFEXTENTS_NOT_FINITE},
        {"a grid above the fields", {{0, 0, 0}}, 40000, 1, SURFEXTENTS_OUT_OF_RANGE},
        {"a grid below the fields", {{0, 0, 0}}, -40000, 1, SURFEXTENTS_OUT_OF_RANGE},
        // Each end fits a short, but the width between them does not.
        {"a grid wider than the fields", {{60000, 0, 0}}, -30000, 1, SURFEXTENTS_OUT_OF_RANGE},
        {"the largest grid that fits", {{32752, 0, 0}}, 0, 1, SURFEXTENTS_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const float vecs[2][4] = {{c.scale_s, 0, 0, c.shift_s}, {0, 1, 0, 0}};
        int mins[2] = {7, 7}, extents[2] = {7, 7};
        EXPECT_EQ(Extents({{{0, 0, 0}}, c.bad}, vecs, mins, extents), c.expect);
        if (c.expect != SURFEXTENTS_OK) {
            EXPECT_EQ(mins[0], 7) << "nothing is set on a refusal";
            EXPECT_EQ(extents[0], 7);
        }
    }
    int mins[2], extents[2];
    const float vecs[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    EXPECT_EQ(Extents({}, vecs, mins, extents), SURFEXTENTS_OUT_OF_RANGE) << "no points";
}
