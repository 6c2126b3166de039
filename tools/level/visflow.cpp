// The portal flow. From a base portal the flow walks leaf by leaf through
// the portals beyond it, carrying the part of the base ("source") that can
// still see through every portal passed and the part of the last portal
// ("pass") that the source can see. Each new portal is cut by the planes
// that separate the source from the pass portal: a line from the source
// through the pass portal stays on the pass portal's side of every such
// plane, so whatever of the new portal lies beyond one is hidden. The
// source is cut the same way, from the new portal's side. A portal left
// with nothing is hidden; the walk goes on through what remains.
//
// Every cut keeps points lying on the plane, so rounding can only make a
// portal look visible, never hide one.
#include "visflow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>

constexpr int VIS_MAX_POINTS = 64;           // a cut adds one point; past this a cut is skipped
constexpr double VIS_EPSILON = 0.01;         // points this close to a plane lie on it
constexpr int VIS_STACK_BUFFERS = 4;         // source, pass and a cut's output, with one to spare
constexpr double VIS_CONTAIN_EPSILON = 1e-6; // how far a point may stray and still be inside
constexpr double VIS_SAME_NORMAL = 1e-9;     // separators whose normals agree this closely are one
constexpr long VIS_MERGE_AFTER = 20000;      // steps of a flow before ways are merged
constexpr int VIS_MEMO_MERGES = 4;           // merges into a portal before it is opened wide
constexpr int VIS_TRACE_DEPTH = 256;         // pieces of a sight line waiting at once

// A winding as the flow sees it: points in a portal or in a stack buffer.
struct vw_t {
    const vec3d_t *p = nullptr;
    int n = 0;
    bool empty() const { return n < 3; }
};

struct vbuf_t {
    vec3d_t p[VIS_MAX_POINTS];
    bool busy = false;
};

// One step of the walk: the leaf reached and what can still be seen there.
struct vstack_t {
    const vportal_t *portal = nullptr; // the portal passed to get here
    vplane_t portalplane;
    vw_t source, pass;
    std::vector<uint64_t> mightsee;
    int lo = 0, hi = 0; // the words of mightsee that may be nonzero
    vbuf_t bufs[VIS_STACK_BUFFERS];
    // The planes between this frame's source and pass, which every portal
    // of the next leaf is cut by: made once, on the first portal that needs them.
    std::vector<vplane_t> separators;
    bool have_separators = false;
};

// The first way a flow came through a portal.
struct vmemo_t {
    int flow = 0; // the flow it belongs to
    std::vector<vec3d_t> source, pass;
    std::vector<uint64_t> might; // mightsee words lo ... hi-1
    int lo = 0, hi = 0;
    int merges = 0;     // later ways merged into it
    bool whole = false; // followed with everything: no way through it is needed again
};

struct visflowthread_t {
    const visworld_t *w = nullptr;
    std::deque<vstack_t> stack; // by depth; a deque keeps frames in place as it grows
    const vportal_t *base = nullptr;
    uint64_t *seen = nullptr;
    // Leaves seen so far, and the portals into them: a way on whose every
    // portal leads into a leaf already seen can add nothing to the rows.
    std::vector<uint8_t> leafseen;
    std::vector<uint64_t> covered;
    int prune_rank = 0;
    std::vector<vplane_t> scratch;
    long steps = 0, budget = 0; // leaves entered in this flow, and how many it may enter
    std::vector<vmemo_t> memo;  // by portal
    int flow = 0;
};

visflowthread_t *VisFlow_NewThread(const visworld_t &w) {
    visflowthread_t *t = new visflowthread_t;
    t->w = &w;
    return t;
}

void VisFlow_FreeThread(visflowthread_t *t) {
    delete t;
}

static vstack_t &VisFlow_Frame(visflowthread_t &t, size_t depth) {
    while (t.stack.size() <= depth) {
        t.stack.emplace_back();
        t.stack.back().mightsee.resize(t.w->portalwords);
    }
    return t.stack[depth];
}

static void VisFlow_Release(vstack_t &st, vw_t w) {
    for (vbuf_t &b : st.bufs) {
        if (w.p == b.p)
            b.busy = false;
    }
}

