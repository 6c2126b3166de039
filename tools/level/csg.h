// Constructive solid geometry: overlapping brushes are cut apart so that
// every point of space belongs to at most one brush, the strongest one there.
#pragma once

#include <functional>
#include <vector>

#include "brush.h"

// Replaces the list by non-overlapping fragments. Where brushes overlap the
// one of higher priority keeps the space; between equals the earlier one.
// parallel_for runs fn(0 ... count-1), possibly on several threads; null
// runs in turn. The result does not depend on it.
using csgparallel_t = std::function<void(int count, const std::function<void(int)> &fn)>;
void Csg_Chop(std::vector<bbrush_t> &brushes, const csgparallel_t &parallel_for);
