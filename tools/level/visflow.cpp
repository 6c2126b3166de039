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

#include <cassert>
#include <deque>

constexpr int VIS_MAX_POINTS = 64;   // a cut adds one point; past this a cut is skipped
constexpr double VIS_EPSILON = 0.01; // points this close to a plane lie on it
constexpr int VIS_STACK_BUFFERS = 4;
constexpr bool VIS_CLIP_SOURCE = true; // source, pass and a cut's output, with one to spare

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
    vbuf_t bufs[VIS_STACK_BUFFERS];
    // The planes between this frame's source and pass, which every portal
    // of the next leaf is cut by: made once, on the first portal that needs them.
    std::vector<vplane_t> separators;
    bool have_separators = false;
};

struct visflowthread_t {
    const visworld_t *w = nullptr;
    std::deque<vstack_t> stack; // by depth; a deque keeps frames in place as it grows
    const vportal_t *base = nullptr;
    uint64_t *seen = nullptr;
    int prune_rank = 0;
    std::vector<vplane_t> scratch;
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
    assert(!"visibility flow ran out of winding buffers");
    return nullptr;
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

    vec3d_t out[VIS_MAX_POINTS + 1];
    int n = 0;
    for (int i = 0; i < w.n; i++) {
        const vec3d_t &p1 = w.p[i];
        if (sides[i] != 1) {
            if (n == VIS_MAX_POINTS)
                return w;
            out[n++] = p1;
        }
        if (sides[i] == 2 || sides[i + 1] == 2 || sides[i + 1] == sides[i])
            continue;
        const vec3d_t &p2 = w.p[i + 1 == w.n ? 0 : i + 1];
        double t = dists[i] / (dists[i] - dists[i + 1]);
        if (n == VIS_MAX_POINTS)
            return w;
        out[n++] = p1 + (p2 - p1) * t;
    }
    if (n < 3) {
        VisFlow_Release(st, w);
        return {};
    }
    vbuf_t *b = VisFlow_Buffer(st);
    for (int i = 0; i < n; i++)
        b->p[i] = out[i];
    VisFlow_Release(st, w);
    return {b->p, n};
}

// Adds every plane through an edge of `source` and a point of `pass` that
// has the source wholly behind it and the pass portal wholly in front. Seen
// through the pass portal from the source, everything lies in front of
// them; with flip the planes are turned, for a target on the source's side.
static void VisFlow_Separators(vw_t source, vw_t pass, bool flip, std::vector<vplane_t> &out) {
    for (int i = 0; i < source.n; i++) {
        int l = i + 1 == source.n ? 0 : i + 1;
        vec3d_t v1 = source.p[l] - source.p[i];
        for (int j = 0; j < pass.n; j++) {
            vec3d_t v2 = pass.p[j] - source.p[i];
            vplane_t plane;
            plane.normal = Vec_Cross(v1, v2);
            if (Vec_Normalize(plane.normal) < VIS_EPSILON)
                continue;
            plane.dist = Vec_Dot(pass.p[j], plane.normal);

            // The source is flat, so its first point off the plane tells
            // its side; turn the plane so the source is behind it.
            int k;
            bool flipped = false;
            for (k = 0; k < source.n; k++) {
                if (k == i || k == l)
                    continue;
                double d = VisPlane_Dist(plane, source.p[k]);
                if (d < -VIS_EPSILON)
                    break;
                if (d > VIS_EPSILON) {
                    flipped = true;
                    break;
                }
            }
            if (k == source.n)
                continue; // the plane holds the source
            if (flipped) {
                plane.normal = -plane.normal;
                plane.dist = -plane.dist;
            }
            // A separator has the whole pass portal in front.
            int ahead = 0;
            for (k = 0; k < pass.n; k++) {
                if (k == j)
                    continue;
                double d = VisPlane_Dist(plane, pass.p[k]);
                if (d < -VIS_EPSILON)
                    break;
                if (d > VIS_EPSILON)
                    ahead++;
            }
            if (k != pass.n || !ahead)
                continue;
            if (flip) {
                plane.normal = -plane.normal;
                plane.dist = -plane.dist;
            }
            out.push_back(plane);
        }
    }
}

static vw_t VisFlow_ChopAll(vw_t w, vstack_t &st, const std::vector<vplane_t> &planes) {
    for (const vplane_t &plane : planes) {
        w = VisFlow_Chop(w, st, plane);
        if (w.empty())
            break;
    }
    return w;
}

