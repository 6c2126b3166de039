// Faces from portals. A face is drawn wherever a portal separates a leaf a
// player can be in (empty or liquid) from a leaf of other contents, facing
// into the open leaf. Its texture is the brush side that lies on the portal:
// the side of the brush on the far side, or, looking out of a liquid into
// empty space, the liquid brush's own side; a side the map marks as not drawn
// gives no face. Illusionary detail shows its faces to the open space around
// it, and detail that leaves faces whole lets the faces behind it go on. The
// portal pieces are merged back into whole polygons per node, then cut where
// the lightmap would exceed the engine's limits; each face is then listed in
// every open leaf its polygon touches.
#include "tree.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "bspfile.h"
#include "surfextents.h"

constexpr int MAX_MERGE_VERTS = 32;    // merged faces stay small enough to draw well
constexpr double MERGE_EPSILON = 0.01; // shared points this close are the same
constexpr double CONVEX_EPSILON = 1e-6;
constexpr double MIN_WARN_AREA = 1.0; // square units; smaller untextured pieces are slivers
// A leaf lists a face it touches over more than this many square units: a
// leaf that meets it only along an edge, or by rounding, does not.
constexpr double FACE_LIST_AREA = 1e-4;
constexpr double FACE_LIST_EPSILON = 1e-6;

vec3d_t Face_SnapPoint(const vec3d_t &p) {
    vec3d_t s;
    for (int i = 0; i < 3; i++) {
        double r = std::round(p[i]);
        s[i] = std::fabs(p[i] - r) < 0.01 ? r : std::round(p[i] * 64) / 64;
    }
    return s;
}

bool Face_Extents(const winding_t &w, const texinfo_t &ti, int extents[2], int texturemins[2]) {
    surfbounds_t bounds;
    SurfExtents_Clear(bounds);
    for (const vec3d_t &p : w.p) {
        vec3d_t s = Face_SnapPoint(p);
        float v[3] = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])};
        SurfExtents_Add(bounds, v, ti.vecs);
    }
    return SurfExtents_Finish(bounds, texturemins, extents) == SURFEXTENTS_OK;
}

// How closely a brush side must match the portal to give it its texture.
enum {
    MATCH_EXACT,    // the portal's plane, facing the right way, on a brush of the leaf's contents
    MATCH_PLANE,    // the portal's plane, either way, on any brush of the leaf
    MATCH_NEAR,     // the side facing most nearly the right way: the leaf reaches past
                    // the portal by a sliver within the split tolerance
    MATCH_ORIGINAL, // as MATCH_NEAR, among the whole map brushes the fragments came
                    // from, when cutting left a fragment no textured side at all
    MATCH_COUNT
};

// The texinfo of the side of the leaf's brushes that lies on the plane and
// faces out toward the front of the canonical plane (or the back). A side
// the map says not to draw matches too: TEXINFO_SKIP; -1 when none matches.
static int Face_SideTexinfo(const node_t *leaf, int planenum, bool toward_front, int match,
                            const faceopts_t &opt) {
    int want = toward_front ? planenum : (planenum ^ 1);
    vec3d_t dir = Plane_Get(want).normal;
    int found = -1, found_original = 0;
    bool have = false;
    double best = 0;
    for (const bbrush_t &fragment : leaf->brushes) {
        if (match == MATCH_EXACT && fragment.contents != leaf->contents)
            continue;
        const bbrush_t &b = match == MATCH_ORIGINAL && opt.originals
                                ? *(*opt.originals)[fragment.original]
                                : fragment;
        for (const bside_t &s : b.sides) {
            if (s.texinfo == -1)
                continue;
            if (match >= MATCH_NEAR) {
                double d = Vec_Dot(Plane_Get(s.planenum).normal, dir);
                if (d > best || (d == best && have && b.original < found_original)) {
                    best = d;
                    found = s.texinfo;
                    found_original = b.original;
                    have = true;
                }
                continue;
            }
            bool ok = match == MATCH_EXACT ? s.planenum == want : (s.planenum & ~1) == planenum;
            if (ok && (!have || b.original < found_original)) {
                found = s.texinfo;
                found_original = b.original;
                have = true;
            }
        }
    }
    return found;
}

static bool Face_ViewerContents(int contents) {
    return contents != CONTENTS_SOLID && contents != CONTENTS_SKY;
}

