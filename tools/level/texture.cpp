// Texture sources and rules. Loose images in the texture directories win
// over archives, so an author can override one texture of a shared WAD by
// dropping an image beside the map. Names are compared in lower case, which
// is also how they are stored, because the engine tests the "sky", "*" and
// "+" prefixes exactly.
#include "texture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>

#include "toolconvert.h"
#include "toolfile.h"
#include "toolpalette.h"
#include "toolpng.h"
#include "wadfile.h"

constexpr int MAX_TEXTURE_SIDE = 4096; // larger images are surely a mistake

std::string Tex_Lower(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

tooltex_t Tex_ToolTexture(const std::string &name) {
    std::string n = Tex_Lower(name);
    if (n == "clip")
        return TOOLTEX_CLIP;
    if (n == "hint")
        return TOOLTEX_HINT;
    if (n == "hintskip")
        return TOOLTEX_HINTSKIP;
    if (n == "skip")
        return TOOLTEX_SKIP;
    if (n == "trigger")
        return TOOLTEX_TRIGGER;
    return TOOLTEX_NONE;
}

// Names other tool sets give their tool textures; a map that uses one
// expects a convention this compiler does not have.
static bool Tex_LooksLikeToolTexture(const std::string &lower) {
    for (const char *n : {"nodraw", "caulk", "origin", "areaportal", "null", "noclip", "playerclip",
                          "monsterclip", "nocsg"}) {
        if (lower == n)
            return true;
    }
    return false;
}

int Tex_ContentsForName(const std::string &name) {
    std::string n = Tex_Lower(name);
    if (n == "clip")
        return CONTENTS_CLIP;
    if (n == "hint")
        return CONTENTS_HINT;
    if (n.compare(0, 3, "sky") == 0)
        return CONTENTS_SKY;
    if (!n.empty() && n[0] == '*') {
        if (n.compare(1, 4, "lava") == 0)
            return CONTENTS_LAVA;
        if (n.compare(1, 5, "slime") == 0)
            return CONTENTS_SLIME;
        return CONTENTS_WATER;
    }
    return CONTENTS_SOLID;
}

bool Tex_IsSpecial(const std::string &name) {
    std::string n = Tex_Lower(name);
    return n.compare(0, 3, "sky") == 0 || (!n.empty() && n[0] == '*');
}

// ---------------------------------------------------------------------------
// Sources

struct wadsrc_t {
    std::string path;
    std::vector<uint8_t> data;
    std::unordered_map<std::string, lumpinfo_t> lumps; // miptex lumps by name
};

struct texsources_t {
    std::unordered_map<std::string, std::string> loose; // name -> image path
    std::vector<wadsrc_t> wads;
    std::vector<uint8_t> palette; // from --palette, empty when not given
    diag_t *d = nullptr;          // where images report their warnings
};

static bool Tex_FileExists(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

static std::string Tex_BaseName(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

static std::string Tex_DirName(const std::string &path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

// Lists a texture directory. A file "#name.png" stands for the texture
// "*name", since some file systems and tools dislike '*' in file names.
static void Tex_ScanDir(const std::string &dir, texsources_t &src, diag_t &d) {
    DIR *dp = opendir(dir.c_str());
    if (!dp) {
        Diag_Error(d, {dir, 0, 0}, "cannot open the texture directory: %s", std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent *de = readdir(dp))
        names.push_back(de->d_name);
    closedir(dp);
    std::sort(names.begin(), names.end());
    for (const std::string &file : names) {
        std::string lower = Tex_Lower(file);
        if (lower.size() < 5 || lower.compare(lower.size() - 4, 4, ".png") != 0)
            continue;
        std::string name = lower.substr(0, lower.size() - 4);
        if (name[0] == '#')
            name[0] = '*';
        src.loose.emplace(name, dir + "/" + file); // first directory wins
    }
}

static bool Tex_OpenWad(const std::string &path, wadsrc_t &w, std::string &err) {
    if (!Tool_ReadFile(path, w.data, err))
        return false;
    w.path = path;
    wadheader_t header;
    switch (WadFile_ReadHeader(w.data.data(), w.data.size(), header)) {
    case WADCHECK_IDENT: err = path + ": not a WAD2 archive"; return false;
    case WADCHECK_DIRECTORY: err = path + ": lump directory lies outside the file"; return false;
    default: break;
    }
    for (int i = 0; i < header.numlumps; i++) {
        // Only level textures matter here, and Tex_FromWad checks each one
        // it takes, so the reader's verdict on the others is not needed.
        lumpinfo_t l;
        int32_t width, height;
        WadFile_ReadLump(w.data.data(), w.data.size(), header, i, l, width, height);
        if (l.type != TYP_MIPTEX)
            continue;
        const std::string name(l.name, strnlen(l.name, sizeof(l.name)));
        w.lumps.emplace(name, l); // the first of two equal names counts
    }
    return true;
}

// Resolves one entry of the "wad" key: as given, beside the map, then in
// each search directory (by the full relative path and by the bare name,
// since editors often store paths of the machine they ran on).
static std::string Tex_FindWad(const std::string &entry, const std::string &mapdir,
                               const texoptions_t &opt) {
    std::vector<std::string> tries;
    if (!entry.empty() && entry[0] == '/')
        tries.push_back(entry);
    std::string base = Tex_BaseName(entry);
    bool has_dir = base != entry;
    if (!(entry[0] == '/')) {
        tries.push_back(mapdir + "/" + entry);
        for (const std::string &dir : opt.wadpaths)
            tries.push_back(dir + "/" + entry);
    }
    if (has_dir) {
        tries.push_back(mapdir + "/" + base);
        for (const std::string &dir : opt.wadpaths)
            tries.push_back(dir + "/" + base);
    }
    for (const std::string &t : tries) {
        if (Tex_FileExists(t))
            return t;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Images

bool Tex_ReadPng(const std::string &path, const uint8_t *palette, const char *palette_name,
                 int &width, int &height, std::vector<uint8_t> &pixels,
                 std::vector<uint8_t> &own_palette, std::string &warning, std::string &err) {
    pngimage_t img;
    if (!Png_Read(path, img, err)) {
        // The caller names the file.
        if (err.compare(0, path.size() + 2, path + ": ") == 0)
            err.erase(0, path.size() + 2);
        return false;
    }
    // Level textures are opaque: a clear pixel keeps its colour.
    convertopts_t opt;
    opt.palette = palette;
    opt.transparency = false;
    convertreport_t report;
    Convert_ToIndices(img, opt, pixels, report);
    warning.clear();
    if (report.palette_differences > 0)
        warning = Convert_DifferenceText(img, opt, report, palette_name);
    own_palette.clear();
    if (img.indexed) {
        own_palette = img.palette;
        own_palette.resize(768, 0);
    }
    width = img.width;
    height = img.height;
    return true;
}

void Tex_BuildMips(leveltex_t &t, const uint8_t *palette) {
    // Index 255 is the transparent colour of pictures; averages never pick it.
    std::unordered_map<uint32_t, uint8_t> nearest;
    for (int level = 1; level < MIPLEVELS; level++) {
        int step = 1 << level;
        int w = t.width >> level, h = t.height >> level;
        std::vector<uint8_t> &out = t.mips[level];
        out.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int sum[3] = {0, 0, 0};
                for (int dy = 0; dy < step; dy++) {
                    const uint8_t *row = &t.mips[0][(static_cast<size_t>(y) * step + dy) * t.width];
                    for (int dx = 0; dx < step; dx++) {
                        const uint8_t *c = &palette[row[x * step + dx] * 3];
                        sum[0] += c[0];
                        sum[1] += c[1];
                        sum[2] += c[2];
                    }
                }
                int n = step * step;
                int r = (sum[0] + n / 2) / n, g = (sum[1] + n / 2) / n, b = (sum[2] + n / 2) / n;
                uint32_t key = static_cast<uint32_t>(r << 16 | g << 8 | b);
                auto it = nearest.find(key);
                if (it == nearest.end()) {
                    int best = 0, bestdist = 1 << 30;
                    for (int i = 0; i < 255; i++) {
                        int dr = palette[i * 3] - r, dg = palette[i * 3 + 1] - g,
                            db = palette[i * 3 + 2] - b;
                        int dist = dr * dr + dg * dg + db * db;
                        if (dist < bestdist) {
                            bestdist = dist;
                            best = i;
                        }
                    }
                    it = nearest.emplace(key, static_cast<uint8_t>(best)).first;
                }
                out[static_cast<size_t>(y) * w + x] = it->second;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Loading

static bool Tex_FromPng(const std::string &name, const std::string &path, const texsources_t &src,
                        leveltex_t &t, std::string &err) {
    const uint8_t *target = src.palette.empty() ? Palette_Game() : src.palette.data();
    std::vector<uint8_t> palette;
    std::string warning;
    if (!Tex_ReadPng(path, target, src.palette.empty() ? "the game's" : "the palette's", t.width,
                     t.height, t.mips[0], palette, warning, err))
        return false;
    if (!warning.empty())
        Diag_Warning(*src.d, {path}, "%s", warning.c_str());
    t.name = name;
    t.source = path;
    if (t.width % 16 || t.height % 16) {
        err = "size " + std::to_string(t.width) + "x" + std::to_string(t.height) +
              " is not a multiple of 16";
        return false;
    }
    // An indexed image's mip levels are averaged through its own colours,
    // which are the game's unless the warning above was given.
    Tex_BuildMips(t, !src.palette.empty() ? src.palette.data()
                     : palette.empty()    ? Palette_Game()
                                          : palette.data());
    return true;
}

static bool Tex_FromWad(const std::string &name, const wadsrc_t &w, const lumpinfo_t &l,
                        leveltex_t &t, std::string &err) {
    t.name = name;
    t.source = w.path;
    if (l.compression != CMP_NONE) {
        err = "lump is compressed";
        return false;
    }
    if (l.filepos < 0 || l.size < 40 ||
        static_cast<size_t>(l.filepos) + static_cast<size_t>(l.size) > w.data.size()) {
        err = "lump lies outside the archive";
        return false;
    }
    bytereader_t r(w.data.data() + l.filepos, static_cast<size_t>(l.size));
    r.name(MIPTEX_NAME);
    uint32_t width = r.u32(), height = r.u32();
    uint32_t offsets[MIPLEVELS];
    for (uint32_t &o : offsets)
        o = r.u32();
    if (width == 0 || height == 0 || width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
        err = "size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range";
        return false;
    }
    if (width % 16 || height % 16) {
        err = "size " + std::to_string(width) + "x" + std::to_string(height) +
              " is not a multiple of 16";
        return false;
    }
    t.width = static_cast<int>(width);
    t.height = static_cast<int>(height);
    for (int k = 0; k < MIPLEVELS; k++) {
        size_t size = static_cast<size_t>(width >> k) * (height >> k);
        if (offsets[k] < 40 || offsets[k] + size > static_cast<size_t>(l.size)) {
            err = "mip level " + std::to_string(k) + " lies outside the lump";
            return false;
        }
        const uint8_t *p = w.data.data() + l.filepos + offsets[k];
        t.mips[k].assign(p, p + size);
    }
    return true;
}

// Looks the name up in every source; "" error with false means "not found".
static bool Tex_Resolve(const std::string &name, const texsources_t &src, leveltex_t &t,
                        bool &from_dir, std::string &err) {
    err.clear();
    auto it = src.loose.find(name);
    if (it != src.loose.end()) {
        from_dir = true;
        if (!Tex_FromPng(name, it->second, src, t, err)) {
            err = it->second + ": " + err;
            return false;
        }
        return true;
    }
    for (const wadsrc_t &w : src.wads) {
        auto lt = w.lumps.find(name);
        if (lt == w.lumps.end())
            continue;
        from_dir = false;
        if (!Tex_FromWad(name, w, lt->second, t, err)) {
            err = w.path + ": texture \"" + name + "\": " + err;
            return false;
        }
        return true;
    }
    return false;
}

int Tex_Find(const texset_t &set, const std::string &name) {
    auto it = set.index.find(Tex_Lower(name));
    return it == set.index.end() ? -1 : it->second;
}

static void Tex_Add(texset_t &set, leveltex_t &&t, bool from_dir) {
    set.index.emplace(t.name, static_cast<int>(set.textures.size()));
    set.textures.push_back(std::move(t));
    (from_dir ? set.from_dirs : set.from_wads)++;
}

// Size rules the engine depends on: the sky is split as a 256 x 128 image,
// and the liquid warp assumes 64 x 64.
static void Tex_CheckRules(const leveltex_t &t, const srcpos_t &use, diag_t &d) {
    if (t.name.compare(0, 3, "sky") == 0 &&
        (t.width != SKY_TEXTURE_WIDTH || t.height != SKY_TEXTURE_HEIGHT)) {
        Diag_Error(d, use, "sky texture \"%s\" is %dx%d; sky textures must be %dx%d (%s)",
                   t.name.c_str(), t.width, t.height, SKY_TEXTURE_WIDTH, SKY_TEXTURE_HEIGHT,
                   t.source.c_str());
    }
    if (t.name[0] == '*' && (t.width != WARP_TEXTURE_SIZE || t.height != WARP_TEXTURE_SIZE)) {
        Diag_Warning(d, use, "liquid texture \"%s\" is %dx%d; the warp assumes %dx%d (%s)",
                     t.name.c_str(), t.width, t.height, WARP_TEXTURE_SIZE, WARP_TEXTURE_SIZE,
                     t.source.c_str());
    }
}

// The frame keys an animation may use: '0'-'9' for the main cycle and
// 'a'-'j' for the alternate one.
static int Tex_AnimKey(char c, bool &alternate) {
    if (c >= '0' && c <= '9') {
        alternate = false;
        return c - '0';
    }
    if (c >= 'a' && c <= 'j') {
        alternate = true;
        return c - 'a';
    }
    return -1;
}

// Pulls in every frame of the animation a "+" texture belongs to and checks
// that both cycles are complete, as the loader requires.
static void Tex_LoadAnimation(const std::string &first, const srcpos_t &use,
                              const texsources_t &src, texset_t &set, diag_t &d) {
    bool alt;
    if (first.size() < 3 || Tex_AnimKey(first[1], alt) < 0) {
        Diag_Error(d, use, "animated texture \"%s\": the character after '+' must be 0-9 or a-j",
                   first.c_str());
        return;
    }
    std::string rest = first.substr(2);
    bool have[2][10] = {};
    for (int cycle = 0; cycle < 2; cycle++) {
        for (int k = 0; k < 10; k++) {
            std::string name = std::string("+") + static_cast<char>((cycle ? 'a' : '0') + k) + rest;
            if (set.index.count(name)) {
                have[cycle][k] = true;
                continue;
            }
            leveltex_t t;
            bool from_dir = false;
            std::string err;
            if (Tex_Resolve(name, src, t, from_dir, err)) {
                Tex_CheckRules(t, use, d);
                Tex_Add(set, std::move(t), from_dir);
                have[cycle][k] = true;
            } else if (!err.empty()) {
                Diag_Error(d, use, "%s", err.c_str());
            }
        }
    }
    for (int cycle = 0; cycle < 2; cycle++) {
        int last = -1;
        for (int k = 0; k < 10; k++) {
            if (have[cycle][k])
                last = k;
        }
        for (int k = 0; k < last; k++) {
            if (!have[cycle][k]) {
                Diag_Error(d, use,
                           "animation \"+%c%s\" has frame %d but not frame %d; every frame "
                           "of a cycle must exist",
                           cycle ? 'a' : '0', rest.c_str(), last, k);
            }
        }
    }
}

bool Tex_Load(const map_t &map, const texoptions_t &opt, texset_t &set, diag_t &d) {
    int errors = d.errors;
    texsources_t src;
    src.d = &d;
    if (!opt.palette.empty()) {
        palette_t pal;
        if (!Palette_Load(opt.palette, pal, d))
            return false;
        src.palette.assign(pal.rgb, pal.rgb + PALETTE_BYTES);
    }
    for (const std::string &dir : opt.texdirs)
        Tex_ScanDir(dir, src, d);

    const mapentity_t &world = map.entities[0];
    std::string wadkey = Map_ValueForKey(world, "wad");
    std::string mapdir = Tex_DirName(map.path);
    size_t start = 0;
    while (start <= wadkey.size()) {
        size_t end = wadkey.find(';', start);
        if (end == std::string::npos)
            end = wadkey.size();
        std::string entry = wadkey.substr(start, end - start);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back())))
            entry.pop_back();
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
            entry.erase(entry.begin());
        start = end + 1;
        if (entry.empty())
            continue;
        std::string path = Tex_FindWad(entry, mapdir, opt);
        if (path.empty()) {
            Diag_Warning(d, world.pos, "texture archive \"%s\" not found", entry.c_str());
            continue;
        }
        wadsrc_t w;
        std::string err;
        if (!Tex_OpenWad(path, w, err)) {
            Diag_Error(d, world.pos, "%s", err.c_str());
            continue;
        }
        src.wads.push_back(std::move(w));
        set.wads_opened++;
    }

    // Faces in file order, so the texture lump follows the map.
    std::unordered_map<std::string, bool> missing;
    for (const mapbrush_t &b : map.brushes) {
        for (const mapface_t &f : b.faces) {
            std::string name = Tex_Lower(f.texture);
            if (Tex_ToolTexture(name) != TOOLTEX_NONE || set.index.count(name) ||
                missing.count(name))
                continue;
            if (name.size() >= MIPTEX_NAME) {
                Diag_Error(d, f.pos, "texture name \"%s\" is longer than %d characters",
                           f.texture.c_str(), MIPTEX_NAME - 1);
                missing[name] = true;
                continue;
            }
            if (name[0] == '+') {
                Tex_LoadAnimation(name, f.pos, src, set, d);
                if (!set.index.count(name) && !missing.count(name)) {
                    Diag_Error(d, f.pos, "texture \"%s\" not found", f.texture.c_str());
                    missing[name] = true;
                }
                continue;
            }
            leveltex_t t;
            bool from_dir = false;
            std::string err;
            if (!Tex_Resolve(name, src, t, from_dir, err)) {
                if (err.empty())
                    Diag_Error(d, f.pos,
                               "texture \"%s\" not found in %zu archive(s) or %zu "
                               "texture director%s%s",
                               f.texture.c_str(), src.wads.size(), opt.texdirs.size(),
                               opt.texdirs.size() == 1 ? "y" : "ies",
                               Tex_LooksLikeToolTexture(name)
                                   ? "; it is not one of this compiler's tool textures (clip, "
                                     "hint, hintskip, skip, trigger)"
                                   : "");
                else
                    Diag_Error(d, f.pos, "%s", err.c_str());
                missing[name] = true;
                continue;
            }
            Tex_CheckRules(t, f.pos, d);
            Tex_Add(set, std::move(t), from_dir);
        }
    }
    return d.errors == errors;
}

// ---------------------------------------------------------------------------
// Texture axes

// For each of the six principal directions (floor, ceiling, and the four
// walls): the direction, then the s and t axes a face facing it uses.
static const vec3d_t tex_baseaxis[18] = {
    {0, 0, 1},  {1, 0, 0}, {0, -1, 0}, // floor
    {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, // ceiling
    {1, 0, 0},  {0, 1, 0}, {0, 0, -1}, // west wall
    {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, // east wall
    {0, 1, 0},  {1, 0, 0}, {0, 0, -1}, // south wall
    {0, -1, 0}, {1, 0, 0}, {0, 0, -1}, // north wall
};

void Tex_FaceVecs(const mapface_t &f, const plane_t &plane, double vecs[2][4]) {
    double scale[2] = {f.scale[0] == 0 ? 1 : f.scale[0], f.scale[1] == 0 ? 1 : f.scale[1]};
    if (f.has_axes) {
        for (int i = 0; i < 2; i++) {
            for (int j = 0; j < 3; j++)
                vecs[i][j] = f.axis[i][j] / scale[i];
            vecs[i][3] = f.shift[i];
        }
        return;
    }
    int best = 0;
    double bestdot = 0;
    for (int i = 0; i < 6; i++) {
        double dot = Vec_Dot(plane.normal, tex_baseaxis[i * 3]);
        if (dot > bestdot) {
            bestdot = dot;
            best = i;
        }
    }
    vec3d_t axis[2] = {tex_baseaxis[best * 3 + 1], tex_baseaxis[best * 3 + 2]};

    // Exact values for the right angles keep axial textures exact.
    double sinv, cosv;
    double r = std::fmod(f.rotate, 360.0);
    if (r < 0)
        r += 360;
    if (r == 0) {
        sinv = 0;
        cosv = 1;
    } else if (r == 90) {
        sinv = 1;
        cosv = 0;
    } else if (r == 180) {
        sinv = 0;
        cosv = -1;
    } else if (r == 270) {
        sinv = -1;
        cosv = 0;
    } else {
        double a = r / 180 * M_PI;
        sinv = std::sin(a);
        cosv = std::cos(a);
    }
    int sv = axis[0][0] != 0 ? 0 : axis[0][1] != 0 ? 1 : 2;
    int tv = axis[1][0] != 0 ? 0 : axis[1][1] != 0 ? 1 : 2;
    for (int i = 0; i < 2; i++) {
        double ns = cosv * axis[i][sv] - sinv * axis[i][tv];
        double nt = sinv * axis[i][sv] + cosv * axis[i][tv];
        axis[i][sv] = ns;
        axis[i][tv] = nt;
    }
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 3; j++)
            vecs[i][j] = axis[i][j] / scale[i];
        vecs[i][3] = f.shift[i];
    }
}

int Tex_MakeTexinfo(texinfos_t &tis, const texset_t &set, const mapface_t &f,
                    const plane_t &plane) {
    int miptex = Tex_Find(set, f.texture);
    if (miptex < 0)
        return -1;
    double vecs[2][4];
    Tex_FaceVecs(f, plane, vecs);
    texinfo_t ti;
    std::memset(&ti, 0, sizeof(ti));
    for (int i = 0; i < 2; i++) {
        for (int j = 0; j < 4; j++)
            ti.vecs[i][j] = static_cast<float>(vecs[i][j]);
    }
    ti.miptex = miptex;
    ti.flags = Tex_IsSpecial(f.texture) ? TEX_SPECIAL : 0;
    std::string key(reinterpret_cast<const char *>(&ti), sizeof(ti));
    auto it = tis.lookup.find(key);
    if (it != tis.lookup.end())
        return it->second;
    int n = static_cast<int>(tis.infos.size());
    tis.infos.push_back(ti);
    tis.where.push_back(f.pos);
    tis.lookup.emplace(std::move(key), n);
    return n;
}
