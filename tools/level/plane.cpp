// The plane table: snapped, deduplicated planes stored in flip pairs, with a
// hash on the distance so lookups stay fast on large maps.
#include "plane.h"

#include <cmath>
#include <deque>
#include <unordered_map>
#include <vector>

#include "bspfile.h"

struct planestate_t {
    // A deque never moves its elements, so references handed out stay valid
    // while the table grows.
    std::deque<plane_t> planes;
    std::unordered_map<long long, std::vector<int>> hash; // rounded dist -> canonical planes
};

static planestate_t plane_state;

void Plane_Reset() {
    plane_state.planes.clear();
    plane_state.hash.clear();
}

int Plane_TypeOf(const vec3d_t &n) {
    for (int i = 0; i < 3; i++) {
        if (n[i] == 1.0 || n[i] == -1.0)
            return PLANE_X + i;
    }
    double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    if (ax >= ay && ax >= az)
        return PLANE_ANYX;
    if (ay >= ax && ay >= az)
        return PLANE_ANYY;
    return PLANE_ANYZ;
}

// Snaps normals that are axial but for rounding to the exact axis, and
// distances that are whole but for rounding to the integer. Only rounding
// noise is removed: tilting a plane by even 1e-6 moves it by a visible
// amount far from the origin, so "nearly axial" planes stay as they are.
static void Plane_Snap(vec3d_t &n, double &dist) {
    constexpr double AXIAL_NOISE = 1e-9;
    for (int i = 0; i < 3; i++) {
        int j = (i + 1) % 3, k = (i + 2) % 3;
        if (std::fabs(n[j]) < AXIAL_NOISE && std::fabs(n[k]) < AXIAL_NOISE) {
            double sign = n[i] > 0 ? 1 : -1;
            n = {0, 0, 0};
            n[i] = sign;
            break;
        }
    }
    double r = std::round(dist);
    if (std::fabs(dist - r) < 1e-6)
        dist = r;
}

static bool Plane_Equal(const plane_t &p, const vec3d_t &n, double dist) {
    return std::fabs(p.normal[0] - n[0]) < NORMAL_EPSILON &&
           std::fabs(p.normal[1] - n[1]) < NORMAL_EPSILON &&
           std::fabs(p.normal[2] - n[2]) < NORMAL_EPSILON &&
           std::fabs(p.dist - dist) < DIST_EPSILON;
}

// True when the orientation is the canonical one of its pair.
static bool Plane_IsCanonical(const vec3d_t &n, int type) {
    if (type < 3)
        return n[type] > 0;
    return n[type - 3] > 0;
}

int Plane_Find(const vec3d_t &normal, double dist) {
    vec3d_t n = normal;
    double d = dist;
    Plane_Snap(n, d);
    int type = Plane_TypeOf(n);
    bool flip = !Plane_IsCanonical(n, type);
    vec3d_t cn = flip ? -n : n;
    double cd = flip ? -d : d;

    long long key = std::llround(cd);
    for (long long k = key - 1; k <= key + 1; k++) {
        auto it = plane_state.hash.find(k);
        if (it == plane_state.hash.end())
            continue;
        for (int pn : it->second) {
            if (Plane_Equal(plane_state.planes[pn], cn, cd))
                return flip ? pn + 1 : pn;
        }
    }
    int pn = static_cast<int>(plane_state.planes.size());
    plane_state.planes.push_back({cn, cd, type});
    plane_state.planes.push_back({-cn, -cd, type});
    plane_state.hash[key].push_back(pn);
    return flip ? pn + 1 : pn;
}

const plane_t &Plane_Get(int planenum) {
    return plane_state.planes[planenum];
}

int Plane_Count() {
    return static_cast<int>(plane_state.planes.size());
}
