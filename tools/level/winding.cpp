// Winding construction, clipping and measurement.
#include "winding.h"

#include <cmath>

// Builds a square winding on a plane, cuts windings by planes, and measures or tidies the result.
// Splitting and clipping share one path: Wind_Classify sorts the points into front, back or on the
// plane, then the outline is walked edge by edge and Wind_Cross supplies a point where an edge
// passes from one side to the other. Point order is kept throughout a cut, so a piece faces the
// way its source did. A cut piece with fewer than three points is emptied.
winding_t Wind_Base(const vec3d_t &normal, double dist) {
    // The axis least aligned with the normal gives a stable "up" direction.
    int major = 0;
    double best = -1;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(normal[i]) > best) {
            best = std::fabs(normal[i]);
            major = i;
        }
    }
    // Z serves as up unless the normal leans mostly along z, then x does. Up is thus never close
    // to parallel with the normal, and the projection below leaves a length that can be
    // normalized.
    vec3d_t up = major == 2 ? vec3d_t{1, 0, 0} : vec3d_t{0, 0, 1};
    up = up - normal * Vec_Dot(up, normal);
    Vec_Normalize(up);
    vec3d_t right = Vec_Cross(up, normal);
    vec3d_t org = normal * dist;
    up = up * WINDING_RANGE;
    right = right * WINDING_RANGE;

    winding_t w;
    w.p = {org - right + up, org + right + up, org + right - up, org - right - up};
    return w;
}

// Point where the edge a -> b crosses the plane, with axial coordinates set
// exactly so shared edges stay bit-identical.
static vec3d_t Wind_Cross(const vec3d_t &a, const vec3d_t &b, double da, double db,
                          const vec3d_t &normal, double dist) {
    // Callers pass ends strictly on opposite sides, so the divisor cannot be zero. Distances 3 and
    // -1 give t = 0.75.
    double t = da / (da - db);
    vec3d_t mid;
    for (int j = 0; j < 3; j++) {
        if (normal[j] == 1)
            mid[j] = dist;
        else if (normal[j] == -1)
            mid[j] = -dist;
        else
            mid[j] = a[j] + t * (b[j] - a[j]);
    }
    return mid;
}

enum {
    SIDE_FRONT = 0,
    SIDE_BACK = 1,
    SIDE_ON = 2
};

struct windclass_t {
    std::vector<double> dists;
    std::vector<int> sides;
    int counts[3] = {0, 0, 0};
};

static void Wind_Classify(const winding_t &w, const vec3d_t &normal, double dist, double eps,
                          windclass_t &c) {
    int n = w.size();
    // One extra entry repeats the first point, so the edge loops can read i + 1 without wrapping.
    c.dists.resize(n + 1);
    c.sides.resize(n + 1);
    for (int i = 0; i < n; i++) {
        double d = Vec_Dot(w.p[i], normal) - dist;
        c.dists[i] = d;
        // A distance of exactly eps still counts as on the plane: with eps 0.01, 0.01 is on and
        // 0.02 is in front.
        c.sides[i] = d > eps ? SIDE_FRONT : d < -eps ? SIDE_BACK : SIDE_ON;
        c.counts[c.sides[i]]++;
    }
    c.dists[n] = c.dists[0];
    c.sides[n] = c.sides[0];
}

void Wind_Split(const winding_t &w, const vec3d_t &normal, double dist, double eps,
                winding_t &front, winding_t &back) {
    // The outputs are cleared before w is read, so neither may be the same object as w.
    front.p.clear();
    back.p.clear();
    if (w.empty())
        return;
    windclass_t c;
    Wind_Classify(w, normal, dist, eps, c);
    if (!c.counts[SIDE_FRONT] && !c.counts[SIDE_BACK]) {
        if (Vec_Dot(Wind_Normal(w), normal) > 0)
            front = w;
        else
            back = w;
        return;
    }
    // Points on the plane do not count here, so a winding that merely touches it with a corner or
    // edge stays whole.
    if (!c.counts[SIDE_FRONT]) {
        back = w;
        return;
    }
    if (!c.counts[SIDE_BACK]) {
        front = w;
        return;
    }
    int n = w.size();
    front.p.reserve(n + 4);
    back.p.reserve(n + 4);
    for (int i = 0; i < n; i++) {
        const vec3d_t &p1 = w.p[i];
        if (c.sides[i] == SIDE_ON) {
            front.p.push_back(p1);
            back.p.push_back(p1);
            continue;
        }
        (c.sides[i] == SIDE_FRONT ? front : back).p.push_back(p1);
        // An end lying on the plane already serves as the cut point; a new one is made just for
        // edges from strictly front to strictly back.
        if (c.sides[i + 1] == SIDE_ON || c.sides[i + 1] == c.sides[i])
            continue;
        const vec3d_t &p2 = w.p[(i + 1) % n];
        vec3d_t mid = Wind_Cross(p1, p2, c.dists[i], c.dists[i + 1], normal, dist);
        // Both halves get the same computed point, so they meet without a gap.
        front.p.push_back(mid);
        back.p.push_back(mid);
    }
    if (front.size() < 3)
        front.p.clear();
    if (back.size() < 3)
        back.p.clear();
}

