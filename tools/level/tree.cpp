// Building the partition. Split planes are always planes of brush sides. A
// leaf is made once every side that bounds a fragment in the node against
// something else has been used as a split plane above it; the leaf is then
// outside all brushes, or filled by fragments of one contents (the sides
// left over lie against each other). Large nodes consider only axial planes,
// counted against sorted brush boxes, so the top of the tree costs little
// even for thousands of brushes; small nodes weigh every candidate exactly.
#include "tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <unordered_set>

#include "bspfile.h"

constexpr size_t EXACT_SPLIT_BRUSHES = 32; // above this, only axial planes are weighed
// Weights of a candidate split: every brush it cuts costs fragments and
// leaves further down, so cuts weigh more than imbalance; planes that many
// brush sides lie on are cheap, since they cost no new leaves.
constexpr long long SPLIT_COST_LARGE = 100; // per cut brush, large nodes
constexpr long long SPLIT_COST = 20;        // per cut brush, exact weighing
constexpr long long FACING_GAIN = 5;        // per brush with a side on the plane
constexpr long long AXIAL_GAIN = 5;         // axial planes test faster in the engine
constexpr size_t PARALLEL_BRUSHES = 96;     // subtrees at least this big may get a thread
constexpr double TREE_MARGIN = 16;          // room between the brushes and the tree's box
constexpr double SIDE_EPSILON = 0.01;       // as the brush split's epsilon

tree_t::~tree_t() {
    std::vector<node_t *> stack;
    if (head)
        stack.push_back(head);
    while (!stack.empty()) {
        node_t *n = stack.back();
        stack.pop_back();
        if (n->children[0])
            stack.push_back(n->children[0]);
        if (n->children[1])
            stack.push_back(n->children[1]);
        delete n;
    }
}

struct treebuild_t {
    std::atomic<int> *spare_threads = nullptr;
    const axialgrid_t *grid = nullptr;
};

void Tree_MakeAxialGrid(axialgrid_t &grid, const bounds_t &box) {
    for (int a = 0; a < 3; a++) {
        grid.planes[a].clear();
        if (box.empty())
            continue;
        grid.lo[a] = static_cast<int>(std::floor(box.mins[a]));
        int hi = static_cast<int>(std::ceil(box.maxs[a]));
        vec3d_t n{0, 0, 0};
        n[a] = 1;
        for (int d = grid.lo[a]; d <= hi; d++)
            grid.planes[a].push_back(Plane_Find(n, d));
    }
}

struct gapsplit_t {
    int planenum = -1;
    long long imbalance = 0;
};

// The best balanced axial plane of the grid that passes through a gap
// between the brushes, leaving each wholly on one side. Scattered objects
// (pillars, crates, posts at odd angles) are parted by these without one
// object's slanted sides cutting its neighbours to pieces.
static gapsplit_t Tree_GapSplit(const std::vector<bbrush_t> &brushes, const axialgrid_t &grid) {
    gapsplit_t best;
    size_t n = brushes.size();
    if (n < 2)
        return best;
    std::vector<int> order(n);
    for (int a = 0; a < 3; a++) {
        if (grid.planes[a].empty())
            continue;
        for (size_t i = 0; i < n; i++)
            order[i] = static_cast<int>(i);
        std::sort(order.begin(), order.end(), [&](int x, int y) {
            return brushes[x].bounds.mins[a] < brushes[y].bounds.mins[a];
        });
        double reach = -1e30;
        for (size_t k = 0; k + 1 < n; k++) {
            reach = std::max(reach, brushes[order[k]].bounds.maxs[a]);
            double next = brushes[order[k + 1]].bounds.mins[a];
            long long imbalance = std::llabs(static_cast<long long>(n - 2 * (k + 1)));
            if (next - reach < 1 || (best.planenum >= 0 && imbalance >= best.imbalance))
                continue;
            double at = std::round((reach + next) / 2);
            if (at <= reach + SIDE_EPSILON)
                at += 1;
            if (at >= next - SIDE_EPSILON)
                continue;
            long long i = static_cast<long long>(at) - grid.lo[a];
            if (i < 0 || i >= static_cast<long long>(grid.planes[a].size()))
                continue;
            best.planenum = grid.planes[a][i];
            best.imbalance = imbalance;
        }
    }
    return best;
}

// 1: in front, 2: behind, 3: both.
static int Tree_BrushSide(const bbrush_t &b, const plane_t &p) {
    if (p.type < 3) {
        int side = 0;
        if (b.bounds.maxs[p.type] > p.dist + SIDE_EPSILON)
            side |= 1;
        if (b.bounds.mins[p.type] < p.dist - SIDE_EPSILON)
            side |= 2;
        return side ? side : 2;
    }
    // The box first: most brushes are far from most planes.
    double dmin = -p.dist, dmax = -p.dist;
    for (int i = 0; i < 3; i++) {
        double lo = p.normal[i] * b.bounds.mins[i], hi = p.normal[i] * b.bounds.maxs[i];
        dmin += std::min(lo, hi);
        dmax += std::max(lo, hi);
    }
    if (dmin > -SIDE_EPSILON)
        return 1;
    if (dmax < SIDE_EPSILON)
        return 2;
    int side = 0;
    for (const bside_t &s : b.sides) {
        for (const vec3d_t &pt : s.w.p) {
            double d = Plane_Dist(p, pt);
            if (d > SIDE_EPSILON)
                side |= 1;
            else if (d < -SIDE_EPSILON)
                side |= 2;
        }
        if (side == 3)
            break;
    }
    return side ? side : 2;
}

