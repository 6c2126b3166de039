// Surface extents. Every value is checked before it is converted: a vertex
// or a texture axis that is not a finite number, or a grid beyond the 16-bit
// fields, is refused instead of turned into an integer it does not fit.
#include "surfextents.h"

#include <cmath>

void SurfExtents_Clear(surfbounds_t &b) {
    for (int i = 0; i < 2; i++) {
        b.mins[i] = 0;
        b.maxs[i] = 0;
    }
    b.points = 0;
    b.finite = true;
}

void SurfExtents_Add(surfbounds_t &b, const float point[3], const float vecs[2][4]) {
    for (int i = 0; i < 2; i++) {
        // Kept as one expression, in this order: the grid must come out the
        // same wherever it is computed.
        float val =
            point[0] * vecs[i][0] + point[1] * vecs[i][1] + point[2] * vecs[i][2] + vecs[i][3];
        if (!std::isfinite(val)) {
            b.finite = false;
            continue;
        }
        if (b.points == 0 || val < b.mins[i])
            b.mins[i] = val;
        if (b.points == 0 || val > b.maxs[i])
            b.maxs[i] = val;
    }
    b.points++;
}

surfextentsresult_t SurfExtents_Finish(const surfbounds_t &b, int texturemins[2], int extents[2]) {
    if (!b.finite)
        return SURFEXTENTS_NOT_FINITE;
    if (b.points == 0)
        return SURFEXTENTS_OUT_OF_RANGE;
    double bmin[2], bmax[2];
    for (int i = 0; i < 2; i++) {
        bmin[i] = std::floor(b.mins[i] / 16.0);
        bmax[i] = std::ceil(b.maxs[i] / 16.0);
        if (bmin[i] * 16 < SURF_COORD_MIN || bmax[i] * 16 > SURF_COORD_MAX ||
            (bmax[i] - bmin[i]) * 16 > SURF_COORD_MAX)
            return SURFEXTENTS_OUT_OF_RANGE;
    }
    for (int i = 0; i < 2; i++) {
        texturemins[i] = static_cast<int>(bmin[i]) * 16;
        extents[i] = static_cast<int>(bmax[i] - bmin[i]) * 16;
    }
    return SURFEXTENTS_OK;
}