static vbuf_t *VisFlow_Buffer(vstack_t &st) {
    for (vbuf_t &b : st.bufs) {
        if (!b.busy) {
            b.busy = true;
            return &b;
        }
    }
    return nullptr; // every buffer holds a winding still in use: the caller keeps what it has
}

// The part of w in front of the plane, points on it kept. The result is w
// itself when nothing lies behind, empty when nothing lies in front, and a
// buffer of the frame otherwise (w's own buffer is released).
static vw_t VisFlow_Chop(vw_t w, vstack_t &st, const vplane_t &plane) {
    double dists[VIS_MAX_POINTS + 1];
    int sides[VIS_MAX_POINTS + 1];
    if (w.n > VIS_MAX_POINTS)
        return w; // too many points to cut; keeping it all is safe
    int front = 0, back = 0;
    for (int i = 0; i < w.n; i++) {
        double d = VisPlane_Dist(plane, w.p[i]);
        dists[i] = d;
        sides[i] = d > VIS_EPSILON ? 0 : d < -VIS_EPSILON ? 1 : 2;
        front += sides[i] == 0;
        back += sides[i] == 1;
    }
    if (!back)
        return w;
    if (!front) {
        VisFlow_Release(st, w);
        return {};
    }
    dists[w.n] = dists[0];
    sides[w.n] = sides[0];

    vbuf_t *b = VisFlow_Buffer(st);
    if (!b)
        return w;
    vec3d_t *out = b->p;
    int n = 0;
    for (int i = 0; i < w.n; i++) {
        const vec3d_t &p1 = w.p[i];
        if (n >= VIS_MAX_POINTS - 1) {
            b->busy = false;
            return w;
        }
        if (sides[i] != 1)
            out[n++] = p1;
        if (sides[i] == 2 || sides[i + 1] == 2 || sides[i + 1] == sides[i])
            continue;
        const vec3d_t &p2 = w.p[i + 1 == w.n ? 0 : i + 1];
        double t = dists[i] / (dists[i] - dists[i + 1]);
        out[n++] = p1 + (p2 - p1) * t;
    }
    VisFlow_Release(st, w);
    if (n < 3) {
        b->busy = false;
        return {};
    }
    return {out, n};
}

// Adds every plane through an edge of `source` and a point of `pass` that
// has the source wholly behind it and the pass portal wholly in front. Seen
// through the pass portal from the source, everything lies in front of
// them; with flip the planes are turned, for a target on the source's side.
//
// Of the planes through one edge, only the one turned furthest toward the
// source's own plane while still touching the pass portal can be such a
// plane. Seen along the edge, with x running into the source and y out of
// its plane toward the pass portal, that is the pass point at the smallest
// angle from the x axis.
static void VisFlow_Separators(vw_t source, vw_t pass, bool flip, std::vector<vplane_t> &out) {
    // The source's plane, facing the pass portal (which lies on one side).
    vec3d_t normal, centre;
    for (int i = 0; i < source.n; i++) {
        const vec3d_t &a = source.p[i];
        const vec3d_t &b = source.p[i + 1 == source.n ? 0 : i + 1];
        normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
        normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
        normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
        centre = centre + a;
    }
    if (Vec_Normalize(normal) < VIS_EPSILON)
        return; // a sliver: no planes, which keeps everything
    centre = centre * (1.0 / source.n);
    double facing = 0;
    for (int j = 0; j < pass.n; j++)
        facing += Vec_Dot(pass.p[j] - centre, normal);
    if (facing < 0)
        normal = -normal;

    for (int i = 0; i < source.n; i++) {
        const vec3d_t &a = source.p[i];
        vec3d_t dir = source.p[i + 1 == source.n ? 0 : i + 1] - a;
        if (Vec_Normalize(dir) < VIS_EPSILON)
            continue;
        vec3d_t inward = Vec_Cross(normal, dir);
        if (Vec_Dot(centre - a, inward) < 0)
            inward = -inward;

        int best = -1;
        double bx = 0, by = 0;
        for (int j = 0; j < pass.n; j++) {
            vec3d_t r = pass.p[j] - a;
            double x = Vec_Dot(r, inward), y = Vec_Dot(r, normal);
            if (y <= VIS_EPSILON) {
                if (x > -VIS_EPSILON) {
                    best = -2; // the pass portal reaches the source's plane over it
                    break;
                }
                continue;
            }
            if (best < 0 || bx * y - by * x < 0) {
                best = j;
                bx = x;
                by = y;
            }
        }
        if (best < 0)
            continue;
        vplane_t plane;
        plane.normal = inward * -by + normal * bx;
        if (Vec_Normalize(plane.normal) < VIS_EPSILON)
            continue;
        plane.dist = Vec_Dot(a, plane.normal);
        // Rounding aside, the pass portal is now in front; make sure.
        int ahead = 0, k;
        for (k = 0; k < pass.n; k++) {
            double d = VisPlane_Dist(plane, pass.p[k]);
            if (d < -VIS_EPSILON)
                break;
            ahead += d > VIS_EPSILON;
        }
        if (k != pass.n || !ahead)
            continue;
        if (flip) {
            plane.normal = -plane.normal;
            plane.dist = -plane.dist;
        }
        // Parallel edges give the same plane again.
        bool again = false;
        for (const vplane_t &o : out) {
            if (std::fabs(o.dist - plane.dist) < VIS_EPSILON &&
                Vec_Dot(o.normal, plane.normal) > 1 - VIS_SAME_NORMAL) {
                again = true;
                break;
            }
        }
        if (!again)
            out.push_back(plane);
    }
}

