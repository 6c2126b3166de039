// Drawing pictures from recipes. Every statement is checked whole before it
// draws, and drawing is clipped to the picture, so a recipe can place shapes
// partly outside it on purpose.
#include "picrecipe.h"

#include "pictext.h"
#include "toolfile.h"
#include "toolprint.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

// Runs a recipe one statement at a time on the picture begun last. Recipe_DrawText splits a line
// into words, and the handler for its first word checks the word count, converts the words into
// numbers and draws; Recipe_Plot drops what falls outside the picture. Recipe_Begin is the only
// place that adds a picture and makes it current, which the drawing handlers rely on. The pictures
// live in a list the caller passes in, so later recipes of a run can draw earlier ones by name.
// Errors are counted in the shared diag_t and reading goes on, so one run can show several
// mistakes.
constexpr int RECIPE_MAX_SIDE = 4096;
// Coordinates and sizes beyond a few pictures' width mean nothing; the
// limits keep every sum in range.
constexpr int RECIPE_MAX_COORD = 4 * RECIPE_MAX_SIDE;
// All the pictures of one run together, so a recipe cannot ask for more
// memory than any game's art needs.
constexpr int64_t RECIPE_MAX_PIXELS = int64_t{1} << 26;
// Picture names become file names ("gfx/NAME.lmp") and WAD lump names.
constexpr size_t RECIPE_MAX_NAME = 47;
constexpr int RECIPE_MAX_SCALE = 16;

// Lives for one recipe, so keys do not pass from one recipe to the next, though they do from
// picture to picture. line and w describe the statement being run, and Recipe_At takes the place
// of a message from them.
struct recipeparse_t {
    pictext_t text;
    const recipeenv_t *env;
    diag_t *d;
    std::vector<picture_t> *pictures;
    std::map<char, int> keys;
    // An index and not a pointer, because adding a picture can move the others in memory; -1 means
    // that there is nothing to draw on.
    int current = -1; // index into pictures of the picture being drawn
    int line = 0;
    std::vector<picword_t> w;
};

static srcpos_t Recipe_At(const recipeparse_t &p, size_t word) {
    const int column = word < p.w.size() ? p.w[word].column : 0;
    return {p.text.path, p.line, column};
}

