// Turning an alias model's triangles into triangle strips and fans, with the
// ".ms2" mesh cache that keeps the search to once per model.
#pragma once

#include "render/model.h"

// What the alias loader read from the file, for the mesh builder.
struct aliasmesh_t {
    const stvert_t *stverts;
    const dtriangle_t *triangles;
    const trivertx_t *const *poseverts; // numposes pointers to numverts vertices
    int numverts, numtris, numposes;
    int skinwidth, skinheight;
    uint16_t filecrc; // of the whole model file, to tie the cache to it
};

// Worst cases for the tables: every triangle its own three-vertex fan.
constexpr int MAX_MESH_COMMANDS = 1 + MAXALIASTRIS * 7;
constexpr int MAX_MESH_ORDER = MAXALIASTRIS * 3;

// The built mesh: the command list (counts and s, t pairs as float bits) and
// the vertex order.
struct aliasbuilt_t {
    int numcommands;
    int commands[MAX_MESH_COMMANDS];
    int numorder;
    int vertexorder[MAX_MESH_ORDER];
};

// Builds strips and fans over the triangles in file order.
void GL_BuildTris(const aliasmesh_t &mesh, aliasbuilt_t &out);
// Reads the mesh cache or builds and writes it, then puts the command list
// and the reordered poses after the header in the hunk.
void GL_MakeAliasModelDisplayLists(model_t *m, aliashdr_t *hdr, const aliasmesh_t &mesh);
// The cache file's name for a model: "glbrask/" and the whole model path
// with "/" and "." replaced, so no two models share one.
void GL_MeshCacheName(const char *modelname, char *out, int outsize);
