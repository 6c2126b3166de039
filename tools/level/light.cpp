// The lighting stage. Every face that is not sky or liquid gets one sample
// every 16 texels over the same grid the engine's loader derives from the
// face's extents, one map per light style that reaches it (at most four).
// A sample is the average of a few points spread over its cell, each kept
// inside the face and lifted off it before shadow rays are traced to the
// lights, so shadow edges are smooth and no light leaks in through the wall
// behind a face. Faces are lit in parallel and assembled in file order, so
// the output does not depend on the thread count.
#include "light.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bspfile.h"
#include "bsplump.h"
#include "light_trace.h"
#include "surfextents.h"
#include "vis.h"

constexpr double LIGHT_DEFAULT_LEVEL = 300; // a light entity without a "light" key
constexpr double LIGHT_DEFAULT_CONE = 40;   // degrees across a spotlight's cone
constexpr int LIGHT_STYLES = 64;            // the styles the engine animates
// The renderer doubles a sample at normal style and caps the result, so 128
// already shows as full brightness; more would only be lost.
constexpr int LIGHT_MAX_SAMPLE = 128;
// Share of a light that a face still gets when the light grazes it; the rest
// follows the cosine of the angle of incidence.
constexpr double LIGHT_ANGLE_FLOOR = 0.5;
constexpr double LIGHT_NORMAL_OFFSET = 1.0;  // shadow rays start this far off the face
constexpr double LIGHT_EDGE_INSET = 1.0;     // sample points stay this far inside the face
constexpr double LIGHT_MIN_DIST = 1.0;       // closer than this counts as this close
constexpr double LIGHT_PROGRESS_AFTER = 2.0; // seconds before a run starts reporting progress

struct lightvert_t {
    float p[3];
};

// The parts of the level file lighting reads.
struct lightbsp_t {
    dheader_t header;
    std::vector<dplane_t> planes;
    std::vector<lightvert_t> vertexes;
    std::vector<dnode_t> nodes;
    std::vector<texinfo_t> texinfo;
    std::vector<dface_t> faces;
    std::vector<dleaf_t> leafs;
    std::vector<dedge_t> edges;
    std::vector<int32_t> surfedges;
    std::vector<dmodel_t> models;
};

// A face ready for lighting: its polygon, plane and lightmap grid.
struct lightsurf_t {
    vec3d_t normal; // toward the face's front
    double dist = 0;
    std::vector<vec3d_t> points;
    std::vector<vec3d_t> edgenormals; // in the plane, pointing into the face
    std::vector<double> edgedists;
    vec3d_t center;
    double inset = 0;
    bounds_t bounds;
    double radius = 0; // of the sphere around the center holding the face
    int texturemins[2] = {0, 0}, extents[2] = {0, 0};
    int smax = 0, tmax = 0;
    // The point of the face's plane at texture coordinates (u, v) is
    // texorg + u * uaxis + v * vaxis.
    vec3d_t texorg, uaxis, vaxis;
};

struct facelight_t {
    int numstyles = 0;
    uint8_t styles[MAXLIGHTMAPS] = {LIGHTSTYLE_NONE, LIGHTSTYLE_NONE, LIGHTSTYLE_NONE,
                                    LIGHTSTYLE_NONE};
    std::vector<uint8_t> samples; // numstyles maps of smax * tmax, in slot order
    int reached = 0;              // styles that reached the face, kept or not
    long long rays = 0;
    vec3d_t center;
};

struct lightrun_t {
    const lightbsp_t &bsp;
    lighttree_t tree;
    const std::vector<light_t> &lights;
    double minlight = 0;
    int aa = 1;

    lightrun_t(const lightbsp_t &b, const lightsetup_t &setup)
        : bsp(b), lights(setup.lights), minlight(setup.minlight) {}
};

// ---------------------------------------------------------------------------
// Reading the level file

template <typename T>
static bool Light_ReadLump(const bsplumps_t &f, int lump, std::vector<T> &out) {
    bsprecords_t<T> r = BspLump_Records<T>(f, lump);
    if (!r.whole)
        return false;
    out.resize(static_cast<size_t>(r.count));
    for (int i = 0; i < r.count; i++)
        out[static_cast<size_t>(i)] = r[i];
    return true;
}