// Word i must exist, so the callers check the word count first. errno is cleared because strtol
// sets it on overflow but never resets it, and the end pointer turns away "12x".
static bool Recipe_Int(recipeparse_t &p, size_t i, int lo, int hi, int &out) {
    const std::string &s = p.w[i].text;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno == ERANGE || v < lo || v > hi) {
        Diag_Error(*p.d, Recipe_At(p, i), "\"%s\" is not a whole number from %d to %d",
                   Tool_Printable(s).c_str(), lo, hi);
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

static bool Recipe_Colour(recipeparse_t &p, size_t i, int &out) {
    if (Text_Colour(p.env->names, p.w[i].text, out))
        return true;
    Diag_Error(*p.d, Recipe_At(p, i), "\"%s\" is not a colour (0-255, a palette name or \"clear\")",
               Tool_Printable(p.w[i].text).c_str());
    return false;
}

// Reads the words from first on as ints, colours ('c') or sizes ('s', at
// least 1), as the letters of kinds say ('i' any coordinate).
static bool Recipe_Args(recipeparse_t &p, size_t first, const char *kinds, int *out) {
    // 'n' runs from 0 to 16384, 'i' from -16384 to 16384 and 's' from 1 to 32768. out needs room
    // for one int per letter.
    constexpr int big = RECIPE_MAX_COORD;
    for (size_t k = 0; kinds[k]; k++) {
        const size_t i = first + k;
        bool ok = false;
        switch (kinds[k]) {
        case 'i': ok = Recipe_Int(p, i, -big, big, out[k]); break;
        case 's': ok = Recipe_Int(p, i, 1, 2 * big, out[k]); break;
        case 'n': ok = Recipe_Int(p, i, 0, big, out[k]); break;
        case 'c': ok = Recipe_Colour(p, i, out[k]); break;
        default: break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Checks that the statement has exactly fixed words after it.
static bool Recipe_Usage(recipeparse_t &p, size_t fixed, const char *usage) {
    // w[0] is the statement itself, so "rect" with its 5 values makes 6 words. Passing this test
    // is what lets Recipe_Args index the words without checking.
    if (p.w.size() - 1 != fixed) {
        Diag_Error(*p.d, Recipe_At(p, 0), "usage: %s", usage);
        return false;
    }
    return true;
}

// Optional "scale N" and "shadow COLOUR" pairs after the fixed words.
struct recipeextras_t {
    int scale = 1;
    int shadow = -1;
    int outline = -1;
    bool bold = false;
};

// At least fixed words must follow the statement. What comes after them is read as options in any
// order, and the last of a repeated one counts. With for_text false only "scale" is accepted.
static bool Recipe_Extras(recipeparse_t &p, size_t fixed, bool for_text, const char *usage,
                          recipeextras_t &x) {
    if (p.w.size() < fixed + 1) {
        Diag_Error(*p.d, Recipe_At(p, 0), "usage: %s", usage);
        return false;
    }
    for (size_t i = fixed + 1; i < p.w.size(); i++) {
        const std::string &word = p.w[i].text;
        const bool has_value = i + 1 < p.w.size();
        if (word == "bold" && for_text) {
            x.bold = true;
        } else if (word == "scale" && has_value) {
            if (!Recipe_Int(p, ++i, 1, RECIPE_MAX_SCALE, x.scale))
                return false;
        } else if (word == "shadow" && for_text && has_value) {
            if (!Recipe_Colour(p, ++i, x.shadow))
                return false;
        } else if (word == "outline" && for_text && has_value) {
            if (!Recipe_Colour(p, ++i, x.outline))
                return false;
        } else {
            Diag_Error(*p.d, Recipe_At(p, i), "unexpected \"%s\"; usage: %s",
                       Tool_Printable(word).c_str(), usage);
            return false;
        }
    }
    return true;
}

// Needs current to be 0 or more. The reference holds until the next Recipe_Begin, which may move
// the list.
static picture_t &Recipe_Pic(recipeparse_t &p) {
    return (*p.pictures)[static_cast<size_t>(p.current)];
}

static void Recipe_Plot(picture_t &pic, int x, int y, int colour) {
    if (x < 0 || y < 0 || x >= pic.width || y >= pic.height)
        return;
    pic.pixels[static_cast<size_t>(y) * static_cast<size_t>(pic.width) + static_cast<size_t>(x)] =
        static_cast<uint8_t>(colour);
}

static uint8_t Recipe_Get(const picture_t &pic, int x, int y) {
    return pic
        .pixels[static_cast<size_t>(y) * static_cast<size_t>(pic.width) + static_cast<size_t>(x)];
}

// The part of a rectangle inside the picture, as half-open bounds.
static bool Recipe_Clip(const picture_t &pic, int x, int y, int w, int h, int &x0, int &y0, int &x1,
                        int &y1) {
    // A width of 10 at x -3 becomes the columns from 0 up to but not including 7. The sums stay
    // small, since the largest size passed in is a picture 4096 wide at scale 16, or 65536. The
    // result is false when nothing is left to draw.
    x0 = std::max(x, 0);
    y0 = std::max(y, 0);
    x1 = std::min(x + w, pic.width);
    y1 = std::min(y + h, pic.height);
    return x0 < x1 && y0 < y1;
}

// A step of a ramp from a to b at t of n (n > 0), rounded.
static int Recipe_Step(int a, int b, int t, int n) {
    // Working in units of 2 * n and adding n rounds to the nearest, with halves going towards b:
    // from 10 to 13 with n 2, t 1 gives 10 + (6 + 2) / 4 = 12. The sign of n follows the direction
    // because division cuts towards zero, and t equal to n gives exactly b.
    return a + ((b - a) * 2 * t + (b > a ? n : -n)) / (2 * n);
}

static bool Recipe_Name(recipeparse_t &p, size_t i, std::string &name) {
    name = p.w[i].text;
    bool ok = !name.empty() && name.size() <= RECIPE_MAX_NAME;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            ok = false;
    }
    if (!ok)
        Diag_Error(*p.d, Recipe_At(p, i),
                   "picture name \"%s\" must be 1 to %zu lower-case letters, digits, '_' or '-'",
                   Tool_Printable(name).c_str(), RECIPE_MAX_NAME);
    return ok;
}

static const picture_t *Recipe_Find(const recipeparse_t &p, const std::string &name) {
    for (size_t i = 0; i < p.pictures->size(); i++) {
        // Skipping the current picture keeps one from being drawn into itself. In Recipe_Begin
        // current is -1 by then, so every name is compared.
        if (static_cast<int>(i) != p.current && (*p.pictures)[i].name == name)
            return &(*p.pictures)[i];
    }
    return nullptr;
}

static void Recipe_Begin(recipeparse_t &p, bool part) {
    const char *usage = part ? "part NAME WIDTH HEIGHT" : "picture NAME WIDTH HEIGHT";
    // Cleared before the checks, so any early return leaves no current picture and Recipe_DrawText
    // draws nothing until the next one begins.
    p.current = -1;
    if (!Recipe_Usage(p, 3, usage))
        return;
    std::string name;
    int size[2];
    if (!Recipe_Name(p, 1, name) || !Recipe_Int(p, 2, 1, RECIPE_MAX_SIDE, size[0]) ||
        !Recipe_Int(p, 3, 1, RECIPE_MAX_SIDE, size[1]))
        return;
    if (const picture_t *old = Recipe_Find(p, name)) {
        Diag_Error(*p.d, Recipe_At(p, 1), "picture \"%s\" is already drawn at %s", name.c_str(),
                   Diag_Where(old->where).c_str());
        return;
    }
    // Parts count as well as pictures. The limit of 67108864 pixels is four pictures of the full
    // 4096 x 4096, and the sum is tested before the memory is taken.
    int64_t used = int64_t{size[0]} * size[1];
    for (const picture_t &old : *p.pictures)
        used += int64_t{old.width} * old.height;
    if (used > RECIPE_MAX_PIXELS) {
        Diag_Error(*p.d, Recipe_At(p, 0),
                   "the pictures of this run would hold %lld pixels, more than the %lld "
                   "allowed",
                   static_cast<long long>(used), static_cast<long long>(RECIPE_MAX_PIXELS));
        return;
    }
    picture_t pic;
    pic.name = name;
    pic.width = size[0];
    pic.height = size[1];
    pic.part = part;
    pic.where = Recipe_At(p, 1);
    // A new picture starts all transparent: 255 is the index Recipe_DrawPicture leaves out.
    pic.pixels.assign(static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]), 255);
    p.pictures->push_back(std::move(pic));
    p.current = static_cast<int>(p.pictures->size()) - 1;
}

static void Recipe_Text(recipeparse_t &p) {
    const char *usage =
        "text X Y COLOUR \"TEXT\" [scale N] [bold] [shadow COLOUR] [outline COLOUR]";
    recipeextras_t x;
    if (!Recipe_Extras(p, 4, true, usage, x))
        return;
    if (!p.env->font) {
        Diag_Error(*p.d, Recipe_At(p, 0), "text needs the font (give --font)");
        return;
    }
    picture_t &pic = Recipe_Pic(p);
    const std::string &text = p.w[4].text;
    const int advance = FONT_CELL * x.scale;
    int v[3];
    // The vertical place and the colour go to v[1] and v[2] first, because the word for X may be
    // "center" and is read apart.
    if (!Recipe_Args(p, 2, "ic", v + 1))
        return;
    if (p.w[1].text == "center") {
        // Five characters at scale 2 are 80 pixels wide, which starts them at 120 in a picture of
        // 320. Text wider than the picture gets a negative start and is cut on both sides.
        v[0] = (pic.width - advance * static_cast<int>(text.size())) / 2;
    } else if (!Recipe_Args(p, 1, "i", v)) {
        return;
    }
    const fontsheet_t &font = *p.env->font;
    // Passes: the outline (the ink moved a pixel each way), the shadow
    // (moved down and right by a font pixel), then the ink over them.
    struct pass_t {
        int dx, dy, colour;
    };
    // Bold text is the ink twice, a pixel apart.
    std::vector<pass_t> passes;
    const int wide = x.bold ? 1 : 0;
    if (x.outline >= 0) {
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1 + wide; dx++) {
                // Leaves out the offsets the ink covers itself, which makes 8 passes for plain
                // text and 10 for bold. The outline is one pixel at every scale, while the shadow
                // below moves by scale pixels.
                if (dx < 0 || dx > wide || dy)
                    passes.push_back({dx, dy, x.outline});
            }
        }
    }
    if (x.shadow >= 0) {
        for (int dx = 0; dx <= wide; dx++)
            passes.push_back({x.scale + dx, x.scale, x.shadow});
    }
    for (int dx = 0; dx <= wide; dx++)
        passes.push_back({dx, 0, v[2]});
    // A pass covers the whole text before the next begins, so the outline or shadow of one
    // character cannot cover the ink of its neighbour.
    for (const pass_t &pass : passes) {
        for (size_t k = 0; k < text.size(); k++) {
            uint8_t cell[FONT_CELL * FONT_CELL];
            Font_Cell(font, static_cast<unsigned char>(text[k]), cell);
            const int cx = v[0] + static_cast<int>(k) * advance + pass.dx;
            if (cx >= pic.width || cx + advance <= 0)
                continue;
            for (int cy = 0; cy < FONT_CELL; cy++) {
                for (int cxx = 0; cxx < FONT_CELL; cxx++) {
                    const int px = cell[cy * FONT_CELL + cxx];
                    // Only ink counts. The shadow built into the font is left out so that it is
                    // not painted in the text colour; font.shadow is -1 when there is none, which
                    // matches no pixel.
                    if (px == 0 || px == font.shadow)
                        continue;
                    for (int sy = 0; sy < x.scale; sy++) {
                        for (int sx = 0; sx < x.scale; sx++)
                            Recipe_Plot(pic, cx + cxx * x.scale + sx,
                                        v[1] + pass.dy + cy * x.scale + sy, pass.colour);
                    }
                }
            }
        }
    }
}

