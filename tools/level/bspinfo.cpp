// The level report of "brask-level --info". Records are copied out of the
// file before use (the file gives no alignment), and every lump, count and
// offset is checked against the file's size first.
#include "bspinfo.h"

#include "bspfile.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

struct reader_t {
    const std::vector<uint8_t> &data;
    dheader_t header{};
    std::string err;

    bool Fail(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(text, sizeof(text), fmt, ap);
        va_end(ap);
        err = text;
        return false;
    }

    const lump_t &Lump(int l) const { return header.lumps[l]; }

    // The number of records of type T in lump l, or -1 when the lump is not
    // a whole number of them.
    template <class T>
    int Count(int l) const {
        const lump_t &lump = Lump(l);
        return lump.filelen % static_cast<int>(sizeof(T))
                   ? -1
                   : lump.filelen / static_cast<int>(sizeof(T));
    }

    template <class T>
    T Record(int l, int i) const {
        T r;
        std::memcpy(&r, data.data() + Lump(l).fileofs + static_cast<size_t>(i) * sizeof(T),
                    sizeof(T));
        return r;
    }

    // Bytes [ofs, ofs + len) of lump l, when they lie inside it.
    bool Inside(int l, int64_t ofs, int64_t len) const {
        return ofs >= 0 && len >= 0 && ofs + len <= Lump(l).filelen;
    }
    int32_t Int(int l, int64_t ofs) const {
        int32_t v;
        std::memcpy(&v, data.data() + Lump(l).fileofs + ofs, 4);
        return v;
    }
    uint8_t Byte(int l, int64_t ofs) const {
        return data[static_cast<size_t>(Lump(l).fileofs + ofs)];
    }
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
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    text += line;
}

// The next token of entity text: a quoted string, a brace, or a bare word.
bool NextToken(const std::string &s, size_t &at, std::string &token) {
    while (at < s.size() && static_cast<unsigned char>(s[at]) <= ' ')
        at++;
    if (at >= s.size())
        return false;
    if (s[at] == '"') {
        size_t end = s.find('"', at + 1);
        if (end == std::string::npos)
            end = s.size();
        token = s.substr(at + 1, end - at - 1);
        at = std::min(end + 1, s.size());
    } else if (s[at] == '{' || s[at] == '}') {
        token = s.substr(at++, 1);
    } else {
        size_t start = at;
        while (at < s.size() && static_cast<unsigned char>(s[at]) > ' ' && s[at] != '"')
            at++;
        token = s.substr(start, at - start);
    }
    return true;
}

} // namespace

