// The model table and the in-memory records of every model kind: levels and
// their inline brush models (loaded here), alias models and sprites (loaded
// by the alias and sprite loaders). Client and server share one table.
#pragma once

#include "common/mathlib.h"
#include "formats/bspfile.h"
#include "formats/modelfile.h"
#include "host/cache.h"

#include <cstdint>

constexpr int MAX_MOD_KNOWN = 512;
constexpr int MAX_MODEL_NAME = 64;
// Visibility rows for the largest level the loader accepts.
constexpr int MAX_VIS_ROW = (MAX_MAP_LEAFS + 7) / 8;
// Light samples of the largest surface the loader accepts (extents up to
// 512 texels: 33 x 33). The lightmap builder's accumulator must hold this
// many, not just those of the 256-texel surfaces our compiler writes.
constexpr int MAX_SURFACE_SAMPLES =
    (MAX_SURFACE_EXTENTS / LIGHTMAP_SAMPLE + 1) * (MAX_SURFACE_EXTENTS / LIGHTMAP_SAMPLE + 1);
static_assert(MAX_SURFACE_SAMPLES == 33 * 33);
// Model files up to this size are read into a scratch buffer, not the hunk.
constexpr int MODEL_SCRATCH_SIZE = 1024;

enum modtype_t {
    mod_brush = 0,
    mod_sprite = 1,
    mod_alias = 2
};

// Surface flags.
constexpr int SURF_PLANEBACK = 0x2;
constexpr int SURF_DRAWSKY = 0x4;
constexpr int SURF_DRAWTURB = 0x10;
constexpr int SURF_DRAWTILED = 0x20;
constexpr int SURF_UNDERWATER = 0x80;

struct mvertex_t {
    vec3_t position;
};

struct medge_t {
    uint16_t v[2];
};

struct msurface_t;
struct glpoly_t;
struct efrag_t;

// A level texture: the record, then its four mip levels of palette indices.
struct texture_t {
    char name[MIPTEX_NAME + 1]; // the file's 16 characters, always terminated
    unsigned width, height;
    int gl_texturenum;
    msurface_t *texturechain;    // this frame's surfaces using it
    int anim_total;              // tenths of a second for the whole cycle
    int anim_min, anim_max;      // this frame's span in the cycle
    texture_t *anim_next;        // next frame of the cycle
    texture_t *alternate_anims;  // first frame of the other cycle
    unsigned offsets[MIPLEVELS]; // from the start of this record
};

struct mtexinfo_t {
    float vecs[2][4];
    texture_t *texture;
    int flags;
};

struct msurface_t {
    int visframe;
    mplane_t *plane;
    int flags;
    int firstedge; // into surfedges
    int numedges;
    short texturemins[2];
    short extents[2];
    int light_s, light_t; // place of the lightmap in its block
    glpoly_t *polys;
    msurface_t *texturechain;
    mtexinfo_t *texinfo;
    int dlightframe;
    int dlightbits;
    int lightmaptexturenum;
    uint8_t styles[MAXLIGHTMAPS];
    int cached_light[MAXLIGHTMAPS];
    bool cached_dlight;
    uint8_t *samples; // into lightdata, null for no light data
};

// Nodes and leaves share their first six fields, so a child pointer is told
// apart by contents: 0 for a node, negative for a leaf.
struct mnode_t {
    int contents;
    int visframe;
    float minmaxs[6];
    mnode_t *parent;
    mplane_t *plane;
    mnode_t *children[2];
    uint16_t firstsurface;
    uint16_t numsurfaces;
};

struct mleaf_t {
    int contents;
    int visframe;
    float minmaxs[6];
    mnode_t *parent;
    uint8_t *compressed_vis; // null: everything visible
    efrag_t *efrags;
    msurface_t **firstmarksurface;
    int nummarksurfaces;
    uint8_t ambient_sound_level[NUM_AMBIENTS];
};

