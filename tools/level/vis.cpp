// The visibility stage: the world's open leaves and the portals between
// them, the quick flood, the scheduling of the portal flow over threads,
// and the rows written to the file.
//
// The flow works on units: an open leaf, or all the open leaves below a
// detail brush's first split (the region the structural brushes leave),
// so detail adds no portals; each leaf's row lists the leaves of the units
// its unit sees.
//
// The flow runs portals in order of how much they might see, smallest
// first, so that the result of a finished portal can bound the flows that
// pass through it later. A flow only uses results of portals ranked at
// least VIS_PRUNE_WINDOW places before its own, and waits for them if it
// must; which results a flow uses therefore depends on the order alone, and
// the rows come out the same whatever the number of threads.
//
// In open areas the flow costs most and culls least: it follows every way
// through the open, and nearly everything it might see is seen. So each unit
// is first tried with straight lines to a sample of what it might see; a unit
// where most of those are clear stands in the open, and its portals' flows
// get a small budget, past which what they might still see counts as seen.
// Walled-in units keep the whole budget, and their rows stay as exact.
#include "vis.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "bspfile.h"
#include "visflow.h"

constexpr int VIS_PRUNE_WINDOW = 256;      // ranks between a flow and the results it may use
constexpr double VIS_FRONT_EPSILON = 0.01; // as the flow's epsilon
// Leaves a portal's flow may enter. Open areas have more ways through them
// than can be followed; past this the flow counts whatever its remaining
// ways might reach as seen, which is safe and, in open areas, nearly right.
constexpr long VIS_FLOW_BUDGET = 50000;
constexpr long VIS_OPEN_BUDGET = 100;     // the least a flow in the open may enter
constexpr double VIS_OPEN_STEPS = 300000; // leaves a level's open flows enter, per portal of a unit
// A unit is in the open when straight lines reach this share of what it
// might see; below the low mark it is walled in, between the two the budget
// goes from the whole one down to the open one.
constexpr double VIS_OPEN_LOW = 0.18;
constexpr double VIS_OPEN_HIGH = 0.25;
constexpr int VIS_OPEN_SAMPLES = 48;     // units a unit's openness is tried against
constexpr size_t VIS_OPEN_POINTS = 16;   // points of a unit lines start and end at
constexpr double VIS_OPEN_INSET = 1.0;   // portal centres are taken this far inside
constexpr double VIS_REPORT_AFTER = 2.0; // seconds of flow before progress is shown
constexpr int VIS_REPORT_STEPS = 10;     // progress lines over a long flow

void Vis_ParallelFor(int threads, int count, const std::function<void(int, int)> &fn) {
    int workers = std::max(1, std::min(threads, count));
    if (workers == 1) {
        for (int i = 0; i < count; i++)
            fn(i, 0);
        return;
    }
    std::atomic<int> next{0};
    auto work = [&](int worker) {
        for (int i; (i = next++) < count;)
            fn(i, worker);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; t++)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread &t : pool)
        t.join();
}

void Vis_CompressRow(const uint8_t *row, int rowbytes, std::vector<uint8_t> &out) {
    for (int i = 0; i < rowbytes; i++) {
        if (row[i]) {
            out.push_back(row[i]);
            continue;
        }
        int run = 1;
        while (i + run < rowbytes && !row[i + run] && run < 255)
            run++;
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(run));
        i += run - 1;
    }
}

static void Vis_CollectLeafs(node_t *n, std::vector<node_t *> &leafs) {
    if (!n->is_leaf()) {
        Vis_CollectLeafs(n->children[0], leafs);
        Vis_CollectLeafs(n->children[1], leafs);
    } else if (n->contents != CONTENTS_SOLID) {
        leafs.push_back(n);
    }
}

static void Vis_AddPortal(visworld_t &w, int owner, int leaf, const vplane_t &plane,
                          std::vector<vec3d_t> points) {
    vportal_t p;
    p.plane = plane;
    p.owner = owner;
    p.leaf = leaf;
    p.points = std::move(points);
    for (const vec3d_t &pt : p.points)
        p.origin = p.origin + pt;
    p.origin = p.origin * (1.0 / static_cast<double>(p.points.size()));
    for (const vec3d_t &pt : p.points)
        p.radius = std::max(p.radius, Vec_Length(pt - p.origin));
    w.leafs[owner].portals.push_back(static_cast<int>(w.portals.size()));
    w.leafs[leaf].into.push_back(static_cast<int>(w.portals.size()));
    w.portals.push_back(std::move(p));
}

