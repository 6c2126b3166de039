// Map text reader. Entities and brushes are read with positions kept for
// every face, so later stages can report problems at the line that caused
// them. Brushes of "func_group" and the "func_detail" family (an editor's
// grouping and detail) join the world.
#include "map.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plane.h"
#include "toolfile.h"

// Turns map text into a map_t in three layers: a tokenizer with one token of lookahead, a
// recursive parser that descends from entities to brushes to faces, and a finishing pass over the
// whole map. One mapparser_t carries the read position, the line count and the pending token
// through the first two layers. A parsing function returns false once it has met an error, and its
// callers pass that up, so parsing ends at the first syntax error. The finishing pass runs only on
// text that parsed without error, because it moves entities out, drops some and renumbers the
// rest. Brushes refer to entities and entities to brushes by index, and both directions must agree
// when it is done.
constexpr double MAX_MAP_RANGE = 16384; // coordinates beyond this are refused

// The quoted flag is what separates a string holding "{" from a real brace, so symbol tests must
// check it and not the text alone. Line and column count from 1 and point at the token's first
// character, the opening quote for a string.
struct maptoken_t {
    std::string text;
    bool quoted = false;
    int line = 0, column = 0;
};

// The text is held by reference and must outlive the parser. While have_peek is set, pos already
// lies beyond the peeked token, so code that reads the text directly has to deal with the pending
// token first.
struct mapparser_t {
    const std::string &text;
    std::string path;
    diag_t &d;
    size_t pos = 0;
    int line = 1;
    size_t line_start = 0;
    bool have_peek = false;
    maptoken_t peeked;

    mapparser_t(const std::string &t, const std::string &p, diag_t &diag)
        : text(t), path(p), d(diag) {}
};

static srcpos_t Map_Pos(const mapparser_t &m, const maptoken_t &t) {
    return {m.path, t.line, t.column};
}

// These characters are tokens of their own even without spaces around them: "(16" reads as "(" and
// then "16".
static bool Map_IsSpecial(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']';
}

// Reads the next token; false at the end of the text. An unterminated quote
// is reported and ends the text.
static bool Map_Read(mapparser_t &m, maptoken_t &t) {
    const std::string &s = m.text;
    for (;;) {
        while (m.pos < s.size() && std::isspace(static_cast<unsigned char>(s[m.pos]))) {
            if (s[m.pos] == '\n') {
                m.line++;
                m.line_start = m.pos + 1;
            }
            m.pos++;
        }
        if (m.pos + 1 < s.size() && s[m.pos] == '/' && s[m.pos + 1] == '/') {
            // The newline is left in place so that the whitespace loop counts it; the outer loop
            // then goes round again for further blanks or comments. A comment is recognised only
            // where a token could start, so "a//b" stays one word.
            while (m.pos < s.size() && s[m.pos] != '\n')
                m.pos++;
            continue;
        }
        break;
    }
    if (m.pos >= s.size())
        return false;
    t.line = m.line;
    // With a line starting at offset 10 and a token at offset 14, the column is 5.
    t.column = static_cast<int>(m.pos - m.line_start) + 1;
    t.quoted = false;
    t.text.clear();
    char c = s[m.pos];
    if (c == '"') {
        size_t end = s.find('"', m.pos + 1);
        size_t nl = s.find('\n', m.pos + 1);
        // A string may not span lines. Were a newline let through here, the jump past the closing
        // quote would skip it and every later line number would be short.
        if (end == std::string::npos || (nl != std::string::npos && nl < end)) {
            Diag_Error(m.d, Map_Pos(m, t), "unterminated quoted string");
            // Moving to the end makes each later read return false, so the rest of the text is not
            // parsed with its quotes paired the wrong way round.
            m.pos = s.size();
            return false;
        }
        t.text = s.substr(m.pos + 1, end - m.pos - 1);
        t.quoted = true;
        m.pos = end + 1;
        return true;
    }
    if (Map_IsSpecial(c)) {
        t.text = std::string(1, c);
        m.pos++;
        return true;
    }
    size_t start = m.pos;
    while (m.pos < s.size() && !std::isspace(static_cast<unsigned char>(s[m.pos])) &&
           !Map_IsSpecial(s[m.pos]) && s[m.pos] != '"')
        m.pos++;
    t.text = s.substr(start, m.pos - start);
    return true;
}

static bool Map_Next(mapparser_t &m, maptoken_t &t) {
    if (m.have_peek) {
        t = m.peeked;
        m.have_peek = false;
        return true;
    }
    return Map_Read(m, t);
}

