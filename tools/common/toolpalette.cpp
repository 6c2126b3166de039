// Palette tables, palette files, nearest-colour matching and the colour map.
#include "toolpalette.h"

#include "toolfile.h"
#include "toolprint.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Generated from game/gfx/palette.txt by the build (gamepalette.cpp).
extern const uint8_t palette_game_rgb[PALETTE_BYTES];
extern const char *const palette_game_names[PALETTE_COLOURS];

const uint8_t *Palette_Game() {
    return palette_game_rgb;
}

void Palette_GameTable(palette_t &pal) {
    std::memcpy(pal.rgb, palette_game_rgb, PALETTE_BYTES);
    pal.names.assign(palette_game_names, palette_game_names + PALETTE_COLOURS);
}

// Only s is lowered, so suffix must be given in lower case; "GAME.TXT" matches ".txt".
static bool Palette_EndsWith(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; i++) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i])
            return false;
    }
    return true;
}

static bool Palette_NameOk(const std::string &name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

// Reads one colour per line, in index order from 0, and reports every bad line it meets instead of
// stopping at the first. pal is reset at the start and may be partly filled when this returns
// false.
bool Palette_ParseText(const std::string &text, const std::string &path, palette_t &pal,
                       diag_t &d) {
    // d may already hold errors from earlier work, so success is judged by whether the count has
    // grown.
    const int errors = d.errors;
    pal = palette_t{};
    pal.names.assign(PALETTE_COLOURS, "");
    std::unordered_map<std::string, int> seen;
    int next = 0;
    int line = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string s = text.substr(pos, eol - pos);
        pos = eol + 1;
        line++;
        // A '#' starts a comment anywhere on the line, so names cannot contain one.
        if (size_t hash = s.find('#'); hash != std::string::npos)
            s.resize(hash);
        // Words with their columns.
        std::vector<std::pair<std::string, int>> words;
        for (size_t i = 0; i < s.size();) {
            if (std::isspace(static_cast<unsigned char>(s[i]))) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
                j++;
            // Columns count from 1 in messages, while i counts from 0.
            words.emplace_back(s.substr(i, j - i), static_cast<int>(i) + 1);
            i = j;
        }
        if (words.empty())
            continue;
        const srcpos_t at{path, line, words[0].second};
        if (words.size() < 4 || words.size() > 5) {
            Diag_Error(d, at, "a palette line is INDEX RED GREEN BLUE [NAME]");
            continue;
        }
        int values[4];
        bool ok = true;
        for (int k = 0; k < 4 && ok; k++) {
            const std::string &w = words[static_cast<size_t>(k)].first;
            char *end = nullptr;
            long v = std::strtol(w.c_str(), &end, 10);
            // *end catches trailing text such as "12x". A number too large for long comes back as
            // LONG_MAX or LONG_MIN and fails the range test.
            if (w.empty() || *end || v < 0 || v > 255) {
                Diag_Error(d, {path, line, words[static_cast<size_t>(k)].second},
                           "\"%s\" is not a number from 0 to 255", Tool_Printable(w).c_str());
                ok = false;
            }
            values[k] = static_cast<int>(v);
        }
        if (!ok)
            continue;
        // next moves only when a line's numbers are accepted. After a rejected line the following
        // index is therefore reported as out of order as well.
        if (values[0] != next) {
            Diag_Error(d, at, "index %d out of order: the next colour is %d", values[0], next);
            continue;
        }
        if (next >= PALETTE_COLOURS) {
            Diag_Error(d, at, "more than %d colours", PALETTE_COLOURS);
            continue;
        }
        for (int k = 0; k < 3; k++)
            pal.rgb[next * 3 + k] = static_cast<uint8_t>(values[k + 1]);
        if (words.size() == 5) {
            const auto &[name, column] = words[4];
            if (!Palette_NameOk(name)) {
                Diag_Error(d, {path, line, column},
                           "colour name \"%s\" must start with a letter and hold only letters, "
                           "digits, '.', '_' and '-'",
                           Tool_Printable(name).c_str());
            } else if (auto [it, added] = seen.emplace(name, next); !added) {
                // emplace leaves the first entry in place, so the message can name the colour that
                // already has the name.
                Diag_Error(d, {path, line, column}, "colour name \"%s\" is already colour %d",
                           name.c_str(), it->second);
            } else {
                pal.names[static_cast<size_t>(next)] = name;
            }
        }
        // A bad or repeated name still uses up the index, since the colour itself was good; the
        // lines after it are then checked against the right number.
        next++;
    }
    // The count is checked only when no line failed, because a rejected line would make it short
    // anyway.
    if (d.errors == errors && next != PALETTE_COLOURS)
        Diag_Error(d, {path, line, 0}, "the table holds %d colours, not %d", next, PALETTE_COLOURS);
    return d.errors == errors;
}