// The units the flow works on: each open leaf is one, except that the open
// leaves below a detail brush's first split form one unit together, the
// region the structural brushes leave. Returns the unit of each leaf, in
// order of the units' first leaves, and their count.
static int Vis_Clusters(node_t *head, const std::vector<node_t *> &leafs, std::vector<int> &unit) {
    std::unordered_map<const node_t *, const node_t *> root; // leaf -> its detail root
    std::vector<std::pair<node_t *, node_t *>> stack;
    if (head)
        stack.push_back({head, nullptr});
    while (!stack.empty()) {
        auto [n, r] = stack.back();
        stack.pop_back();
        if (!r && n->detail_root)
            r = n;
        if (n->is_leaf()) {
            if (r)
                root.emplace(n, r);
            continue;
        }
        stack.push_back({n->children[0], r});
        stack.push_back({n->children[1], r});
    }
    std::unordered_map<const node_t *, int> numbered;
    unit.resize(leafs.size());
    int count = 0;
    for (size_t i = 0; i < leafs.size(); i++) {
        auto r = root.find(leafs[i]);
        const node_t *key = r == root.end() ? leafs[i] : r->second;
        auto [it, added] = numbered.emplace(key, count);
        count += added;
        unit[i] = it->second;
    }
    return count;
}

// Both directions of every tree portal between open leaves of two units.
static void Vis_MakePortals(const std::vector<node_t *> &leafs, const std::vector<int> &unit,
                            int numunits, visworld_t &w) {
    std::unordered_map<const node_t *, int> index;
    for (size_t i = 0; i < leafs.size(); i++)
        index.emplace(leafs[i], static_cast<int>(i));
    w.leafs.resize(static_cast<size_t>(numunits));
    for (size_t i = 0; i < leafs.size(); i++) {
        // Only detail divides a unit, so it is sky throughout or not at all.
        if (leafs[i]->contents == CONTENTS_SKY)
            w.leafs[unit[i]].opaque = true;
        node_t *n = leafs[i];
        for (portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            if (p->nodes[0] != n || p->w.empty())
                continue;
            auto other = index.find(p->nodes[1]);
            if (other == index.end())
                continue; // solid, or the void
            int front = unit[i], back = unit[other->second];
            if (front == back)
                continue; // inside one unit
            vplane_t toward_front{p->plane.normal, p->plane.dist};
            vplane_t toward_back{-p->plane.normal, -p->plane.dist};
            Vis_AddPortal(w, back, front, toward_front, p->w.p);
            Vis_AddPortal(w, front, back, toward_back, Wind_Reverse(p->w).p);
        }
    }
    w.portalwords = static_cast<int>((w.portals.size() + 63) / 64);
}

// The tree for the flow's sight lines, and a point inside each unit: the
// centre of its largest leaf's portals, which a convex leaf holds.
static void Vis_TraceTree(node_t *head, const std::vector<node_t *> &leafs,
                          const std::vector<int> &unit, visworld_t &w) {
    std::unordered_map<const node_t *, int> unitof;
    for (size_t i = 0; i < leafs.size(); i++)
        unitof.emplace(leafs[i], unit[i]);
    w.tracenodes.clear();
    w.traceleafs.clear();
    if (!head || head->is_leaf())
        return;
    struct item_t {
        node_t *n;
        int parent, side; // where its number goes; parent -1 for the head
    };
    std::vector<item_t> stack{{head, -1, 0}};
    while (!stack.empty()) {
        item_t it = stack.back();
        stack.pop_back();
        int index;
        if (it.n->is_leaf()) {
            vtraceleaf_t l;
            auto u = unitof.find(it.n);
            l.unit = u == unitof.end() ? -1 : u->second;
            l.opaque = it.n->contents == CONTENTS_SKY;
            index = -1 - static_cast<int>(w.traceleafs.size());
            w.traceleafs.push_back(l);
        } else {
            index = static_cast<int>(w.tracenodes.size());
            vtracenode_t t;
            const plane_t &p = Plane_Get(it.n->planenum);
            t.plane = {p.normal, p.dist};
            w.tracenodes.push_back(t);
            stack.push_back({it.n->children[1], index, 1});
            stack.push_back({it.n->children[0], index, 0});
        }
        if (it.parent >= 0)
            w.tracenodes[it.parent].children[it.side] = index;
    }
    std::vector<double> best(w.leafs.size(), -1);
    w.unitpoint.assign(w.leafs.size(), vec3d_t{0, 0, 0});
    for (size_t i = 0; i < leafs.size(); i++) {
        const node_t *n = leafs[i];
        vec3d_t sum;
        int count = 0;
        for (portal_t *p = n->portals; p; p = Portal_Next(p, n)) {
            if (p->w.empty())
                continue;
            sum = sum + Wind_Center(p->w);
            count++;
        }
        double size = 1;
        for (int k = 0; k < 3; k++)
            size *= std::max(0.0, n->bounds.maxs[k] - n->bounds.mins[k]);
        if (count && size > best[unit[i]]) {
            best[unit[i]] = size;
            w.unitpoint[unit[i]] = sum * (1.0 / count);
        }
    }
}

