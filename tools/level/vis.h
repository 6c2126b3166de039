// Visibility: which of the world's open leaves can be seen from each, found
// by flowing through the portals of the render tree, and the rows the
// engine reads (one bit per leaf, run-length compressed). A quick pass
// floods through every portal that is not behind the one it was entered
// by; the full pass traces the lines of sight through each chain of
// portals. Either way a row never misses a leaf that can be seen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tree.h"

enum vismode_t {
    VIS_NONE, // no rows: the engine draws everything
    VIS_FAST, // the quick flood alone, for iterating on a map
    VIS_FULL  // the portal flow, for release
};

struct visoptions_t {
    vismode_t mode = VIS_FULL;
    int threads = 1;
    FILE *progress = nullptr; // where long runs report how far they are
};

struct visresult_t {
    // The world's open leaves in the order the file numbers them: leafs[i]
    // is leaf i + 1 of the file and bit i of every row.
    std::vector<node_t *> leafs;
    int rowbytes = 0;
    std::vector<uint8_t> rows; // rowbytes per leaf; empty without visibility
    std::vector<uint8_t> lump; // the compressed rows the leaves point into
    int portals = 0;           // one-way portals between open leaves
    double fast_average = 0;   // leaves the quick flood lets a leaf see, on average
    double average = 0;        // leaves a leaf sees, on average, in the rows written
    int cut_short = 0;         // portals whose flow ran out of steps
    bool too_many_leafs = false;

    bool Sees(int from, int to) const {
        return rows.empty() ||
               (rows[static_cast<size_t>(from) * rowbytes + (to >> 3)] >> (to & 7)) & 1;
    }
};

// Fills the result and every open leaf's visofs. With more leaves than the
// engine can take, nothing is computed (the writer reports the limit).
void Vis_Build(tree_t &world, const visoptions_t &opt, visresult_t &result);

// Whether the writer numbered the leaves as the rows do (leafs[i] as file
// leaf i + 1), once the level is built.
bool Vis_NumberedAsWritten(const visresult_t &result);

// The stage's line in the compile's progress output.
std::string Vis_Describe(const visresult_t &result, vismode_t mode);

// Appends one row in the engine's run-length form: nonzero bytes as they
// are, a run of zero bytes as a zero and the run's length.
void Vis_CompressRow(const uint8_t *row, int rowbytes, std::vector<uint8_t> &out);

// Runs fn(i, worker) for i in 0 ... count-1 on up to `threads` threads;
// worker numbers (0 ... threads-1) let each thread keep its own scratch.
void Vis_ParallelFor(int threads, int count, const std::function<void(int, int)> &fn);
