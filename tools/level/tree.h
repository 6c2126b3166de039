// The binary space partition of one model in one hull, and everything that
// hangs on it: the brush fragments that decide each leaf's contents, the
// portals between neighbouring leaves, the outside fill, and the faces the
// render tree carries. Later stages (visibility, lighting) start from the
// same tree and portals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "brush.h"
#include "lmath.h"
#include "winding.h"

struct node_t;

// The opening between two leaves (or a leaf and the void outside the tree).
struct portal_t {
    plane_t plane; // nodes[0] is in front of it, nodes[1] behind
    winding_t w;
    node_t *nodes[2] = {nullptr, nullptr};
    portal_t *next[2] = {nullptr, nullptr}; // next portal of nodes[0] and of nodes[1]
    node_t *onnode = nullptr;               // the node whose plane it lies on
};

struct face_t {
    int planenum = -1; // the node's (canonical) plane
    int side = 0;      // 1: the face looks toward the back of the plane
    int texinfo = -1;
    winding_t w;
    // Open leaves that touch the face on the side it looks to, in tree order:
    // they list it.
    std::vector<node_t *> leaves;
    int outnum = -1;
};

struct node_t {
    int planenum = -1; // canonical split plane; -1 for a leaf
    node_t *children[2] = {nullptr, nullptr};
    node_t *parent = nullptr;
    bounds_t bounds; // the region's box, from its portals

    // Leaves
    int contents = 0;
    // Solid only with detail that leaves faces whole: the faces of the brushes
    // behind it go on as if it were open.
    bool wall = false;
    std::vector<bbrush_t> brushes; // fragments that fill the leaf
    portal_t *portals = nullptr;
    int occupant = -1;                // entity whose origin lies in the leaf
    int flood = 0;                    // outside fill: distance from the void + 1, 0 unreached
    bool filled = false;              // made solid by a fill: holds no brush
    portal_t *flood_portal = nullptr; // portal the fill came in through
    std::vector<face_t *> markfaces;
    int visofs = -1;                   // the leaf's row in the visibility lump
    uint8_t ambient[4] = {0, 0, 0, 0}; // ambient sound levels: water, sky, slime, lava

    // Nodes
    std::vector<std::unique_ptr<face_t>> faces; // faces on the node's plane

    // The first split on a detail brush: every leaf below is one cluster for
    // visibility, as if the detail were not there.
    bool detail_root = false;

    int uniform = 0; // contents of the whole subtree when it is written as one leaf
    int outnum = 0;  // number in the written file
    bool is_leaf() const { return planenum < 0; }
};

struct tree_t {
    node_t *head = nullptr;
    node_t outside; // the void around the tree's box
    bounds_t bounds;
    std::vector<std::unique_ptr<portal_t>> portals;
    int numnodes = 0, numleafs = 0;

    tree_t() = default;
    tree_t(const tree_t &) = delete;
    tree_t &operator=(const tree_t &) = delete;
    ~tree_t();
};

// tree.cpp
// The axial planes at every whole unit across a box, entered in the plane
// table beforehand so trees can split on them while several are built at
// once (the table is not safe to grow then).
struct axialgrid_t {
    int lo[3] = {0, 0, 0};
    std::vector<int> planes[3]; // canonical plane at lo + i along each axis
};
void Tree_MakeAxialGrid(axialgrid_t &grid, const bounds_t &box);
// Builds the tree over the brushes, which should not overlap (Csg_Chop).
// Large subtrees take a thread from spare_threads while any is left and
// give it back when done; null builds on the calling thread alone. With a
// grid, a node may also split on a plane of it that passes between its
// brushes, which cuts none of them.
void Tree_Build(tree_t &t, std::vector<bbrush_t> &&brushes, std::atomic<int> *spare_threads,
                const axialgrid_t *grid = nullptr);
node_t *Tree_PointInLeaf(const tree_t &t, const vec3d_t &p);
// Marks every subtree whose leaves all have one contents and that carries
// no faces, so it is written as a single leaf (solid_only: only solid
// subtrees, as in a render tree whose other leaves are units of visibility).
// The tree itself is left whole for later stages. Returns the number of
// nodes that remain to be written.
int Tree_MarkUniform(tree_t &t, bool solid_only);
void Tree_Count(tree_t &t);

// portal.cpp
// Cuts the tree's box into the portals between all neighbouring leaves and
// gives every node its region's box.
void Portal_Build(tree_t &t);
// The other side of a portal seen from node n.
inline node_t *Portal_Other(const portal_t *p, const node_t *n) {
    return p->nodes[0] == n ? p->nodes[1] : p->nodes[0];
}
inline portal_t *Portal_Next(const portal_t *p, const node_t *n) {
    return p->nodes[0] == n ? p->next[0] : p->next[1];
}

// outside.cpp
// Whether a contents lets the outside fill pass (sky blocks it in hull 0).
bool Outside_Passable(int contents);
// Floods from the void through passable portals, marking each leaf reached
// with its distance. Returns the first occupied leaf reached (a leak) or null.
node_t *Outside_Flood(tree_t &t);
// Makes every leaf the flood reached solid. Returns how many were filled.
int Outside_Fill(tree_t &t);
// Fills the open leaves that no entity can reach (pockets sealed off inside
// the level, which nobody can be in or see into). Needs the entities placed
// (occupant). Detail that leaves faces whole stops doing so where it meets a
// filled leaf. Returns how many leaves were filled.
int Outside_FillUnreached(tree_t &t);
// Points from the leak's leaf out to the void, for the point file: the
// entity's origin, each portal's centre, and a point beyond the box.
std::vector<vec3d_t> Outside_LeakPath(const tree_t &t, const node_t *leaf, const vec3d_t &origin);

// face.cpp
// Makes the faces of a render tree from its portals, merges and splits them
// for the renderer's limits, and lists them in the leaves they face. `world`
// treats the void as solid; inline models see it as open space.
struct faceopts_t {
    bool world = true;
    const texinfos_t *texinfos = nullptr;
    // The map brushes by number, as built before any cutting (for the
    // texture of a fragment that cutting left without a face of its own).
    const std::vector<const bbrush_t *> *originals = nullptr;
    // Runs fn(0 ... count-1), possibly on several threads; null runs in turn.
    std::function<void(int count, const std::function<void(int)> &fn)> parallel_for;
};
struct facestats_t {
    int portal_faces = 0; // faces before merging
    int faces = 0;
    int unseen = 0;        // faces no open leaf touches, left out
    int untextured = 0;    // pieces of visible size no brush face could be found for
    vec3d_t untextured_at; // the first of them
};
facestats_t Face_Build(tree_t &t, const faceopts_t &opt);
// The loader's extents of a polygon for a texinfo, from the points as the
// file will store them; false when they do not fit the loader's fields.
bool Face_Extents(const winding_t &w, const texinfo_t &ti, int extents[2], int texturemins[2]);
// Rounds a vertex to where the file will put it: whole numbers when close,
// else a 1/64 grid, so the check above sees the final coordinates.
vec3d_t Face_SnapPoint(const vec3d_t &p);
