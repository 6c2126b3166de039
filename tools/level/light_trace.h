// Line-of-sight tests for the lighting stage: segments traced through the
// world's render tree as the level file stores it, blocked by solid and sky
// leaves. The tree is flattened into one array of nodes whose negative
// children are leaf contents, so a trace touches nothing but that array and
// any number of threads can trace at once.
#pragma once

#include <cstdint>
#include <vector>

#include "bspfile.h"
#include "lmath.h"

struct lighttnode_t {
    vec3d_t normal;
    double dist = 0;
    int type = 0;                 // PLANE_X ... PLANE_ANYZ
    int32_t children[2] = {0, 0}; // >= 0: node; negative: the leaf's contents
};

struct lighttree_t {
    std::vector<lighttnode_t> nodes;
    int32_t head = CONTENTS_SOLID; // a node, or the contents of a tree that is one leaf
    int depth = 0;                 // longest path from the head, for the trace stack
};

// One segment still to be traced: the part of the line beyond a split.
struct lighttseg_t {
    int32_t node;
    vec3d_t start, end;
};

// A thread's trace stack, sized for the tree by LightTrace_Stack.
using lightstack_t = std::vector<lighttseg_t>;

// Builds the tree of model 0 from the file's nodes, leaves and planes. False
// when an index points outside its lump (the file is not one the writer made).
bool LightTrace_Build(lighttree_t &t, const std::vector<dnode_t> &nodes,
                      const std::vector<dleaf_t> &leafs, const std::vector<dplane_t> &planes,
                      int headnode);
lightstack_t LightTrace_Stack(const lighttree_t &t);

// Contents of the leaf holding the point.
int LightTrace_PointContents(const lighttree_t &t, const vec3d_t &p);
// True when solid or sky lies anywhere on the segment from start to end.
bool LightTrace_Blocked(const lighttree_t &t, const vec3d_t &start, const vec3d_t &end,
                        lightstack_t &stack);