static void Recipe_Pixels(recipeparse_t &p) {
    const char *usage = "pixels X Y [scale N], then rows up to \"end\"";
    recipeextras_t x;
    int v[2];
    // The test of current comes first, so that outside a picture neither Recipe_Extras nor
    // Recipe_Args adds a message; Recipe_DrawText deals with that case. v is used only when ok is
    // true.
    const bool ok =
        p.current >= 0 && Recipe_Extras(p, 2, false, usage, x) && Recipe_Args(p, 1, "ii", v);
    // The rows are read even after an error, so they are not taken for statements.
    std::string row;
    int line = 0;
    int y = 0;
    const int start = p.line;
    std::string reported; // characters without a key, each reported once
    while (Text_NextRaw(p.text, row, line)) {
        if (row == "end")
            return;
        if (!ok)
            continue;
        picture_t &pic = Recipe_Pic(p);
        for (size_t k = 0; k < row.size(); k++) {
            const char c = row[k];
            const int px = v[0] + static_cast<int>(k) * x.scale;
            // A '.' leaves what is underneath, instead of drawing index 0 as in the font source.
            if (c == '.' || px >= pic.width + x.scale)
                continue;
            auto it = p.keys.find(c);
            if (it == p.keys.end()) {
                if (reported.find(c) != std::string::npos)
                    continue;
                reported += c;
                Diag_Error(*p.d, {p.text.path, line, static_cast<int>(k) + 1},
                           "pixel character '%s' has no key (give \"key C COLOUR\" first)",
                           Tool_Printable(std::string(1, c)).c_str());
                continue;
            }
            for (int sy = 0; sy < x.scale; sy++) {
                for (int sx = 0; sx < x.scale; sx++)
                    Recipe_Plot(pic, px + sx, v[1] + y * x.scale + sy, it->second);
            }
        }
        y++;
    }
    Diag_Error(*p.d, {p.text.path, start, 0}, "pixel rows without \"end\"");
}