// How open each unit stands: of a sample of the units its portals might see
// into, the share a straight line reaches from some point of the unit to some
// point of the other. Walls keep that share small; in the open most of what
// might be seen is seen.
static void Vis_Openness(visworld_t &w, int threads) {
    int n = static_cast<int>(w.leafs.size());
    // Points of each unit: the one inside it, and the centres of its largest
    // portals into it, a little inside.
    std::vector<std::vector<vec3d_t>> points(static_cast<size_t>(n));
    for (int u = 0; u < n; u++) {
        points[u].push_back(w.unitpoint[u]);
        std::vector<int> into = w.leafs[u].into;
        std::sort(into.begin(), into.end(),
                  [&](int a, int b) { return w.portals[a].radius > w.portals[b].radius; });
        for (size_t k = 0; k < into.size() && points[u].size() < VIS_OPEN_POINTS; k++) {
            const vportal_t &p = w.portals[into[k]];
            points[u].push_back(p.origin + p.plane.normal * VIS_OPEN_INSET);
        }
    }
    w.openness.assign(static_cast<size_t>(n), 0);
    Vis_ParallelFor(threads, n, [&](int u, int) {
        if (w.leafs[u].opaque)
            return;
        std::vector<char> might(static_cast<size_t>(n), 0);
        for (int p : w.leafs[u].portals) {
            might[w.portals[p].leaf] = 1;
            const uint64_t *bits = w.Mightsee(p);
            for (int j = 0; j < w.portalwords; j++) {
                for (uint64_t b = bits[j]; b; b &= b - 1)
                    might[w.portals[j * 64 + std::countr_zero(b)].leaf] = 1;
            }
        }
        std::vector<int> candidates;
        for (int t = 0; t < n; t++) {
            if (might[t] && t != u)
                candidates.push_back(t);
        }
        if (candidates.empty())
            return;
        size_t stride = std::max<size_t>(1, candidates.size() / VIS_OPEN_SAMPLES);
        int tried = 0, seen = 0;
        for (size_t i = (static_cast<size_t>(u) * 7) % stride; i < candidates.size(); i += stride) {
            int t = candidates[i];
            bool clear = false;
            for (const vec3d_t &a : points[u]) {
                for (const vec3d_t &b : points[t]) {
                    if ((clear = VisFlow_LineClear(w, a, b, t)))
                        break;
                }
                if (clear)
                    break;
            }
            tried++;
            seen += clear;
        }
        w.openness[u] = static_cast<float>(seen) / static_cast<float>(tried);
    });
}

// How many leaves a portal's flow may enter. Its unit standing in the open,
// the flow can take little away from the quick flood's answer, at a cost that
// grows with every way through the open: it gets few steps. Where walls keep
// most of what might be seen out of sight, the flow is what culls, and it
// gets the whole budget.
static long Vis_Budget(const visworld_t &w, int portal) {
    if (w.openness.empty())
        return VIS_FLOW_BUDGET;
    double open = w.openness[static_cast<size_t>(w.portals[portal].owner)];
    if (open <= VIS_OPEN_LOW)
        return VIS_FLOW_BUDGET;
    // A small level's flows are cheap however open it is; the open budget
    // keeps the whole stage's work in the open near a fixed number of steps.
    double least = std::clamp(VIS_OPEN_STEPS / static_cast<double>(w.leafs.size()),
                              double(VIS_OPEN_BUDGET), double(VIS_FLOW_BUDGET));
    double f = std::min(1.0, (open - VIS_OPEN_LOW) / (VIS_OPEN_HIGH - VIS_OPEN_LOW));
    return static_cast<long>(
        std::exp(std::log(double(VIS_FLOW_BUDGET)) * (1 - f) + std::log(least) * f));
}