// The pointer refers to the parser's own peeked token, so it goes stale at the next read and must
// be fetched again after Map_Next. Null means the end of the text or an unterminated string.
static const maptoken_t *Map_Peek(mapparser_t &m) {
    if (!m.have_peek) {
        if (!Map_Read(m, m.peeked))
            return nullptr;
        m.have_peek = true;
    }
    return &m.peeked;
}

// A token as shown in a message: cut short, with unprintable bytes replaced,
// so a binary file given by mistake does not flood the terminal.
static std::string Map_Show(const maptoken_t &t) {
    std::string s;
    // The cast matters: isprint is undefined for negative values, which bytes above 127 become
    // where char is signed.
    for (char c : t.text.substr(0, 40))
        s += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return t.text.size() > 40 ? s + "..." : s;
}

// A texture name: everything up to the next space. Editors begin the names
// of textures with see-through pixels with '{', which is no brace here.
static bool Map_TextureName(mapparser_t &m, maptoken_t &t) {
    // A token already peeked has been split by Map_Read, so "{fence" would have arrived as a lone
    // "{" and been refused. The caller therefore must ask for the name before it peeks at
    // anything.
    if (m.have_peek) {
        m.have_peek = false;
        t = m.peeked;
        return !t.quoted ? !Map_IsSpecial(t.text[0]) : true;
    }
    const std::string &s = m.text;
    while (m.pos < s.size() && (s[m.pos] == ' ' || s[m.pos] == '\t'))
        m.pos++;
    // Quoted names, line ends and the other symbols go through the normal reader, which also keeps
    // the line count right. '{' is missing from the list on purpose: it falls through to the raw
    // scan below, which stops only at a space or a quote, so "{grate(2)" is one name.
    if (m.pos >= s.size() || s[m.pos] == '"' || s[m.pos] == '\n' || s[m.pos] == '\r' ||
        s[m.pos] == '(' || s[m.pos] == ')' || s[m.pos] == '}' || s[m.pos] == '[' || s[m.pos] == ']')
        return Map_Next(m, t) && (t.quoted || !Map_IsSpecial(t.text[0]));
    t.line = m.line;
    t.column = static_cast<int>(m.pos - m.line_start) + 1;
    t.quoted = false;
    size_t start = m.pos;
    while (m.pos < s.size() && !std::isspace(static_cast<unsigned char>(s[m.pos])) &&
           s[m.pos] != '"')
        m.pos++;
    t.text = s.substr(start, m.pos - start);
    return true;
}

static bool Map_IsSymbol(const maptoken_t &t, const char *sym) {
    return !t.quoted && t.text == sym;
}

// Reads a token that must be the symbol; reports and fails otherwise.
static bool Map_Expect(mapparser_t &m, const char *sym, const char *context) {
    maptoken_t t;
    if (!Map_Next(m, t)) {
        Diag_Error(m.d, {m.path, m.line, 0}, "unexpected end of file: expected '%s' %s", sym,
                   context);
        return false;
    }
    if (!Map_IsSymbol(t, sym)) {
        Diag_Error(m.d, Map_Pos(m, t), "expected '%s' %s, found '%s'", sym, context,
                   Map_Show(t).c_str());
        return false;
    }
    return true;
}

static bool Map_Number(mapparser_t &m, double &out, const char *what) {
    maptoken_t t;
    if (!Map_Next(m, t)) {
        Diag_Error(m.d, {m.path, m.line, 0}, "unexpected end of file reading %s", what);
        return false;
    }
    const char *s = t.text.c_str();
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    double v = std::strtod(s, &end);
    // The whole token has to be the number: "12abc" fails on the leftover text, "1e999" on the
    // range, and "nan" or "inf", which strtod accepts, on the finite test.
    if (t.quoted || end == s || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        Diag_Error(m.d, Map_Pos(m, t), "expected a number for %s, found '%s'", what,
                   Map_Show(t).c_str());
        return false;
    }
    out = v;
    return true;
}

static bool Map_Point(mapparser_t &m, vec3d_t &p) {
    if (!Map_Expect(m, "(", "to open a plane point"))
        return false;
    for (int i = 0; i < 3; i++) {
        if (!Map_Number(m, p[i], "a plane point"))
            return false;
    }
    return Map_Expect(m, ")", "to close a plane point");
}