static bool Light_ReadBsp(const std::vector<uint8_t> &file, lightbsp_t &b) {
    bsplumps_t f;
    if (BspLump_Open(f, file.data(), file.size(), nullptr) != BSPLUMPS_OK)
        return false;
    b.header = f.header;
    return Light_ReadLump(f, LUMP_PLANES, b.planes) &&
           Light_ReadLump(f, LUMP_VERTEXES, b.vertexes) && Light_ReadLump(f, LUMP_NODES, b.nodes) &&
           Light_ReadLump(f, LUMP_TEXINFO, b.texinfo) && Light_ReadLump(f, LUMP_FACES, b.faces) &&
           Light_ReadLump(f, LUMP_LEAFS, b.leafs) && Light_ReadLump(f, LUMP_EDGES, b.edges) &&
           Light_ReadLump(f, LUMP_SURFEDGES, b.surfedges) &&
           Light_ReadLump(f, LUMP_MODELS, b.models) && !b.models.empty();
}

// Every face's indices, checked once so lighting can follow them freely.
static bool Light_CheckFaces(const lightbsp_t &b) {
    for (const dface_t &f : b.faces) {
        if (f.planenum < 0 || f.planenum >= static_cast<int>(b.planes.size()) || f.texinfo < 0 ||
            f.texinfo >= static_cast<int>(b.texinfo.size()) || f.numedges < 3 || f.firstedge < 0 ||
            static_cast<size_t>(f.firstedge) + f.numedges > b.surfedges.size())
            return false;
        for (int i = 0; i < f.numedges; i++) {
            int32_t e = b.surfedges[f.firstedge + i];
            size_t edge = e >= 0 ? static_cast<size_t>(e) : static_cast<size_t>(-int64_t{e});
            if (edge >= b.edges.size())
                return false;
            for (uint16_t v : b.edges[edge].v) {
                if (v >= b.vertexes.size())
                    return false;
            }
        }
    }
    return true;
}

// The file with new faces and lighting lumps; the other lumps are copied in
// their order, each starting on four bytes as the writer lays them out.
static std::vector<uint8_t> Light_Rebuild(const std::vector<uint8_t> &file, const lightbsp_t &b,
                                          const std::vector<uint8_t> &lighting) {
    std::vector<uint8_t> out(sizeof(dheader_t), 0);
    dheader_t h = b.header;
    for (int l = 0; l < HEADER_LUMPS; l++) {
        while (out.size() % 4)
            out.push_back(0);
        size_t start = out.size();
        const uint8_t *data = file.data() + b.header.lumps[l].fileofs;
        size_t len = static_cast<size_t>(b.header.lumps[l].filelen);
        if (l == LUMP_FACES) {
            data = reinterpret_cast<const uint8_t *>(b.faces.data());
            len = b.faces.size() * sizeof(dface_t);
        } else if (l == LUMP_LIGHTING) {
            data = lighting.data();
            len = lighting.size();
        }
        out.insert(out.end(), data, data + len);
        h.lumps[l].fileofs = static_cast<int32_t>(start);
        h.lumps[l].filelen = static_cast<int32_t>(len);
    }
    std::memcpy(out.data(), &h, sizeof(h));
    return out;
}

// ---------------------------------------------------------------------------
// Light entities

// A number filling the whole value (spaces around it allowed).
static bool Light_Number(const std::string &text, double &out) {
    const char *s = text.c_str();
    char *end = nullptr;
    out = std::strtod(s, &end);
    if (end == s || !std::isfinite(out))
        return false;
    while (*end == ' ' || *end == '\t')
        end++;
    return *end == '\0';
}

static bool Light_IsLight(const mapentity_t &e) {
    const std::string &c = Map_ValueForKey(e, "classname");
    return c == "light" || c.compare(0, 6, "light_") == 0;
}

