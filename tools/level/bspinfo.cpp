// The level report of "brask-level --info". Records are copied out of the
// file before use (the file gives no alignment), and every lump, count and
// offset is checked against the file's size first.
#include "bspinfo.h"

#include "bspfile.h"
#include "bsplump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Turns a level held in memory into a text report, one section after another. BspInfo_Describe
// opens the lump directory through this reader, checks that fixed-size lumps hold whole records,
// and then reads models, textures, leaves, faces and entities through the same object. The world
// model comes before the leaves because its leaf count bounds the visibility loop. Sections grow
// the text through Add and AddList. A failed check leaves its message in err and ends the report
// at once, so the text may be partly filled when false is returned.
struct reader_t {
    bsplumps_t file;
    std::string err;

    // The object itself counts as argument 1 of a member function, so the format is argument 2 and
    // its values start at 3. Messages longer than 255 characters are cut. The constant false lets
    // a caller report and return in one expression.
    bool Fail(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof(text), fmt, ap);
        va_end(ap);
        err = text;
        return false;
    }

    const lump_t &Lump(int l) const { return file.header.lumps[l]; }
    template <class T>
    bsprecords_t<T> Records(int l) const {
        return BspLump_Records<T>(file, l);
    }
    bspbytes_t Bytes(int l) const { return BspLump_Bytes(file, l); }
};

constexpr const char *lump_names[HEADER_LUMPS] = {
    // ORDER LUMP_ENTITIES ... LUMP_MODELS
    "entities", "planes",       "textures", "vertexes",  "visibility",
    "nodes",    "texinfo",      "faces",    "lighting",  "clipnodes",
    "leafs",    "marksurfaces", "edges",    "surfedges", "models",
};

// Record size of each fixed-size lump (0: variable) and the most records the
// format or the engine takes (0: no limit of its own).
struct lumpkind_t {
    int size;
    int limit;
};
// Indexed by lump number like lump_names, so both tables must keep the same order. The bare sizes
// are a vertex of three floats, a 16-bit face number and a 32-bit signed edge number.
constexpr lumpkind_t lump_kinds[HEADER_LUMPS] = {
    {0, 0},
    {sizeof(dplane_t), MAX_MAP_PLANES},
    {0, 0},
    {12, MAX_MAP_VERTS},
    {0, 0},
    {sizeof(dnode_t), MAX_MAP_NODES},
    {sizeof(texinfo_t), MAX_MAP_TEXINFO},
    {sizeof(dface_t), MAX_MAP_FACES},
    {0, 0},
    {sizeof(dclipnode_t), MAX_MAP_CLIPNODES},
    {sizeof(dleaf_t), MAX_MAP_LEAFS_FORMAT},
    {2, MAX_MAP_MARKSURFACES},
    {sizeof(dedge_t), 0},
    {4, 0},
    {sizeof(dmodel_t), 0},
};

__attribute__((format(printf, 2, 3))) void Add(std::string &text, const char *fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    // Measuring the text uses up the first argument list, so the second pass needs its own copy,
    // taken before that.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        size_t at = text.size();
        // The extra byte is room for the terminator vsnprintf writes, and it is trimmed off
        // afterwards. Adding 3 characters to a text of 10 resizes to 14, writes at 10 and ends at
        // 13.
        text.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[at], static_cast<size_t>(n) + 1, fmt, again);
        text.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

constexpr size_t INFO_WIDTH = 80; // lists wrap to fit a terminal of this width

// "title: item, item, ..." on as many lines as it takes, continuation lines
// indented, so a long list never runs into the next section.
void AddList(std::string &text, const std::string &title, const std::vector<std::string> &items,
             const char *separator = ",") {
    std::string line = title;
    for (size_t i = 0; i < items.size(); i++) {
        std::string item = items[i] + (i + 1 < items.size() ? separator : "");
        // A line of 70 takes an item of 9 (70 + 1 + 9 = 80), while one of 10 starts a new line.
        // The test against 4 keeps a fresh continuation line, three blanks long, from being
        // written out empty when a single item is wider than the limit.
        if (line.size() > 4 && line.size() + 1 + item.size() > INFO_WIDTH) {
            text += line + "\n";
            line = "   ";
        }
        line += " " + item;
    }
    text += line + "\n";
}