struct hull_t {
    dclipnode_t *clipnodes;
    mplane_t *planes;
    int firstclipnode;
    int lastclipnode;
    vec3_t clip_mins;
    vec3_t clip_maxs;
};

//
// Alias models, kept in the movable cache: every reference inside the block
// is an offset from the header.
//

struct maliasframedesc_t {
    int firstpose;
    int numposes;
    float interval; // seconds per pose of a group
    char name[ALIAS_NAME_FIELD + 1];
};

struct aliashdr_t {
    vec3_t scale;
    vec3_t scale_origin;
    int numskins, skinwidth, skinheight;
    int numverts, numtris, numframes;
    int numposes;  // in all frames together
    int poseverts; // vertices per pose after reordering
    int posedata;  // offset to numposes * poseverts trivertx_t
    int commands;  // offset to the strip and fan command list
    int gl_texturenum[MAX_SKINS][ALIAS_SKIN_SLOTS];
    int texels[MAX_SKINS];       // offsets to 8-bit copies of the skins
    maliasframedesc_t frames[1]; // numframes of them
};

//
// Sprites, kept in the hunk.
//

struct mspriteframe_t {
    int width, height;
    float up, down, left, right;
    int gl_texturenum;
};

struct mspritegroup_t {
    int numframes;
    float *intervals; // increasing end times within the cycle
    mspriteframe_t *frames[1];
};

struct mspriteframedesc_t {
    int type;       // 0 single frame, otherwise a group
    void *frameptr; // mspriteframe_t or mspritegroup_t
};

struct msprite_t {
    int type; // SPR_ORIENTED is drawn in its entity's axes; others face the view
    int maxwidth, maxheight;
    int numframes;
    float beamlength;
    mspriteframedesc_t frames[1];
};

//
// The model record. Submodels are made by copying a whole record, so every
// field is plain data.
//

struct model_t {
    char name[MAX_MODEL_NAME];
    bool needload; // not loaded, or invalidated by Mod_ClearAll
    modtype_t type;
    int numframes;
    int synctype;
    int flags;

    vec3_t mins, maxs;
    float radius;

    int firstmodelsurface, nummodelsurfaces;

    int numsubmodels;
    dmodel_t *submodels;
    int numplanes;
    mplane_t *planes;
    int numleafs; // leaves taking part in visibility, not the lump's count
    mleaf_t *leafs;
    int numvertexes;
    mvertex_t *vertexes;
    int numedges;
    medge_t *edges;
    int numnodes;
    mnode_t *nodes;
    int numtexinfo;
    mtexinfo_t *texinfo;
    int numsurfaces;
    msurface_t *surfaces;
    int numsurfedges;
    int *surfedges;
    int numclipnodes;
    dclipnode_t *clipnodes;
    int nummarksurfaces;
    msurface_t **marksurfaces;

    hull_t hulls[MAX_MAP_HULLS];

    int numtextures;
    texture_t **textures;

    uint8_t *visdata;
    uint8_t *lightdata;
    char *entities;

    cache_user_t cache; // alias: the cached block; sprite: the msprite_t

    // Sizes of the copied lumps and the real leaf count, so lookups into
    // them can be bounded.
    int visdatasize;
    int lightdatasize;
    int numleafs_total;
};

extern model_t *loadmodel;
extern char loadname[32];
extern texture_t *r_notexture_mip;

void Mod_Init();
void Mod_ClearAll();
model_t *Mod_FindName(const char *name);
model_t *Mod_ForName(const char *name, bool crash);
void *Mod_Extradata(model_t *mod);
void Mod_TouchModel(const char *name);
mleaf_t *Mod_PointInLeaf(const vec3_t p, model_t *model);
uint8_t *Mod_LeafPVS(mleaf_t *leaf, model_t *model);
void Mod_Print();

// The alias and sprite loaders, called by Mod_LoadModel with loadmodel and
// loadname set and the whole file in memory.
void Mod_LoadAliasModel(model_t *mod, void *buffer, int size);
void Mod_LoadSpriteModel(model_t *mod, void *buffer, int size);