// Cuts w by every plane; w lies in the sphere given, which spares the cuts
// that cannot touch it.
static vw_t VisFlow_ChopAll(vw_t w, vstack_t &st, const std::vector<vplane_t> &planes,
                            const vec3d_t &origin, double radius) {
    for (const vplane_t &plane : planes) {
        double d = VisPlane_Dist(plane, origin);
        if (d > radius)
            continue;
        if (d < -radius) {
            VisFlow_Release(st, w);
            return {};
        }
        w = VisFlow_Chop(w, st, plane);
        if (w.empty())
            break;
    }
    return w;
}

// Cuts target to what can be seen from `source` through `pass`, or, for a
// target on the source's side (flip), to what can see `source` through it.
static vw_t VisFlow_ClipToSeparators(vw_t source, vw_t pass, vw_t target, bool flip, vstack_t &st,
                                     std::vector<vplane_t> &scratch, const vec3d_t &origin,
                                     double radius) {
    scratch.clear();
    VisFlow_Separators(source, pass, flip, scratch);
    return VisFlow_ChopAll(target, st, scratch, origin, radius);
}

// The separators between frame `depth`'s source and pass portal, which
// every portal of its leaf is cut by. They wait until a portal of the leaf
// gets that far, since most leaves deep in a flow have none.
static void VisFlow_Prepare(visflowthread_t &t, size_t depth) {
    vstack_t &st = t.stack[depth];
    if (st.have_separators)
        return;
    st.have_separators = true;
    st.separators.clear();
    VisFlow_Separators(st.source, st.pass, false, st.separators);
    VisFlow_Separators(st.pass, st.source, true, st.separators);
}

// Whether every point of `inner` lies inside the convex `outer`; both lie
// on one plane, whose normal is given.
static bool VisFlow_Contains(const std::vector<vec3d_t> &outer, vw_t inner, const vec3d_t &normal) {
    int n = static_cast<int>(outer.size());
    vec3d_t centre;
    for (const vec3d_t &p : outer)
        centre = centre + p;
    centre = centre * (1.0 / n);
    for (int i = 0; i < n; i++) {
        const vec3d_t &a = outer[i];
        vec3d_t edge = Vec_Cross(outer[i + 1 == n ? 0 : i + 1] - a, normal);
        if (Vec_Normalize(edge) < VIS_EPSILON)
            continue;
        if (Vec_Dot(centre - a, edge) < 0)
            edge = -edge;
        for (int k = 0; k < inner.n; k++) {
            if (Vec_Dot(inner.p[k] - a, edge) < -VIS_CONTAIN_EPSILON)
                return false;
        }
    }
    return true;
}