// The next token of entity text: a quoted string, a brace, or a bare word.
bool NextToken(const std::string &s, size_t &at, std::string &token) {
    // Compared as unsigned, so bytes above 127 are not negative and do not pass for white space.
    while (at < s.size() && static_cast<unsigned char>(s[at]) <= ' ')
        at++;
    if (at >= s.size())
        return false;
    if (s[at] == '"') {
        size_t end = s.find('"', at + 1);
        // A quote that is never closed takes the rest of the text, and the clamp below then keeps
        // the position from passing the end.
        if (end == std::string::npos)
            end = s.size();
        token = s.substr(at + 1, end - at - 1);
        at = std::min(end + 1, s.size());
    } else if (s[at] == '{' || s[at] == '}') {
        token = s.substr(at++, 1);
    } else {
        size_t start = at;
        // A bare word ends at white space or a quote; a brace in the middle of it stays part of
        // the word.
        while (at < s.size() && static_cast<unsigned char>(s[at]) > ' ' && s[at] != '"')
            at++;
        token = s.substr(start, at - start);
    }
    return true;
}

} // namespace

bool BspInfo_Describe(const std::string &path, const std::vector<uint8_t> &data, std::string &text,
                      std::string &err) {
    reader_t r;
    // Takes the false that r.Fail returns. The argument is evaluated before the body runs, so
    // r.err is already set when the path is put in front of it.
    auto fail = [&](bool ok) {
        if (!ok)
            err = path + ": " + r.err;
        return ok;
    };
    int bad = 0;
    switch (BspLump_Open(r.file, data.data(), data.size(), &bad)) {
    case BSPLUMPS_OK: break;
    case BSPLUMPS_TOO_SHORT:
    case BSPLUMPS_NO_DIRECTORY:
        return fail(r.Fail("too short for a level header (%zu bytes)", data.size()));
    case BSPLUMPS_WRONG_VERSION:
        return fail(
            r.Fail("version %d, not a BSP version %d level", r.file.header.version, BSPVERSION));
    case BSPLUMPS_LUMP_OUTSIDE:
        return fail(r.Fail("the %s lump (%d bytes at %d) is not inside the file", lump_names[bad],
                           r.Lump(bad).filelen, r.Lump(bad).fileofs));
    }
    // Done before any record is read, since a count from a length that does not divide evenly
    // would hide a damaged lump.
    for (int l = 0; l < HEADER_LUMPS; l++) {
        const lump_t &lump = r.Lump(l);
        if (lump_kinds[l].size && lump.filelen % lump_kinds[l].size)
            return fail(r.Fail("the %s lump is %d bytes, not a whole number of %d-byte records",
                               lump_names[l], lump.filelen, lump_kinds[l].size));
    }

    text.clear();
    Add(text, "%s: BSP version %d, %zu bytes\n", path.c_str(), BSPVERSION, data.size());
    Add(text, "  %-13s %9s %9s %9s %7s\n", "lump", "offset", "bytes", "records", "limit");
    for (int l = 0; l < HEADER_LUMPS; l++) {
        const lump_t &lump = r.Lump(l);
        const lumpkind_t &k = lump_kinds[l];
        char records[16] = "", limit[16] = "";
        if (k.size)
            std::snprintf(records, sizeof(records), "%d", lump.filelen / k.size);
        if (k.limit)
            std::snprintf(limit, sizeof(limit), "%d", k.limit);
        Add(text, "  %-13s %9d %9d %9s %7s\n", lump_names[l], lump.fileofs, lump.filelen, records,
            limit);
    }

    // Models: the world first.
    bsprecords_t<dmodel_t> models = r.Records<dmodel_t>(LUMP_MODELS);
    // The world is read from record 0 just below, so an empty lump has to stop here.
    if (models.count < 1)
        return fail(r.Fail("no models: a level holds at least the world"));
    dmodel_t world = models[0];
    std::string modeltitle, span;
    Add(modeltitle, "models: %d (the world and %d inline);", models.count, models.count - 1);
    Add(span, "the world spans (%g %g %g) to (%g %g %g)", world.mins[0], world.mins[1],
        world.mins[2], world.maxs[0], world.maxs[1], world.maxs[2]);
    AddList(text, modeltitle, {span});

    // Textures.
    bspbytes_t texlump = r.Bytes(LUMP_TEXTURES);
    if (texlump.size == 0) {
        Add(text, "textures: none\n");
    } else {
        if (!texlump.Inside(0, 4))
            return fail(r.Fail("the textures lump is too short for its count"));
        int32_t count = texlump.Int(0);
        // The product is taken in 64 bits: a damaged count of 2000000000 needs 8000000000 bytes of
        // table, which would wrap in 32 bits and could pass the check.
        if (count < 0 || !texlump.Inside(4, int64_t{count} * 4))
            return fail(r.Fail("the textures lump claims %d textures", count));
        std::vector<std::string> names;
        int sky = 0, liquid = 0, absent = 0;
        for (int i = 0; i < count; i++) {
            int32_t ofs = texlump.Int(4 + int64_t{i} * 4);
            // An absent slot still counts in the title's total but adds no name, so the list may
            // be shorter than the number before it.
            if (ofs == -1) {
                absent++;
                continue;
            }
            if (!texlump.Inside(ofs, sizeof(miptex_t)))
                return fail(r.Fail("texture %d lies outside the textures lump", i));
            miptex_t mt;
            std::memcpy(&mt, texlump.data + ofs, sizeof(mt));
            // One byte longer than the stored name and zeroed, so a name that fills its whole
            // field still ends.
            char name[MIPTEX_NAME + 1] = {};
            std::memcpy(name, mt.name, MIPTEX_NAME);
            for (char *c = name; *c; c++)
                if (static_cast<unsigned char>(*c) < ' ' || static_cast<unsigned char>(*c) > '~')
                    *c = '?';
            sky += !std::strncmp(name, "sky", 3);
            liquid += name[0] == '*';
            std::string item;
            Add(item, "%s %ux%u", name, mt.width, mt.height);
            names.push_back(item);
        }
        std::string title;
        Add(title, "textures: %d (%d sky, %d liquid%s):", count, sky, liquid,
            absent ? ", some absent" : "");
        AddList(text, title, names);
    }

    // Leaves, visibility and ambience.
    bsprecords_t<dleaf_t> leafs = r.Records<dleaf_t>(LUMP_LEAFS);
    bspbytes_t vis = r.Bytes(LUMP_VISIBILITY);
    int visleafs = world.visleafs;
    // Leaf 0 is not among the visible ones and the loop reads leaves 1 to visleafs, so the number
    // must stay below the record count: 10 records allow at most 9.
    if (visleafs < 0 || visleafs >= leafs.count || visleafs > MAX_MAP_LEAFS)
        return fail(r.Fail("the world has %d visible leaves of %d", visleafs, leafs.count));
    int audible[NUM_AMBIENTS] = {};
    int64_t seen_total = 0;
    int seen_most = 0, rows = 0;
    // One bit per leaf, rounded up to whole bytes: 9 leaves take 2 bytes.
    const int rowbytes = (visleafs + 7) / 8;
    for (int i = 1; i <= visleafs; i++) {
        dleaf_t leaf = leafs[i];
        for (int c = 0; c < NUM_AMBIENTS; c++)
            audible[c] += leaf.ambient_level[c] != 0;
        // A leaf without a row is left out of the average, though its ambient levels have been
        // counted already.
        if (leaf.visofs < 0)
            continue;
        // Decode the run-length row, counting the leaves it shows.
        int64_t at = leaf.visofs;
        int seen = 0;
        // A nonzero byte holds the bits of eight leaves; a zero byte is followed by the number of
        // zero bytes it stands for. The bytes 5, 0, 2, 1 decode to four row bytes: 5, 0, 0, 1. A
        // run of length 0 adds nothing to the row but still moves the read position, so the bounds
        // check ends the loop even on damaged data.
        for (int out = 0; out < rowbytes;) {
            // A zero byte needs its count behind it, while a nonzero byte may be the last one in
            // the lump.
            if (!vis.Inside(at, 2) && !(vis.Inside(at, 1) && vis.data[at]))
                return fail(r.Fail("leaf %d's visibility row runs past the lump", i));
            uint8_t b = vis.data[at++];
            if (b) {
                for (int bit = 0; bit < 8; bit++)
                    seen += (b >> bit) & 1 && out * 8 + bit < visleafs;
                out++;
                continue;
            }
            out += vis.data[at++];
        }
        rows++;
        seen_total += seen;
        seen_most = std::max(seen_most, seen);
    }
    if (rows == 0) {
        Add(text, "visibility: none (every leaf sees every other); %d leaves (at most %d fit)\n",
            visleafs, MAX_MAP_LEAFS);
    } else {
        // At least one row was read here, so neither rows nor visleafs is zero in the divisions.
        double average = static_cast<double>(seen_total) / rows;
        std::string title, seen, bytes;
        Add(title, "visibility: rows for %d leaves (at most %d fit);", rows, MAX_MAP_LEAFS);
        Add(seen, "a leaf sees %.1f on average (%.0f%%), at most %d", average,
            100 * average / visleafs, seen_most);
        Add(bytes, "%d bytes", vis.size);
        AddList(text, title, {seen, bytes}, ";");
    }
    Add(text, "ambient: leaves hearing water %d, sky %d, slime %d, lava %d\n",
        audible[AMBIENT_WATER], audible[AMBIENT_SKY], audible[AMBIENT_SLIME],
        audible[AMBIENT_LAVA]);

    // Light. Sky and liquid faces never carry light.
    bsprecords_t<dface_t> faces = r.Records<dface_t>(LUMP_FACES);
    bsprecords_t<texinfo_t> texinfo = r.Records<texinfo_t>(LUMP_TEXINFO);
    int lighting = r.Lump(LUMP_LIGHTING).filelen;
    int lit = 0, special = 0;
    std::map<int, int> styles;
    for (int i = 0; i < faces.count; i++) {
        dface_t f = faces[i];
        if (f.texinfo < 0 || f.texinfo >= texinfo.count)
            return fail(r.Fail("face %d names texinfo %d of %d", i, f.texinfo, texinfo.count));
        special += (texinfo[f.texinfo].flags & TEX_SPECIAL) != 0;
        if (f.lightofs < 0)
            continue;
        // With an empty lighting lump an offset of 0 already fails, so a level reported as unlit
        // has no face that claims light.
        if (f.lightofs >= lighting)
            return fail(r.Fail("face %d's light starts past the lighting lump", i));
        lit++;
        // A face with two styles is counted under both, so the figures can add up to more than the
        // lit faces.
        for (uint8_t s : f.styles)
            if (s != LIGHTSTYLE_NONE)
                styles[s]++;
    }
    if (lighting == 0) {
        Add(text, "lighting: none (the level is drawn full bright); %d faces\n", faces.count);
    } else {
        std::vector<std::string> list;
        for (auto [style, count] : styles) {
            std::string item;
            Add(item, "%d (%d faces)", style, count);
            list.push_back(item);
        }
        if (list.empty())
            list.push_back("none");
        std::string title;
        Add(title, "lighting: %d bytes; %d of %d faces lit (%d sky or liquid); styles", lighting,
            lit, faces.count, special);
        AddList(text, title, list);
    }

    // Entities, by class.
    bspbytes_t el = r.Bytes(LUMP_ENTITIES);
    std::string ents(reinterpret_cast<const char *>(el.data), static_cast<size_t>(el.size));
    // The text stops at its first zero byte, or runs to the end of the lump when it has none.
    ents = ents.substr(0, ents.find('\0'));
    std::map<std::string, int> classes;
    int entities = 0;
    size_t at = 0;
    std::string token, key;
    // Inside an entity the tokens alternate between key and value. A closing brace ends the entity
    // just where a key is due; in a value's place it is taken as the value.
    bool inside = false, want_key = true;
    while (NextToken(ents, at, token)) {
        if (!inside) {
            if (token != "{")
                return fail(r.Fail("the entity text has \"%.32s\" where an entity should start",
                                   token.c_str()));
            inside = true;
            want_key = true;
            entities++;
        } else if (want_key && token == "}") {
            inside = false;
        } else if (want_key) {
            key = token;
            want_key = false;
        } else {
            // An entity without a classname is in the total but under no class.
            if (key == "classname")
                classes[token]++;
            want_key = true;
        }
    }
    if (inside)
        return fail(r.Fail("the entity text ends inside an entity"));
    std::vector<std::pair<std::string, int>> byclass(classes.begin(), classes.end());
    // The map hands the classes over in name order, and the stable sort keeps that order among
    // equal counts.
    std::stable_sort(byclass.begin(), byclass.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    std::vector<std::string> list;
    for (const auto &[name, n] : byclass) {
        std::string item;
        Add(item, "%s %d", name.c_str(), n);
        list.push_back(item);
    }
    std::string title;
    Add(title, "entities: %d:", entities);
    AddList(text, title, list);
    return true;
}