// The plane through three points: the points run clockwise seen from
// outside the brush, so the normal points out of it.
static bool Map_PlaneFromPoints(mapface_t &f) {
    // For the points (64 0 16), (0 0 16), (0 64 16) the edges are (64 0 0) and (0 64 0). Their
    // cross product is (0 0 4096), which gives the normal (0 0 1) and the distance 16. Swapping
    // the first and last points would turn the normal round.
    vec3d_t t1 = f.pts[0] - f.pts[1];
    vec3d_t t2 = f.pts[2] - f.pts[1];
    vec3d_t n = Vec_Cross(t1, t2);
    double len = Vec_Normalize(n);
    // Relative test: the cross product of nearly parallel long edges is small.
    if (len < 1e-6 * Vec_Length(t1) * Vec_Length(t2) || len == 0)
        return false;
    f.planenum = Plane_Find(n, Vec_Dot(f.pts[1], n));
    return true;
}

static bool Map_ParseFace(mapparser_t &m, mapbrush_t &b, const maptoken_t &open) {
    mapface_t f;
    f.pos = Map_Pos(m, open);
    // Puts the '(' back as the pending token. The slot is free, because the Map_Next that
    // delivered it left nothing peeked.
    m.have_peek = true;
    m.peeked = open; // Map_Point reads the '(' again
    for (int i = 0; i < 3; i++) {
        if (!Map_Point(m, f.pts[i]))
            return false;
        for (int j = 0; j < 3; j++) {
            // A coordinate of exactly 16384 still passes. NaN, which would slip through this
            // comparison, has been refused by Map_Number.
            if (std::fabs(f.pts[i][j]) > MAX_MAP_RANGE) {
                Diag_Error(m.d, f.pos, "plane point coordinate %g is beyond +-%g", f.pts[i][j],
                           MAX_MAP_RANGE);
                return false;
            }
        }
    }
    maptoken_t tex;
    if (!Map_TextureName(m, tex)) {
        Diag_Error(m.d, f.pos, "plane has no texture name");
        return false;
    }
    f.texture = tex.text;
    // The bracket decides between the two texture layouts: "name 0 0 0 1 1" has two offsets, while
    // "name [ 1 0 0 16 ] [ 0 -1 0 0 ] 0 1 1" has two axes with an offset each. At the end of the
    // text next is null, and the plain branch reports the missing number.
    const maptoken_t *next = Map_Peek(m);
    if (next && Map_IsSymbol(*next, "[")) {
        // Explicit axes: [ ux uy uz offset ] [ vx vy vz offset ] rotation sx sy
        for (int a = 0; a < 2; a++) {
            if (!Map_Expect(m, "[", "to open a texture axis"))
                return false;
            for (int j = 0; j < 3; j++) {
                if (!Map_Number(m, f.axis[a][j], "a texture axis"))
                    return false;
            }
            if (!Map_Number(m, f.shift[a], "a texture offset"))
                return false;
            if (!Map_Expect(m, "]", "to close a texture axis"))
                return false;
        }
        f.has_axes = true;
        if (!Map_Number(m, f.rotate, "the texture rotation"))
            return false;
    } else {
        if (!Map_Number(m, f.shift[0], "the texture x offset") ||
            !Map_Number(m, f.shift[1], "the texture y offset") ||
            !Map_Number(m, f.rotate, "the texture rotation"))
            return false;
    }
    if (!Map_Number(m, f.scale[0], "the texture x scale") ||
        !Map_Number(m, f.scale[1], "the texture y scale"))
        return false;
    // Some editors append surface flags on the same line; they mean nothing here.
    while ((next = Map_Peek(m)) && next->line == tex.line && !next->quoted &&
           !Map_IsSpecial(next->text[0])) {
        maptoken_t skip;
        Map_Next(m, skip);
    }
    if (!Map_PlaneFromPoints(f)) {
        Diag_Error(m.d, f.pos, "the three points of this plane lie on one line");
        return false;
    }
    b.faces.push_back(std::move(f));
    return true;
}

static bool Map_ParseBrush(mapparser_t &m, map_t &map, int entnum, const maptoken_t &open) {
    mapbrush_t b;
    b.entity = entnum;
    b.pos = Map_Pos(m, open);
    for (;;) {
        maptoken_t t;
        if (!Map_Next(m, t)) {
            Diag_Error(m.d, b.pos, "brush is not closed before the end of the file");
            return false;
        }
        if (Map_IsSymbol(t, "}"))
            break;
        if (!Map_IsSymbol(t, "(")) {
            Diag_Error(m.d, Map_Pos(m, t), "expected '(' to start a brush plane, found '%s'",
                       Map_Show(t).c_str());
            return false;
        }
        if (!Map_ParseFace(m, b, t))
            return false;
    }
    // The index must be taken before the brush is added, while the size is still the new brush's
    // number. A brush that fails to parse returns earlier and leaves no index behind.
    map.entities[entnum].brushes.push_back(static_cast<int>(map.brushes.size()));
    map.brushes.push_back(std::move(b));
    return true;
}