// The convex hull of the points of a and b, all on the plane with the
// given normal, into a buffer of the frame; false when it has too many points.
static bool VisFlow_Hull(const std::vector<vec3d_t> &a, vw_t b, const vec3d_t &normal, vstack_t &st,
                         vw_t &out) {
    vec3d_t u = std::fabs(normal[0]) < 0.6 ? vec3d_t{1, 0, 0} : vec3d_t{0, 1, 0};
    u = u - normal * Vec_Dot(u, normal);
    Vec_Normalize(u);
    vec3d_t v = Vec_Cross(normal, u);
    struct hp_t {
        double x, y;
        vec3d_t p;
    };
    std::vector<hp_t> pts;
    for (const vec3d_t &p : a)
        pts.push_back({Vec_Dot(p, u), Vec_Dot(p, v), p});
    for (int i = 0; i < b.n; i++)
        pts.push_back({Vec_Dot(b.p[i], u), Vec_Dot(b.p[i], v), b.p[i]});
    std::sort(pts.begin(), pts.end(),
              [](const hp_t &l, const hp_t &r) { return l.x < r.x || (l.x == r.x && l.y < r.y); });
    auto turn = [](const hp_t &o, const hp_t &p, const hp_t &q) {
        return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
    };
    std::vector<hp_t> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            k--;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0)
            k--;
        hull[k++] = pts[i];
    }
    k--; // the last point repeats the first
    if (k < 3 || k > VIS_MAX_POINTS)
        return false;
    vbuf_t *buf = VisFlow_Buffer(st);
    if (!buf)
        return false;
    for (size_t i = 0; i < k; i++)
        buf->p[i] = hull[i].p;
    out = {buf->p, static_cast<int>(k)};
    return true;
}

// Many ways through an open area come through the same portal. A way is
// not worth following when an earlier one came through with at least as
// much of the source, of the portal and of the portals that might be seen,
// since everything beyond depends on those alone and only shrinks with
// them. A way that brings more is followed with the earlier one merged in
// (the hulls of both windings, both sets), so the next is likelier to bring
// nothing new; after VIS_MEMO_MERGES merges the portal is followed once
// more with all of the source, all of itself and everything it bounds, and
// never again in this flow. Merging only widens what is followed, which is
// safe, and it keeps the ways through an open area from multiplying; it
// starts once a flow has taken VIS_MERGE_AFTER steps, so flows through
// walled rooms, which stay smaller, are followed exactly.
static bool VisFlow_Followed(visflowthread_t &t, int pnum, vstack_t &st) {
    vmemo_t &m = t.memo[pnum];
    auto remember = [&] {
        m.source.assign(st.source.p, st.source.p + st.source.n);
        m.pass.assign(st.pass.p, st.pass.p + st.pass.n);
        m.lo = st.lo;
        m.hi = st.hi;
        m.might.assign(st.mightsee.begin() + st.lo, st.mightsee.begin() + st.hi);
    };
    if (m.flow != t.flow) {
        m.flow = t.flow;
        m.merges = 0;
        m.whole = false;
        remember();
        return false;
    }
    if (m.whole)
        return true;
    bool more = false;
    for (int j = st.lo; j < st.hi && !more; j++) {
        uint64_t old = j >= m.lo && j < m.hi ? m.might[j - m.lo] : 0;
        more = st.mightsee[j] & ~old;
    }
    bool wider_pass = !VisFlow_Contains(m.pass, st.pass, st.portalplane.normal);
    bool wider_source = !VisFlow_Contains(m.source, st.source, t.base->plane.normal);
    if (!more && !wider_pass && !wider_source)
        return true;
    if (t.steps < VIS_MERGE_AFTER)
        return false; // a flow that stays small is followed exactly

    const visworld_t &w = *t.w;
    const vportal_t &p = w.portals[pnum];
    vw_t pass = st.pass, source = st.source;
    bool merged = ++m.merges <= VIS_MEMO_MERGES;
    if (merged && wider_pass)
        merged = VisFlow_Hull(m.pass, st.pass, st.portalplane.normal, st, pass);
    if (merged && wider_source)
        merged = VisFlow_Hull(m.source, st.source, t.base->plane.normal, st, source);
    if (merged) {
        int lo = std::min(st.lo, m.lo), hi = std::max(st.hi, m.hi);
        for (int j = lo; j < hi; j++) {
            uint64_t old = j >= m.lo && j < m.hi ? m.might[j - m.lo] : 0;
            st.mightsee[j] = (j >= st.lo && j < st.hi ? st.mightsee[j] : 0) | old;
        }
        st.lo = lo;
        st.hi = hi;
    } else {
        const vportal_t &base = *t.base;
        pass = {p.points.data(), static_cast<int>(p.points.size())};
        source = {base.points.data(), static_cast<int>(base.points.size())};
        const uint64_t *bound = p.rank < t.prune_rank ? w.Seen(pnum) : w.Mightsee(pnum);
        const uint64_t *might = t.stack[0].mightsee.data();
        st.lo = 0;
        st.hi = w.portalwords;
        for (int j = 0; j < w.portalwords; j++)
            st.mightsee[j] = might[j] & bound[j];
        m.whole = true;
    }
    for (vw_t old : {st.pass, st.source}) {
        if (old.p != pass.p && old.p != source.p)
            VisFlow_Release(st, old);
    }
    st.pass = pass;
    st.source = source;
    if (!m.whole)
        remember();
    return false;
}

