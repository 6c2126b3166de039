// Building the character set from its glyph source.
#include "picfont.h"

#include "pictext.h"
#include "toolfile.h"
#include "toolprint.h"

#include <cstdlib>
#include <map>

// Reads a glyph source into 256 separate cells and then copies them into one sheet of palette
// indices. Font_BuildText takes statements from the same pictext_t that Font_Rows takes raw rows
// from, so a cell's eight rows must be consumed in full before the next statement is read. Keys
// and the shadow act on the cells that follow them, while highlight pairs are applied after the
// last line and so count wherever they stand. Mistakes are reported and reading goes on, and the
// sheet is filled only if none was added.
struct fontparse_t {
    pictext_t text;
    diag_t *d;
    const std::vector<std::string> *names;
    std::map<char, int> keys{{'.', 0}};
    int shadow = -1; // -1: none
    std::vector<std::pair<int, int>> highlight;
};

static srcpos_t Font_At(const fontparse_t &p, int line, int column) {
    return {p.text.path, line, column};
}

static bool Font_Colour(fontparse_t &p, const picword_t &w, int line, int &out) {
    if (Text_Colour(*p.names, w.text, out))
        return true;
    Diag_Error(*p.d, Font_At(p, line, w.column),
               "\"%s\" is not a colour (0-255, a palette name or \"clear\")",
               Tool_Printable(w.text).c_str());
    return false;
}

// Reads a cell's eight rows into cell; false (reported) on a bad row. All
// eight rows are read even then, so none is taken for a statement.
static bool Font_Rows(fontparse_t &p, uint8_t *cell) {
    bool ok = true;
    for (int y = 0; y < FONT_CELL; y++) {
        std::string row;
        int line = 0;
        if (!Text_NextRaw(p.text, row, line)) {
            Diag_Error(*p.d, Font_At(p, static_cast<int>(p.text.lines.size()), 0),
                       "the file ends inside a cell: it needs %d rows", FONT_CELL);
            return false;
        }
        if (!ok)
            continue;
        if (row.size() != static_cast<size_t>(FONT_CELL)) {
            Diag_Error(*p.d, Font_At(p, line, 1), "a cell row is %d pixel characters, not %zu",
                       FONT_CELL, row.size());
            ok = false;
            continue;
        }
        for (int x = 0; x < FONT_CELL && ok; x++) {
            auto it = p.keys.find(row[static_cast<size_t>(x)]);
            if (it == p.keys.end()) {
                Diag_Error(*p.d, Font_At(p, line, x + 1),
                           "pixel character '%s' has no key (give \"key C COLOUR\" first)",
                           Tool_Printable(std::string(1, row[static_cast<size_t>(x)])).c_str());
                ok = false;
                break;
            }
            cell[y * FONT_CELL + x] = static_cast<uint8_t>(it->second);
        }
    }
    return ok;
}

// Tests the copy in ink, not the cell being changed, so a shadow pixel casts no shadow of its own:
// ink at 2, 2 shades only 3, 3 and not the whole diagonal to 7, 7. Ink is never covered, and a
// shadow past the cell's edge is dropped.
static void Font_Shadow(uint8_t *cell, int colour) {
    uint8_t ink[FONT_CELL * FONT_CELL];
    for (int i = 0; i < FONT_CELL * FONT_CELL; i++)
        ink[i] = cell[i];
    for (int y = 1; y < FONT_CELL; y++) {
        for (int x = 1; x < FONT_CELL; x++) {
            if (ink[(y - 1) * FONT_CELL + x - 1] != 0 && ink[y * FONT_CELL + x] == 0)
                cell[y * FONT_CELL + x] = static_cast<uint8_t>(colour);
        }
    }
}

// code must be from 0 to 255 and out.pixels already at full size. Code 65 is column 1 of row 4, so
// its first pixel is at 32 * 128 + 8 = 4104.
static void Font_Put(fontsheet_t &out, int code, const uint8_t *cell) {
    const int cx = (code % 16) * FONT_CELL, cy = (code / 16) * FONT_CELL;
    for (int y = 0; y < FONT_CELL; y++) {
        for (int x = 0; x < FONT_CELL; x++)
            out.pixels[static_cast<size_t>(cy + y) * FONT_SIDE + cx + x] = cell[y * FONT_CELL + x];
    }
}

void Font_Cell(const fontsheet_t &font, int code, uint8_t cell[FONT_CELL * FONT_CELL]) {
    // Keeps the lookup inside the sheet for any int: 321 gives cell 65 and -1 gives cell 255.
    code &= 255;
    const int cx = (code % 16) * FONT_CELL, cy = (code / 16) * FONT_CELL;
    for (int y = 0; y < FONT_CELL; y++) {
        for (int x = 0; x < FONT_CELL; x++)
            cell[y * FONT_CELL + x] = font.pixels[static_cast<size_t>(cy + y) * FONT_SIDE + cx + x];
    }
}

bool Font_Build(const std::string &path, const std::vector<std::string> &names, fontsheet_t &out,
                diag_t &d) {
    std::string text, err;
    if (!Tool_ReadTextFile(path, text, err)) {
        Diag_Error(d, {path}, "cannot read: %s", err.c_str());
        return false;
    }
    return Font_BuildText(path, text, names, out, d);
}

