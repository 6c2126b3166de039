// Brush CSG. Brushes are taken strongest first; each is carved by the kept
// brushes it overlaps, and its surviving fragments are kept in turn, so the
// stronger brush stays whole and only the weaker one is cut. A grid over the
// kept brushes' boxes finds the candidates without testing every pair.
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

void Csg_Chop(std::vector<bbrush_t> &brushes) {
    std::vector<int> order(brushes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return Brush_Priority(brushes[a].contents) > Brush_Priority(brushes[b].contents);
    });

    std::vector<bbrush_t> kept;
    csggrid_t grid;
    for (int idx : order) {
        std::vector<bbrush_t> frags;
        frags.push_back(std::move(brushes[idx]));
        for (int k : Csg_Query(grid, frags[0].bounds)) {
            const bbrush_t &cutter = kept[k];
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
        for (bbrush_t &f : frags) {
            Csg_Insert(grid, f.bounds, static_cast<int>(kept.size()));
            kept.push_back(std::move(f));
        }
    }
    brushes = std::move(kept);
}
