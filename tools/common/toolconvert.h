// The one picture conversion every tool uses: a decoded PNG to palette
// indices. True-colour pixels take the nearest colour of the palette
// (optionally dithered); an indexed image keeps its indices, since a picture
// drawn in the game's palette already holds the game's colours, and the
// conversion tells the caller when its own palette says otherwise.
#pragma once

#include "toolpng.h"

#include <cstdint>
#include <string>
#include <vector>

struct convertopts_t {
    const uint8_t *palette = nullptr; // 768 bytes; nullptr: the game's palette
    bool dither = false;              // spread each pixel's error to its neighbours
    // Pixels less than half opaque become index 255, the transparent colour.
    // Without it they keep their colour (skins and level textures are opaque).
    bool transparency = true;
    // Match an indexed image's colours instead of keeping its indices.
    bool remap_indexed = false;
};

struct convertreport_t {
    // Indexed images kept as they are: how many of the indices the pixels
    // use show another colour in the image's palette than in the target
    // palette (or lie past the image's palette), and the first of them.
    int palette_differences = 0;
    int first_difference = -1;
    // Pixels less than half opaque (made transparent, or kept as colours).
    long clear_pixels = 0;
};

void Convert_ToIndices(const pngimage_t &img, const convertopts_t &opt, std::vector<uint8_t> &out,
                       convertreport_t &report);

// The warning text for a report with palette differences, for example
// "its palette differs from the game's in 3 of the colours it uses (index 17
// is 10 20 30 there, 38 27 16 in the game's); its indices are used as they
// are". target names the palette ("the game's").
std::string Convert_DifferenceText(const pngimage_t &img, const convertopts_t &opt,
                                   const convertreport_t &report, const char *target);
