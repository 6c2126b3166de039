// Outside fill. The void around the level is flooded through every portal
// whose far side is open; reaching a leaf that holds an entity means the
// level leaks, and the flood's trail gives the way out for the point file.
// Without a leak, every leaf the flood reached is filled solid, so the
// outsides of the walls, which nobody can see, lose their faces; so is every
// pocket no entity can reach.
#include "tree.h"

#include <deque>
#include <unordered_set>

#include "bspfile.h"

bool Outside_Passable(int contents) {
    return contents != CONTENTS_SOLID && contents != CONTENTS_SKY;
}

node_t *Outside_Flood(tree_t &t) {
    std::deque<node_t *> queue;
    t.outside.flood = 1;
    queue.push_back(&t.outside);
    while (!queue.empty()) {
        node_t *n = queue.front();
        queue.pop_front();
        for (portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            node_t *o = Portal_Other(p, n);
            if (o->flood || !Outside_Passable(o->contents))
                continue;
            o->flood = n->flood + 1;
            o->flood_portal = p;
            if (o->occupant >= 0)
                return o;
            queue.push_back(o);
        }
    }
    return nullptr;
}

static void Outside_Fill_r(node_t *n, int &filled) {
    if (!n->is_leaf()) {
        Outside_Fill_r(n->children[0], filled);
        Outside_Fill_r(n->children[1], filled);
        return;
    }
    if (n->flood && n->contents != CONTENTS_SOLID) {
        n->contents = CONTENTS_SOLID;
        n->filled = true;
        n->brushes.clear();
        filled++;
    }
}

int Outside_Fill(tree_t &t) {
    int filled = 0;
    if (t.head)
        Outside_Fill_r(t.head, filled);
    return filled;
}

static void Outside_Leaves(node_t *n, std::vector<node_t *> &out) {
    if (n->is_leaf()) {
        out.push_back(n);
        return;
    }
    Outside_Leaves(n->children[0], out);
    Outside_Leaves(n->children[1], out);
}

int Outside_FillUnreached(tree_t &t) {
    std::vector<node_t *> leaves;
    if (t.head)
        Outside_Leaves(t.head, leaves);
    std::vector<node_t *> stack;
    std::unordered_set<const node_t *> reached;
    for (node_t *n : leaves) {
        if (n->occupant >= 0 && Outside_Passable(n->contents) && reached.insert(n).second)
            stack.push_back(n);
    }
    while (!stack.empty()) {
        node_t *n = stack.back();
        stack.pop_back();
        for (portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            node_t *o = Portal_Other(p, n);
            if (o != &t.outside && Outside_Passable(o->contents) && reached.insert(o).second)
                stack.push_back(o);
        }
    }
    int filled = 0;
    for (node_t *n : leaves) {
        if (Outside_Passable(n->contents) && !reached.count(n)) {
            n->contents = CONTENTS_SOLID;
            n->filled = true;
            n->brushes.clear();
            filled++;
        }
    }
    // Detail meeting a filled leaf may reach out of the level or into a
    // pocket; the faces behind it there would be seen by no one.
    for (node_t *n : leaves) {
        if (!n->filled)
            continue;
        for (portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            node_t *o = Portal_Other(p, n);
            if (o->wall) {
                o->wall = false;
                stack.push_back(o);
            }
        }
    }
    while (!stack.empty()) {
        node_t *n = stack.back();
        stack.pop_back();
        for (portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            node_t *o = Portal_Other(p, n);
            if (o->wall) {
                o->wall = false;
                stack.push_back(o);
            }
        }
    }
    return filled;
}

std::vector<vec3d_t> Outside_LeakPath(const tree_t &t, const node_t *leaf, const vec3d_t &origin) {
    std::vector<vec3d_t> path{origin};
    const node_t *n = leaf;
    const portal_t *last = nullptr;
    while (n && n != &t.outside && n->flood_portal) {
        last = n->flood_portal;
        path.push_back(Wind_Center(last->w));
        n = Portal_Other(last, n);
    }
    if (last && n == &t.outside) {
        // The last portal lies on the tree's box; step out into the void.
        vec3d_t out = last->plane.normal * (last->nodes[0] == &t.outside ? 64.0 : -64.0);
        path.push_back(path.back() + out);
    }
    return path;
}