// Reads one key as a number within [lo, hi]; a missing key keeps `out`.
static bool Light_Key(diag_t &d, const mapentity_t &e, const char *key, double lo, double hi,
                      const char *range, double &out) {
    const std::string &v = Map_ValueForKey(e, key);
    if (v.empty())
        return true;
    double x;
    if (!Light_Number(v, x) || x < lo || x > hi) {
        Diag_Error(d, e.pos, "%s: \"%s\" must be %s, not \"%s\"", Map_Describe(e).c_str(), key,
                   range, v.c_str());
        return false;
    }
    out = x;
    return true;
}

static const mapentity_t *Light_FindTarget(const map_t &map, const std::string &name) {
    for (const mapentity_t &e : map.entities) {
        if (Map_ValueForKey(e, "targetname") == name)
            return &e;
    }
    return nullptr;
}

bool Light_ReadEntities(const map_t &map, diag_t &d, lightsetup_t &setup) {
    setup = lightsetup_t();
    int errors = d.errors;
    if (!map.entities.empty()) {
        double minlight = 0;
        if (Light_Key(d, map.entities[0], "light", 0, 1e9, "a number of 0 or more", minlight))
            setup.minlight = minlight;
    }
    for (size_t i = 1; i < map.entities.size(); i++) {
        const mapentity_t &e = map.entities[i];
        if (!Light_IsLight(e) || !e.brushes.empty())
            continue;
        if (!e.has_origin) {
            Diag_Warning(d, e.pos, "%s has no \"origin\" and gives no light",
                         Map_Describe(e).c_str());
            continue;
        }
        light_t l;
        l.origin = e.origin;
        l.level = LIGHT_DEFAULT_LEVEL;
        double style = 0, wait = 1, cone = LIGHT_DEFAULT_CONE;
        bool ok = Light_Key(d, e, "light", -1e9, 1e9, "a number", l.level);
        ok &= Light_Key(d, e, "style", 0, LIGHT_STYLES - 1, "a whole number from 0 to 63", style);
        // Editors write "wait" "0" for a falloff they leave alone.
        ok &= Light_Key(d, e, "wait", 0, 1e9, "a number above 0", wait);
        if (ok && wait == 0) {
            Diag_Warning(d, e.pos, "%s: \"wait\" \"0\" would never fade; the default 1 is used",
                         Map_Describe(e).c_str());
            wait = 1;
        }
        if (ok && style != std::floor(style)) {
            Diag_Error(d, e.pos, "%s: \"style\" must be a whole number from 0 to 63, not \"%s\"",
                       Map_Describe(e).c_str(), Map_ValueForKey(e, "style").c_str());
            ok = false;
        }
        // "angle" is the cone of a spotlight; other lights leave it to editors,
        // which also write "0" (or "-0") for no angle at all.
        const std::string &target = Map_ValueForKey(e, "target");
        if (!target.empty()) {
            ok &= Light_Key(d, e, "angle", -0.0, 360,
                            "a cone of more than 0 and at most 360 degrees", cone);
            if (ok && cone == 0) {
                Diag_Warning(d, e.pos,
                             "%s: a spotlight cone of \"%s\" degrees lights nothing; the "
                             "default %g is used",
                             Map_Describe(e).c_str(), Map_ValueForKey(e, "angle").c_str(),
                             LIGHT_DEFAULT_CONE);
                cone = LIGHT_DEFAULT_CONE;
            }
        }
        if (!ok || l.level == 0)
            continue;
        l.style = static_cast<int>(style);
        l.falloff = wait;
        l.radius = std::fabs(l.level) / wait;
        if (!target.empty()) {
            const mapentity_t *t = Light_FindTarget(map, target);
            if (!t || !t->has_origin) {
                Diag_Warning(d, e.pos,
                             "%s aims at \"%s\", but no entity with an origin has that "
                             "\"targetname\"; it shines all around",
                             Map_Describe(e).c_str(), target.c_str());
            } else {
                vec3d_t dir = t->origin - l.origin;
                if (Vec_Normalize(dir) < LIGHT_MIN_DIST) {
                    Diag_Warning(d, e.pos, "%s stands on its target \"%s\"; it shines all around",
                                 Map_Describe(e).c_str(), target.c_str());
                } else {
                    l.spot = true;
                    l.spotdir = dir;
                    l.spotangle = std::min(cone, 360.0) / 2 * M_PI / 180;
                    l.spotcos = std::cos(l.spotangle);
                }
            }
        }
        setup.lights.push_back(l);
    }
    return d.errors == errors;
}

