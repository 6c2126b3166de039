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

// Whether q can be seen through p at all: part of q lies beyond p, and part
// of p lies before q.
static bool Vis_InFront(const vportal_t &p, const vportal_t &q) {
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
    std::vector<int> tested; // portal -> the base it was last tested for, + 1
    std::vector<int> stack;
};

// The quick flood: every portal reached from the base through portals that
// each could be seen through the base.
static void Vis_Flood(visworld_t &w, int base, visflood_t &f) {
    const vportal_t &bp = w.portals[base];
    uint64_t *might = w.Mightsee(base);
    f.stack.clear();
    if (!w.leafs[bp.leaf].opaque)
        f.stack.push_back(bp.leaf);
    while (!f.stack.empty()) {
        int leaf = f.stack.back();
        f.stack.pop_back();
        for (int q : w.leafs[leaf].portals) {
            if (Vis_TestBit(might, q) || f.tested[q] == base + 1)
                continue;
            f.tested[q] = base + 1;
            if (!Vis_InFront(bp, w.portals[q]))
                continue;
            Vis_SetBit(might, q);
            if (!w.leafs[w.portals[q].leaf].opaque)
                f.stack.push_back(w.portals[q].leaf);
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
            bool whole = VisFlow_Portal(w, order[r], prune, VIS_FLOW_BUDGET, *t);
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
    Vis_ParallelFor(threads, numleafs, [&](int leaf, int) {
        uint8_t *row = &r.rows[static_cast<size_t>(leaf) * r.rowbytes];
        auto mark = [row](int l) { row[l >> 3] |= static_cast<uint8_t>(1 << (l & 7)); };
        mark(leaf);
        for (int p : w.leafs[leaf].portals) {
            mark(w.portals[p].leaf);
            const uint64_t *bits = &sets[static_cast<size_t>(p) * w.portalwords];
            for (int j = 0; j < w.portalwords; j++) {
                for (uint64_t b = bits[j]; b; b &= b - 1)
                    mark(w.portals[j * 64 + std::countr_zero(b)].leaf);
            }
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
                      "quick flood: %d leaves through %d portals, a leaf sees %.1f on average; "
                      "%zu byte%s",
                      n, r.portals, r.average, r.lump.size(), r.lump.size() == 1 ? "" : "s");
    else
        std::snprintf(text, sizeof(text),
                      "%d leaves through %d portals, a leaf sees %.1f on average (%.1f by the "
                      "quick flood); %zu byte%s%s",
                      n, r.portals, r.average, r.fast_average, r.lump.size(),
                      r.lump.size() == 1 ? "" : "s",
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
    r.portals = static_cast<int>(w.portals.size());
    int nportals = r.portals;
    w.mightsee.assign(static_cast<size_t>(nportals) * w.portalwords, 0);
    int workers = std::max(1, opt.threads);
    std::vector<visflood_t> floods(workers);
    for (visflood_t &f : floods)
        f.tested.assign(nportals, 0);
    Vis_ParallelFor(workers, nportals, [&](int p, int t) { Vis_Flood(w, p, floods[t]); });
    floods.clear();

    Vis_LeafRows(w, w.mightsee, unit, workers, r);
    r.fast_average = Vis_Average(r);
    if (opt.mode == VIS_FULL) {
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