// Chooses the next split: a hint side while any is left, then the sides of
// the structural brushes, and those of the detail brushes only when no
// structural side is left (detail is then set).
static int Tree_SelectSplit(const std::vector<bbrush_t> &brushes, bool &detail,
                            const axialgrid_t *grid) {
    std::vector<int> candidates;
    std::unordered_set<int> seen;
    int pass = 0;
    for (; pass < 3 && candidates.empty(); pass++) {
        detail = pass == 2;
        for (const bbrush_t &b : brushes) {
            if (b.detail != detail)
                continue;
            for (const bside_t &s : b.sides) {
                if (s.onnode || !s.splits || (pass == 0 && !s.hint))
                    continue;
                int pn = s.planenum & ~1;
                if (seen.insert(pn).second)
                    candidates.push_back(pn);
            }
        }
    }
    if (candidates.empty())
        return -1;

    int best = -1;
    long long bestvalue = 0;
    size_t n = brushes.size();
    // Hints go first, as the author placed them.
    bool hinting = pass == 1;
    gapsplit_t gap;
    if (grid && !hinting)
        gap = Tree_GapSplit(brushes, *grid);
    if (n > EXACT_SPLIT_BRUSHES) {
        std::vector<double> mins[3], maxs[3];
        for (int a = 0; a < 3; a++) {
            mins[a].reserve(n);
            maxs[a].reserve(n);
            for (const bbrush_t &b : brushes) {
                mins[a].push_back(b.bounds.mins[a]);
                maxs[a].push_back(b.bounds.maxs[a]);
            }
            std::sort(mins[a].begin(), mins[a].end());
            std::sort(maxs[a].begin(), maxs[a].end());
        }
        for (int pn : candidates) {
            const plane_t &p = Plane_Get(pn);
            if (p.type >= 3)
                continue;
            int a = p.type;
            long long back =
                std::upper_bound(maxs[a].begin(), maxs[a].end(), p.dist + SIDE_EPSILON) -
                maxs[a].begin();
            long long front =
                static_cast<long long>(n) -
                (std::lower_bound(mins[a].begin(), mins[a].end(), p.dist - SIDE_EPSILON) -
                 mins[a].begin());
            long long splits = std::max(0LL, static_cast<long long>(n) - back - front);
            long long value = -SPLIT_COST_LARGE * splits - std::llabs(front - back);
            if (best < 0 || value > bestvalue) {
                best = pn;
                bestvalue = value;
            }
        }
        if (gap.planenum >= 0 && (best < 0 || -gap.imbalance > bestvalue))
            return gap.planenum;
        if (best >= 0)
            return best;
    }
    for (int pn : candidates) {
        const plane_t &p = Plane_Get(pn);
        long long front = 0, back = 0, splits = 0, facing = 0;
        for (const bbrush_t &b : brushes) {
            bool on = false;
            for (const bside_t &s : b.sides)
                on |= (s.planenum & ~1) == pn;
            if (on)
                facing++;
            int side = Tree_BrushSide(b, p);
            if (side == 3)
                splits++;
            else if (side == 1)
                front++;
            else
                back++;
        }
        long long value = FACING_GAIN * facing - SPLIT_COST * splits - std::llabs(front - back);
        if (p.type < 3)
            value += AXIAL_GAIN;
        if (best < 0 || value > bestvalue) {
            best = pn;
            bestvalue = value;
        }
    }
    if (gap.planenum >= 0 && AXIAL_GAIN - gap.imbalance > bestvalue)
        return gap.planenum;
    return best;
}

static void Tree_MakeLeaf(node_t *node, std::vector<bbrush_t> &&brushes) {
    node->planenum = -1;
    node->contents = CONTENTS_EMPTY;
    int best = 0;
    bool wall = true;
    for (const bbrush_t &b : brushes) {
        int prio = Brush_Priority(b.contents);
        if (prio > best) {
            best = prio;
            node->contents = b.contents;
        }
        if (b.contents == CONTENTS_SOLID)
            wall &= b.wall;
    }
    node->wall = node->contents == CONTENTS_SOLID && wall;
    node->brushes = std::move(brushes);
}

