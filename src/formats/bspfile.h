// The level file, BSP version 29: header, lump directory and every on-disk
// record. The engine's brush-model loader and the level compiler both include
// this header, so the layout lives in one place; the static_asserts pin each
// record to its size on disk. All numbers in the file are little-endian.
#pragma once

#include <cstdint>

constexpr int BSPVERSION = 29;

// Hull 0 is the point hull made from the render nodes; hulls 1 and 2 are the
// player-sized and large-monster-sized boxes; hull 3 is read but never traced.
constexpr int MAX_MAP_HULLS = 4;

// Limits the file format itself imposes (the index fields' widths).
constexpr int MAX_MAP_PLANES = 32767;       // faces store planenum in a short
constexpr int MAX_MAP_NODES = 32767;        // node children are shorts, >= 0 for a node
constexpr int MAX_MAP_LEAFS_FORMAT = 32768; // node children -1 ... -32768 for a leaf
constexpr int MAX_MAP_CLIPNODES = 32767;    // clip-node children are shorts
constexpr int MAX_MAP_TEXINFO = 32767;      // faces store texinfo in a short
constexpr int MAX_MAP_FACES = 65535;        // marksurfaces and node face ranges are u16
constexpr int MAX_MAP_MARKSURFACES = 65535; // leaves index them with u16
constexpr int MAX_MAP_VERTS = 65535;        // edges hold u16 vertex numbers
constexpr int MAX_FACE_EDGES = 32767;       // faces store numedges in a short
constexpr int MAX_MAP_COORD = 32767;        // node and leaf boxes are shorts

// Limits the loader and renderer apply to a level.
constexpr int MAX_MAP_LEAFS = 8192;       // visibility rows hold at most 1024 bytes
constexpr int MAX_SURFACE_EXTENTS = 512;  // "Bad surface extents" beyond this
constexpr int MAX_LIGHTMAP_EXTENTS = 256; // 17 x 17 samples fit the 18 x 18 light accumulator
constexpr int MAX_WARP_VERTS = 60;        // sky and liquid faces are cut in 64-slot lists
constexpr int LIGHTMAP_BLOCK_SIZE = 128;  // lightmaps pack into square blocks of this side
constexpr int MAX_LIGHTMAP_BLOCKS = 64;   // "AllocBlock: full" beyond this many
constexpr int SKY_TEXTURE_WIDTH = 256;    // the sky is split into two 128 x 128 layers
constexpr int SKY_TEXTURE_HEIGHT = 128;
constexpr int WARP_TEXTURE_SIZE = 64; // the liquid warp assumes 64-texel textures
constexpr int LIGHTMAP_SAMPLE = 16;   // texels per lightmap sample along s and t

struct lump_t {
    int32_t fileofs;
    int32_t filelen;
};

enum {
    LUMP_ENTITIES = 0,
    LUMP_PLANES = 1,
    LUMP_TEXTURES = 2,
    LUMP_VERTEXES = 3,
    LUMP_VISIBILITY = 4,
    LUMP_NODES = 5,
    LUMP_TEXINFO = 6,
    LUMP_FACES = 7,
    LUMP_LIGHTING = 8,
    LUMP_CLIPNODES = 9,
    LUMP_LEAFS = 10,
    LUMP_MARKSURFACES = 11,
    LUMP_EDGES = 12,
    LUMP_SURFEDGES = 13,
    LUMP_MODELS = 14,
    HEADER_LUMPS = 15
};

struct dheader_t {
    int32_t version;
    lump_t lumps[HEADER_LUMPS];
};

struct dmodel_t {
    float mins[3], maxs[3];
    float origin[3];
    int32_t headnode[MAX_MAP_HULLS]; // root node (hull 0) or clip node (hulls 1-3)
    int32_t visleafs;                // leaves taking part in visibility, leaf 0 not counted
    int32_t firstface, numfaces;
};