bool Font_BuildText(const std::string &path, const std::string &source,
                    const std::vector<std::string> &names, fontsheet_t &out, diag_t &d) {
    // d may already hold errors from earlier work, so success means that this count has not grown.
    const int errors = d.errors;
    fontparse_t p;
    p.d = &d;
    p.names = &names;
    Text_FromString(path, source, p.text);
    out = fontsheet_t{};
    out.pixels.assign(static_cast<size_t>(FONT_SIDE) * FONT_SIDE, 0);
    // An empty vector marks a cell that was not given, which differs from a given cell that is all
    // clear.
    std::vector<std::vector<uint8_t>> cells(FONT_CELLS);
    std::vector<int> cell_line(FONT_CELLS, 0);

    std::vector<picword_t> w;
    int line = 0;
    while (Text_NextWords(p.text, w, line, d)) {
        const std::string &what = w[0].text;
        const srcpos_t at = Font_At(p, line, w[0].column);
        if (what == "key") {
            if (w.size() != 3 || w[1].text.size() != 1) {
                Diag_Error(d, at, "usage: key CHARACTER COLOUR");
                continue;
            }
            const char c = w[1].text[0];
            int colour;
            if (c == '.' || c == ' ') {
                Diag_Error(d, Font_At(p, line, w[1].column),
                           "'%c' cannot be a key: '.' is always clear", c);
                continue;
            }
            // Cells store colours, not characters, so giving a key again changes only the cells
            // after it.
            if (Font_Colour(p, w[2], line, colour))
                p.keys[c] = colour;
        } else if (what == "shadow") {
            if (w.size() != 2) {
                Diag_Error(d, at, "usage: shadow COLOUR (or none)");
                continue;
            }
            int colour;
            if (w[1].text == "none")
                p.shadow = -1;
            else if (Font_Colour(p, w[1], line, colour))
                p.shadow = colour;
        } else if (what == "highlight") {
            // The word highlight itself makes a valid count odd: five words are two pairs.
            if (w.size() < 3 || w.size() % 2 == 0) {
                Diag_Error(d, at, "usage: highlight FROM TO [FROM TO...]");
                continue;
            }
            for (size_t k = 1; k + 1 < w.size(); k += 2) {
                int a, b;
                if (Font_Colour(p, w[k], line, a) && Font_Colour(p, w[k + 1], line, b))
                    p.highlight.emplace_back(a, b);
            }
        } else if (what == "cell") {
            int code = -1;
            bool plain = false;
            if (w.size() >= 2) {
                char *end = nullptr;
                // The end pointer has to reach the terminator, so "12x" is refused and code stays
                // -1.
                const long v = std::strtol(w[1].text.c_str(), &end, 10);
                if (!w[1].text.empty() && !*end && v >= 0 && v < FONT_CELLS)
                    code = static_cast<int>(v);
            }
            if (w.size() == 3 && w[2].text == "plain")
                plain = true;
            if (code < 0 || w.size() > 3 || (w.size() == 3 && !plain)) {
                Diag_Error(d, at, "usage: cell NUMBER [plain], the number from 0 to 255");
                // Skip what would be its rows, so they are not read as statements.
                std::string row;
                int l;
                for (int k = 0; k < FONT_CELL && Text_NextRaw(p.text, row, l); k++) {
                }
                continue;
            }
            // A repeated cell is reported but still read, or its rows would be taken for
            // statements.
            if (cell_line[static_cast<size_t>(code)]) {
                Diag_Error(d, at, "cell %d is already given on line %d", code,
                           cell_line[static_cast<size_t>(code)]);
            }
            cell_line[static_cast<size_t>(code)] = line;
            std::vector<uint8_t> cell(FONT_CELL * FONT_CELL, 0);
            if (!Font_Rows(p, cell.data()))
                continue;
            if (!plain && p.shadow >= 0)
                Font_Shadow(cell.data(), p.shadow);
            cells[static_cast<size_t>(code)] = std::move(cell);
        } else {
            Diag_Error(d, at, "unknown statement \"%s\" (key, shadow, highlight or cell)",
                       Tool_Printable(what).c_str());
        }
    }
    if (d.errors != errors)
        return false;

    // The last shadow colour given is kept so that Recipe_Text can leave those pixels out when it
    // draws text.
    out.shadow = p.shadow;
    for (int code = 0; code < FONT_CELLS; code++) {
        std::vector<uint8_t> cell = cells[static_cast<size_t>(code)];
        if (!cell.empty()) {
            out.given[code] = true;
        } else if (code >= 128 && !cells[static_cast<size_t>(code - 128)].empty()) {
            // Cell 193 is made from cell 65 this way, shadow included, and given stays false for
            // it.
            cell = cells[static_cast<size_t>(code - 128)];
            for (uint8_t &px : cell) {
                // The first matching pair wins and the search stops, so with the pairs 1 2 and 2 3
                // a pixel of 1 becomes 2 and is not carried on to 3.
                for (const auto &[from, to] : p.highlight) {
                    if (px == from) {
                        px = static_cast<uint8_t>(to);
                        break;
                    }
                }
            }
        } else {
            // With neither a cell of its own nor one 128 below, the place in the sheet stays 0,
            // which is clear.
            continue;
        }
        Font_Put(out, code, cell.data());
    }
    return true;
}
