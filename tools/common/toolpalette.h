// Palettes for the authoring tools: the game's own palette (built into every
// tool from game/gfx/palette.txt, so pictures, textures and skins default to
// it), palettes read from a file, the nearest-colour match every picture
// conversion uses, and the light colour map computed from a palette.
#pragma once

#include "tooldiag.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int PALETTE_COLOURS = 256;
constexpr int PALETTE_BYTES = PALETTE_COLOURS * 3;
// Index 255 is the transparent colour of pictures and sprites; a match for
// an opaque colour never picks it.
constexpr int PALETTE_TRANSPARENT = 255;

// The light colour map: 64 levels from full light (level 0, each colour
// itself) down to nearly black, 256 entries each.
constexpr int COLORMAP_LEVELS = 64;
constexpr int COLORMAP_BYTES = COLORMAP_LEVELS * PALETTE_COLOURS;

// The game's palette, 768 bytes of red, green and blue.
const uint8_t *Palette_Game();

struct palette_t {
    uint8_t rgb[PALETTE_BYTES] = {};
    std::vector<std::string> names; // per index, "" when unnamed (text tables only)
};

// The game's palette with the colour names of its table.
void Palette_GameTable(palette_t &pal);

// A palette table as text: one colour a line, "INDEX RED GREEN BLUE [NAME]",
// indices 0 to 255 in order, "#" to the end of a line a comment. Errors are
// reported as file:line:column against path.
bool Palette_ParseText(const std::string &text, const std::string &path, palette_t &pal, diag_t &d);
// A palette file: a text table (".txt") or 768 raw bytes (".lmp", ".pal",
// any other name). Reports through d, naming the file.
bool Palette_Load(const std::string &path, palette_t &pal, diag_t &d);
// The index a name stands for in a parsed table, or -1.
int Palette_FindName(const palette_t &pal, const std::string &name);

// Nearest-colour matching against one palette, remembering the answers, so
// a picture's colours are each looked up once. The distance is the plain one
// in red, green and blue, so an author can predict every match, and the
// lowest index wins a tie, so equal inputs always map alike.
struct palmatch_t {
    const uint8_t *rgb;
    std::unordered_map<uint32_t, uint8_t> cache;
    explicit palmatch_t(const uint8_t *palette) : rgb(palette) {}
};
// The nearest of indices 0-254.
uint8_t Palette_Nearest(palmatch_t &m, int r, int g, int b);

// The colour map of a palette: level L scales each colour by (64 - L) / 64
// and takes the nearest colour; index 255 stays 255 at every level.
void Palette_Colormap(const uint8_t *palette, std::vector<uint8_t> &out);