// ---------------------------------------------------------------------------
// Faces

// The face's texture-space box exactly as the engine's loader computes it
// from the file's floats, so the sample grids agree.
static bool Light_Extents(const lightbsp_t &b, const dface_t &f, int extents[2], int mins[2]) {
    surfbounds_t bounds;
    SurfExtents_Clear(bounds);
    for (int i = 0; i < f.numedges; i++) {
        int32_t e = b.surfedges[f.firstedge + i];
        SurfExtents_Add(bounds, b.vertexes[e >= 0 ? b.edges[e].v[0] : b.edges[-e].v[1]].p,
                        b.texinfo[f.texinfo].vecs);
    }
    return SurfExtents_Finish(bounds, mins, extents) == SURFEXTENTS_OK;
}

// False for faces without a lightmap (sky, liquid) or with texture axes that
// lie in the face's plane, which give no grid to sample.
static bool Light_SetupSurf(const lightbsp_t &b, int facenum, lightsurf_t &s) {
    const dface_t &f = b.faces[facenum];
    const texinfo_t &ti = b.texinfo[f.texinfo];
    if (ti.flags & TEX_SPECIAL)
        return false;
    const dplane_t &p = b.planes[f.planenum];
    s.normal = {p.normal[0], p.normal[1], p.normal[2]};
    s.dist = p.dist;
    if (f.side) {
        s.normal = -s.normal;
        s.dist = -s.dist;
    }
    s.points.clear();
    s.bounds = bounds_t();
    s.center = {0, 0, 0};
    for (int i = 0; i < f.numedges; i++) {
        int32_t e = b.surfedges[f.firstedge + i];
        const float *v = b.vertexes[e >= 0 ? b.edges[e].v[0] : b.edges[-e].v[1]].p;
        vec3d_t pt{v[0], v[1], v[2]};
        s.points.push_back(pt);
        s.bounds.add(pt);
        s.center = s.center + pt;
    }
    s.center = s.center * (1.0 / s.points.size());
    s.edgenormals.clear();
    s.edgedists.clear();
    s.radius = 0;
    double nearest = 1e30;
    for (size_t i = 0; i < s.points.size(); i++) {
        vec3d_t edge = s.points[(i + 1) % s.points.size()] - s.points[i];
        vec3d_t in = Vec_Cross(s.normal, edge);
        if (Vec_Normalize(in) == 0)
            continue;
        if (Vec_Dot(in, s.center - s.points[i]) < 0)
            in = -in;
        s.edgenormals.push_back(in);
        s.edgedists.push_back(Vec_Dot(in, s.points[i]));
        nearest = std::min(nearest, Vec_Dot(in, s.center) - s.edgedists.back());
        s.radius = std::max(s.radius, Vec_Length(s.points[i] - s.center));
    }
    // Thin faces get a smaller inset, so the centre always satisfies it.
    s.inset = std::min(LIGHT_EDGE_INSET, nearest / 2);

    if (!Light_Extents(b, f, s.extents, s.texturemins))
        return false; // the writer refuses such a face; nothing to sample
    s.smax = (s.extents[0] >> 4) + 1;
    s.tmax = (s.extents[1] >> 4) + 1;

    vec3d_t a{ti.vecs[0][0], ti.vecs[0][1], ti.vecs[0][2]};
    vec3d_t c{ti.vecs[1][0], ti.vecs[1][1], ti.vecs[1][2]};
    double det = Vec_Dot(a, Vec_Cross(c, s.normal));
    if (std::fabs(det) < 1e-9)
        return false;
    s.uaxis = Vec_Cross(c, s.normal) * (1 / det);
    s.vaxis = Vec_Cross(s.normal, a) * (1 / det);
    s.texorg =
        (s.uaxis * -ti.vecs[0][3]) + (s.vaxis * -ti.vecs[1][3]) + Vec_Cross(a, c) * (s.dist / det);
    return true;
}