static void VisFlow_SeeLeaf(visflowthread_t &t, int leaf) {
    if (t.leafseen[leaf])
        return;
    t.leafseen[leaf] = 1;
    for (int q : t.w->leafs[leaf].into)
        Vis_SetBit(t.covered.data(), q);
}

static void VisFlow_See(visflowthread_t &t, int portal) {
    Vis_SetBit(t.seen, portal);
    VisFlow_SeeLeaf(t, t.w->portals[portal].leaf);
}

static void VisFlow_Leaf(visflowthread_t &t, int leafnum, size_t depth) {
    const visworld_t &w = *t.w;
    const vportal_t &base = *t.base;
    for (int pnum : w.leafs[leafnum].portals) {
        // Frames are looked up each time round: deeper calls may grow the stack.
        vstack_t &prev = t.stack[depth];
        // Words of mightsee outside lo ... hi hold whatever an earlier way left.
        int word = pnum >> 6;
        if (word < prev.lo || word >= prev.hi || !Vis_TestBit(prev.mightsee.data(), pnum))
            continue;
        const vportal_t &p = w.portals[pnum];
        // The part of p in front of the base portal.
        double d = VisPlane_Dist(base.plane, p.origin);
        if (d < -p.radius)
            continue;
        // The source must reach behind p to look through it.
        if (VisPlane_Dist(p.plane, base.origin) > base.radius)
            continue;

        // What lies beyond p is bounded by p's own result once it is known.
        vstack_t &st = VisFlow_Frame(t, depth + 1);
        const uint64_t *bound = p.rank < t.prune_rank ? w.Seen(pnum) : w.Mightsee(pnum);
        // Without branches, so the loop runs wide; the words at either end
        // that came out empty are trimmed after.
        uint64_t more = 0;
        const uint64_t *pm = prev.mightsee.data(), *cv = t.covered.data();
        uint64_t *sm = st.mightsee.data();
        for (int j = prev.lo; j < prev.hi; j++) {
            uint64_t m = pm[j] & bound[j];
            sm[j] = m;
            more |= m & ~cv[j];
        }
        if (!more && Vis_TestBit(t.covered.data(), pnum))
            continue; // nothing new can be seen this way
        int lo = prev.lo, hi = prev.hi;
        while (lo < hi && !sm[lo])
            lo++;
        while (hi > lo && !sm[hi - 1])
            hi--;
        st.lo = lo;
        st.hi = hi;
        if (t.steps >= t.budget) {
            // Out of steps: whatever might be seen through p counts as seen.
            VisFlow_See(t, pnum);
            for (int j = st.lo; j < st.hi; j++) {
                for (uint64_t b = st.mightsee[j] & ~t.covered[j]; b; b &= b - 1)
                    VisFlow_See(t, j * 64 + std::countr_zero(b));
            }
            continue;
        }

        if (depth > 0)
            VisFlow_Prepare(t, depth);

        for (vbuf_t &b : st.bufs)
            b.busy = false;
        vw_t pass{p.points.data(), static_cast<int>(p.points.size())};
        if (d <= p.radius) {
            pass = VisFlow_Chop(pass, st, base.plane);
            if (pass.empty())
                continue;
        }
        vplane_t backplane{-p.plane.normal, -p.plane.dist};
        vw_t source = VisFlow_Chop(prev.source, st, backplane);
        if (source.empty())
            continue;
        if (depth > 0) {
            // At depth 0 p is a portal of the leaf right behind the base,
            // and only the planes above can hide it.
            pass = VisFlow_Chop(pass, st, prev.portalplane);
            if (pass.empty())
                continue;
            pass = VisFlow_ChopAll(pass, st, prev.separators, p.origin, p.radius);
            if (pass.empty())
                continue;
        }

        VisFlow_See(t, pnum);
        if (w.leafs[p.leaf].opaque)
            continue;
        if (depth > 0) {
            // Only the part of the source that sees p through the pass
            // portal before it can look further.
            source = VisFlow_ClipToSeparators(pass, prev.pass, source, false, st, t.scratch,
                                              base.origin, base.radius);
            if (source.empty())
                continue;
            source = VisFlow_ClipToSeparators(prev.pass, pass, source, true, st, t.scratch,
                                              base.origin, base.radius);
            if (source.empty())
                continue;
        }
        st.portal = &p;
        st.portalplane = p.plane;
        st.source = source;
        st.pass = pass;
        st.have_separators = false;
        if (VisFlow_Followed(t, pnum, st))
            continue;
        t.steps++;
        VisFlow_Leaf(t, p.leaf, depth + 1);
    }
}