static void Recipe_DrawPicture(recipeparse_t &p) {
    const char *usage = "draw NAME X Y [scale N]";
    recipeextras_t x;
    int v[2];
    if (!Recipe_Extras(p, 3, false, usage, x) || !Recipe_Args(p, 2, "ii", v))
        return;
    const picture_t *src = Recipe_Find(p, p.w[1].text);
    if (!src) {
        Diag_Error(*p.d, Recipe_At(p, 1), "no picture or part \"%s\" is drawn before this",
                   Tool_Printable(p.w[1].text).c_str());
        return;
    }
    picture_t &pic = Recipe_Pic(p);
    int x0, y0, x1, y1;
    if (!Recipe_Clip(pic, v[0], v[1], src->width * x.scale, src->height * x.scale, x0, y0, x1, y1))
        return;
    for (int y = y0; y < y1; y++) {
        for (int xx = x0; xx < x1; xx++) {
            // The clipped start is never left of or above X Y, so the offsets are not negative and
            // plain division finds the source pixel: at scale 3, offset 7 reads pixel 2.
            const uint8_t c = Recipe_Get(*src, (xx - v[0]) / x.scale, (y - v[1]) / x.scale);
            if (c != 255)
                Recipe_Plot(pic, xx, y, c);
        }
    }
}