// Moves a point of the face's plane inside the face, the inset away from
// every edge. Projecting onto each edge in turn settles within a few rounds
// on a convex polygon; the centre is the answer when it does not.
static vec3d_t Light_Inside(const lightsurf_t &s, vec3d_t p) {
    for (int round = 0; round < 4; round++) {
        bool moved = false;
        for (size_t i = 0; i < s.edgenormals.size(); i++) {
            double d = Vec_Dot(s.edgenormals[i], p) - s.edgedists[i];
            if (d < s.inset - 1e-9) {
                p = p + s.edgenormals[i] * (s.inset - d);
                moved = true;
            }
        }
        if (!moved)
            return p;
    }
    for (size_t i = 0; i < s.edgenormals.size(); i++) {
        if (Vec_Dot(s.edgenormals[i], p) - s.edgedists[i] < s.inset - 0.01)
            return s.center;
    }
    return p;
}

// Where shadow rays from face point p start: just off the face, in open
// space. A point whose lift ends in a wall (a face pressed against another
// brush) is moved toward the face's centre; false when no open place is found.
static bool Light_RayStart(const lightrun_t &run, const lightsurf_t &s, const vec3d_t &p,
                           vec3d_t &start) {
    for (int k = 0; k <= 4; k++) {
        start = Vec_Lerp(p, s.center, k / 4.0) + s.normal * LIGHT_NORMAL_OFFSET;
        int c = LightTrace_PointContents(run.tree, start);
        if (c != CONTENTS_SOLID && c != CONTENTS_SKY)
            return true;
    }
    return false;
}

// The light's share at face point p with face normal n, before shadows.
static double Light_Value(const light_t &l, const vec3d_t &p, const vec3d_t &n) {
    vec3d_t to = l.origin - p;
    double dist = std::max(Vec_Length(to), LIGHT_MIN_DIST);
    double cosine = Vec_Dot(to, n) / dist;
    if (cosine <= 0)
        return 0;
    if (l.spot && -Vec_Dot(to, l.spotdir) / dist < l.spotcos)
        return 0;
    double v = l.level > 0 ? std::max(0.0, l.level - dist * l.falloff)
                           : std::min(0.0, l.level + dist * l.falloff);
    return v * (LIGHT_ANGLE_FLOOR + (1 - LIGHT_ANGLE_FLOOR) * cosine);
}

// Whether the light can reach any part of the face at all.
static bool Light_Reaches(const light_t &l, const lightsurf_t &s) {
    if (Vec_Dot(l.origin, s.normal) - s.dist <= 0)
        return false;
    double d2 = 0;
    for (int i = 0; i < 3; i++) {
        double o = std::max({s.bounds.mins[i] - l.origin[i], 0.0, l.origin[i] - s.bounds.maxs[i]});
        d2 += o * o;
    }
    if (d2 >= l.radius * l.radius)
        return false;
    if (l.spot) {
        vec3d_t to = s.center - l.origin;
        double dist = Vec_Normalize(to);
        if (dist > s.radius) {
            double off = std::acos(std::clamp(Vec_Dot(to, l.spotdir), -1.0, 1.0));
            if (off - std::asin(s.radius / dist) > l.spotangle)
                return false;
        }
    }
    return true;
}

struct lightstyleacc_t {
    int style;
    std::vector<double> sum;
    std::vector<uint8_t> bytes;
    double total = 0;
};

