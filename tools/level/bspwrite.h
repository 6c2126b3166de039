// Writing the level file: numbering the trees' nodes, leaves and faces the
// way the engine reads them, sharing vertices and edges, packing textures,
// and checking the limits the engine will hold the file to.
#pragma once

#include <cstdint>
#include <vector>

#include "map.h"
#include "texture.h"
#include "tooldiag.h"
#include "tree.h"

// One model: the world or an inline model, with its three hull trees.
struct bspmodel_t {
    tree_t *hulls[3] = {nullptr, nullptr, nullptr};
    bounds_t bounds;
    int entity = 0;                                // map entity it came from
    const std::vector<uint8_t> *visdata = nullptr; // the world's visibility rows
};

struct bspstats_t {
    int planes = 0, vertexes = 0, nodes = 0, leafs = 0, faces = 0, marksurfaces = 0;
    int edges = 0, surfedges = 0, clipnodes = 0, texinfo = 0, textures = 0, models = 0;
    int visleafs = 0, lightmap_blocks = 0;
    size_t bytes = 0, entity_bytes = 0;
};

// Builds the file in memory. Errors (limits the file cannot meet) go to d;
// the result is only valid when none were reported.
std::vector<uint8_t> Bsp_Build(const map_t &map, const texset_t &textures,
                               const texinfos_t &texinfos, const std::vector<bspmodel_t> &models,
                               diag_t &d, bspstats_t &stats);

// The entity lump's text: every entity's pairs, brush entities with their
// "model" key, ended by a zero byte.
std::string Bsp_EntityText(const map_t &map);
