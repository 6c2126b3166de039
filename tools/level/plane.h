// The compiler's plane table. Every plane a brush, a node or a face uses is
// entered once; planes come in pairs, 2k in canonical orientation (an axial
// normal points along +x, +y or +z; otherwise its largest component is
// positive) and 2k+1 its flip, so "same plane, either side" is planenum >> 1.
#pragma once

#include "lmath.h"

struct plane_t {
    vec3d_t normal;
    double dist = 0;
    int type = 0; // PLANE_X ... PLANE_ANYZ of the canonical orientation
};

constexpr double NORMAL_EPSILON = 1e-5; // normals this close are one plane
constexpr double DIST_EPSILON = 0.01;   // so are distances this close

// Empties the table (one compile per call of the driver).
void Plane_Reset();
// Finds or enters the plane; returns its number. The normal must be of unit
// length. Not safe while other threads read the table.
int Plane_Find(const vec3d_t &normal, double dist);
// Entered planes never move, so the reference stays valid until the reset.
const plane_t &Plane_Get(int planenum);
int Plane_Count();

// Signed distance of a point from the plane.
inline double Plane_Dist(const plane_t &p, const vec3d_t &pt) {
    if (p.type < 3 && p.normal[p.type] > 0)
        return pt[p.type] - p.dist;
    return Vec_Dot(p.normal, pt) - p.dist;
}

// Type and snapped form of a free-standing plane, as the table would store it.
int Plane_TypeOf(const vec3d_t &normal);
