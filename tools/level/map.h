// The text map: entities of key/value pairs, some with brushes, each brush a
// list of planes given by three points with a texture and its alignment.
// Both the classic alignment (offsets, rotation, scales) and the form with
// explicit texture axes in brackets are read.
#pragma once

#include <string>
#include <vector>

#include "lmath.h"
#include "tooldiag.h"

struct mapface_t {
    vec3d_t pts[3];
    int planenum = -1; // outward plane; the brush lies behind it
    std::string texture;
    double shift[2] = {0, 0};
    double rotate = 0;
    double scale[2] = {1, 1};
    bool has_axes = false; // texture axes given explicitly
    vec3d_t axis[2];
    srcpos_t pos;
};

// What an editor's detail entity makes of its brushes. All of them join the
// world and leave its regions whole for visibility.
enum detailkind_t {
    DETAIL_NONE,        // structural: a wall for visibility
    DETAIL_SOLID,       // func_detail: drawn, lit and solid
    DETAIL_WALL,        // func_detail_wall, func_detail_fence: as solid, but the faces of
                        // the brushes behind it are not cut where it touches them
    DETAIL_ILLUSIONARY, // func_detail_illusionary: drawn, but nothing collides with it
};

struct mapbrush_t {
    std::vector<mapface_t> faces;
    int entity = 0;
    detailkind_t detail = DETAIL_NONE;
    srcpos_t pos;
};

struct epair_t {
    std::string key, value;
};

struct mapentity_t {
    std::vector<epair_t> pairs;
    std::vector<int> brushes; // indices into map_t::brushes
    srcpos_t pos;
    bool has_origin = false;
    vec3d_t origin;
    int model = -1; // 0 the world, n the inline model "*n", -1 none
};

struct map_t {
    std::string path;
    std::vector<mapentity_t> entities;
    std::vector<mapbrush_t> brushes;
};

// Reads and checks the map; every problem is reported through d. Returns
// false when any error was found.
bool Map_Load(const std::string &path, map_t &map, diag_t &d);
// Parses map text already in memory (path only names it in messages).
bool Map_Parse(const std::string &path, const std::string &text, map_t &map, diag_t &d);

// The value of a key, or "" when the entity has none.
const std::string &Map_ValueForKey(const mapentity_t &e, const char *key);
void Map_SetKey(mapentity_t &e, const char *key, const std::string &value);
// The classname, or a placeholder for messages.
std::string Map_Describe(const mapentity_t &e);