// "A" or "A-B" as a range of colours.
static bool Recipe_Range(recipeparse_t &p, size_t i, int &a, int &b) {
    const std::string word = p.w[i].text;
    const size_t dash = word.find('-');
    // A '-' as the first character starts no range. If the two halves are not both colours, the
    // word is tried whole, so a palette name with a dash in it can still be found.
    if (dash != std::string::npos && dash > 0) {
        if (Text_Colour(p.env->names, word.substr(0, dash), a) &&
            Text_Colour(p.env->names, word.substr(dash + 1), b))
            return true;
    }
    if (!Recipe_Colour(p, i, a))
        return false;
    b = a;
    return true;
}

static void Recipe_Remap(recipeparse_t &p) {
    if (p.w.size() < 3 || p.w.size() % 2 == 0) {
        Diag_Error(*p.d, Recipe_At(p, 0), "usage: remap FROM TO [FROM TO...]");
        return;
    }
    // All pairs go into the table before a pixel changes, so "remap 1 2 2 1" swaps the two
    // colours, and an error in a later pair leaves the picture as it was.
    int table[256];
    for (int c = 0; c < 256; c++)
        table[c] = c;
    for (size_t i = 1; i + 1 < p.w.size(); i += 2) {
        int a0, a1, b0, b1;
        if (!Recipe_Range(p, i, a0, a1) || !Recipe_Range(p, i + 1, b0, b1))
            return;
        // Ranges must be equally long but may run backwards: 16-19 to 35-32 sends 16 to 35 and 19
        // to 32. Where FROM ranges overlap, the later pair counts.
        const int n = std::abs(a1 - a0);
        if (std::abs(b1 - b0) != n) {
            Diag_Error(*p.d, Recipe_At(p, i + 1), "the ranges are %d and %d colours long", n + 1,
                       std::abs(b1 - b0) + 1);
            return;
        }
        const int da = a1 >= a0 ? 1 : -1, db = b1 >= b0 ? 1 : -1;
        for (int k = 0; k <= n; k++)
            table[a0 + da * k] = b0 + db * k;
    }
    for (uint8_t &px : Recipe_Pic(p).pixels)
        px = static_cast<uint8_t>(table[px]);
}