static bool Map_ParseEntity(mapparser_t &m, map_t &map, const maptoken_t &open) {
    int entnum = static_cast<int>(map.entities.size());
    map.entities.emplace_back();
    map.entities.back().pos = Map_Pos(m, open);
    for (;;) {
        maptoken_t t;
        if (!Map_Next(m, t)) {
            Diag_Error(m.d, map.entities[entnum].pos,
                       "entity is not closed before the end of the file");
            return false;
        }
        if (Map_IsSymbol(t, "}"))
            return true;
        if (Map_IsSymbol(t, "{")) {
            if (!Map_ParseBrush(m, map, entnum, t))
                return false;
            continue;
        }
        if (!t.quoted) {
            Diag_Error(m.d, Map_Pos(m, t), "expected a quoted key, a brush or '}', found '%s'",
                       Map_Show(t).c_str());
            return false;
        }
        maptoken_t v;
        if (!Map_Next(m, v) || !v.quoted) {
            Diag_Error(m.d, Map_Pos(m, t), "key \"%s\" has no quoted value", t.text.c_str());
            return false;
        }
        mapentity_t &e = map.entities[entnum];
        bool replaced = false;
        for (epair_t &p : e.pairs) {
            // A repeated key keeps the place of its first use and takes the newest value, so a key
            // occurs once per entity and lookups may stop at the first match.
            if (p.key == t.text) {
                Diag_Warning(m.d, Map_Pos(m, t), "key \"%s\" given twice; the last value counts",
                             t.text.c_str());
                p.value = v.text;
                replaced = true;
            }
        }
        if (!replaced)
            e.pairs.push_back({t.text, v.text});
    }
}

// A missing key and a key with an empty value look the same to the caller. The result refers into
// the entity's pairs, so it may dangle once a pair is added.
const std::string &Map_ValueForKey(const mapentity_t &e, const char *key) {
    static const std::string none;
    for (const epair_t &p : e.pairs) {
        if (p.key == key)
            return p.value;
    }
    return none;
}

void Map_SetKey(mapentity_t &e, const char *key, const std::string &value) {
    for (epair_t &p : e.pairs) {
        if (p.key == key) {
            p.value = value;
            return;
        }
    }
    e.pairs.push_back({key, value});
}

std::string Map_Describe(const mapentity_t &e) {
    const std::string &cls = Map_ValueForKey(e, "classname");
    return cls.empty() ? std::string("(no classname)") : cls;
}

// Whether a class is one whose brushes join the world, and how.
static bool Map_GroupKind(const std::string &classname, detailkind_t &kind) {
    if (classname == "func_group") {
        kind = DETAIL_NONE;
        return true;
    }
    // Compares only the first 11 characters, the length of "func_detail", so any longer name with
    // that beginning matches too. When the result is false, kind is left as the caller set it.
    if (classname.compare(0, 11, "func_detail") != 0)
        return false;
    if (classname == "func_detail_wall" || classname == "func_detail_fence")
        kind = DETAIL_WALL;
    else if (classname == "func_detail_illusionary")
        kind = DETAIL_ILLUSIONARY;
    else
        kind = DETAIL_SOLID; // func_detail, and variants that are not known
    return true;
}