// The merged polygon of two faces sharing an edge, if it is convex.
static bool Face_TryMerge(const winding_t &a, const winding_t &b, const vec3d_t &normal,
                          int maxverts, winding_t &out) {
    auto same = [](const vec3d_t &x, const vec3d_t &y) {
        return std::fabs(x[0] - y[0]) < MERGE_EPSILON && std::fabs(x[1] - y[1]) < MERGE_EPSILON &&
               std::fabs(x[2] - y[2]) < MERGE_EPSILON;
    };
    int na = a.size(), nb = b.size();
    for (int i = 0; i < na; i++) {
        const vec3d_t &p1 = a.p[i];
        const vec3d_t &p2 = a.p[(i + 1) % na];
        for (int j = 0; j < nb; j++) {
            if (!same(b.p[j], p2) || !same(b.p[(j + 1) % nb], p1))
                continue;
            // a from p2 round to p1, then b's points between its copies of p1 and p2.
            out.p.clear();
            for (int k = 0; k < na; k++)
                out.p.push_back(a.p[(i + 1 + k) % na]);
            for (int k = 2; k < nb; k++)
                out.p.push_back(b.p[(j + k) % nb]);
            Wind_RemoveColinear(out);
            if (out.empty() || out.size() > maxverts)
                return false;
            int n = out.size();
            for (int k = 0; k < n; k++) {
                vec3d_t e1 = out.p[(k + 1) % n] - out.p[k];
                vec3d_t e2 = out.p[(k + 2) % n] - out.p[(k + 1) % n];
                // Clockwise seen from the front: every turn is to the right.
                double turn = Vec_Dot(Vec_Cross(e1, e2), normal);
                if (turn > CONVEX_EPSILON * Vec_Length(e1) * Vec_Length(e2))
                    return false;
            }
            return true;
        }
    }
    return false;
}

// A directed edge by its end points on a 1/64 grid, to find the faces that
// share an edge without testing every pair.
struct faceedge_t {
    long long v[6];
    bool operator==(const faceedge_t &o) const { return std::equal(v, v + 6, o.v); }
};
struct faceedgehash_t {
    size_t operator()(const faceedge_t &e) const {
        size_t h = 1469598103934665603ull;
        for (long long x : e.v)
            h = (h ^ static_cast<size_t>(x)) * 1099511628211ull;
        return h;
    }
};

static faceedge_t Face_EdgeKey(const vec3d_t &a, const vec3d_t &b) {
    faceedge_t k;
    for (int i = 0; i < 3; i++) {
        k.v[i] = std::llround(a[i] * 64);
        k.v[i + 3] = std::llround(b[i] * 64);
    }
    return k;
}

// Merges faces of one texture and side that share an edge, greedily in
// face order, for as long as the result stays convex and small.
static void Face_MergeNode(node_t *node) {
    auto &faces = node->faces;
    const plane_t &plane = Plane_Get(node->planenum);
    int n = static_cast<int>(faces.size());
    std::vector<bool> alive(n, true);
    std::unordered_map<faceedge_t, std::vector<int>, faceedgehash_t> edges;
    auto add_edges = [&](int i) {
        const winding_t &w = faces[i]->w;
        for (int k = 0; k < w.size(); k++)
            edges[Face_EdgeKey(w.p[k], w.p[(k + 1) % w.size()])].push_back(i);
    };
    for (int i = 0; i < n; i++)
        add_edges(i);
    for (int i = 0; i < n; i++) {
        if (!alive[i])
            continue;
        bool merged = true;
        while (merged) {
            merged = false;
            face_t &a = *faces[i];
            std::vector<int> partners;
            for (int k = 0; k < a.w.size(); k++) {
                auto it = edges.find(Face_EdgeKey(a.w.p[(k + 1) % a.w.size()], a.w.p[k]));
                if (it == edges.end())
                    continue;
                for (int j : it->second) {
                    if (j != i && alive[j] && faces[j]->side == a.side &&
                        faces[j]->texinfo == a.texinfo)
                        partners.push_back(j);
                }
            }
            std::sort(partners.begin(), partners.end());
            partners.erase(std::unique(partners.begin(), partners.end()), partners.end());
            vec3d_t normal = a.side ? -plane.normal : plane.normal;
            for (int j : partners) {
                winding_t w;
                if (!Face_TryMerge(a.w, faces[j]->w, normal, MAX_MERGE_VERTS, w))
                    continue;
                a.w = std::move(w);
                alive[j] = false;
                add_edges(i);
                merged = true;
                break;
            }
        }
    }
    std::vector<std::unique_ptr<face_t>> kept;
    for (int i = 0; i < n; i++) {
        if (alive[i])
            kept.push_back(std::move(faces[i]));
    }
    faces = std::move(kept);
}