bool BspInfo_Describe(const std::string &path, const std::vector<uint8_t> &data, std::string &text,
                      std::string &err) {
    reader_t r{data, {}, {}};
    auto fail = [&](bool ok) {
        if (!ok)
            err = path + ": " + r.err;
        return ok;
    };
    if (data.size() < sizeof(dheader_t))
        return fail(r.Fail("too short for a level header (%zu bytes)", data.size()));
    std::memcpy(&r.header, data.data(), sizeof(dheader_t));
    if (r.header.version != BSPVERSION)
        return fail(r.Fail("version %d, not a BSP version %d level", r.header.version, BSPVERSION));
    for (int l = 0; l < HEADER_LUMPS; l++) {
        const lump_t &lump = r.Lump(l);
        if (lump.fileofs < 0 || lump.filelen < 0 ||
            int64_t{lump.fileofs} + lump.filelen > static_cast<int64_t>(data.size()))
            return fail(r.Fail("the %s lump (%d bytes at %d) is not inside the file", lump_names[l],
                               lump.filelen, lump.fileofs));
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
    int nummodels = r.Count<dmodel_t>(LUMP_MODELS);
    if (nummodels < 1)
        return fail(r.Fail("no models: a level holds at least the world"));
    dmodel_t world = r.Record<dmodel_t>(LUMP_MODELS, 0);
    Add(text, "models: %d (the world and %d inline); the world spans (%g %g %g) to (%g %g %g)\n",
        nummodels, nummodels - 1, world.mins[0], world.mins[1], world.mins[2], world.maxs[0],
        world.maxs[1], world.maxs[2]);

    // Textures.
    const int texlump = LUMP_TEXTURES;
    if (r.Lump(texlump).filelen == 0) {
        Add(text, "textures: none\n");
    } else {
        if (!r.Inside(texlump, 0, 4))
            return fail(r.Fail("the textures lump is too short for its count"));
        int32_t count = r.Int(texlump, 0);
        if (count < 0 || !r.Inside(texlump, 4, int64_t{count} * 4))
            return fail(r.Fail("the textures lump claims %d textures", count));
        std::string names;
        int sky = 0, liquid = 0, absent = 0;
        for (int i = 0; i < count; i++) {
            int32_t ofs = r.Int(texlump, 4 + int64_t{i} * 4);
            if (ofs == -1) {
                absent++;
                continue;
            }
            if (!r.Inside(texlump, ofs, sizeof(miptex_t)))
                return fail(r.Fail("texture %d lies outside the textures lump", i));
            miptex_t mt;
            std::memcpy(&mt, data.data() + r.Lump(texlump).fileofs + ofs, sizeof(mt));
            char name[MIPTEX_NAME + 1] = {};
            std::memcpy(name, mt.name, MIPTEX_NAME);
            for (char *c = name; *c; c++)
                if (static_cast<unsigned char>(*c) < ' ' || static_cast<unsigned char>(*c) > '~')
                    *c = '?';
            sky += !std::strncmp(name, "sky", 3);
            liquid += name[0] == '*';
            Add(names, "%s%s %ux%u", names.empty() ? "" : ", ", name, mt.width, mt.height);
        }
        Add(text, "textures: %d (%d sky, %d liquid%s): %s\n", count, sky, liquid,
            absent ? ", some absent" : "", names.c_str());
    }

    // Leaves, visibility and ambience.
    int numleafs = r.Count<dleaf_t>(LUMP_LEAFS);
    int visleafs = world.visleafs;
    if (visleafs < 0 || visleafs >= numleafs || visleafs > MAX_MAP_LEAFS)
        return fail(r.Fail("the world has %d visible leaves of %d", visleafs, numleafs));
    int audible[NUM_AMBIENTS] = {};
    int64_t seen_total = 0;
    int seen_most = 0, rows = 0;
    const int rowbytes = (visleafs + 7) / 8;
    for (int i = 1; i <= visleafs; i++) {
        dleaf_t leaf = r.Record<dleaf_t>(LUMP_LEAFS, i);
        for (int c = 0; c < NUM_AMBIENTS; c++)
            audible[c] += leaf.ambient_level[c] != 0;
        if (leaf.visofs < 0)
            continue;
        // Decode the run-length row, counting the leaves it shows.
        int64_t at = leaf.visofs;
        int seen = 0;
        for (int out = 0; out < rowbytes;) {
            if (!r.Inside(LUMP_VISIBILITY, at, 1))
                return fail(r.Fail("leaf %d's visibility row runs past the lump", i));
            uint8_t b = r.Byte(LUMP_VISIBILITY, at++);
            if (b) {
                for (int bit = 0; bit < 8; bit++)
                    seen += (b >> bit) & 1 && out * 8 + bit < visleafs;
                out++;
                continue;
            }
            if (!r.Inside(LUMP_VISIBILITY, at, 1))
                return fail(r.Fail("leaf %d's visibility row runs past the lump", i));
            out += r.Byte(LUMP_VISIBILITY, at++);
        }
        rows++;
        seen_total += seen;
        seen_most = std::max(seen_most, seen);
    }
    if (rows == 0) {
        Add(text, "visibility: none (every leaf sees every other); %d leaves\n", visleafs);
    } else {
        double average = static_cast<double>(seen_total) / rows;
        Add(text,
            "visibility: %d leaves with rows; a leaf sees %.1f on average (%.0f%%), at most %d; "
            "%d bytes\n",
            rows, average, 100 * average / visleafs, seen_most, r.Lump(LUMP_VISIBILITY).filelen);
    }
    Add(text, "ambient: leaves hearing water %d, sky %d, slime %d, lava %d\n",
        audible[AMBIENT_WATER], audible[AMBIENT_SKY], audible[AMBIENT_SLIME],
        audible[AMBIENT_LAVA]);

    // Light.
    int numfaces = r.Count<dface_t>(LUMP_FACES);
    int lit = 0;
    std::map<int, int> styles;
    for (int i = 0; i < numfaces; i++) {
        dface_t f = r.Record<dface_t>(LUMP_FACES, i);
        if (f.lightofs < 0)
            continue;
        if (f.lightofs >= r.Lump(LUMP_LIGHTING).filelen)
            return fail(r.Fail("face %d's light starts past the lighting lump", i));
        lit++;
        for (uint8_t s : f.styles)
            if (s != LIGHTSTYLE_NONE)
                styles[s]++;
    }
    if (r.Lump(LUMP_LIGHTING).filelen == 0) {
        Add(text, "lighting: none (the level is drawn full bright); %d faces\n", numfaces);
    } else {
        std::string list;
        for (auto [style, faces] : styles)
            Add(list, "%s%d (%d faces)", list.empty() ? "" : ", ", style, faces);
        Add(text, "lighting: %d bytes; %d of %d faces lit; styles %s\n",
            r.Lump(LUMP_LIGHTING).filelen, lit, numfaces, list.empty() ? "none" : list.c_str());
    }

    // Entities, by class.
    const lump_t &el = r.Lump(LUMP_ENTITIES);
    std::string ents(reinterpret_cast<const char *>(data.data()) + el.fileofs,
                     static_cast<size_t>(el.filelen));
    ents = ents.substr(0, ents.find('\0'));
    std::map<std::string, int> classes;
    int entities = 0;
    size_t at = 0;
    std::string token, key;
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
            if (key == "classname")
                classes[token]++;
            want_key = true;
        }
    }
    if (inside)
        return fail(r.Fail("the entity text ends inside an entity"));
    std::vector<std::pair<std::string, int>> byclass(classes.begin(), classes.end());
    std::stable_sort(byclass.begin(), byclass.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    std::string list;
    for (const auto &[name, n] : byclass)
        Add(list, "%s%s %d", list.empty() ? "" : ", ", name.c_str(), n);
    Add(text, "entities: %d: %s\n", entities, list.c_str());
    return true;
}
