// An independent reader of compiled levels for the level compiler's tests:
// it loads the lumps the way the engine's loader does, lists every rule the
// file breaks, and answers the questions the game asks of a level (which
// contents a point lies in, where a moving box stops).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bspfile.h"

using vec3f = std::array<float, 3>;

struct bsptexture_t {
    bool present = false;
    std::string name;
    uint32_t width = 0, height = 0;
    uint32_t offsets[MIPLEVELS] = {};
    std::vector<uint8_t> mips[MIPLEVELS];
};

struct bspview_t {
    std::vector<uint8_t> data;
    dheader_t header{};
    std::string entities; // without the terminating zero
    bool entities_terminated = false;
    std::vector<dplane_t> planes;
    std::vector<vec3f> vertexes;
    std::vector<dnode_t> nodes;
    std::vector<texinfo_t> texinfo;
    std::vector<dface_t> faces;
    std::vector<dclipnode_t> clipnodes;
    std::vector<dleaf_t> leafs;
    std::vector<uint16_t> marksurfaces;
    std::vector<dedge_t> edges;
    std::vector<int32_t> surfedges;
    std::vector<dmodel_t> models;
    std::vector<bsptexture_t> textures;
    int visibility_bytes = 0, lighting_bytes = 0;
};

// Reads the file; false with a reason when the header or a lump is unusable.
bool Check_Load(const std::string &path, bspview_t &b, std::string &err);

// Every broken rule, one line each; empty for a good level.
std::vector<std::string> Check_Problems(const bspview_t &b);

std::vector<vec3f> Check_FaceVerts(const bspview_t &b, const dface_t &f);
// The loader's extents and texture minimums, in floats as the engine computes them.
void Check_Extents(const bspview_t &b, const dface_t &f, int extents[2], int mins[2]);
const bsptexture_t *Check_FaceTexture(const bspview_t &b, const dface_t &f);

// Contents of the render leaf holding the point (model's hull 0 tree).
int Check_LeafContents(const bspview_t &b, int model, const vec3f &p);
// Index of that leaf.
int Check_PointInLeaf(const bspview_t &b, int model, const vec3f &p);
// Contents through the collision hull (0 from the render nodes, 1 or 2 from clip nodes).
int Check_HullContents(const bspview_t &b, int model, int hull, const vec3f &p);

struct checktrace_t {
    bool allsolid = true, startsolid = false, inopen = false, inwater = false;
    float fraction = 1;
    vec3f endpos{};
    vec3f normal{};
};
// A point moved through the hull from start to end, as the engine's hull
// trace does it (the box of hulls 1 and 2 is already in the hull).
checktrace_t Check_Trace(const bspview_t &b, int model, int hull, const vec3f &start,
                         const vec3f &end);

// The entity lump as blocks of key/value pairs.
std::vector<std::map<std::string, std::string>> Check_Entities(const bspview_t &b);