static void Recipe_Shape(recipeparse_t &p) {
    const std::string &what = p.w[0].text;
    picture_t &pic = Recipe_Pic(p);
    int v[8];
    int x0, y0, x1, y1;
    if (what == "fill") {
        if (Recipe_Usage(p, 1, "fill COLOUR") && Recipe_Args(p, 1, "c", v))
            std::fill(pic.pixels.begin(), pic.pixels.end(), static_cast<uint8_t>(v[0]));
    } else if (what == "rect" || what == "box") {
        const char *usage = what == "rect" ? "rect X Y W H COLOUR" : "box X Y W H COLOUR";
        if (!Recipe_Usage(p, 5, usage) || !Recipe_Args(p, 1, "iissc", v))
            return;
        if (!Recipe_Clip(pic, v[0], v[1], v[2], v[3], x0, y0, x1, y1))
            return;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                // Measured on the rectangle as given, not as clipped, so a side that lies outside
                // the picture leaves no border along the picture's edge.
                const bool edge =
                    x == v[0] || y == v[1] || x == v[0] + v[2] - 1 || y == v[1] + v[3] - 1;
                if (what == "rect" || edge)
                    Recipe_Plot(pic, x, y, v[4]);
            }
        }
    } else if (what == "bevel") {
        if (!Recipe_Usage(p, 6, "bevel X Y W H LIGHT DARK") || !Recipe_Args(p, 1, "iisscc", v))
            return;
        if (!Recipe_Clip(pic, v[0], v[1], v[2], v[3], x0, y0, x1, y1))
            return;
        // Top, bottom, left, right: the top-right corner is dark and the
        // bottom-left light, as light from the top left gives.
        for (int x = x0; x < x1; x++)
            Recipe_Plot(pic, x, v[1], v[4]);
        for (int x = x0; x < x1; x++)
            Recipe_Plot(pic, x, v[1] + v[3] - 1, v[5]);
        for (int y = y0; y < y1; y++)
            Recipe_Plot(pic, v[0], y, v[4]);
        for (int y = y0; y < y1; y++)
            Recipe_Plot(pic, v[0] + v[2] - 1, y, v[5]);
    } else if (what == "vgrad" || what == "hgrad") {
        const bool vertical = what == "vgrad";
        if (!Recipe_Usage(p, 6, vertical ? "vgrad X Y W H FROM TO" : "hgrad X Y W H FROM TO") ||
            !Recipe_Args(p, 1, "iisscc", v))
            return;
        // A size of 5 has 4 steps, so the first line gets FROM and the last exactly TO. A size of
        // 1 has none, and the test of n below then gives FROM instead of dividing by zero.
        const int n = (vertical ? v[3] : v[2]) - 1;
        if (!Recipe_Clip(pic, v[0], v[1], v[2], v[3], x0, y0, x1, y1))
            return;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                const int t = vertical ? y - v[1] : x - v[0];
                Recipe_Plot(pic, x, y, n > 0 ? Recipe_Step(v[4], v[5], t, n) : v[4]);
            }
        }
    } else if (what == "noise") {
        if (!Recipe_Usage(p, 7, "noise X Y W H FROM TO SEED") || !Recipe_Args(p, 1, "iissccn", v))
            return;
        const int lo = std::min(v[4], v[5]), span = std::abs(v[5] - v[4]) + 1;
        if (!Recipe_Clip(pic, v[0], v[1], v[2], v[3], x0, y0, x1, y1))
            return;
        // Each pixel's value is a hash of its place in the rectangle and the
        // seed, so what shows does not depend on what is clipped.
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                // Unsigned arithmetic wraps in a defined way, so a seed gives the same picture on
                // every machine. Changing a constant or the order of the steps changes the look of
                // recipes that use noise.
                uint32_t h = static_cast<uint32_t>(v[6]) * 2654435761u;
                h ^= static_cast<uint32_t>(x - v[0]) * 0x9E3779B1u;
                h = (h ^ (h >> 15)) * 0x85EBCA77u;
                h ^= static_cast<uint32_t>(y - v[1]) * 0xC2B2AE3Du;
                h = (h ^ (h >> 13)) * 0x27D4EB2Fu;
                h ^= h >> 16;
                Recipe_Plot(pic, x, y, lo + static_cast<int>(h % static_cast<uint32_t>(span)));
            }
        }
    } else if (what == "checker") {
        if (!Recipe_Usage(p, 6, "checker X Y W H A B") || !Recipe_Args(p, 1, "iisscc", v))
            return;
        if (!Recipe_Clip(pic, v[0], v[1], v[2], v[3], x0, y0, x1, y1))
            return;
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++)
                Recipe_Plot(pic, x, y, (x - v[0] + y - v[1]) % 2 ? v[5] : v[4]);
        }
    } else if (what == "bricks") {
        if (!Recipe_Usage(p, 7, "bricks X Y W H BW BH COLOUR") || !Recipe_Args(p, 1, "iissssc", v))
            return;
        if (!Recipe_Clip(pic, v[0], v[1], v[2], v[3], x0, y0, x1, y1))
            return;
        for (int y = y0; y < y1; y++) {
            const int ry = y - v[1];
            // Every other course moves by half a brick: with BW 16 and BH 8 the upright joints are
            // at 0 and 16 in the first course and at 8 and 24 in the second. BW and BH are at
            // least 1 through the kind 's', so nothing is divided by zero. Only joints are drawn,
            // and the faces keep what was there.
            const int shift = (ry / v[5]) % 2 ? v[4] / 2 : 0;
            for (int x = x0; x < x1; x++) {
                const int rx = x - v[0] + shift;
                if (ry % v[5] == 0 || rx % v[4] == 0)
                    Recipe_Plot(pic, x, y, v[6]);
            }
        }
    } else if (what == "line") {
        if (!Recipe_Usage(p, 5, "line X0 Y0 X1 Y1 COLOUR") || !Recipe_Args(p, 1, "iiiic", v))
            return;
        // A line wholly beyond one edge draws nothing.
        if ((v[0] < 0 && v[2] < 0) || (v[1] < 0 && v[3] < 0) ||
            (v[0] >= pic.width && v[2] >= pic.width) || (v[1] >= pic.height && v[3] >= pic.height))
            return;
        int x = v[0], y = v[1];
        const int dx = std::abs(v[2] - x), dy = -std::abs(v[3] - y);
        const int sx = x < v[2] ? 1 : -1, sy = y < v[3] ? 1 : -1;
        // err weighs the steps across against the steps down in whole numbers. From 0, 0 to 4, 2
        // it starts at 2, and the loop plots 0, 0 then 1, 1 then 2, 1 then 3, 2 then 4, 2. Both
        // ends are drawn, and a line of one point ends after its first plot.
        int err = dx + dy;
        for (;;) {
            Recipe_Plot(pic, x, y, v[4]);
            if (x == v[2] && y == v[3])
                break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    } else if (what == "disc" || what == "ellipse") {
        const bool disc = what == "disc";
        if (disc ? !Recipe_Usage(p, 4, "disc CX CY R COLOUR") || !Recipe_Args(p, 1, "iisc", v)
                 : !Recipe_Usage(p, 5, "ellipse CX CY RX RY COLOUR") ||
                       !Recipe_Args(p, 1, "iissc", v))
            return;
        // 64 bits are needed: radii reach 32768, which makes 2 * rx * ry as much as 2^31 and its
        // square 2^62.
        const int64_t rx = v[2], ry = disc ? v[2] : v[3];
        const int colour = disc ? v[3] : v[4];
        // Half a pixel of slack keeps small circles round.
        const int64_t limit = (2 * rx * ry) * (2 * rx * ry) + 2 * rx * ry;
        const int64_t ylo = std::max<int64_t>(-ry, -v[1]),
                      yhi = std::min<int64_t>(ry, pic.height - 1 - v[1]);
        const int64_t xlo = std::max<int64_t>(-rx, -v[0]),
                      xhi = std::min<int64_t>(rx, pic.width - 1 - v[0]);
        for (int64_t y = ylo; y <= yhi; y++) {
            for (int64_t x = xlo; x <= xhi; x++) {
                // The ellipse equation is multiplied by 4 * rx * rx * ry * ry to stay in whole
                // numbers. For radius 1 the limit is 6: the point 1, 0 gives 4 and is drawn, while
                // 1, 1 gives 8 and is not, which leaves a cross of five pixels.
                if (4 * (x * x * ry * ry + y * y * rx * rx) <= limit)
                    Recipe_Plot(pic, v[0] + static_cast<int>(x), v[1] + static_cast<int>(y),
                                colour);
            }
        }
    } else {
        Diag_Error(*p.d, Recipe_At(p, 0), "unknown statement \"%s\"", Tool_Printable(what).c_str());
    }
}