static void Tree_Build_r(treebuild_t &tb, node_t *node, std::vector<bbrush_t> &&brushes,
                         bool in_detail) {
    bool detail = false;
    int pn = Tree_SelectSplit(brushes, detail, tb.grid);
    if (pn < 0) {
        Tree_MakeLeaf(node, std::move(brushes));
        return;
    }
    node->planenum = pn;
    node->detail_root = detail && !in_detail;
    in_detail = in_detail || detail;
    std::vector<bbrush_t> lists[2];
    const plane_t &plane = Plane_Get(pn);
    for (bbrush_t &b : brushes) {
        // Most brushes lie wholly on one side and move there unchanged.
        int side = Tree_BrushSide(b, plane);
        if (side != 3) {
            lists[side == 1 ? 0 : 1].push_back(std::move(b));
            continue;
        }
        bbrush_t front, back;
        Brush_Split(b, pn, true, front, back);
        if (!front.sides.empty())
            lists[0].push_back(std::move(front));
        if (!back.sides.empty())
            lists[1].push_back(std::move(back));
    }
    brushes.clear();
    brushes.shrink_to_fit();
    for (auto &list : lists) {
        for (bbrush_t &b : list) {
            for (bside_t &s : b.sides) {
                if ((s.planenum & ~1) == pn)
                    s.onnode = true;
            }
        }
    }
    for (int i = 0; i < 2; i++) {
        node->children[i] = new node_t;
        node->children[i]->parent = node;
    }
    bool parallel = lists[0].size() >= PARALLEL_BRUSHES && lists[1].size() >= PARALLEL_BRUSHES;
    if (parallel && tb.spare_threads) {
        int spare = tb.spare_threads->load();
        while (spare > 0 && !tb.spare_threads->compare_exchange_weak(spare, spare - 1)) {
        }
        parallel = spare > 0;
    } else {
        parallel = false;
    }
    if (parallel) {
        std::thread th([&tb, node, &lists, in_detail] {
            Tree_Build_r(tb, node->children[0], std::move(lists[0]), in_detail);
            (*tb.spare_threads)++;
        });
        Tree_Build_r(tb, node->children[1], std::move(lists[1]), in_detail);
        th.join();
    } else {
        Tree_Build_r(tb, node->children[0], std::move(lists[0]), in_detail);
        Tree_Build_r(tb, node->children[1], std::move(lists[1]), in_detail);
    }
}

void Tree_Build(tree_t &t, std::vector<bbrush_t> &&brushes, std::atomic<int> *spare_threads,
                const axialgrid_t *grid) {
    t.bounds = bounds_t();
    for (const bbrush_t &b : brushes)
        t.bounds.add(b.bounds);
    if (t.bounds.empty())
        t.bounds.add(vec3d_t{0, 0, 0});
    for (int i = 0; i < 3; i++) {
        t.bounds.mins[i] -= TREE_MARGIN;
        t.bounds.maxs[i] += TREE_MARGIN;
    }
    t.head = new node_t;
    t.outside.planenum = -1;
    t.outside.contents = CONTENTS_SOLID;
    treebuild_t tb;
    tb.spare_threads = spare_threads;
    tb.grid = grid;
    Tree_Build_r(tb, t.head, std::move(brushes), false);
    Tree_Count(t);
}

node_t *Tree_PointInLeaf(const tree_t &t, const vec3d_t &p) {
    node_t *n = t.head;
    while (n && !n->is_leaf())
        n = n->children[Plane_Dist(Plane_Get(n->planenum), p) >= 0 ? 0 : 1];
    return n;
}

// Returns the contents shared by every leaf below n, or 0.
static int Tree_MarkUniform_r(node_t *n, bool solid_only) {
    if (n->is_leaf()) {
        bool ok = !solid_only || n->contents == CONTENTS_SOLID;
        n->uniform = ok && n->markfaces.empty() ? n->contents : 0;
        return n->uniform;
    }
    int a = Tree_MarkUniform_r(n->children[0], solid_only);
    int b = Tree_MarkUniform_r(n->children[1], solid_only);
    n->uniform = a != 0 && a == b && n->faces.empty() ? a : 0;
    return n->uniform;
}

int Tree_MarkUniform(tree_t &t, bool solid_only) {
    if (!t.head)
        return 0;
    Tree_MarkUniform_r(t.head, solid_only);
    // Count the nodes that will be written.
    int nodes = 0;
    std::vector<node_t *> stack{t.head};
    while (!stack.empty()) {
        node_t *n = stack.back();
        stack.pop_back();
        if (n->is_leaf() || n->uniform)
            continue;
        nodes++;
        stack.push_back(n->children[0]);
        stack.push_back(n->children[1]);
    }
    return nodes;
}

void Tree_Count(tree_t &t) {
    t.numnodes = t.numleafs = 0;
    std::vector<node_t *> stack;
    if (t.head)
        stack.push_back(t.head);
    while (!stack.empty()) {
        node_t *n = stack.back();
        stack.pop_back();
        if (n->is_leaf()) {
            t.numleafs++;
            continue;
        }
        t.numnodes++;
        stack.push_back(n->children[0]);
        stack.push_back(n->children[1]);
    }
}
