// The test texture set. Every texture is a simple pattern with its own
// colour so a level built from it is easy to read in the engine: bricks,
// tiles, planks, liquids, a two-layer sky, and an animation with an
// alternate frame. The patterns are drawn in ramps of their own and stored
// in the game's palette, by nearest colour.
#include "testwad.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "bspfile.h"
#include "texture.h"
#include "toolfile.h"
#include "toolpalette.h"
#include "wadfile.h"

enum {
    RAMP_GREY,
    RAMP_BROWN,
    RAMP_BLUE,
    RAMP_GREEN,
    RAMP_RED,
    RAMP_ORANGE,
    RAMP_YELLOW,
    RAMP_PURPLE,
    RAMP_CYAN,
    RAMP_TAN,
    RAMP_SLATE,
    RAMP_OLIVE,
    RAMP_PINK,
    RAMP_TEAL,
    RAMP_SKY,
    RAMP_WHITE
};

static const uint8_t testwad_ramps[16][3] = {
    {255, 255, 255}, {170, 110, 60},  {60, 90, 230},   {70, 200, 70},
    {220, 50, 40},   {250, 140, 30},  {240, 220, 60},  {160, 70, 200},
    {60, 210, 220},  {210, 180, 130}, {110, 120, 140}, {140, 150, 60},
    {240, 130, 180}, {40, 150, 130},  {120, 170, 250}, {250, 250, 240},
};

// The ramps the patterns are drawn in: 16 of 16 shades.
static void TestWad_Ramps(uint8_t palette[768]) {
    for (int r = 0; r < 16; r++) {
        for (int s = 0; s < 16; s++) {
            double k = (s + 1) / 16.0;
            for (int c = 0; c < 3; c++)
                palette[(r * 16 + s) * 3 + c] = static_cast<uint8_t>(testwad_ramps[r][c] * k);
        }
    }
    palette[0] = palette[1] = palette[2] = 0; // index 0: black (the sky's holes)
}

static uint8_t Shade(int ramp, int shade) {
    shade = shade < 0 ? 0 : shade > 15 ? 15 : shade;
    return static_cast<uint8_t>(ramp * 16 + shade);
}

struct testtex_t {
    const char *name;
    int width, height;
    std::function<uint8_t(int, int)> pixel;
};

static std::vector<testtex_t> TestWad_Textures() {
    return {
        {"wall1", 64, 64,
         [](int x, int y) {
             int row = y / 16;
             int bx = (x + (row & 1) * 16) % 32;
             bool mortar = y % 16 == 0 || bx == 0;
             return mortar ? Shade(RAMP_GREY, 6) : Shade(RAMP_BROWN, 9 + ((x * 7 + y * 3) % 3));
         }},
        {"floor1", 64, 64,
         [](int x, int y) {
             bool dark = ((x / 16) + (y / 16)) & 1;
             bool edge = x % 16 == 0 || y % 16 == 0;
             return edge ? Shade(RAMP_SLATE, 4) : Shade(RAMP_SLATE, dark ? 8 : 11);
         }},
        {"ceil1", 64, 64,
         [](int x, int y) {
             return (x % 32 == 0 || y % 32 == 0) ? Shade(RAMP_TAN, 5) : Shade(RAMP_TAN, 10);
         }},
        {"metal1", 32, 32,
         [](int x, int y) { return Shade(RAMP_GREY, ((x + y) / 4) % 2 ? 9 : 12); }},
        {"door1", 64, 128,
         [](int x, int y) {
             bool seam = x % 16 == 0 || y == 0 || y == 127;
             return seam ? Shade(RAMP_BROWN, 3) : Shade(RAMP_BROWN, 7 + (y / 8 + x / 16) % 3);
         }},
        {"trigger", 16, 16, [](int, int) { return Shade(RAMP_PINK, 12); }},
        {"clip", 16, 16, [](int, int) { return Shade(RAMP_PURPLE, 10); }},
        // A grate: bars with holes of index 255, the see-through colour.
        {"{grate", 32, 32,
         [](int x, int y) { return x % 8 < 2 || y % 8 < 2 ? Shade(RAMP_GREY, 7) : uint8_t(255); }},
        {"*water1", 64, 64,
         [](int x, int y) {
             double w = std::sin(x * M_PI / 16) + std::sin(y * M_PI / 8);
             return Shade(RAMP_BLUE, 8 + static_cast<int>(std::lround(w * 2)));
         }},
        {"*slime1", 64, 64,
         [](int x, int y) { return Shade(RAMP_GREEN, 7 + ((x / 8 + y / 8) % 4)); }},
        {"*lava1", 64, 64,
         [](int x, int y) {
             double w = std::sin(x * M_PI / 32) * std::cos(y * M_PI / 16);
             return Shade(RAMP_ORANGE, 10 + static_cast<int>(std::lround(w * 4)));
         }},
        {"sky1", 256, 128,
         [](int x, int y) {
             if (x >= 128)
                 return Shade(RAMP_SKY, 6 + y / 32); // the far layer
             // Clouds over holes (index 0) through which the far layer shows.
             double c = std::sin(x * M_PI / 32) + std::cos(y * M_PI / 16);
             return c > 0.5 ? Shade(RAMP_WHITE, 12 + static_cast<int>(c)) : uint8_t(0);
         }},
        {"+0button", 32, 32,
         [](int x, int y) {
             bool rim = x < 4 || y < 4 || x >= 28 || y >= 28;
             return rim ? Shade(RAMP_GREY, 8) : Shade(RAMP_RED, 8);
         }},
        {"+1button", 32, 32,
         [](int x, int y) {
             bool rim = x < 4 || y < 4 || x >= 28 || y >= 28;
             return rim ? Shade(RAMP_GREY, 8) : Shade(RAMP_RED, 14);
         }},
        {"+abutton", 32, 32,
         [](int x, int y) {
             bool rim = x < 4 || y < 4 || x >= 28 || y >= 28;
             return rim ? Shade(RAMP_GREY, 8) : Shade(RAMP_GREEN, 12);
         }},
    };
}

