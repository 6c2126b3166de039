// Segment traces through the flattened render tree. A segment that crosses a
// node's plane is cut there; the near part is followed first and the far part
// waits on a stack, so the first solid leaf met ends the trace. Points on a
// plane count as in front of it, as the engine's own tests do.
#include "light_trace.h"

#include <algorithm>
#include <utility>

static bool LightTrace_Blocks(int contents) {
    return contents == CONTENTS_SOLID || contents == CONTENTS_SKY;
}

static double LightTrace_Dist(const lighttnode_t &n, const vec3d_t &p) {
    if (n.type < 3)
        return p[n.type] - n.dist;
    return Vec_Dot(n.normal, p) - n.dist;
}

bool LightTrace_Build(lighttree_t &t, const std::vector<dnode_t> &nodes,
                      const std::vector<dleaf_t> &leafs, const std::vector<dplane_t> &planes,
                      int headnode) {
    t = lighttree_t();
    if (headnode < 0 || headnode >= static_cast<int>(nodes.size()))
        return false;
    t.nodes.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++) {
        const dnode_t &in = nodes[i];
        lighttnode_t &out = t.nodes[i];
        if (in.planenum < 0 || in.planenum >= static_cast<int>(planes.size()))
            return false;
        const dplane_t &p = planes[in.planenum];
        out.normal = {p.normal[0], p.normal[1], p.normal[2]};
        out.dist = p.dist;
        // The axial shortcut holds only for a normal of exactly +1 on its axis.
        out.type = p.type < 3 && p.normal[p.type] == 1.0f ? p.type : PLANE_ANYZ;
        for (int c = 0; c < 2; c++) {
            int child = in.children[c];
            if (child >= 0) {
                if (child >= static_cast<int>(nodes.size()))
                    return false;
                out.children[c] = child;
            } else {
                int leaf = -1 - child;
                if (leaf >= static_cast<int>(leafs.size()) || leafs[leaf].contents >= 0)
                    return false;
                out.children[c] = leafs[leaf].contents;
            }
        }
    }
    // The depth, which bounds the trace stack; a node reached twice means the
    // children do not form a tree.
    std::vector<char> seen(nodes.size(), 0);
    std::vector<std::pair<int, int>> todo = {{headnode, 1}};
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (seen[n])
            return false;
        seen[n] = 1;
        t.depth = std::max(t.depth, depth);
        for (int c = 0; c < 2; c++) {
            if (t.nodes[n].children[c] >= 0)
                todo.push_back({t.nodes[n].children[c], depth + 1});
        }
    }
    t.head = headnode;
    return true;
}

lightstack_t LightTrace_Stack(const lighttree_t &t) {
    return lightstack_t(static_cast<size_t>(t.depth) + 1);
}

int LightTrace_PointContents(const lighttree_t &t, const vec3d_t &p) {
    int32_t n = t.head;
    while (n >= 0) {
        const lighttnode_t &node = t.nodes[n];
        n = node.children[LightTrace_Dist(node, p) >= 0 ? 0 : 1];
    }
    return n;
}

bool LightTrace_Blocked(const lighttree_t &t, const vec3d_t &start, const vec3d_t &end,
                        lightstack_t &stack) {
    // Far parts wait on the stack with strictly growing depth, so it never
    // holds more than the tree is deep.
    size_t top = 0;
    int32_t n = t.head;
    vec3d_t s = start, e = end;
    for (;;) {
        if (n < 0) {
            if (LightTrace_Blocks(n))
                return true;
            if (top == 0)
                return false;
            const lighttseg_t &seg = stack[--top];
            n = seg.node;
            s = seg.start;
            e = seg.end;
            continue;
        }
        const lighttnode_t &node = t.nodes[n];
        double ds = LightTrace_Dist(node, s), de = LightTrace_Dist(node, e);
        if (ds >= 0 && de >= 0) {
            n = node.children[0];
            continue;
        }
        if (ds < 0 && de < 0) {
            n = node.children[1];
            continue;
        }
        int side = ds < 0;
        vec3d_t mid = s + (e - s) * (ds / (ds - de));
        stack[top++] = {node.children[side ^ 1], mid, e};
        n = node.children[side];
        e = mid;
    }
}
