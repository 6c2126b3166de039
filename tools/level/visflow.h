// The visibility stage's working set: one-way portals between the world's
// open leaves, their sets of portals that might be seen through them (the
// quick flood) and that are seen through them (the portal flow). vis.cpp
// builds it and turns the results into rows; visflow.cpp runs the flow.
#pragma once

#include <cstdint>
#include <vector>

#include "lmath.h"

struct vplane_t {
    vec3d_t normal;
    double dist = 0;
};

inline double VisPlane_Dist(const vplane_t &p, const vec3d_t &pt) {
    return Vec_Dot(p.normal, pt) - p.dist;
}

// A portal seen from the leaf it leads out of. Its plane faces the leaf it
// leads into, so what can be seen through it lies in front of the plane.
struct vportal_t {
    vplane_t plane;
    int owner = 0; // the leaf it leads out of
    int leaf = 0;  // the leaf it leads into
    std::vector<vec3d_t> points;
    vec3d_t origin; // a sphere around the winding, for quick plane tests
    double radius = 0;
    int nummightsee = 0;
    int rank = 0; // place in the flow's order: fewer portals that might be seen go first
};

struct vleaf_t {
    std::vector<int> portals; // portals leading out of the leaf
    std::vector<int> into;    // portals leading into it
    bool opaque = false;      // sky: it can be seen into, but not through
};

// The render tree as the sight lines need it: planes, children, and for
// each leaf the unit it belongs to (-1 for solid).
struct vtracenode_t {
    vplane_t plane;
    int children[2] = {0, 0}; // >= 0: node; -1 - n: leaf n
};
struct vtraceleaf_t {
    int unit = -1;
    bool opaque = false; // sky: seen into, not through
};

struct visworld_t {
    std::vector<vportal_t> portals;
    std::vector<vleaf_t> leafs;
    std::vector<vtracenode_t> tracenodes;
    std::vector<vtraceleaf_t> traceleafs;
    std::vector<vec3d_t> unitpoint; // a point inside each unit, where sight lines aim
    std::vector<float> openness;    // per unit: the share of a sample it might see that lines reach

    int portalwords = 0;            // 64-bit words of a set of portals
    std::vector<uint64_t> mightsee; // portalwords per portal
    std::vector<uint64_t> seen;     // portalwords per portal: the flow's result

    uint64_t *Mightsee(int p) { return &mightsee[static_cast<size_t>(p) * portalwords]; }
    const uint64_t *Mightsee(int p) const {
        return &mightsee[static_cast<size_t>(p) * portalwords];
    }
    uint64_t *Seen(int p) { return &seen[static_cast<size_t>(p) * portalwords]; }
    const uint64_t *Seen(int p) const { return &seen[static_cast<size_t>(p) * portalwords]; }
};

inline bool Vis_TestBit(const uint64_t *bits, int i) {
    return (bits[i >> 6] >> (i & 63)) & 1;
}
inline void Vis_SetBit(uint64_t *bits, int i) {
    bits[i >> 6] |= uint64_t{1} << (i & 63);
}

// Whether the segment runs through open space only, from a point in open
// space to a point of the target unit (which may be sky).
bool VisFlow_LineClear(const visworld_t &w, const vec3d_t &from, const vec3d_t &to, int target);

struct visflowthread_t; // per-thread scratch of the flow

visflowthread_t *VisFlow_NewThread(const visworld_t &w);
void VisFlow_FreeThread(visflowthread_t *t);

// Fills w.Seen(base) with the portals into every leaf that some line
// through the base portal reaches. Portals ranked below prune_rank must already be finished: their
// own results bound what can be seen beyond them. A flow that would enter
// more than `budget` leaves counts the rest of what it might see as seen,
// and returns false.
bool VisFlow_Portal(visworld_t &w, int base, int prune_rank, long budget, visflowthread_t &t);