bool TestWad_Write(const std::string &path, std::string &err) {
    uint8_t ramps[768];
    TestWad_Ramps(ramps);
    const uint8_t *palette = Palette_Game();
    palmatch_t match(palette);

    bytebuf_t out;
    out.put_bytes(WAD_IDENT, 4);
    out.put_i32(0); // numlumps, patched below
    out.put_i32(0); // infotableofs
    struct entry_t {
        std::string name;
        int32_t pos, size;
        char type;
    };
    std::vector<entry_t> dir;

    dir.push_back({"palette", static_cast<int32_t>(out.size()), 768, TYP_PALETTE});
    out.put_bytes(palette, 768);

    for (const testtex_t &tt : TestWad_Textures()) {
        leveltex_t t;
        t.name = tt.name;
        t.width = tt.width;
        t.height = tt.height;
        t.mips[0].resize(static_cast<size_t>(t.width) * t.height);
        for (int y = 0; y < t.height; y++) {
            for (int x = 0; x < t.width; x++) {
                const uint8_t shade = tt.pixel(x, y);
                const uint8_t *c = &ramps[shade * 3];
                // 0 stays 0: the clear holes of the sky's near layer.
                t.mips[0][static_cast<size_t>(y) * t.width + x] =
                    shade == 0 ? 0 : Palette_Nearest(match, c[0], c[1], c[2]);
            }
        }
        Tex_BuildMips(t, palette);
        out.pad_to(4);
        int32_t pos = static_cast<int32_t>(out.size());
        out.put_name(t.name, MIPTEX_NAME);
        out.put_u32(static_cast<uint32_t>(t.width));
        out.put_u32(static_cast<uint32_t>(t.height));
        uint32_t ofs = sizeof(miptex_t);
        for (int k = 0; k < MIPLEVELS; k++) {
            out.put_u32(ofs);
            ofs += static_cast<uint32_t>(t.mips[k].size());
        }
        for (int k = 0; k < MIPLEVELS; k++)
            out.put_bytes(t.mips[k].data(), t.mips[k].size());
        dir.push_back({t.name, pos, static_cast<int32_t>(out.size()) - pos, TYP_MIPTEX});
    }

    out.pad_to(4);
    int32_t infotable = static_cast<int32_t>(out.size());
    for (const entry_t &e : dir) {
        out.put_i32(e.pos);
        out.put_i32(e.size); // disksize
        out.put_i32(e.size);
        out.put_u8(static_cast<uint8_t>(e.type));
        out.put_u8(CMP_NONE);
        out.put_u8(0);
        out.put_u8(0);
        out.put_name(e.name, WAD_NAME_FIELD);
    }
    out.patch_i32(4, static_cast<int32_t>(dir.size()));
    out.patch_i32(8, infotable);
    if (!Tool_CreatePath(path, err))
        return false;
    return Tool_WriteFileAtomic(path, out.data, err);
}