bool VisFlow_LineClear(const visworld_t &w, const vec3d_t &from, const vec3d_t &to, int target) {
    if (w.tracenodes.empty())
        return false;
    struct seg_t {
        int node;
        vec3d_t a, b;
    };
    seg_t stack[VIS_TRACE_DEPTH];
    int depth = 0;
    stack[depth++] = {0, from, to};
    while (depth) {
        seg_t s = stack[--depth];
        while (s.node >= 0) {
            const vtracenode_t &n = w.tracenodes[s.node];
            double d1 = VisPlane_Dist(n.plane, s.a), d2 = VisPlane_Dist(n.plane, s.b);
            if (d1 >= 0 && d2 >= 0) {
                s.node = n.children[0];
            } else if (d1 < 0 && d2 < 0) {
                s.node = n.children[1];
            } else {
                // The far part waits on the stack; the near part goes first.
                if (depth == VIS_TRACE_DEPTH)
                    return false; // deeper than any tree we build; no verdict
                vec3d_t mid = s.a + (s.b - s.a) * (d1 / (d1 - d2));
                int near = d1 >= 0 ? 0 : 1;
                stack[depth++] = {n.children[near ^ 1], mid, s.b};
                s = {n.children[near], s.a, mid};
            }
        }
        const vtraceleaf_t &l = w.traceleafs[-1 - s.node];
        if (l.unit < 0 || (l.opaque && l.unit != target))
            return false;
    }
    return true;
}

bool VisFlow_Portal(visworld_t &w, int base, int prune_rank, long budget, visflowthread_t &t) {
    const vportal_t &bp = w.portals[base];
    t.steps = 0;
    t.budget = budget;
    t.base = &bp;
    t.seen = w.Seen(base);
    t.prune_rank = prune_rank;
    t.leafseen.assign(w.leafs.size(), 0);
    t.memo.resize(w.portals.size());
    t.flow++;
    t.covered.assign(w.portalwords, 0);
    for (int j = 0; j < w.portalwords; j++)
        t.seen[j] = 0;
    if (w.leafs[bp.leaf].opaque)
        return true;
    VisFlow_SeeLeaf(t, bp.leaf);
    vstack_t &head = VisFlow_Frame(t, 0);
    const uint64_t *might = w.Mightsee(base);
    for (int j = 0; j < w.portalwords; j++)
        head.mightsee[j] = might[j];
    head.lo = 0;
    head.hi = w.portalwords;
    head.portal = &bp;
    head.portalplane = bp.plane;
    head.source = {bp.points.data(), static_cast<int>(bp.points.size())};
    head.pass = {};
    VisFlow_Leaf(t, bp.leaf, 0);
    // Every portal into a leaf seen: more than the lines reach, but what
    // later flows through the base can be bounded by without missing any.
    for (int j = 0; j < w.portalwords; j++)
        t.seen[j] = might[j] & t.covered[j];
    return t.steps < t.budget;
}
