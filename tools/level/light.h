// The lighting stage: lightmaps for every face of a finished level file, from
// the map's light entities, with shadows traced through the world's render
// tree. It reads the file the writer made, fills the lighting lump and each
// face's styles and offset, and writes the file back, so it depends on
// nothing of the earlier stages but the map's entities.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "map.h"
#include "tooldiag.h"

constexpr int LIGHT_MAX_AA = 4; // 16 points per luxel: beyond it shadow edges gain nothing

struct lightoptions_t {
    bool enabled = true; // false: no samples; the engine draws the level full bright
    int antialias = 2;   // points per luxel along each texture axis, 1 ... LIGHT_MAX_AA
};

struct lightstats_t {
    bool fullbright = false; // no light entities and no world minimum: nothing to light
    int lights = 0, spotlights = 0, styles = 0;
    int faces = 0;     // every face of the level
    int special = 0;   // sky and liquid faces, which carry no light
    int lit_faces = 0; // faces that got at least one map
    int maps = 0;      // style maps written
    int crowded = 0;   // faces reached by more styles than they hold
    long long samples = 0, rays = 0;
    size_t bytes = 0; // the lighting lump
};

// Lights the level in place. `map` gives the light entities (the same map
// the file was compiled from). Problems with the lights' keys are reported
// through d with the entity's position; false when any was an error.
bool Light_Level(std::vector<uint8_t> &bsp, const map_t &map, const lightoptions_t &opt,
                 int threads, FILE *progress, diag_t &d, lightstats_t &stats);

// One line for the compiler's progress output.
std::string Light_Summary(const lightstats_t &stats, const lightoptions_t &opt);
