// Brush CSG. Brushes are ranked strongest first (file order between equals);
// each is carved by the higher-ranked brushes it overlaps, so the stronger
// brush stays whole and only the weaker one is cut. A grid over the brushes'
// boxes finds the candidates without testing every pair.
#include "csg.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

constexpr double CSG_CELL = 512;        // grid cell size in units
constexpr double OVERLAP_EPSILON = 0.1; // boxes touching within this do not overlap

struct csggrid_t {
    std::map<std::tuple<int, int, int>, std::vector<int>> cells;
};

static void Csg_CellRange(const bounds_t &b, int lo[3], int hi[3]) {
    for (int i = 0; i < 3; i++) {
        lo[i] = static_cast<int>(std::floor(b.mins[i] / CSG_CELL));
        hi[i] = static_cast<int>(std::floor(b.maxs[i] / CSG_CELL));
    }
}

static void Csg_Insert(csggrid_t &g, const bounds_t &b, int index) {
    int lo[3], hi[3];
    Csg_CellRange(b, lo, hi);
    for (int x = lo[0]; x <= hi[0]; x++)
        for (int y = lo[1]; y <= hi[1]; y++)
            for (int z = lo[2]; z <= hi[2]; z++)
                g.cells[{x, y, z}].push_back(index);
}

static std::vector<int> Csg_Query(const csggrid_t &g, const bounds_t &b) {
    std::vector<int> out;
    int lo[3], hi[3];
    Csg_CellRange(b, lo, hi);
    for (int x = lo[0]; x <= hi[0]; x++)
        for (int y = lo[1]; y <= hi[1]; y++)
            for (int z = lo[2]; z <= hi[2]; z++) {
                auto it = g.cells.find({x, y, z});
                if (it != g.cells.end())
                    out.insert(out.end(), it->second.begin(), it->second.end());
            }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The parts of a outside b, or a itself when they do not really overlap.
static void Csg_Subtract(const bbrush_t &a, const bbrush_t &b, std::vector<bbrush_t> &out) {
    std::vector<bbrush_t> outside;
    bbrush_t rest = a;
    for (const bside_t &s : b.sides) {
        bbrush_t front, back;
        Brush_Split(rest, s.planenum, false, front, back);
        if (back.sides.empty()) {
            out.push_back(a); // a lies wholly in front of one of b's planes
            return;
        }
        if (!front.sides.empty())
            outside.push_back(std::move(front));
        rest = std::move(back);
    }
    // What is left lies inside b and goes.
    for (bbrush_t &f : outside)
        out.push_back(std::move(f));
}

void Csg_Chop(std::vector<bbrush_t> &brushes, const csgparallel_t &parallel_for) {
    int n = static_cast<int>(brushes.size());
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Detail that leaves faces whole is carved by every other solid and
    // carves none, so it only ever fills space nothing else fills.
    auto strength = [&](int i) {
        return Brush_Priority(brushes[i].contents) * 2 + (brushes[i].wall ? 0 : 1);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return strength(a) > strength(b); });
    std::vector<int> rank(n);
    for (int r = 0; r < n; r++)
        rank[order[r]] = r;
    csggrid_t grid;
    for (int i = 0; i < n; i++)
        Csg_Insert(grid, brushes[i].bounds, i);

    // Each brush is carved by every brush that ranks before it. The space
    // they take is the space their kept fragments take, so every brush can
    // be carved on its own, in any order and on any thread.
    std::vector<std::vector<bbrush_t>> pieces(n);
    auto carve = [&](int i) {
        std::vector<int> cutters;
        for (int k : Csg_Query(grid, brushes[i].bounds)) {
            if (rank[k] < rank[i])
                cutters.push_back(k);
        }
        std::sort(cutters.begin(), cutters.end(), [&](int a, int b) { return rank[a] < rank[b]; });
        std::vector<bbrush_t> frags{brushes[i]};
        for (int k : cutters) {
            const bbrush_t &cutter = brushes[k];
            std::vector<bbrush_t> next;
            for (bbrush_t &f : frags) {
                if (!Bounds_Overlap(f.bounds, cutter.bounds, OVERLAP_EPSILON))
                    next.push_back(std::move(f));
                else
                    Csg_Subtract(f, cutter, next);
            }
            frags = std::move(next);
            if (frags.empty())
                break;
        }
        pieces[i] = std::move(frags);
    };
    if (parallel_for)
        parallel_for(n, carve);
    else
        for (int i = 0; i < n; i++)
            carve(i);

    std::vector<bbrush_t> kept;
    for (int i : order) {
        for (bbrush_t &f : pieces[i])
            kept.push_back(std::move(f));
    }
    brushes = std::move(kept);
}
