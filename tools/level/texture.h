// Level textures: where they come from (texture directories of indexed PNG
// images and the WAD2 archives the world's "wad" key names), the rules the
// engine's loader holds them to, their four mip levels, and the texture axes
// of a face.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bspfile.h"
#include "map.h"
#include "plane.h"
#include "tooldiag.h"

// Contents the compiler gives brushes besides the file's own; none is ever
// written. Clip brushes exist only in the collision hulls. Hint brushes are
// open space that only offers its hint sides as split planes. Illusionary
// detail is open space with faces of its own; the file sees it as empty.
constexpr int CONTENTS_CLIP = -100;
constexpr int CONTENTS_HINT = -101;
constexpr int CONTENTS_ILLUSIONARY = -102;

int Tex_ContentsForName(const std::string &name);

// Tool textures: names that are never looked up, because they are never
// drawn. "clip" makes a brush clip; "hint" makes it a hint brush, whose
// other faces ("hintskip" or any other name) split nothing; "skip" and
// "trigger" faces are left out of the level (trigger brushes are invisible
// volumes: their faces would only take lightmap room).
enum tooltex_t {
    TOOLTEX_NONE,
    TOOLTEX_CLIP,
    TOOLTEX_HINT,
    TOOLTEX_HINTSKIP,
    TOOLTEX_SKIP,
    TOOLTEX_TRIGGER,
};
tooltex_t Tex_ToolTexture(const std::string &name);
// A brush side's texinfo for a face the map says not to draw.
constexpr int TEXINFO_SKIP = -2;
// Sky and liquid textures: no lightmap, no extents limit, warped drawing.
bool Tex_IsSpecial(const std::string &name);
std::string Tex_Lower(const std::string &s);

struct texoptions_t {
    std::vector<std::string> wadpaths; // where the "wad" key's archives are looked for
    std::vector<std::string> texdirs;  // directories of loose textures, searched first
    std::string palette;               // 768-byte palette for mip levels of loose images
};

struct leveltex_t {
    std::string name; // lower case, as stored in the level
    int width = 0, height = 0;
    std::vector<uint8_t> mips[MIPLEVELS];
    std::string source; // file it came from, for messages
};

struct texset_t {
    std::vector<leveltex_t> textures;
    std::unordered_map<std::string, int> index; // lower-case name -> textures
    int from_dirs = 0, from_wads = 0, wads_opened = 0;
};

// Finds every texture the map's faces name (except "clip"), and every frame
// of the animations they start; checks sizes and animation cycles.
bool Tex_Load(const map_t &map, const texoptions_t &opt, texset_t &set, diag_t &d);
int Tex_Find(const texset_t &set, const std::string &name);

// Builds mip levels 1-3 from level 0 by averaging colours through the palette
// (768 bytes) and taking the nearest palette entry.
void Tex_BuildMips(leveltex_t &t, const uint8_t *palette);

// The texture axes and offsets of a face on the given plane.
void Tex_FaceVecs(const mapface_t &f, const plane_t &plane, double vecs[2][4]);

// Reads a PNG image as palette indices through the tools' picture
// conversion: an indexed image keeps its indices (own_palette gets its
// colours, padded to 256 entries; a warning says when they differ from
// palette's, called palette_name), a true-colour one takes the nearest
// colours of palette (own_palette left empty). Returns false with a reason.
bool Tex_ReadPng(const std::string &path, const uint8_t *palette, const char *palette_name,
                 int &width, int &height, std::vector<uint8_t> &pixels,
                 std::vector<uint8_t> &own_palette, std::string &warning, std::string &err);

// Texture axes, flags and texture of a face, shared between faces that agree
// exactly. miptex indexes texset_t::textures until the level is written.
struct texinfos_t {
    std::vector<texinfo_t> infos;
    std::vector<srcpos_t> where;                 // the first map face of each, for messages
    std::unordered_map<std::string, int> lookup; // raw bytes of a texinfo_t -> index
};

int Tex_MakeTexinfo(texinfos_t &tis, const texset_t &set, const mapface_t &f, const plane_t &plane);
