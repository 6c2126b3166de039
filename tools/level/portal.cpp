// Portals: the tree's box is split along with the tree. Each node's plane,
// cut down to the node's region, becomes the portal between its children;
// the portals already bounding the node are split between the children.
// At the end every leaf is enclosed by its portals, which give its box and
// its neighbours.
#include "tree.h"

#include <cassert>

// Portals are cut exactly. Keeping points that lie within a tolerance of a
// plane instead of cutting there lets a portal reach past its leaf along a
// plane that meets the cut at a shallow angle, by the tolerance over the
// angle's sine: tens of units for a gently sloped brush, enough to join two
// leaves a floor lies between. Only rounding noise is taken as on the plane.
constexpr double PORTAL_EPSILON = 1e-6;

// Pieces below this many square units are rounding dust. A thin sliver
// of real length is kept: dropping it would leave a crack in the faces made
// from the portals.
constexpr double PORTAL_MIN_AREA = 0.01;

static bool Portal_TooSmall(const winding_t &w) {
    return Wind_Area(w) < PORTAL_MIN_AREA;
}

static void Portal_Link(portal_t *p, node_t *front, node_t *back) {
    p->nodes[0] = front;
    p->nodes[1] = back;
    p->next[0] = front->portals;
    front->portals = p;
    p->next[1] = back->portals;
    back->portals = p;
}

static void Portal_Unlink(portal_t *p, node_t *n) {
    portal_t **pp = &n->portals;
    while (*pp) {
        portal_t *t = *pp;
        portal_t **next = t->nodes[0] == n ? &t->next[0] : &t->next[1];
        if (t == p) {
            *pp = *next;
            return;
        }
        pp = next;
    }
}

static portal_t *Portal_New(tree_t &t) {
    t.portals.push_back(std::make_unique<portal_t>());
    return t.portals.back().get();
}

// Six portals between the head node and the void, facing out of the box.
static void Portal_MakeHeadnode(tree_t &t) {
    plane_t planes[6];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 2; j++) {
            plane_t &p = planes[i * 2 + j];
            p.normal = {0, 0, 0};
            p.normal[i] = j == 0 ? 1 : -1;
            p.dist = j == 0 ? t.bounds.maxs[i] : -t.bounds.mins[i];
            p.type = i + 3; // not the canonical orientation; Plane_Dist takes the dot product
        }
    }
    for (int i = 0; i < 6; i++) {
        portal_t *p = Portal_New(t);
        p->plane = planes[i];
        p->w = Wind_Base(planes[i]);
        for (int j = 0; j < 6; j++) {
            if (j != i)
                Wind_Clip(p->w, planes[j], PORTAL_EPSILON, false);
        }
        Portal_Link(p, &t.outside, t.head);
    }
}

// The node's plane cut down to the node's region: the tree's box and the
// half-spaces of every node above it. The region is taken from the planes,
// not from the portals already made, so a sliver portal dropped higher up
// cannot leave the region open.
static void Portal_MakeNodePortal(tree_t &t, node_t *node) {
    const plane_t &plane = Plane_Get(node->planenum);
    winding_t w = Wind_Base(plane);
    for (int i = 0; i < 3 && !w.empty(); i++) {
        vec3d_t n{0, 0, 0};
        n[i] = 1;
        Wind_Clip(w, n, t.bounds.maxs[i], PORTAL_EPSILON, false);
        Wind_Clip(w, n, t.bounds.mins[i], PORTAL_EPSILON, true);
    }
    for (node_t *child = node, *up = node->parent; up && !w.empty(); child = up, up = up->parent)
        Wind_Clip(w, Plane_Get(up->planenum), PORTAL_EPSILON, up->children[0] == child);
    if (w.empty() || Portal_TooSmall(w))
        return; // the region is too thin to matter
    portal_t *p = Portal_New(t);
    p->plane = plane;
    p->w = std::move(w);
    p->onnode = node;
    Portal_Link(p, node->children[0], node->children[1]);
}

static void Portal_SplitNodePortals(tree_t &t, node_t *node) {
    const plane_t &plane = Plane_Get(node->planenum);
    node_t *f = node->children[0], *b = node->children[1];
    portal_t *next;
    for (portal_t *p = node->portals; p; p = next) {
        bool node_front = p->nodes[0] == node;
        next = Portal_Next(p, node);
        node_t *other = Portal_Other(p, node);
        Portal_Unlink(p, node);
        Portal_Unlink(p, other);

        winding_t fw, bw;
        Wind_Split(p->w, plane.normal, plane.dist, PORTAL_EPSILON, fw, bw);
        if (!fw.empty() && Portal_TooSmall(fw))
            fw.p.clear();
        if (!bw.empty() && Portal_TooSmall(bw))
            bw.p.clear();
        if (fw.empty() && bw.empty()) {
            p->nodes[0] = p->nodes[1] = nullptr; // gone; the tree's list keeps it dead
            continue;
        }
        auto relink = [&](portal_t *q, node_t *child) {
            if (node_front)
                Portal_Link(q, child, other);
            else
                Portal_Link(q, other, child);
        };
        // A piece too small to keep is dropped, not handed to the other side.
        if (bw.empty()) {
            p->w = std::move(fw);
            relink(p, f);
            continue;
        }
        if (fw.empty()) {
            p->w = std::move(bw);
            relink(p, b);
            continue;
        }
        portal_t *np = Portal_New(t);
        np->plane = p->plane;
        np->onnode = p->onnode;
        np->w = std::move(bw);
        p->w = std::move(fw);
        relink(p, f);
        relink(np, b);
    }
    node->portals = nullptr;
}

static void Portal_Build_r(tree_t &t, node_t *node) {
    if (node->is_leaf())
        return;
    Portal_MakeNodePortal(t, node);
    Portal_SplitNodePortals(t, node);
    Portal_Build_r(t, node->children[0]);
    Portal_Build_r(t, node->children[1]);
}

static void Portal_Bounds_r(node_t *node) {
    node->bounds = bounds_t();
    if (node->is_leaf()) {
        for (portal_t *p = node->portals; p; p = Portal_Next(p, node))
            Wind_AddBounds(p->w, node->bounds);
        return;
    }
    Portal_Bounds_r(node->children[0]);
    Portal_Bounds_r(node->children[1]);
    node->bounds.add(node->children[0]->bounds);
    node->bounds.add(node->children[1]->bounds);
}

void Portal_Build(tree_t &t) {
    assert(t.head && t.portals.empty());
    Portal_MakeHeadnode(t);
    Portal_Build_r(t, t.head);
    Portal_Bounds_r(t.head);
}
