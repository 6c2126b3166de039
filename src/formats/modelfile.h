// Alias model ("ZUPO") and sprite ("ZUSP") files as they lie on disk. Shared by
// the engine's loaders and the model compiler, so a field or a limit cannot
// differ between the program that writes a model and the one that reads it.
// Everything is little-endian; the records below are the exact byte layouts.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Alias models

constexpr char ALIAS_IDENT[4] = {'Z', 'U', 'P', 'O'};
constexpr int ALIAS_VERSION = 6;

// The loader copies vertices, triangles and poses into static tables of these
// sizes; the compiler refuses anything larger.
constexpr int MAXALIASVERTS = 1024;
constexpr int MAXALIASTRIS = 2048;
constexpr int MAXALIASFRAMES = 256; // poses of all frames together
// Every skin has four texture slots; a group animates through them.
constexpr int MAX_SKINS = 32;
constexpr int ALIAS_SKIN_SLOTS = 4;
constexpr int MAX_SKINHEIGHT = 480;
// With MAX_SKINHEIGHT, a skin fits the 640 x 480 texel conversion buffer of
// texture upload.
constexpr int MAX_SKINWIDTH = 640;
// Skins upload without alpha, four texels at a time.
constexpr int SKIN_PIXEL_MULTIPLE = 4;
// Sizes of the mesh the loader builds: command-list ints, vertex-order
// entries, and vertices in one strip or fan.
constexpr int MAXALIASCMDS = 8192;
constexpr int MAXALIASORDER = 8192;
constexpr int MAXALIASSTRIP = 128;
constexpr int ALIAS_NAME_FIELD = 16; // frame names, zero-padded
// Packed coordinates are bytes: a coordinate c stands for c * scale + scale_origin.
constexpr int ALIAS_PACKED_MAX = 255;

// Bits of the header's flags: effects the client gives entities that use the model.
constexpr int MF_ROCKET = 1;    // fire trail and a light
constexpr int MF_GRENADE = 2;   // smoke trail
constexpr int MF_GIB = 4;       // blood trail
constexpr int MF_ROTATE = 8;    // spins about the vertical axis
constexpr int MF_TRACER = 16;   // green trail
constexpr int MF_ZOMGIB = 32;   // small blood trail
constexpr int MF_TRACER2 = 64;  // orange trail
constexpr int MF_TRACER3 = 128; // purple trail

// Header synctype (alias models and sprites).
enum synctype_t : int32_t {
    ST_SYNC = 0, // every entity animates in step
    ST_RAND = 1, // each entity starts at a random phase
};

// Type word in front of every skin and every frame.
enum aliasskintype_t : int32_t {
    ALIAS_SKIN_SINGLE = 0,
    ALIAS_SKIN_GROUP = 1, // any nonzero value reads as a group
};
enum aliasframetype_t : int32_t {
    ALIAS_SINGLE = 0,
    ALIAS_GROUP = 1, // any nonzero value reads as a group
};

struct daliashdr_t {
    char ident[4];
    int32_t version;
    float scale[3];
    float scale_origin[3];
    float boundingradius;
    float eyeposition[3];
    int32_t numskins;
    int32_t skinwidth;
    int32_t skinheight;
    int32_t numverts;
    int32_t numtris;
    int32_t numframes;
    int32_t synctype;
    int32_t flags;
    float size;
};

// Texture coordinates of a vertex, in skin texels. A vertex on the seam
// between the skin's front half (left) and back half (right) is stored with
// its front position; back-facing triangles add skinwidth / 2 to its s.
struct stvert_t {
    int32_t onseam;
    int32_t s;
    int32_t t;
};

struct dtriangle_t {
    int32_t facesfront;
    int32_t vertindex[3];
};

// A packed vertex: coordinates as bytes within the model's box, and the index
// of its normal in r_avertexnormals (anorms.h).
struct trivertx_t {
    uint8_t v[3];
    uint8_t lightnormalindex;
};

// Head of one pose, followed by numverts trivertx_t.
struct daliasframe_t {
    trivertx_t bboxmin;
    trivertx_t bboxmax;
    char name[ALIAS_NAME_FIELD];
};

// Head of a frame group, followed by numframes intervals (increasing end times
// within the cycle) and numframes poses, each a daliasframe_t with its vertices.
struct daliasgroup_t {
    int32_t numframes;
    trivertx_t bboxmin;
    trivertx_t bboxmax;
};

struct daliasinterval_t {
    float interval;
};

// Head of a skin group, followed by numskins intervals and numskins skins of
// skinwidth * skinheight palette indices.
struct daliasskingroup_t {
    int32_t numskins;
};

struct daliasskininterval_t {
    float interval;
};

static_assert(sizeof(daliashdr_t) == 84);
static_assert(sizeof(stvert_t) == 12);
static_assert(sizeof(dtriangle_t) == 16);
static_assert(sizeof(trivertx_t) == 4);
static_assert(sizeof(daliasframe_t) == 24);
static_assert(sizeof(daliasgroup_t) == 12);
static_assert(sizeof(daliasinterval_t) == 4);
static_assert(sizeof(daliasskingroup_t) == 4);
static_assert(MAX_SKINWIDTH * MAX_SKINHEIGHT <= 640 * 480);

// ---------------------------------------------------------------------------
// Sprites

constexpr char SPRITE_IDENT[4] = {'Z', 'U', 'S', 'P'};
constexpr int SPRITE_VERSION = 1;

// Header type: an oriented sprite is drawn in its entity's own axes; every
// other value faces the view plane.
constexpr int SPR_FACING = 2;
constexpr int SPR_ORIENTED = 3;
constexpr int SPRITE_TRANSPARENT = 255; // palette index of clear pixels
// A frame is converted through the 640 x 480 texel buffer of texture upload,
// and its size rounded up to powers of two must fit the 1024 x 512 scaling
// buffer.
constexpr int MAX_SPRITE_PIXELS = 640 * 480;
constexpr int MAX_SPRITE_SCALED = 1024 * 512;

enum spriteframetype_t : int32_t {
    SPR_SINGLE = 0,
    SPR_GROUP = 1, // any nonzero value reads as a group
};

struct dsprite_t {
    char ident[4];
    int32_t version;
    int32_t type;
    float boundingradius;
    int32_t width; // largest frame
    int32_t height;
    int32_t numframes;
    float beamlength;
    int32_t synctype;
};

// Head of one sprite frame, followed by width * height palette indices. The
// origin is the entity's position within the picture: left = origin[0],
// right = origin[0] + width, up = origin[1], down = origin[1] - height.
struct dspriteframe_t {
    int32_t origin[2];
    int32_t width;
    int32_t height;
};

// Head of a frame group, followed by numframes intervals (increasing end
// times, each > 0) and numframes frames.
struct dspritegroup_t {
    int32_t numframes;
};

struct dspriteinterval_t {
    float interval;
};

static_assert(sizeof(dsprite_t) == 36);
static_assert(sizeof(dspriteframe_t) == 16);
static_assert(sizeof(dspritegroup_t) == 4);
static_assert(sizeof(dspriteinterval_t) == 4);