// Origins, the world-first rule and editor groups.
static void Map_Finish(map_t &map, diag_t &d) {
    // Text with nothing but blanks and comments parses without error and ends up here; the return
    // protects the uses of entity 0 below.
    if (map.entities.empty()) {
        Diag_Error(d, {map.path, 0, 0}, "the map has no entities; the first must be worldspawn");
        return;
    }
    if (Map_ValueForKey(map.entities[0], "classname") != "worldspawn") {
        Diag_Error(d, map.entities[0].pos, "the first entity must be \"worldspawn\", not \"%s\"",
                   Map_Describe(map.entities[0]).c_str());
    }
    for (size_t i = 1; i < map.entities.size(); i++) {
        mapentity_t &e = map.entities[i];
        if (Map_ValueForKey(e, "classname").empty())
            Diag_Warning(d, e.pos, "entity has no \"classname\"");
        if (Map_ValueForKey(e, "classname") == "worldspawn")
            Diag_Error(d, e.pos, "only the first entity may be \"worldspawn\"");
        const std::string &org = Map_ValueForKey(e, "origin");
        // The scan starts at entity 1, so an origin on the world is not read. A malformed origin
        // only warns and leaves has_origin untouched.
        if (!org.empty()) {
            double v[3];
            if (std::sscanf(org.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3)
                Diag_Warning(d, e.pos, "\"origin\" \"%s\" is not three numbers", org.c_str());
            else {
                e.has_origin = true;
                e.origin = {v[0], v[1], v[2]};
            }
        }
    }
    // An editor's groups are part of the world; the entity itself goes away.
    // So do its detail entities, whose brushes are marked: they divide the
    // level only after the structural brushes, inside the regions
    // visibility works on.
    std::vector<mapentity_t> kept;
    // The world has to go in first: kept[0] receives the brushes of each dissolved group in the
    // loop below.
    kept.push_back(std::move(map.entities[0]));
    for (size_t i = 1; i < map.entities.size(); i++) {
        mapentity_t &e = map.entities[i];
        const std::string &classname = Map_ValueForKey(e, "classname");
        detailkind_t kind = DETAIL_NONE;
        if (!Map_GroupKind(classname, kind)) {
            kept.push_back(std::move(e));
            continue;
        }
        if (classname.compare(0, 11, "func_detail") == 0 && kind == DETAIL_SOLID &&
            classname != "func_detail")
            Diag_Warning(d, e.pos,
                         "\"%s\" is not a detail kind the compiler knows; its brushes are "
                         "taken as func_detail",
                         classname.c_str());
        for (const epair_t &p : e.pairs) {
            // Editors write these on every entity; "_" keys are notes for tools.
            if (p.key != "classname" && p.key != "spawnflags" && p.key != "origin" &&
                p.key.compare(0, 1, "_") != 0)
                Diag_Warning(d, e.pos,
                             "%s's key \"%s\" goes with the entity; its brushes join the world",
                             classname.c_str(), p.key.c_str());
        }
        if (e.brushes.empty())
            Diag_Warning(d, e.pos, "%s has no brushes", classname.c_str());
        for (int b : e.brushes) {
            map.brushes[b].detail = kind;
            kept[0].brushes.push_back(b);
        }
    }
    map.entities = std::move(kept);
    // Dropped entities shift the later ones down: with the world at 0, a func_group at 1 and a
    // light at 2, the light becomes 1. Brushes still hold the old numbers, and those of groups
    // must now name the world, so all are set anew from the entities' lists.
    for (size_t i = 0; i < map.entities.size(); i++) {
        for (int b : map.entities[i].brushes)
            map.brushes[b].entity = static_cast<int>(i);
    }
    // The world's brushes stay in file order even when groups were merged.
    std::vector<int> &wb = map.entities[0].brushes;
    // Brush numbers follow the file, so sorting them is enough: a world with brushes 0 and 3 that
    // took in 1 and 2 goes from 0 3 1 2 to 0 1 2 3.
    std::sort(wb.begin(), wb.end());
}

bool Map_Parse(const std::string &path, const std::string &text, map_t &map, diag_t &d) {
    map.path = path;
    // Success is judged by the change in the error count, so errors d held before do not fail this
    // map. The count also reveals an unterminated string, which ends the loop below just as a
    // normal end of text does.
    int errors = d.errors;
    mapparser_t m(text, path, d);
    maptoken_t t;
    while (Map_Next(m, t)) {
        if (!Map_IsSymbol(t, "{")) {
            Diag_Error(d, Map_Pos(m, t), "expected '{' to start an entity, found '%s'",
                       Map_Show(t).c_str());
            break;
        }
        if (!Map_ParseEntity(m, map, t))
            break;
    }
    // The final test repeats the comparison because finishing can add errors of its own, such as a
    // second worldspawn. Entities are appended to map without clearing it, so the caller should
    // pass an empty one and not use it after a failure.
    if (d.errors == errors)
        Map_Finish(map, d);
    return d.errors == errors;
}

bool Map_Load(const std::string &path, map_t &map, diag_t &d) {
    std::string text, err;
    if (!Tool_ReadTextFile(path, text, err)) {
        Diag_Error(d, {path, 0, 0}, "cannot read the map: %s", err.c_str());
        return false;
    }
    return Map_Parse(path, text, map, d);
}
