// The rule that sizes every lightmap: a surface's extents in texture space,
// from its vertices and its texture axes, on the grid of 16-texel light
// samples. The engine's loader, the level compiler's faces and its light
// stage all call this one function, so their sample grids cannot disagree.
#pragma once

#include <cstdint>

// The surface records keep the grid in 16-bit fields.
constexpr int SURF_COORD_MIN = -32768;
constexpr int SURF_COORD_MAX = 32767;

enum surfextentsresult_t {
    SURFEXTENTS_OK,
    SURFEXTENTS_NOT_FINITE,   // a texture coordinate is infinite or not a number
    SURFEXTENTS_OUT_OF_RANGE, // the grid does not fit the 16-bit fields (or no points)
};

// The texture-space box of the points added so far. Coordinates are worked
// out in single precision, as the file stores them.
struct surfbounds_t {
    float mins[2];
    float maxs[2];
    int points;
    bool finite;
};

void SurfExtents_Clear(surfbounds_t &b);
// Adds a vertex: s and t are point . vecs[i][0..2] + vecs[i][3].
void SurfExtents_Add(surfbounds_t &b, const float point[3], const float vecs[2][4]);
// The grid: texturemins = 16 * floor(min / 16) and extents = 16 * ceil(max /
// 16) - texturemins on each axis. Both are only set when the result is OK.
surfextentsresult_t SurfExtents_Finish(const surfbounds_t &b, int texturemins[2], int extents[2]);