bool Recipe_Draw(const std::string &path, const recipeenv_t &env, std::vector<picture_t> &pictures,
                 diag_t &d) {
    std::string text, err;
    if (!Tool_ReadTextFile(path, text, err)) {
        Diag_Error(d, {path}, "cannot read: %s", err.c_str());
        return false;
    }
    return Recipe_DrawText(path, text, env, pictures, d);
}

bool Recipe_DrawText(const std::string &path, const std::string &text, const recipeenv_t &env,
                     std::vector<picture_t> &pictures, diag_t &d) {
    // Compared at the end, so errors of earlier recipes do not make this one fail. Pictures drawn
    // before an error stay in the list, and the caller has to look at the result or at d before
    // using them.
    const int errors = d.errors;
    recipeparse_t p;
    p.env = &env;
    p.d = &d;
    p.pictures = &pictures;
    Text_FromString(path, text, p.text);
    bool skipping = false; // inside a picture whose first line was bad
    while (Text_NextWords(p.text, p.w, p.line, d)) {
        const std::string &what = p.w[0].text;
        if (what == "picture" || what == "part") {
            Recipe_Begin(p, what == "part");
            skipping = p.current < 0;
            continue;
        }
        // Keys are handled before the test for a picture, so they may stand ahead of the first one
        // and still count inside a skipped one.
        if (what == "key") {
            int colour;
            if (p.w.size() != 3 || p.w[1].text.size() != 1 || p.w[1].text == ".") {
                Diag_Error(d, Recipe_At(p, 0), "usage: key CHARACTER COLOUR ('.' is always clear)");
            } else if (Recipe_Colour(p, 2, colour)) {
                p.keys[p.w[1].text[0]] = colour;
            }
            continue;
        }
        if (p.current < 0) {
            if (what == "pixels")
                Recipe_Pixels(p); // reads its rows, reporting nothing more
            // After a bad picture line its statements pass in silence, because that line has been
            // reported already; ahead of any picture line each statement is reported.
            if (!skipping)
                Diag_Error(d, Recipe_At(p, 0), "\"%s\" before the first picture",
                           Tool_Printable(what).c_str());
            continue;
        }
        if (what == "text")
            Recipe_Text(p);
        else if (what == "pixels")
            Recipe_Pixels(p);
        else if (what == "draw")
            Recipe_DrawPicture(p);
        else if (what == "remap")
            Recipe_Remap(p);
        else
            Recipe_Shape(p);
    }
    return d.errors == errors;
}