static void Light_Face(const lightrun_t &run, const lightsurf_t &s, facelight_t &out,
                       lightstack_t &stack) {
    out = facelight_t();
    out.center = s.center;
    int size = s.smax * s.tmax;
    std::vector<lightstyleacc_t> acc;
    auto slot_of = [&](int style) {
        for (size_t i = 0; i < acc.size(); i++) {
            if (acc[i].style == style)
                return static_cast<int>(i);
        }
        acc.push_back({style, std::vector<double>(size, 0.0), {}, 0});
        return static_cast<int>(acc.size()) - 1;
    };
    if (run.minlight > 0)
        slot_of(0);
    std::vector<int> lights, slots;
    for (size_t i = 0; i < run.lights.size(); i++) {
        if (Light_Reaches(run.lights[i], s)) {
            lights.push_back(static_cast<int>(i));
            slots.push_back(slot_of(run.lights[i].style));
        }
    }

    const int aa = run.aa;
    const double weight = 1.0 / (aa * aa);
    for (int t = 0; t < s.tmax && !lights.empty(); t++) {
        for (int u = 0; u < s.smax; u++) {
            for (int j = 0; j < aa; j++) {
                for (int i = 0; i < aa; i++) {
                    // Spread over the cell centred on the sample, 16 texels wide.
                    double ts = s.texturemins[0] + 16.0 * u + 16.0 * (i + 0.5) / aa - 8;
                    double tt = s.texturemins[1] + 16.0 * t + 16.0 * (j + 0.5) / aa - 8;
                    vec3d_t p = Light_Inside(s, s.texorg + s.uaxis * ts + s.vaxis * tt);
                    vec3d_t start;
                    if (!Light_RayStart(run, s, p, start))
                        continue;
                    for (size_t k = 0; k < lights.size(); k++) {
                        const light_t &l = run.lights[lights[k]];
                        double v = Light_Value(l, p, s.normal);
                        if (v == 0)
                            continue;
                        out.rays++;
                        if (LightTrace_Blocked(run.tree, start, l.origin, stack))
                            continue;
                        acc[slots[k]].sum[t * s.smax + u] += v * weight;
                    }
                }
            }
        }
    }

    // Bytes per style; a map left all dark is dropped.
    std::vector<lightstyleacc_t *> kept;
    for (lightstyleacc_t &a : acc) {
        a.bytes.resize(size);
        bool any = false;
        for (int i = 0; i < size; i++) {
            double v = a.sum[i];
            if (a.style == 0)
                v = std::max(v, run.minlight);
            int b =
                static_cast<int>(std::floor(std::clamp(v, 0.0, double{LIGHT_MAX_SAMPLE}) + 0.5));
            a.bytes[i] = static_cast<uint8_t>(b);
            a.total += b;
            any |= b != 0;
        }
        if (any)
            kept.push_back(&a);
    }
    out.reached = static_cast<int>(kept.size());
    if (kept.size() > MAXLIGHTMAPS) {
        // The steady style stays; of the others the strongest do.
        std::stable_sort(kept.begin(), kept.end(), [](const auto *x, const auto *y) {
            if ((x->style == 0) != (y->style == 0))
                return x->style == 0;
            return x->total > y->total;
        });
        kept.resize(MAXLIGHTMAPS);
    }
    std::sort(kept.begin(), kept.end(),
              [](const auto *x, const auto *y) { return x->style < y->style; });
    out.numstyles = static_cast<int>(kept.size());
    for (int i = 0; i < out.numstyles; i++) {
        out.styles[i] = static_cast<uint8_t>(kept[i]->style);
        out.samples.insert(out.samples.end(), kept[i]->bytes.begin(), kept[i]->bytes.end());
    }
}

// ---------------------------------------------------------------------------
// The stage

