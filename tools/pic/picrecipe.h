// Picture recipes: text files that draw pictures in palette indices, so the
// game's interface art is kept as readable sources and drawn by the build.
//
// A recipe holds pictures, each begun by a line of its own:
//   picture NAME WIDTH HEIGHT   a picture the recipe makes (NAME.lmp)
//   part NAME WIDTH HEIGHT      a piece only drawn into later pictures
// Every picture starts clear (index 255) and is drawn by the statements
// after it, in order, each clipped to the picture:
//   fill COLOUR                       the whole picture
//   rect X Y W H COLOUR               a filled rectangle
//   box X Y W H COLOUR                its one-pixel outline
//   bevel X Y W H LIGHT DARK          top and left edges LIGHT, bottom and right DARK
//   vgrad X Y W H FROM TO             indices FROM to TO top to bottom (a ramp)
//   hgrad X Y W H FROM TO             the same left to right
//   noise X Y W H FROM TO SEED        each pixel an index from FROM to TO
//   checker X Y W H A B               alternate pixels A and B, A at the corner
//   bricks X Y W H BW BH COLOUR       mortar lines of staggered BW x BH bricks
//   line X0 Y0 X1 Y1 COLOUR           a one-pixel line
//   disc CX CY R COLOUR               a filled circle
//   ellipse CX CY RX RY COLOUR        a filled ellipse
//   text X Y COLOUR "TEXT" [scale N] [bold] [shadow COLOUR] [outline COLOUR]
//                                     the game's font; X "center" centres it;
//                                     bold doubles each stroke a pixel right
//   pixels X Y [scale N]              rows of pixel characters up to "end"
//   draw NAME X Y [scale N]           an earlier picture or part, clear pixels skipped
//   remap FROM TO [FROM TO...]        colours swapped in the whole picture; "A-B"
//                                     is a range, mapped to a range of the same length
// and, anywhere, "key C COLOUR" names the colour of pixel character C for
// later pixel blocks ('.' is always clear; "#" in quotes). A COLOUR is an index 0-255, a
// colour name of the palette table, or "clear". "#" starts a comment.
#pragma once

#include "picfont.h"
#include "tooldiag.h"

#include <cstdint>
#include <string>
#include <vector>

struct picture_t {
    std::string name;
    int width = 0, height = 0;
    bool part = false; // drawn into others only, never written
    std::vector<uint8_t> pixels;
    srcpos_t where;
};

struct recipeenv_t {
    std::vector<std::string> names; // palette colour names (may be empty)
    const fontsheet_t *font = nullptr;
};

// Draws every picture of a recipe, appending them to pictures (earlier ones,
// from this recipe or others, may be drawn into later ones).
bool Recipe_Draw(const std::string &path, const recipeenv_t &env, std::vector<picture_t> &pictures,
                 diag_t &d);
// The same for a recipe in memory; path names it in messages.
bool Recipe_DrawText(const std::string &path, const std::string &text, const recipeenv_t &env,
                     std::vector<picture_t> &pictures, diag_t &d);
