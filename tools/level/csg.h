// Constructive solid geometry: overlapping brushes are cut apart so that
// every point of space belongs to at most one brush, the strongest one there.
#pragma once

#include <vector>

#include "brush.h"

// Replaces the list by non-overlapping fragments. Where brushes overlap the
// one of higher priority keeps the space; between equals the earlier one.
void Csg_Chop(std::vector<bbrush_t> &brushes);