// Whether q can be seen through p at all: part of q lies beyond p, and part
// of p lies before q.
static bool Vis_InFront(const vportal_t &p, const vportal_t &q) {
    // The spheres around the windings settle most pairs at once.
    double dq = VisPlane_Dist(p.plane, q.origin);
    if (dq + q.radius <= VIS_FRONT_EPSILON)
        return false; // q lies wholly on or behind p
    double dp = VisPlane_Dist(q.plane, p.origin);
    if (dp - p.radius >= -VIS_FRONT_EPSILON)
        return false; // p lies wholly on or before q
    if (dq - q.radius > VIS_FRONT_EPSILON && dp + p.radius < -VIS_FRONT_EPSILON)
        return true;
    bool ahead = false;
    for (const vec3d_t &pt : q.points) {
        if (VisPlane_Dist(p.plane, pt) > VIS_FRONT_EPSILON) {
            ahead = true;
            break;
        }
    }
    if (!ahead)
        return false;
    for (const vec3d_t &pt : p.points) {
        if (VisPlane_Dist(q.plane, pt) < -VIS_FRONT_EPSILON)
            return true;
    }
    return false;
}

struct visflood_t {
    std::vector<int> entered; // unit -> the base it was last entered for, + 1
    std::vector<int> stack;
};

// The quick flood: every portal reached from the base through portals that
// each could be seen through the base. Whether a portal passes does not
// depend on the way to it, so each unit is entered once.
static void Vis_Flood(visworld_t &w, int base, visflood_t &f) {
    const vportal_t &bp = w.portals[base];
    uint64_t *might = w.Mightsee(base);
    f.stack.clear();
    auto enter = [&](int unit) {
        if (!w.leafs[unit].opaque && f.entered[unit] != base + 1) {
            f.entered[unit] = base + 1;
            f.stack.push_back(unit);
        }
    };
    enter(bp.leaf);
    while (!f.stack.empty()) {
        int leaf = f.stack.back();
        f.stack.pop_back();
        for (int q : w.leafs[leaf].portals) {
            if (Vis_TestBit(might, q) || !Vis_InFront(bp, w.portals[q]))
                continue;
            Vis_SetBit(might, q);
            enter(w.portals[q].leaf);
        }
    }
    int count = 0;
    for (int j = 0; j < w.portalwords; j++)
        count += std::popcount(might[j]);
    w.portals[base].nummightsee = count;
}

// The full flow over every portal, smallest first, with progress lines on
// a long run. The estimate weighs each portal by how much it might see.
static int Vis_Flow(visworld_t &w, const visoptions_t &opt) {
    int n = static_cast<int>(w.portals.size());
    std::vector<int> order(n);
    for (int i = 0; i < n; i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (w.portals[a].nummightsee != w.portals[b].nummightsee)
            return w.portals[a].nummightsee < w.portals[b].nummightsee;
        return a < b;
    });
    for (int r = 0; r < n; r++)
        w.portals[order[r]].rank = r;
    w.seen.assign(static_cast<size_t>(n) * w.portalwords, 0);

    double total = 0;
    for (const vportal_t &p : w.portals)
        total += p.nummightsee + 1.0;

    std::mutex lock;
    std::condition_variable finished;
    std::vector<char> done(n, 0);
    int prefix = 0; // every rank below it is done
    int cut_short = 0;
    double done_weight = 0;
    int next_report = 1;
    auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0};

    auto work = [&] {
        visflowthread_t *t = VisFlow_NewThread(w);
        for (int r; (r = next++) < n;) {
            int prune = std::max(0, r - VIS_PRUNE_WINDOW);
            {
                std::unique_lock<std::mutex> hold(lock);
                finished.wait(hold, [&] { return prefix >= prune; });
            }
            bool whole = VisFlow_Portal(w, order[r], prune, Vis_Budget(w, order[r]), *t);
            std::lock_guard<std::mutex> hold(lock);
            done[r] = 1;
            cut_short += !whole;
            while (prefix < n && done[prefix])
                prefix++;
            done_weight += w.portals[order[r]].nummightsee + 1.0;
            double fraction = done_weight / total;
            if (opt.progress && fraction * VIS_REPORT_STEPS >= next_report &&
                next_report < VIS_REPORT_STEPS) {
                double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                while (fraction * VIS_REPORT_STEPS >= next_report)
                    next_report++;
                if (s >= VIS_REPORT_AFTER) {
                    std::fprintf(opt.progress,
                                 "            vis %3.0f%%: %d of %d portals, %.1f s so far, "
                                 "about %.0f s to go\n",
                                 fraction * 100, prefix, n, s, s * (1 - fraction) / fraction);
                    std::fflush(opt.progress);
                }
            }
            finished.notify_all();
        }
        VisFlow_FreeThread(t);
    };
    int workers = std::max(1, std::min(opt.threads, n));
    std::vector<std::thread> pool;
    for (int i = 1; i < workers; i++)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    return cut_short;
}