// Splits a face by a plane; both halves are returned through out.
static void Face_SplitBy(const face_t &f, const vec3d_t &normal, double dist,
                         std::vector<std::unique_ptr<face_t>> &out) {
    winding_t fw, bw;
    Wind_Split(f.w, normal, dist, 0, fw, bw);
    for (int side = 0; side < 2; side++) {
        winding_t &w = side == 0 ? fw : bw;
        if (w.empty())
            continue;
        auto nf = std::make_unique<face_t>();
        nf->planenum = f.planenum;
        nf->side = f.side;
        nf->texinfo = f.texinfo;
        nf->w = std::move(w);
        out.push_back(std::move(nf));
    }
}

// Cuts the face until its lightmap fits: at most MAX_LIGHTMAP_EXTENTS along
// s and t as the loader measures them, and few enough points for the warp.
static void Face_Subdivide(std::unique_ptr<face_t> f, const texinfo_t &ti,
                           std::vector<std::unique_ptr<face_t>> &out) {
    bool special = (ti.flags & TEX_SPECIAL) != 0;
    if (!special) {
        int extents[2], mins[2];
        // Texture axes that give no usable grid are refused where the map
        // gives them; a face that gets here uncut is caught by the writer.
        bool ok = Face_Extents(f->w, ti, extents, mins);
        for (int axis = 0; axis < 2 && ok; axis++) {
            if (extents[axis] <= MAX_LIGHTMAP_EXTENTS)
                continue;
            vec3d_t n{ti.vecs[axis][0], ti.vecs[axis][1], ti.vecs[axis][2]};
            double len = Vec_Normalize(n);
            if (len == 0)
                break;
            // Cut in the middle of a sample cell so rounding cannot push either
            // half over a cell boundary.
            double at = mins[axis] + MAX_LIGHTMAP_EXTENTS - LIGHTMAP_SAMPLE / 2.0;
            double dist = (at - ti.vecs[axis][3]) / len;
            std::vector<std::unique_ptr<face_t>> halves;
            Face_SplitBy(*f, n, dist, halves);
            if (halves.size() < 2)
                break; // cannot cut (degenerate axes); keep it whole
            for (auto &h : halves)
                Face_Subdivide(std::move(h), ti, out);
            return;
        }
    }
    int limit = special ? MAX_WARP_VERTS : MAX_MERGE_VERTS * 2;
    if (f->w.size() > limit) {
        bounds_t b;
        Wind_AddBounds(f->w, b);
        int axis = 0;
        for (int i = 1; i < 3; i++) {
            if (b.maxs[i] - b.mins[i] > b.maxs[axis] - b.mins[axis])
                axis = i;
        }
        vec3d_t n{0, 0, 0};
        n[axis] = 1;
        std::vector<std::unique_ptr<face_t>> halves;
        Face_SplitBy(*f, n, (b.mins[axis] + b.maxs[axis]) / 2, halves);
        if (halves.size() == 2) {
            for (auto &h : halves)
                Face_Subdivide(std::move(h), ti, out);
            return;
        }
    }
    out.push_back(std::move(f));
}

// Merges and cuts the faces of one node; nodes are independent of each other.
static void Face_FinishNode(node_t *n, const faceopts_t &opt) {
    Face_MergeNode(n);
    std::vector<std::unique_ptr<face_t>> done;
    for (auto &f : n->faces) {
        const texinfo_t &ti = opt.texinfos->infos[f->texinfo];
        Face_Subdivide(std::move(f), ti, done);
    }
    n->faces = std::move(done);
}

static void Face_CollectNodes(node_t *n, std::vector<node_t *> &out) {
    if (n->is_leaf())
        return;
    if (!n->faces.empty())
        out.push_back(n);
    Face_CollectNodes(n->children[0], out);
    Face_CollectNodes(n->children[1], out);
}

// Pushes a face's polygon down from the node it lies on into the side it
// looks to, and lists it in every open leaf that touches it: whatever the
// portals were, a leaf on the face's boundary lists it.
static void Face_ListLeaves_r(node_t *n, const winding_t &w, face_t &f) {
    if (n->is_leaf()) {
        if (Face_ViewerContents(n->contents))
            f.leaves.push_back(n);
        return;
    }
    const plane_t &p = Plane_Get(n->planenum);
    winding_t pieces[2];
    Wind_Split(w, p.normal, p.dist, FACE_LIST_EPSILON, pieces[0], pieces[1]);
    for (int side = 0; side < 2; side++) {
        if (!pieces[side].empty() && Wind_Area(pieces[side]) > FACE_LIST_AREA)
            Face_ListLeaves_r(n->children[side], pieces[side], f);
    }
}