bool Light_Level(std::vector<uint8_t> &bsp, const lightsetup_t &setup, const std::string &path,
                 const lightoptions_t &opt, int threads, FILE *progress, diag_t &d,
                 lightstats_t &stats) {
    stats = lightstats_t();
    int errors = d.errors; // warnings count too when they are errors
    srcpos_t where{path, 0, 0};
    lightbsp_t b;
    if (!Light_ReadBsp(bsp, b) || !Light_CheckFaces(b)) {
        Diag_Error(d, where, "internal error: the level file to light is damaged");
        return false;
    }
    lightrun_t run(b, setup);
    run.aa = std::clamp(opt.antialias, 1, LIGHT_MAX_AA);
    for (const light_t &l : run.lights)
        stats.spotlights += l.spot;
    stats.lights = static_cast<int>(run.lights.size());
    if (run.lights.empty() && run.minlight <= 0) {
        stats.fullbright = true;
        return true;
    }
    if (!LightTrace_Build(run.tree, b.nodes, b.leafs, b.planes, b.models[0].headnode[0])) {
        Diag_Error(d, where, "internal error: the level's render tree is damaged");
        return false;
    }

    int count = static_cast<int>(b.faces.size());
    std::vector<facelight_t> results(count);
    std::vector<char> lightable(count, 0);
    std::atomic<int> done{0};
    std::mutex print_lock;
    int printed = 0;
    auto start = std::chrono::steady_clock::now();
    // Each worker keeps its trace stack and surface, reused face after face.
    int workers = std::clamp(threads, 1, std::max(1, count));
    std::vector<lightstack_t> stacks;
    for (int w = 0; w < workers; w++)
        stacks.push_back(LightTrace_Stack(run.tree));
    std::vector<lightsurf_t> surfs(static_cast<size_t>(workers));
    Vis_ParallelFor(workers, count, [&](int i, int worker) {
        lightsurf_t &s = surfs[static_cast<size_t>(worker)];
        if (Light_SetupSurf(b, i, s)) {
            lightable[i] = 1;
            Light_Face(run, s, results[i], stacks[static_cast<size_t>(worker)]);
        }
        int n = ++done;
        if (!progress || n * 10 / count == (n - 1) * 10 / count || n == count)
            return;
        double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard<std::mutex> lock(print_lock);
        if (secs < LIGHT_PROGRESS_AFTER || n * 10 / count <= printed)
            return;
        printed = n * 10 / count;
        std::fprintf(progress, "  light     %3d%% of %d faces, %.1f s, about %.1f s to go\n",
                     printed * 10, count, secs, secs * (count - n) / n);
        std::fflush(progress);
    });

    std::vector<uint8_t> lighting;
    bool used[LIGHT_STYLES] = {};
    vec3d_t crowded_at;
    for (int i = 0; i < count; i++) {
        dface_t &f = b.faces[i];
        const facelight_t &r = results[i];
        for (int k = 0; k < MAXLIGHTMAPS; k++)
            f.styles[k] = r.styles[k];
        f.lightofs = -1;
        stats.faces++;
        if (!lightable[i]) {
            stats.special += (b.texinfo[f.texinfo].flags & TEX_SPECIAL) != 0;
            continue;
        }
        stats.rays += r.rays;
        if (r.reached > MAXLIGHTMAPS && !stats.crowded++)
            crowded_at = r.center;
        if (!r.numstyles)
            continue;
        stats.lit_faces++;
        stats.maps += r.numstyles;
        stats.samples += static_cast<long long>(r.samples.size());
        for (int k = 0; k < r.numstyles; k++)
            used[r.styles[k]] = true;
        f.lightofs = static_cast<int32_t>(lighting.size());
        lighting.insert(lighting.end(), r.samples.begin(), r.samples.end());
    }
    stats.styles = static_cast<int>(std::count(std::begin(used), std::end(used), true));
    if (stats.crowded)
        Diag_Warning(d, where,
                     "%d face%s near (%.0f %.0f %.0f) %s lit by more than %d light styles; the "
                     "weakest styles were left out",
                     stats.crowded, stats.crowded == 1 ? "" : "s", crowded_at[0], crowded_at[1],
                     crowded_at[2], stats.crowded == 1 ? "is" : "are", MAXLIGHTMAPS);
    // Without any light data the engine would draw the level full bright;
    // one dark byte keeps faces that no light reaches dark.
    if (lighting.empty())
        lighting.push_back(0);
    stats.bytes = lighting.size();
    bsp = Light_Rebuild(bsp, b, lighting);
    return d.errors == errors;
}

std::string Light_Summary(const lightstats_t &s, const lightoptions_t &opt) {
    if (s.fullbright)
        return "no lights and no world \"light\" minimum: the level stays full bright";
    char buf[512];
    std::snprintf(buf, sizeof(buf),
                  "%d light%s (%d spot), %d of %d faces lit (%d sky or liquid), %d map%s in %d "
                  "style%s, %lld samples; %lld rays, %dx%d points a sample",
                  s.lights, s.lights == 1 ? "" : "s", s.spotlights, s.lit_faces, s.faces, s.special,
                  s.maps, s.maps == 1 ? "" : "s", s.styles, s.styles == 1 ? "" : "s", s.samples,
                  s.rays, opt.antialias, opt.antialias);
    return buf;
}