// Cuts target to what can be seen from `source` through `pass`, or, for a
// target on the source's side (flip), to what can see `source` through it.
static vw_t VisFlow_ClipToSeparators(vw_t source, vw_t pass, vw_t target, bool flip, vstack_t &st,
                                     std::vector<vplane_t> &scratch) {
    scratch.clear();
    VisFlow_Separators(source, pass, flip, scratch);
    return VisFlow_ChopAll(target, st, scratch);
}

// Makes ready what the portals of frame `depth`'s leaf are cut by: the
// frame's source is cut to the part that sees its pass portal through the
// one before, and the separators between source and pass portal are made.
// Both wait until a portal of the leaf gets this far, since most leaves
// deep in a flow have none. False when the source is left with nothing.
static bool VisFlow_Prepare(visflowthread_t &t, size_t depth) {
    vstack_t &st = t.stack[depth];
    if (st.have_separators)
        return !st.source.empty();
    st.have_separators = true;
    st.separators.clear();
    if (depth >= 2) {
        vw_t before = t.stack[depth - 1].pass;
        st.source = VisFlow_ClipToSeparators(st.pass, before, st.source, false, st, t.scratch);
        if (!st.source.empty())
            st.source = VisFlow_ClipToSeparators(before, st.pass, st.source, true, st, t.scratch);
        if (st.source.empty())
            return false;
    }
    VisFlow_Separators(st.source, st.pass, false, st.separators);
    VisFlow_Separators(st.pass, st.source, true, st.separators);
    return true;
}

static void VisFlow_Leaf(visflowthread_t &t, int leafnum, size_t depth) {
    const visworld_t &w = *t.w;
    const vportal_t &base = *t.base;
    const int words = w.portalwords;
    for (int pnum : w.leafs[leafnum].portals) {
        // Frames are looked up each time round: deeper calls may grow the stack.
        vstack_t &prev = t.stack[depth];
        if (!Vis_TestBit(prev.mightsee.data(), pnum))
            continue;
        vstack_t &st = VisFlow_Frame(t, depth + 1);
        const vportal_t &p = w.portals[pnum];

        // What lies beyond p is bounded by p's own result once it is known.
        const uint64_t *bound = p.rank < t.prune_rank ? w.Seen(pnum) : w.Mightsee(pnum);
        uint64_t more = 0;
        for (int j = 0; j < words; j++) {
            st.mightsee[j] = prev.mightsee[j] & bound[j];
            more |= st.mightsee[j] & ~t.seen[j];
        }
        if (!more && Vis_TestBit(t.seen, pnum))
            continue; // nothing new can be seen this way

        // The part of p in front of the base portal.
        double d = VisPlane_Dist(base.plane, p.origin);
        if (d < -p.radius)
            continue;
        // The source must reach behind p to look through it.
        if (VisPlane_Dist(p.plane, base.origin) > base.radius)
            continue;
        if (depth > 0 && !VisFlow_Prepare(t, depth))
            return;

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
            pass = VisFlow_ChopAll(pass, st, prev.separators);
            if (pass.empty())
                continue;
        }

        Vis_SetBit(t.seen, pnum);
        if (w.leafs[p.leaf].opaque)
            continue;
        st.portal = &p;
        st.portalplane = p.plane;
        st.source = source;
        st.pass = pass;
        st.have_separators = false;
        VisFlow_Leaf(t, p.leaf, depth + 1);
    }
}

void VisFlow_Portal(visworld_t &w, int base, int prune_rank, visflowthread_t &t) {
    const vportal_t &bp = w.portals[base];
    t.base = &bp;
    t.seen = w.Seen(base);
    t.prune_rank = prune_rank;
    for (int j = 0; j < w.portalwords; j++)
        t.seen[j] = 0;
    if (w.leafs[bp.leaf].opaque)
        return;
    vstack_t &head = VisFlow_Frame(t, 0);
    const uint64_t *might = w.Mightsee(base);
    for (int j = 0; j < w.portalwords; j++)
        head.mightsee[j] = might[j];
    head.portal = &bp;
    head.portalplane = bp.plane;
    head.source = {bp.points.data(), static_cast<int>(bp.points.size())};
    head.pass = {};
    VisFlow_Leaf(t, bp.leaf, 0);
}