void Wind_Clip(winding_t &w, const vec3d_t &normal, double dist, double eps, bool keep_front) {
    if (w.empty()) {
        w.p.clear();
        return;
    }
    windclass_t c;
    Wind_Classify(w, normal, dist, eps, c);
    int keep = keep_front ? SIDE_FRONT : SIDE_BACK;
    int drop = keep_front ? SIDE_BACK : SIDE_FRONT;
    if (!c.counts[drop])
        return; // entirely kept (a winding on the plane is kept as well)
    if (!c.counts[keep]) {
        w.p.clear();
        return;
    }
    int n = w.size();
    winding_t out;
    out.p.reserve(n + 4);
    for (int i = 0; i < n; i++) {
        const vec3d_t &p1 = w.p[i];
        if (c.sides[i] == SIDE_ON) {
            out.p.push_back(p1);
            continue;
        }
        if (c.sides[i] == keep)
            out.p.push_back(p1);
        if (c.sides[i + 1] == SIDE_ON || c.sides[i + 1] == c.sides[i])
            continue;
        const vec3d_t &p2 = w.p[(i + 1) % n];
        out.p.push_back(Wind_Cross(p1, p2, c.dists[i], c.dists[i + 1], normal, dist));
    }
    if (out.size() < 3)
        out.p.clear();
    // The old points are replaced after the walk because p1 and p2 refer into them.
    w = std::move(out);
}

double Wind_Area(const winding_t &w) {
    double total = 0;
    // Sums a fan of triangles around point 0, which is right for convex windings; fewer than three
    // points give 0.
    for (int i = 2; i < w.size(); i++) {
        vec3d_t c = Vec_Cross(w.p[i - 1] - w.p[0], w.p[i] - w.p[0]);
        total += 0.5 * Vec_Length(c);
    }
    return total;
}

vec3d_t Wind_Center(const winding_t &w) {
    vec3d_t c;
    for (const vec3d_t &p : w.p)
        c = c + p;
    return w.p.empty() ? c : c * (1.0 / w.size());
}

vec3d_t Wind_Normal(const winding_t &w) {
    // Newell's method: robust for slightly non-planar or thin polygons.
    vec3d_t n;
    int count = w.size();
    for (int i = 0; i < count; i++) {
        const vec3d_t &a = w.p[i];
        const vec3d_t &b = w.p[(i + 1) % count];
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    // Newell's sum follows the counter-clockwise rule; ours is clockwise.
    n = -n;
    Vec_Normalize(n);
    return n;
}

void Wind_AddBounds(const winding_t &w, bounds_t &b) {
    for (const vec3d_t &p : w.p)
        b.add(p);
}

winding_t Wind_Reverse(const winding_t &w) {
    winding_t r;
    r.p.assign(w.p.rbegin(), w.p.rend());
    return r;
}

bool Wind_IsTiny(const winding_t &w) {
    constexpr double EDGE_LENGTH = 0.2;
    int edges = 0;
    for (int i = 0; i < w.size(); i++) {
        // A 10 by 0.1 strip has just two edges longer than 0.2 and so counts as tiny.
        if (Vec_Length(w.p[(i + 1) % w.size()] - w.p[i]) > EDGE_LENGTH) {
            if (++edges == 3)
                return false;
        }
    }
    return true;
}

void Wind_RemoveColinear(winding_t &w) {
    constexpr double COLINEAR = 1e-5;
    bool changed = true;
    while (changed && w.size() >= 3) {
        changed = false;
        int n = w.size();
        for (int i = 0; i < n; i++) {
            const vec3d_t &prev = w.p[(i + n - 1) % n];
            const vec3d_t &next = w.p[(i + 1) % n];
            vec3d_t a = w.p[i] - prev;
            vec3d_t b = next - w.p[i];
            double la = Vec_Normalize(a), lb = Vec_Normalize(b);
            // Both directions have unit length, so the cross product measures the sine of the
            // turn, whatever the edge lengths. A spike that doubles back on itself is removed too.
            if (la < 1e-6 || lb < 1e-6 || Vec_Length(Vec_Cross(a, b)) < COLINEAR) {
                w.p.erase(w.p.begin() + i);
                changed = true;
                // Removing a point changes its neighbours' edges, so the scan starts over.
                break;
            }
        }
    }
    if (w.size() < 3)
        w.p.clear();
}
