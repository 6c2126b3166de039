// Convex polygons ("windings") on a plane, the building block of brushes,
// portals and faces. Points run clockwise seen from the front of the plane,
// the side the normal points to, which is also the order the renderer draws.
#pragma once

#include <vector>

#include "lmath.h"
#include "plane.h"

// Half the side of the square a plane's first winding starts as: far beyond
// any coordinate a level may use.
constexpr double WINDING_RANGE = 262144;
constexpr double ON_EPSILON = 0.01; // points this close to a plane lie on it

struct winding_t {
    std::vector<vec3d_t> p;

    bool empty() const { return p.size() < 3; }
    int size() const { return static_cast<int>(p.size()); }
};

// A huge square on the plane, clockwise seen from its front.
winding_t Wind_Base(const vec3d_t &normal, double dist);
inline winding_t Wind_Base(const plane_t &p) {
    return Wind_Base(p.normal, p.dist);
}

// Keeps the part in front of (or, keep_front false, behind) the plane; the
// winding is emptied when nothing remains. Points within eps count as on it.
void Wind_Clip(winding_t &w, const vec3d_t &normal, double dist, double eps, bool keep_front);
inline void Wind_Clip(winding_t &w, const plane_t &p, double eps, bool keep_front) {
    Wind_Clip(w, p.normal, p.dist, eps, keep_front);
}

// Cuts the winding in two; a side that gets nothing is left empty. A winding
// lying on the plane goes to the side its own normal faces.
void Wind_Split(const winding_t &w, const vec3d_t &normal, double dist, double eps,
                winding_t &front, winding_t &back);

double Wind_Area(const winding_t &w);
vec3d_t Wind_Center(const winding_t &w);
vec3d_t Wind_Normal(const winding_t &w);
void Wind_AddBounds(const winding_t &w, bounds_t &b);
winding_t Wind_Reverse(const winding_t &w);
// Fewer than three edges of any real length: a sliver left by clipping.
bool Wind_IsTiny(const winding_t &w);
// Removes points that repeat their predecessor or lie on the line through
// their neighbours.
void Wind_RemoveColinear(winding_t &w);
