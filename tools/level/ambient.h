// Ambient sound levels: for every open leaf of the world, how loud the
// engine's four ambient channels (water, sky, slime, lava) should play
// there, from how much of each surface the leaf can see and how near it is.
#pragma once

#include <string>

#include "bspfile.h"
#include "texture.h"
#include "vis.h"

struct ambientstats_t {
    int audible[NUM_AMBIENTS] = {0, 0, 0, 0}; // leaves where each channel is heard
};

std::string Ambient_Describe(const ambientstats_t &stats);

// Sets the ambient bytes of every leaf in vis.leafs. Without rows every
// leaf counts as seen, and distance alone lowers the levels.
void Ambient_Build(const visresult_t &vis, const texinfos_t &texinfos, const texset_t &textures,
                   int threads, ambientstats_t &stats);