// A unit sees itself, its neighbours, and the units behind the portals its
// own portals lead to (mightsee or seen, by `sets`).
static void Vis_UnitRows(const visworld_t &w, const std::vector<uint64_t> &sets, int threads,
                         visresult_t &r) {
    int numleafs = static_cast<int>(w.leafs.size());
    r.rows.assign(static_cast<size_t>(numleafs) * r.rowbytes, 0);
    std::vector<std::vector<uint64_t>> unions(static_cast<size_t>(std::max(1, threads)),
                                              std::vector<uint64_t>(w.portalwords));
    Vis_ParallelFor(threads, numleafs, [&](int leaf, int worker) {
        uint8_t *row = &r.rows[static_cast<size_t>(leaf) * r.rowbytes];
        auto mark = [row](int l) { row[l >> 3] |= static_cast<uint8_t>(1 << (l & 7)); };
        mark(leaf);
        // The portals seen through any of the unit's own, each marked once.
        std::vector<uint64_t> &all = unions[static_cast<size_t>(worker)];
        std::fill(all.begin(), all.end(), 0);
        for (int p : w.leafs[leaf].portals) {
            mark(w.portals[p].leaf);
            const uint64_t *bits = &sets[static_cast<size_t>(p) * w.portalwords];
            for (int j = 0; j < w.portalwords; j++)
                all[j] |= bits[j];
        }
        for (int j = 0; j < w.portalwords; j++) {
            for (uint64_t b = all[j]; b; b &= b - 1)
                mark(w.portals[j * 64 + std::countr_zero(b)].leaf);
        }
    });
    // A line of sight runs both ways; where rounding let one end see the
    // other but not back, the wider answer is the safe one.
    for (int a = 0; a < numleafs; a++) {
        const uint8_t *row = &r.rows[static_cast<size_t>(a) * r.rowbytes];
        for (int b = 0; b < numleafs; b++) {
            if ((row[b >> 3] >> (b & 7)) & 1)
                r.rows[static_cast<size_t>(b) * r.rowbytes + (a >> 3)] |=
                    static_cast<uint8_t>(1 << (a & 7));
        }
    }
}

// A leaf sees every leaf of the units its unit sees.
static void Vis_LeafRows(const visworld_t &w, const std::vector<uint64_t> &sets,
                         const std::vector<int> &unit, int threads, visresult_t &r) {
    if (static_cast<size_t>(w.leafs.size()) == unit.size()) {
        // One leaf a unit, numbered alike.
        Vis_UnitRows(w, sets, threads, r);
        return;
    }
    visresult_t units;
    units.rowbytes = (static_cast<int>(w.leafs.size()) + 7) / 8;
    Vis_UnitRows(w, sets, threads, units);
    int numleafs = static_cast<int>(unit.size());
    r.rows.assign(static_cast<size_t>(numleafs) * r.rowbytes, 0);
    Vis_ParallelFor(threads, numleafs, [&](int leaf, int) {
        uint8_t *row = &r.rows[static_cast<size_t>(leaf) * r.rowbytes];
        for (int other = 0; other < numleafs; other++) {
            if (units.Sees(unit[leaf], unit[other]))
                row[other >> 3] |= static_cast<uint8_t>(1 << (other & 7));
        }
    });
}

