// The console character set from its glyph source: 256 cells of 8 x 8
// pixels drawn as text, built into the 128 x 128 block of palette indices the
// engine takes as "conchars" (16 cells a row, cell N at column N mod 16, row
// N / 16).
//
// The source, one statement a line:
//   key C COLOUR       pixel character C stands for COLOUR ('.' is 0, clear);
//                      write "#" in quotes, since it starts a comment
//   shadow COLOUR      every explicit cell gets a shadow of COLOUR one pixel
//                      right of and below its ink ("none" for no shadow)
//   highlight A B ...  colour pairs: cells 128-255 not given are the cells
//                      128 below them with colour A drawn as B
//   cell N [plain]     cell N's eight rows of eight pixel characters follow;
//                      "plain" leaves its shadow out
#pragma once

#include "tooldiag.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int FONT_CELLS = 256;
constexpr int FONT_CELL = 8;
constexpr int FONT_SIDE = 16 * FONT_CELL; // 128

struct fontsheet_t {
    std::vector<uint8_t> pixels; // FONT_SIDE * FONT_SIDE
    bool given[FONT_CELLS] = {}; // drawn in the source (not derived)
    int shadow = -1;             // the shadow colour, -1 for none
};

// names are the palette's colour names (may be empty).
bool Font_Build(const std::string &path, const std::vector<std::string> &names, fontsheet_t &out,
                diag_t &d);
// The same for a source in memory; path names it in messages.
bool Font_BuildText(const std::string &path, const std::string &text,
                    const std::vector<std::string> &names, fontsheet_t &out, diag_t &d);

// The 8 x 8 cell of a character, for drawing text with the font.
void Font_Cell(const fontsheet_t &font, int code, uint8_t cell[FONT_CELL * FONT_CELL]);