// Plane types: 0-2 are axial (the normal is exactly +1 on x, y or z, so a
// point is tested with that coordinate alone); 3-5 are not axial and name the
// axis the normal is closest to.
constexpr int PLANE_X = 0;
constexpr int PLANE_Y = 1;
constexpr int PLANE_Z = 2;
constexpr int PLANE_ANYX = 3;
constexpr int PLANE_ANYY = 4;
constexpr int PLANE_ANYZ = 5;

struct dplane_t {
    float normal[3];
    float dist;
    int32_t type;
};

// Contents of a leaf or a negative clip-node child.
constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int CONTENTS_WATER = -3;
constexpr int CONTENTS_SLIME = -4;
constexpr int CONTENTS_LAVA = -5;
constexpr int CONTENTS_SKY = -6;
constexpr int CONTENTS_CURRENT_0 = -9;
constexpr int CONTENTS_CURRENT_90 = -10;
constexpr int CONTENTS_CURRENT_180 = -11;
constexpr int CONTENTS_CURRENT_270 = -12;
constexpr int CONTENTS_CURRENT_UP = -13;
constexpr int CONTENTS_CURRENT_DOWN = -14;

struct dnode_t {
    int32_t planenum;
    int16_t children[2]; // >= 0: node; negative: leaf -1 - n
    int16_t mins[3];     // box for frustum culling
    int16_t maxs[3];
    uint16_t firstface;
    uint16_t numfaces; // faces on this node's plane, either side
};

struct dclipnode_t {
    int32_t planenum;
    int16_t children[2]; // >= 0: clip node; negative: contents
};

constexpr int TEX_SPECIAL = 1; // sky or liquid: no lightmap, no extents limit

struct texinfo_t {
    float vecs[2][4]; // s and t axes, each with its offset in [3]
    int32_t miptex;
    int32_t flags;
};

struct dedge_t {
    uint16_t v[2]; // vertex numbers
};

constexpr int MAXLIGHTMAPS = 4; // light styles per face
constexpr int LIGHTSTYLE_NONE = 255;

struct dface_t {
    int16_t planenum;
    int16_t side; // nonzero: the face is on the plane's back side
    int32_t firstedge;
    int16_t numedges;
    int16_t texinfo;
    uint8_t styles[MAXLIGHTMAPS];
    int32_t lightofs; // start of the face's samples in the lighting lump, -1 none
};

// Ambient sound channels a leaf carries levels for.
constexpr int AMBIENT_WATER = 0;
constexpr int AMBIENT_SKY = 1;
constexpr int AMBIENT_SLIME = 2;
constexpr int AMBIENT_LAVA = 3;
constexpr int NUM_AMBIENTS = 4;

struct dleaf_t {
    int32_t contents;
    int32_t visofs; // -1: no visibility row (everything visible)
    int16_t mins[3];
    int16_t maxs[3];
    uint16_t firstmarksurface;
    uint16_t nummarksurfaces;
    uint8_t ambient_level[NUM_AMBIENTS];
};

// The texture lump starts with the count, followed by nummiptex int32
// offsets (from the lump's start; -1 for an absent texture).
struct dmiptexlump_t {
    int32_t nummiptex;
};

constexpr int MIPLEVELS = 4;
constexpr int MIPTEX_NAME = 16;

// A level texture. The loader reads the four levels as stored one after
// another right behind this header, level k being (width >> k) * (height >> k)
// palette indices.
struct miptex_t {
    char name[MIPTEX_NAME];
    uint32_t width, height;
    uint32_t offsets[MIPLEVELS]; // from the start of this record
};

static_assert(sizeof(lump_t) == 8);
static_assert(sizeof(dheader_t) == 4 + 8 * HEADER_LUMPS);
static_assert(sizeof(dmodel_t) == 64);
static_assert(sizeof(dplane_t) == 20);
static_assert(sizeof(dnode_t) == 24);
static_assert(sizeof(dclipnode_t) == 8);
static_assert(sizeof(texinfo_t) == 40);
static_assert(sizeof(dedge_t) == 4);
static_assert(sizeof(dface_t) == 20);
static_assert(sizeof(dleaf_t) == 28);
static_assert(sizeof(dmiptexlump_t) == 4);
static_assert(sizeof(miptex_t) == 40);