// The extension alone decides the format: ".txt" in any case is parsed as a table, and everything
// else must be exactly PALETTE_BYTES of raw triples.
bool Palette_Load(const std::string &path, palette_t &pal, diag_t &d) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Tool_ReadFile(path, bytes, err)) {
        Diag_Error(d, {path}, "cannot read the palette: %s", err.c_str());
        return false;
    }
    if (Palette_EndsWith(path, ".txt"))
        return Palette_ParseText(std::string(bytes.begin(), bytes.end()), path, pal, d);
    if (bytes.size() != static_cast<size_t>(PALETTE_BYTES)) {
        Diag_Error(d, {path},
                   "a palette is %d bytes (256 red, green, blue triples) or a text table "
                   "(.txt), this file has %zu bytes",
                   PALETTE_BYTES, bytes.size());
        return false;
    }
    pal = palette_t{};
    std::memcpy(pal.rgb, bytes.data(), PALETTE_BYTES);
    return true;
}

// Names are compared exactly, including case, and the lowest matching index is returned, or -1
// when there is none.
int Palette_FindName(const palette_t &pal, const std::string &name) {
    for (size_t i = 0; i < pal.names.size(); i++) {
        if (pal.names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

// Finds the palette colour with the smallest squared distance in red, green and blue, and
// remembers the answer in m. Each channel must be 0 to 255, or the packed keys of different
// colours would collide: 10, 20, 30 becomes 0x0A141E. The cache holds for one palette only, so the
// colours behind m must not change while it is in use.
uint8_t Palette_Nearest(palmatch_t &m, int r, int g, int b) {
    const uint32_t key =
        static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    if (auto it = m.cache.find(key); it != m.cache.end())
        return it->second;
    int best = 0;
    int64_t bestdist = -1;
    // The loop stops short of the transparent index, so an opaque colour is never matched to it.
    for (int c = 0; c < PALETTE_TRANSPARENT; c++) {
        const int64_t dr = r - m.rgb[c * 3], dg = g - m.rgb[c * 3 + 1], db = b - m.rgb[c * 3 + 2];
        const int64_t dist = dr * dr + dg * dg + db * db;
        // A bestdist of -1 means nothing has been tried yet. The strict comparison gives ties to
        // the lowest index, which keeps the result repeatable. Against 10, 20, 30 the colour 12,
        // 20, 27 scores 4 + 0 + 9 = 13.
        if (bestdist < 0 || dist < bestdist) {
            bestdist = dist;
            best = c;
        }
    }
    m.cache.emplace(key, static_cast<uint8_t>(best));
    return static_cast<uint8_t>(best);
}

// Builds one row of PALETTE_COLOURS entries for each light level, brightest first: light falls
// from COLORMAP_LEVELS in row 0 to 1 in the last row. Each entry is the palette index closest to
// the dimmed colour.
void Palette_Colormap(const uint8_t *palette, std::vector<uint8_t> &out) {
    out.assign(COLORMAP_BYTES, 0);
    palmatch_t m(palette);
    for (int level = 0; level < COLORMAP_LEVELS; level++) {
        const int light = COLORMAP_LEVELS - level;
        for (int c = 0; c < PALETTE_COLOURS; c++) {
            uint8_t &entry = out[static_cast<size_t>(level) * PALETTE_COLOURS + c];
            // Transparency has to survive at every level, so this index maps to itself and is not
            // dimmed.
            if (c == PALETTE_TRANSPARENT) {
                entry = PALETTE_TRANSPARENT;
                continue;
            }
            // Rounded to the nearest step of the 0-255 scale.
            const int r = (palette[c * 3] * light + COLORMAP_LEVELS / 2) / COLORMAP_LEVELS;
            const int g = (palette[c * 3 + 1] * light + COLORMAP_LEVELS / 2) / COLORMAP_LEVELS;
            const int b = (palette[c * 3 + 2] * light + COLORMAP_LEVELS / 2) / COLORMAP_LEVELS;
            // Row 0 keeps each index as it is. A search there would merge two entries holding the
            // same colour into the lower one.
            entry = level == 0 ? static_cast<uint8_t>(c) : Palette_Nearest(m, r, g, b);
        }
    }
}
