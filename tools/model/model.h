// The model compiler's pieces and the records they hand each other: a model
// description (from a description file or the command line), images read from
// PNG, meshes read from Wavefront OBJ, and the builders that turn them into
// alias model and sprite files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modelfile.h"
#include "tooldiag.h"
#include "toolpalette.h"

constexpr const char *MODEL_TOOL = "brask-model";

// ---------------------------------------------------------------------------
// Description (model_desc.cpp)

enum modelkind_t {
    KIND_NONE,
    KIND_ALIAS,
    KIND_SPRITE,
};

// Where the poses of a frame come from: one object of an OBJ file, the whole
// file as one mesh, or every object of the file in turn.
struct meshref_t {
    std::string path;
    std::string object; // with each == false: "" is the whole file
    bool each = false;
    srcpos_t where;
};

// A frame of an alias model: a single pose, or a group that cycles through
// its poses at a fixed interval. A single entry whose reference names every
// object of a file stands for one single frame per object.
struct framedesc_t {
    bool group = false;
    float interval = 0; // seconds per pose
    std::vector<meshref_t> meshes;
    srcpos_t where;
};

struct skindesc_t {
    bool group = false;
    float interval = 0;
    std::vector<std::string> images;
    std::vector<srcpos_t> image_where;
    srcpos_t where;
};

struct sprframedesc_t {
    std::string image;
    bool has_origin = false;
    int origin[2] = {0, 0};
    float duration = 0; // in a group; 0: the group's interval
    srcpos_t where;
};

struct sprentrydesc_t {
    bool group = false;
    float interval = 0;
    std::vector<sprframedesc_t> frames;
    srcpos_t where;
};

struct modeldesc_t {
    modelkind_t kind = KIND_NONE;
    std::string palette; // palette for true-colour images; "" for the game's
    srcpos_t palette_where;
    int synctype = 0;
    // Alias models.
    int flags = 0;
    float eye[3] = {0, 0, 0};
    int up_axis = 2;             // 2: the meshes are z-up already; 1: y-up
    float scale = 1;             // applied after the axis change
    float origin[3] = {0, 0, 0}; // mesh point that becomes the model origin
    std::vector<skindesc_t> skins;
    std::vector<framedesc_t> frames;
    // Sprites.
    int sprtype = 2;
    float beamlength = 0;
    std::vector<sprentrydesc_t> sprframes;
};

// Reads a description file; paths in it are taken relative to its folder.
bool Desc_ReadFile(const std::string &path, modeldesc_t &desc, diag_t &d);

// Name tables shared with the command line. Both return false on an unknown
// word and leave out unchanged.
bool Desc_ParseFlags(const std::string &text, int &out);
bool Desc_ParseSync(const std::string &text, int &out);
bool Desc_ParseOrientation(const std::string &text, int &out);
// Words for printing: "rocket+rotate", "random", "oriented".
std::string Desc_FlagNames(int flags);

// ---------------------------------------------------------------------------
// Images (model_image.cpp): skins and sprite frames from PNG pictures, in
// palette indices through the tools' shared conversion.

// The palette true-colour pictures are matched to: the description's
// ("palette FILE" or --palette) or the game's.
struct modelpalette_t {
    palette_t pal;
    bool custom = false;
};
bool Img_LoadPalette(const modeldesc_t &desc, modelpalette_t &out, diag_t &d);

struct modelimage_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height palette indices
};

// Reads a PNG as palette indices. True-colour pixels take the nearest colour
// of 0-254; an indexed picture keeps its indices, with a warning when its own
// palette shows other colours than the target. With transparency, pixels
// less than half opaque become 255; without (skins are opaque) they keep
// their colour, with a warning. Reports through d, naming the file.
bool Img_Load(const std::string &path, const modelpalette_t &palette, bool transparency,
              modelimage_t &img, diag_t &d);

// ---------------------------------------------------------------------------
// OBJ meshes (model_obj.cpp)

struct vec3f_t {
    float x, y, z;
};

struct meshtri_t {
    int pos[3];       // indices into meshpose_t::positions
    float u[3], v[3]; // texture coordinates, v up
    bool hasuv = false;
    srcpos_t where;
};

// One pose: its positions and, if the source had faces, its triangles.
struct meshpose_t {
    std::string name;
    std::vector<vec3f_t> positions;
    std::vector<meshtri_t> tris;
    srcpos_t where;
};

struct objface_t {
    std::vector<int> pos; // global, 0-based
    std::vector<int> uv;  // global, 0-based, -1: none
    srcpos_t where;
};

struct objobject_t {
    std::string name;
    int firstpos = 0, numpos = 0;
    std::vector<objface_t> faces;
    srcpos_t where;
};

struct objfile_t {
    std::string path;
    std::vector<vec3f_t> positions;
    std::vector<float> uvs; // u, v pairs
    std::vector<objobject_t> objects;
    bool named = false; // the file has "o" statements
};

bool Obj_ReadFile(const std::string &path, objfile_t &obj, diag_t &d);
// The whole file as one pose (object < 0) or one of its objects. Polygons are
// cut into fans; triangles that repeat a vertex are left out with a warning.
bool Obj_Pose(const objfile_t &obj, int object, meshpose_t &pose, diag_t &d);

// ---------------------------------------------------------------------------
// Mesh statistics (model_mesh.cpp): the triangle strips and fans the engine
// builds from a model when it loads it, so the compiler can tell whether a
// model fits the engine's tables before anyone loads it.

struct meshstats_t {
    int strips = 0, fans = 0;
    int longest = 0;  // vertices in the longest strip or fan
    int commands = 0; // ints of the command list, its terminator included
    int order = 0;    // vertex-order entries
};

struct meshtriangle_t {
    int facesfront;
    int vertindex[3];
};

void Mesh_Build(const std::vector<meshtriangle_t> &tris, meshstats_t &stats);

// ---------------------------------------------------------------------------
// Builders (model_alias.cpp, model_sprite.cpp) and the dump (model_dump.cpp)

// Both leave a one-line description of what was built in summary.
bool Alias_Build(const modeldesc_t &desc, std::vector<uint8_t> &out, std::string &summary,
                 diag_t &d);
bool Sprite_Build(const modeldesc_t &desc, std::vector<uint8_t> &out, std::string &summary,
                  diag_t &d);
// Prints a model or sprite file; false (with a message) for a file it cannot read.
bool Dump_File(const std::string &path, std::string &err);