facestats_t Face_Build(tree_t &t, const faceopts_t &opt) {
    facestats_t stats;
    auto contents_of = [&](const node_t *n) {
        if (n == &t.outside)
            return opt.world ? CONTENTS_SOLID : CONTENTS_EMPTY;
        return n->contents;
    };
    for (const auto &pp : t.portals) {
        portal_t *p = pp.get();
        if (!p->nodes[0] || !p->onnode)
            continue;
        int pn = p->onnode->planenum;
        for (int side = 0; side < 2; side++) {
            node_t *viewer = p->nodes[side];
            node_t *other = p->nodes[side ^ 1];
            if (viewer == &t.outside)
                continue;
            int cv = contents_of(viewer), co = contents_of(other);
            // Illusionary detail is open space that shows its own faces to
            // the open space around it, and sees out as empty space does.
            if (cv == CONTENTS_ILLUSIONARY)
                cv = CONTENTS_EMPTY;
            bool illusion = co == CONTENTS_ILLUSIONARY;
            if (illusion && cv == CONTENTS_EMPTY && contents_of(viewer) == CONTENTS_ILLUSIONARY)
                continue; // inside the same detail
            if (illusion)
                co = CONTENTS_SOLID;
            // Detail that leaves faces whole hides the faces of the solid
            // behind it instead of cutting them.
            if (viewer->wall && other != &t.outside && !other->filled && !other->wall &&
                (co == CONTENTS_SOLID || co == CONTENTS_SKY) && !illusion)
                cv = CONTENTS_EMPTY;
            if (!Face_ViewerContents(cv) || cv == co)
                continue;
            // Looking from the viewer into the other leaf, the face shows the
            // other leaf's brush; looking out of a liquid into empty space, the
            // liquid's own side. The viewer is in front of the plane for side 0.
            struct lookup_t {
                const node_t *leaf;
                bool toward_front;
            } order[2] = {{other, side == 0}, {viewer, side != 0}};
            int lookups = viewer->wall || illusion ? 1 : 2;
            if (co == CONTENTS_EMPTY || other == &t.outside)
                std::swap(order[0], order[1]);
            int texinfo = -1;
            for (int match = 0; match < MATCH_COUNT && texinfo == -1; match++) {
                for (int l = 0; l < 2 && texinfo == -1; l++) {
                    if (lookups == 1 && order[l].leaf != other)
                        continue;
                    texinfo =
                        Face_SideTexinfo(order[l].leaf, pn, order[l].toward_front, match, opt);
                }
            }
            if (texinfo == TEXINFO_SKIP)
                continue; // the map says not to draw it
            if (texinfo < 0) {
                // Slivers thinner than the split tolerance where brushes meet
                // at odd angles have no side of their own; they are too small
                // to see and are left out. Anything larger is worth a warning.
                if (Wind_Area(p->w) >= MIN_WARN_AREA && stats.untextured++ == 0)
                    stats.untextured_at = Wind_Center(p->w);
                continue;
            }
            auto f = std::make_unique<face_t>();
            f->planenum = pn;
            f->side = side;
            f->texinfo = texinfo;
            f->w = side == 0 ? p->w : Wind_Reverse(p->w);
            p->onnode->faces.push_back(std::move(f));
        }
    }
    std::vector<node_t *> nodes;
    if (t.head)
        Face_CollectNodes(t.head, nodes);
    for (node_t *n : nodes)
        stats.portal_faces += static_cast<int>(n->faces.size());
    auto finish = [&](int i) {
        node_t *n = nodes[i];
        Face_FinishNode(n, opt);
        for (auto &f : n->faces)
            Face_ListLeaves_r(n->children[f->side], f->w, *f);
    };
    if (opt.parallel_for)
        opt.parallel_for(static_cast<int>(nodes.size()), finish);
    else
        for (int i = 0; i < static_cast<int>(nodes.size()); i++)
            finish(i);
    // Leaves list their faces in tree order, whatever the order of the work.
    // A face no open leaf touches is seen from nowhere (it lies wholly
    // behind detail that leaves faces whole, or faces only solid): it is
    // dropped rather than written and lit.
    for (node_t *n : nodes) {
        std::erase_if(n->faces, [&](const std::unique_ptr<face_t> &f) {
            stats.unseen += f->leaves.empty();
            return f->leaves.empty();
        });
        for (auto &f : n->faces) {
            for (node_t *leaf : f->leaves)
                leaf->markfaces.push_back(f.get());
        }
        stats.faces += static_cast<int>(n->faces.size());
    }
    return stats;
}