static double Vis_Average(const visresult_t &r) {
    if (r.leafs.empty())
        return 0;
    size_t bits = 0;
    for (uint8_t b : r.rows)
        bits += std::popcount(b);
    return static_cast<double>(bits) / static_cast<double>(r.leafs.size());
}

bool Vis_NumberedAsWritten(const visresult_t &r) {
    for (size_t i = 0; i < r.leafs.size(); i++) {
        if (r.leafs[i]->outnum != static_cast<int>(i) + 1)
            return false;
    }
    return true;
}

static std::string Vis_CutShortNote(int portals) {
    return "; " + std::to_string(portals) + " portal" + (portals == 1 ? "" : "s") +
           " in open areas cut short";
}

std::string Vis_Describe(const visresult_t &r, vismode_t mode) {
    char text[256];
    int n = static_cast<int>(r.leafs.size());
    if (r.too_many_leafs)
        std::snprintf(text, sizeof(text), "not computed: %d leaves, more than the engine takes", n);
    else if (mode == VIS_NONE)
        std::snprintf(text, sizeof(text), "not computed: every leaf sees all %d leaves", n);
    else if (mode == VIS_FAST)
        std::snprintf(text, sizeof(text),
                      "quick flood: %d lea%s through %d portal%s, a leaf sees %.1f on average; "
                      "%zu byte%s",
                      n, n == 1 ? "f" : "ves", r.portals, r.portals == 1 ? "" : "s", r.average,
                      r.lump.size(), r.lump.size() == 1 ? "" : "s");
    else
        std::snprintf(text, sizeof(text),
                      "%d lea%s through %d portal%s, a leaf sees %.1f on average (%.1f by the "
                      "quick flood); %zu byte%s%s",
                      n, n == 1 ? "f" : "ves", r.portals, r.portals == 1 ? "" : "s", r.average,
                      r.fast_average, r.lump.size(), r.lump.size() == 1 ? "" : "s",
                      r.cut_short ? Vis_CutShortNote(r.cut_short).c_str() : "");
    return text;
}

void Vis_Build(tree_t &world, const visoptions_t &opt, visresult_t &r) {
    r = visresult_t();
    if (world.head)
        Vis_CollectLeafs(world.head, r.leafs);
    for (node_t *leaf : r.leafs)
        leaf->visofs = -1;
    int numleafs = static_cast<int>(r.leafs.size());
    if (numleafs > MAX_MAP_LEAFS) {
        r.too_many_leafs = true;
        return;
    }
    r.rowbytes = (numleafs + 7) / 8;
    if (opt.mode == VIS_NONE)
        return;

    std::vector<int> unit;
    int numunits = Vis_Clusters(world.head, r.leafs, unit);
    visworld_t w;
    Vis_MakePortals(r.leafs, unit, numunits, w);
    Vis_TraceTree(world.head, r.leafs, unit, w);
    r.portals = static_cast<int>(w.portals.size());
    int nportals = r.portals;
    w.mightsee.assign(static_cast<size_t>(nportals) * w.portalwords, 0);
    int workers = std::max(1, opt.threads);
    std::vector<visflood_t> floods(workers);
    for (visflood_t &f : floods)
        f.entered.assign(w.leafs.size(), 0);
    Vis_ParallelFor(workers, nportals, [&](int p, int t) { Vis_Flood(w, p, floods[t]); });
    floods.clear();

    Vis_LeafRows(w, w.mightsee, unit, workers, r);
    r.fast_average = Vis_Average(r);
    if (opt.mode == VIS_FULL) {
        Vis_Openness(w, workers);
        r.cut_short = Vis_Flow(w, opt);
        Vis_LeafRows(w, w.seen, unit, workers, r);
    }
    r.average = Vis_Average(r);

    // Leaves that see the same set share one row.
    std::unordered_map<std::string, int> shared;
    std::vector<uint8_t> packed;
    for (int i = 0; i < numleafs; i++) {
        packed.clear();
        Vis_CompressRow(&r.rows[static_cast<size_t>(i) * r.rowbytes], r.rowbytes, packed);
        auto [it, added] = shared.emplace(std::string(packed.begin(), packed.end()),
                                          static_cast<int>(r.lump.size()));
        if (added)
            r.lump.insert(r.lump.end(), packed.begin(), packed.end());
        r.leafs[i]->visofs = it->second;
    }
}
