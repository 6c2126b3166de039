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

#include "lmath.h"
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

// A light entity, read from its keys.
struct light_t {
    vec3d_t origin;
    double level = 0;   // brightness at the light itself; negative darkens
    double falloff = 1; // lost per unit of distance ("wait" scales it)
    double radius = 0;  // distance at which the light is gone
    int style = 0;
    bool spot = false;
    vec3d_t spotdir;      // unit vector from the light to its target
    double spotcos = 0;   // cosine of half the cone's angle
    double spotangle = 0; // half the cone's angle, radians
};

struct lightsetup_t {
    std::vector<light_t> lights;
    double minlight = 0; // the world's "light": the least every face gets
};

// Reads the map's light entities and the world's minimum. Problems with the
// keys are reported through d at the entity; false when any was an error.
// The compiler calls it before the long stages, so key errors come at once.
bool Light_ReadEntities(const map_t &map, diag_t &d, lightsetup_t &setup);

// Lights the level in place with the lights read from its map (path names
// the map in messages).
bool Light_Level(std::vector<uint8_t> &bsp, const lightsetup_t &setup, const std::string &path,
                 const lightoptions_t &opt, int threads, FILE *progress, diag_t &d,
                 lightstats_t &stats);

// One line for the compiler's progress output.
std::string Light_Summary(const lightstats_t &stats, const lightoptions_t &opt);
