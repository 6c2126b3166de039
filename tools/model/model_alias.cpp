// Alias model building: skins from images, poses from OBJ meshes, then the
// file. The first pose fixes the mesh (faces and texture coordinates); every
// other pose only moves its vertices. Vertices are packed into bytes within
// the box of all poses, normals are averaged from the faces around each
// vertex and matched to the shared table, and texture coordinates become
// skin texels with the front/back seam the engine expects.
#include "model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>

#include "anorms.h"
#include "toolfile.h"

// Turns a model description into the bytes of an alias model file. Alias_Build drives the stages,
// which pass their results along in one aliasbuild_t: skins are loaded first because the skin size
// is needed to turn texture coordinates into texels, then the poses, then the first pose is mapped
// to file vertices and triangles. After that the positions are transformed, packed into bytes and
// written out. Errors are reported through the shared diag_t and a false return, and the caller's
// output is replaced only after the last check has passed.
struct aliasskin_t {
    bool group = false;
    float interval = 0;
    // Palette indices, one image per entry; a single skin is written from entry 0.
    std::vector<std::vector<uint8_t>> pixels;
};

// The numbers in poses index aliasbuild_t::poses. A single frame holds exactly one, a group holds
// its poses in playing order.
struct aliasframe_t {
    bool group = false;
    float interval = 0;
    std::vector<int> poses;
};

// A vertex as the file stores it. pos indexes the positions of every pose, and several of these
// may share one pos when the mesh vertex has more than one texture position.
struct aliasvert_t {
    int pos;
    // Texels, not 0..1 coordinates. On the seam, s is the position in the front half.
    int s, t;
    bool onseam;
};

struct aliasbuild_t {
    // Borrowed from the caller of Alias_Build, like d below; both must outlive this struct.
    const modeldesc_t *desc;
    diag_t *d;
    modelpalette_t palette;
    // Zero until a first skin has been accepted; later skins must match it.
    int skinwidth = 0, skinheight = 0;
    std::vector<aliasskin_t> skins;
    // Each OBJ file is parsed once and kept here by path. Alias_Obj hands out pointers into the
    // map, which stay valid as further files are added.
    std::map<std::string, objfile_t> objs;
    // Paths that failed to read, so a file named by many frames is reported once.
    std::set<std::string> badobjs;
    // Entry 0 supplies the faces and texture coordinates for all the others.
    std::vector<meshpose_t> poses;
    std::vector<aliasframe_t> frames;
    std::vector<aliasvert_t> verts;
    std::vector<meshtriangle_t> tris; // as written: engine winding
    int onseam = 0;
};

// Gives the default frame name: "models/run.1.obj" becomes "run.1". A name whose only dot comes
// first, such as ".obj", is kept whole.
static std::string Alias_BaseName(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// Loads one image and holds it to the model's common skin size. pixels is filled only on success.
static bool Alias_LoadSkin(aliasbuild_t &b, const std::string &path, const srcpos_t &where,
                           std::vector<uint8_t> &pixels) {
    modelimage_t img;
    srcpos_t at{path, 0, 0};
    if (!Img_Load(path, b.palette, false, img, *b.d)) {
        // Without a line number there is no place in a description to point at, so the note is
        // left out.
        if (where.line > 0)
            Diag_Note(where, "skin named here");
        return false;
    }
    // A rejected image leaves the size at zero, so the next one is judged as the first skin again.
    if (b.skinwidth == 0) {
        if (img.width > MAX_SKINWIDTH || img.height > MAX_SKINHEIGHT) {
            Diag_Error(*b.d, at, "skin is %d x %d; skins are at most %d x %d", img.width,
                       img.height, MAX_SKINWIDTH, MAX_SKINHEIGHT);
            return false;
        }
        // The size limits are tested before this, which keeps the product bounded.
        if ((img.width * img.height) % SKIN_PIXEL_MULTIPLE) {
            Diag_Error(*b.d, at, "skin is %d x %d; its pixel count must be a multiple of %d",
                       img.width, img.height, SKIN_PIXEL_MULTIPLE);
            return false;
        }
        b.skinwidth = img.width;
        b.skinheight = img.height;
    } else if (img.width != b.skinwidth || img.height != b.skinheight) {
        Diag_Error(*b.d, at,
                   "skin is %d x %d but the first skin is %d x %d; all skins of a model "
                   "have one size",
                   img.width, img.height, b.skinwidth, b.skinheight);
        return false;
    }
    pixels = std::move(img.pixels);
    return true;
}

// Goes on after a bad skin so that one run reports the problems of all of them. The result must
// not be written when this returns false, since a failed image leaves its skin short of entries.
static bool Alias_LoadSkins(aliasbuild_t &b) {
    const modeldesc_t &m = *b.desc;
    if (m.skins.empty()) {
        Diag_Fail(*b.d, MODEL_TOOL, "an alias model needs at least one skin");
        return false;
    }
    if (m.skins.size() > size_t(MAX_SKINS)) {
        // Points at the first skin beyond the limit; the size test above guarantees that it
        // exists.
        Diag_Error(*b.d, m.skins[size_t(MAX_SKINS)].where, "more than %d skins", MAX_SKINS);
        return false;
    }
    bool ok = true;
    for (const skindesc_t &sd : m.skins) {
        if (sd.images.size() > size_t(ALIAS_SKIN_SLOTS)) {
            Diag_Error(*b.d, sd.where,
                       "a skin group has at most %d skins (the engine keeps %d per skin)",
                       ALIAS_SKIN_SLOTS, ALIAS_SKIN_SLOTS);
            ok = false;
            continue;
        }
        aliasskin_t s;
        s.group = sd.group;
        s.interval = sd.interval;
        // image_where runs parallel to images and needs an entry for each.
        for (size_t i = 0; i < sd.images.size(); i++) {
            std::vector<uint8_t> px;
            if (!Alias_LoadSkin(b, sd.images[i], sd.image_where[i], px)) {
                ok = false;
                continue;
            }
            s.pixels.push_back(std::move(px));
        }
        b.skins.push_back(std::move(s));
    }
    return ok;
}

// Returns the parsed file, still owned by b.objs, or null when it could not be read.
static const objfile_t *Alias_Obj(aliasbuild_t &b, const meshref_t &ref) {
    auto it = b.objs.find(ref.path);
    if (it != b.objs.end())
        return &it->second;
    // The error was printed at the first attempt, so repeated references fail quietly.
    if (b.badobjs.count(ref.path))
        return nullptr;
    objfile_t obj;
    if (!Obj_ReadFile(ref.path, obj, *b.d)) {
        if (ref.where.line > 0)
            Diag_Note(ref.where, "mesh named here");
        b.badobjs.insert(ref.path);
        return nullptr;
    }
    return &b.objs.emplace(ref.path, std::move(obj)).first->second;
}

// Adds the poses one reference stands for; returns their indices.
static bool Alias_AddPoses(aliasbuild_t &b, const meshref_t &ref, std::vector<int> &added) {
    // On failure some poses may already have been added to b.poses; the caller gives up on the
    // build in that case.
    const objfile_t *obj = Alias_Obj(b, ref);
    if (!obj)
        return false;
    std::vector<std::pair<int, std::string>> picks; // object index (-1 whole file), name
    std::string base = Alias_BaseName(ref.path);
    // A file without "o" statements has no objects to step through, so a reference to each of them
    // falls through to the branches below and, with no object named, yields the whole file as one
    // pose.
    if (ref.each && obj->named) {
        for (size_t i = 0; i < obj->objects.size(); i++)
            picks.push_back({int(i), obj->objects[i].name.empty() ? base : obj->objects[i].name});
    } else if (!ref.object.empty()) {
        int found = -1;
        std::string names;
        // The loop runs to the end even after a match: it gathers the names for the error message,
        // and of several objects with the same name the last is taken.
        for (size_t i = 0; i < obj->objects.size(); i++) {
            if (obj->objects[i].name == ref.object)
                found = int(i);
            if (!obj->objects[i].name.empty())
                names += (names.empty() ? "" : ", ") + obj->objects[i].name;
        }
        if (found < 0) {
            Diag_Error(*b.d, ref.where, "%s has no object '%s' (%s)", ref.path.c_str(),
                       ref.object.c_str(),
                       names.empty() ? "it has no named objects" : names.c_str());
            return false;
        }
        picks.push_back({found, ref.object});
    } else {
        picks.push_back({-1, base});
    }
    bool ok = true;
    for (auto &[index, name] : picks) {
        meshpose_t pose;
        if (!Obj_Pose(*obj, index, pose, *b.d)) {
            ok = false;
            continue;
        }
        pose.name = name;
        // One byte of the name field stays free, so the longest accepted name is one shorter than
        // the field.
        if (pose.name.size() >= size_t(ALIAS_NAME_FIELD)) {
            Diag_Error(*b.d, index >= 0 ? pose.where : ref.where,
                       "frame name '%s' is longer than %d characters", name.c_str(),
                       ALIAS_NAME_FIELD - 1);
            ok = false;
            continue;
        }
        // The size before the push is the index the new pose will have.
        added.push_back(int(b.poses.size()));
        b.poses.push_back(std::move(pose));
    }
    return ok;
}

// Collects the poses of every frame, then checks that they can share one mesh. Alias_MapVertices
// and Alias_Build index all poses by the first pose's vertex numbers, so a false return must end
// the build.
static bool Alias_LoadFrames(aliasbuild_t &b) {
    const modeldesc_t &m = *b.desc;
    bool ok = true;
    for (const framedesc_t &fd : m.frames) {
        std::vector<int> poses;
        // The call stands before ok in the expression, so later references are still loaded and
        // reported after one has failed.
        for (const meshref_t &ref : fd.meshes)
            ok = Alias_AddPoses(b, ref, poses) && ok;
        if (fd.group) {
            b.frames.push_back({true, fd.interval, poses});
        } else {
            // A reference to a file of three objects becomes three single frames here, but one
            // frame with three poses inside a group.
            for (int p : poses)
                b.frames.push_back({false, 0, {p}});
        }
    }
    if (!ok)
        return false;
    if (b.poses.empty()) {
        Diag_Fail(*b.d, MODEL_TOOL, "an alias model needs at least one frame");
        return false;
    }
    // The limit applies to poses, so each member of a group counts towards it.
    if (b.poses.size() > size_t(MAXALIASFRAMES)) {
        Diag_Fail(*b.d, MODEL_TOOL, "the frames hold %zu poses; a model has at most %d",
                  b.poses.size(), MAXALIASFRAMES);
        return false;
    }
    // Every pose moves the first pose's vertices; it may repeat its faces but
    // must not change them.
    const meshpose_t &first = b.poses[0];
    if (first.tris.empty()) {
        Diag_Error(*b.d, first.where, "frame '%s' has no faces; the first frame gives the mesh",
                   first.name.c_str());
        return false;
    }
    for (size_t i = 1; i < b.poses.size(); i++) {
        const meshpose_t &p = b.poses[i];
        // Vertex numbers are shared between poses, so a different count would make them point at
        // the wrong place or past the end.
        if (p.positions.size() != first.positions.size()) {
            Diag_Error(*b.d, p.where, "frame '%s' has %zu vertices but frame '%s' has %zu",
                       p.name.c_str(), p.positions.size(), first.name.c_str(),
                       first.positions.size());
            ok = false;
            continue;
        }
        // A pose without faces of its own simply uses those of the first.
        if (p.tris.empty())
            continue;
        // diff ends at the first triangle whose vertex numbers differ. Texture coordinates are not
        // compared, as those of later poses are not used.
        size_t n = std::min(p.tris.size(), first.tris.size()), diff = 0;
        while (diff < n && std::equal(p.tris[diff].pos, p.tris[diff].pos + 3, first.tris[diff].pos))
            diff++;
        if (diff < n || p.tris.size() != first.tris.size()) {
            // With 12 triangles against 10 equal ones, diff is 10 and the message points at the
            // first extra triangle. With 10 against 12 there is no such triangle, so it points at
            // the pose.
            Diag_Error(*b.d, diff < p.tris.size() ? p.tris[diff].where : p.where,
                       "frame '%s' has other faces than frame '%s'; every frame must have the "
                       "same vertices and faces in the same order",
                       p.name.c_str(), first.name.c_str());
            ok = false;
        }
    }
    return ok;
}

// Into the engine's axes (x forward, y left, z up) and the model's origin.
static void Alias_Transform(aliasbuild_t &b) {
    const modeldesc_t &m = *b.desc;
    for (meshpose_t &p : b.poses)
        for (vec3f_t &v : p.positions) {
            // The origin is taken off before the axis change and the scale, so it is given in the
            // mesh's own axes and units. With y up, no origin and scale 2, the point (1, 2, 3)
            // becomes (-3, -1, 2) and then (-6, -2, 4). The axis change is a pure rotation and
            // leaves the winding of the faces as it was.
            float x = v.x - m.origin[0], y = v.y - m.origin[1], z = v.z - m.origin[2];
            if (m.up_axis == 1) // y up, -z forward, x right
                v = {-z, -x, y};
            else
                v = {x, y, z};
            v.x *= m.scale;
            v.y *= m.scale;
            v.z *= m.scale;
        }
}

// Texels and the seam. A triangle faces front when its texture lies in the
// left half of the skin. A vertex that front triangles map to (s, t) and back
// triangles to (s + skinwidth/2, t) is stored once, on the seam; any other
// vertex with several texture positions is stored once per position.
static bool Alias_MapVertices(aliasbuild_t &b) {
    // Works from vertex numbers and texture coordinates alone, so it does not matter that the
    // positions are transformed later. It does need the skin size and a first pose with faces.
    const meshpose_t &first = b.poses[0];
    int w = b.skinwidth, h = b.skinheight, half = w / 2;
    bool outside = false;
    struct corner_t {
        int pos, s, t;
    };
    std::vector<std::array<corner_t, 3>> corners;
    std::vector<int> front;
    for (const meshtri_t &t : first.tris) {
        if (!t.hasuv) {
            Diag_Error(*b.d, t.where,
                       "face has no texture coordinates; every face of the first "
                       "frame needs them ('f v/vt ...')");
            return false;
        }
        std::array<corner_t, 3> c;
        float usum = 0;
        for (int k = 0; k < 3; k++) {
            // Remembered across all triangles, so the model gets one warning rather than one per
            // corner.
            outside = outside || t.u[k] < 0 || t.u[k] > 1 || t.v[k] < 0 || t.v[k] > 1;
            // Clamped before the conversion to int, which the reader's limit on
            // coordinates keeps within range anyway.
            const double s = std::floor(double(t.u[k]) * w + 1e-3);
            // Texture v runs up while skin rows run down, hence 1 - v. On 64 rows v = 0.25 gives
            // row 48, and v = 0 gives 64, which is clamped to 63. The small addition keeps a value
            // that rounding left just below a whole texel from dropping to the one before.
            const double tt = std::floor((1 - double(t.v[k])) * h + 1e-3);
            c[size_t(k)] = {t.pos[k], int(std::clamp(s, 0.0, double(w - 1))),
                            int(std::clamp(tt, 0.0, double(h - 1)))};
            usum += t.u[k];
        }
        corners.push_back(c);
        // The mean of the three corners decides, so a triangle may touch the middle line: u of
        // 0.4, 0.5 and 0.5 averages below 0.5 and faces front.
        front.push_back(usum / 3 < 0.5f ? 1 : 0);
    }
    if (outside)
        Diag_Warning(*b.d, first.where,
                     "texture coordinates outside 0..1 are held at the skin's "
                     "edges");

    using key_t = std::tuple<int, int, int>;
    // Both sets are complete before a vertex is made, because a front corner can only be known as
    // a seam corner once all back triangles have been seen.
    std::set<key_t> fronts, seams;
    for (size_t i = 0; i < corners.size(); i++)
        if (front[i])
            for (const corner_t &c : corners[i])
                fronts.insert({c.pos, c.s, c.t});
    // On a skin 64 wide, half is 32: a back corner at s = 42 matches a front corner of the same
    // mesh vertex at s = 10 and the same t. A skin one texel wide has a half of 0, where a corner
    // would match without any shift, so it gets no seam.
    for (size_t i = 0; i < corners.size(); i++)
        if (!front[i])
            for (const corner_t &c : corners[i])
                if (half > 0 && fronts.count({c.pos, c.s - half, c.t}))
                    seams.insert({c.pos, c.s - half, c.t});

    // The seam flag is part of the key. A back corner that really lies at s = 10 must not share
    // the seam vertex stored at s = 10, which stands for s = 42 on back triangles.
    std::map<std::tuple<int, int, int, bool>, int> index;
    for (size_t i = 0; i < corners.size(); i++) {
        meshtriangle_t tri;
        tri.facesfront = front[i];
        int vi[3];
        for (int k = 0; k < 3; k++) {
            // A copy, since s may be moved to the front half below.
            corner_t c = corners[i][size_t(k)];
            bool seam = false;
            if (front[i]) {
                seam = seams.count({c.pos, c.s, c.t}) > 0;
            } else if (seams.count({c.pos, c.s - half, c.t})) {
                seam = true;
                // Moved to the front half so that the key equals the one the front triangles use,
                // and both sides end up with one vertex.
                c.s -= half;
            }
            auto key = std::make_tuple(c.pos, c.s, c.t, seam);
            auto it = index.find(key);
            if (it == index.end()) {
                // The vertex number is taken before the push below, so it matches the place in
                // b.verts.
                it = index.emplace(key, int(b.verts.size())).first;
                b.verts.push_back({c.pos, c.s, c.t, seam});
                b.onseam += seam;
            }
            vi[k] = it->second;
        }
        // Meshes come wound counter-clockwise seen from outside; the engine
        // culls that side, so the file holds them clockwise.
        tri.vertindex[0] = vi[0];
        tri.vertindex[1] = vi[2];
        tri.vertindex[2] = vi[1];
        b.tris.push_back(tri);
    }
    // Tested only now because the number of split vertices is not known before every corner has
    // been mapped.
    if (b.verts.size() > size_t(MAXALIASVERTS)) {
        Diag_Error(*b.d, first.where,
                   "the model needs %zu vertices (with one more for each extra texture position "
                   "of a vertex); at most %d fit",
                   b.verts.size(), MAXALIASVERTS);
        return false;
    }
    if (b.tris.size() > size_t(MAXALIASTRIS)) {
        Diag_Error(*b.d, first.where, "the model has %zu triangles; at most %d fit", b.tris.size(),
                   MAXALIASTRIS);
        return false;
    }
    return true;
}

static vec3f_t Alias_Sub(const vec3f_t &a, const vec3f_t &b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Area-weighted normals of one pose, per mesh vertex, so a vertex split for
// its texture keeps one smooth normal.
static std::vector<int> Alias_Normals(const aliasbuild_t &b, const meshpose_t &pose) {
    // The cross product of two edges is twice the triangle's area in length, so adding it
    // unnormalized lets large faces weigh more.
    std::vector<double> n(pose.positions.size() * 3, 0.0);
    // The first pose's triangles are used because later poses may have none. They still have the
    // source's counter-clockwise order, which makes the normals point outwards; b.tris is reversed
    // and numbers the split vertices instead.
    for (const meshtri_t &t : b.poses[0].tris) {
        vec3f_t e1 = Alias_Sub(pose.positions[size_t(t.pos[1])], pose.positions[size_t(t.pos[0])]);
        vec3f_t e2 = Alias_Sub(pose.positions[size_t(t.pos[2])], pose.positions[size_t(t.pos[0])]);
        double cx = double(e1.y) * e2.z - double(e1.z) * e2.y;
        double cy = double(e1.z) * e2.x - double(e1.x) * e2.z;
        double cz = double(e1.x) * e2.y - double(e1.y) * e2.x;
        for (int k = 0; k < 3; k++) {
            n[size_t(t.pos[k]) * 3] += cx;
            n[size_t(t.pos[k]) * 3 + 1] += cy;
            n[size_t(t.pos[k]) * 3 + 2] += cz;
        }
    }
    std::vector<int> out(pose.positions.size());
    for (size_t i = 0; i < out.size(); i++)
        out[i] = Anorm_Quantize(float(n[i * 3]), float(n[i * 3 + 1]), float(n[i * 3 + 2]));
    return out;
}

// Writes the four-byte vertex record. Bounding box corners use the same record with a normal of 0.
static void Alias_PutVert(bytebuf_t &out, const uint8_t v[3], int normal) {
    out.put_bytes(v, 3);
    out.put_u8(uint8_t(normal));
}

bool Alias_Build(const modeldesc_t &desc, std::vector<uint8_t> &out, std::string &summary,
                 diag_t &d) {
    aliasbuild_t b;
    b.desc = &desc;
    b.d = &d;
    if (!Img_LoadPalette(desc, b.palette, d))
        return false;
    // Both loaders run before either result is tested, so one run reports skin and frame errors
    // together.
    bool skins_ok = Alias_LoadSkins(b);
    bool frames_ok = Alias_LoadFrames(b);
    // The mapping comes last in the condition because it relies on a valid skin size and first
    // pose.
    if (!skins_ok || !frames_ok || !Alias_MapVertices(b))
        return false;
    Alias_Transform(b);

    // The box of every pose; packed coordinates span it.
    float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
    double radius = 0;
    // Goes through the file's vertices rather than all mesh positions, so a position that no face
    // uses does not widen the box and cost precision.
    for (const meshpose_t &p : b.poses)
        for (const aliasvert_t &v : b.verts) {
            const vec3f_t &q = p.positions[size_t(v.pos)];
            float c[3] = {q.x, q.y, q.z};
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min(mins[k], c[k]);
                maxs[k] = std::max(maxs[k], c[k]);
            }
            radius = std::max(radius,
                              std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z));
        }
    // Size of one packed step on each axis: the box minimum packs to 0 and the maximum to
    // ALIAS_PACKED_MAX.
    float scale[3];
    for (int k = 0; k < 3; k++) {
        scale[k] = (maxs[k] - mins[k]) / ALIAS_PACKED_MAX;
        if (!(scale[k] > 0))
            scale[k] = 1.0f / ALIAS_PACKED_MAX; // flat along this axis: any scale will do
    }

    // Packed poses.
    std::vector<std::vector<trivertx_t>> packed(b.poses.size());
    for (size_t pi = 0; pi < b.poses.size(); pi++) {
        const meshpose_t &p = b.poses[pi];
        std::vector<int> normals = Alias_Normals(b, p);
        for (const aliasvert_t &v : b.verts) {
            const vec3f_t &q = p.positions[size_t(v.pos)];
            float c[3] = {q.x, q.y, q.z};
            trivertx_t t{};
            double un[3];
            for (int k = 0; k < 3; k++) {
                // Rounding to the nearest step keeps the error within half a step; the clamp
                // catches a result pushed over the ends by float rounding.
                long iv = std::lround((c[k] - mins[k]) / scale[k]);
                t.v[k] = uint8_t(std::clamp(iv, 0L, long(ALIAS_PACKED_MAX)));
                // The coordinate as a reader of the file will get it back. Rounding can move it
                // outwards, so the radius is widened to cover it as well as the exact position.
                un[k] = t.v[k] * double(scale[k]) + mins[k];
            }
            radius = std::max(radius, std::sqrt(un[0] * un[0] + un[1] * un[1] + un[2] * un[2]));
            t.lightnormalindex = uint8_t(normals[size_t(v.pos)]);
            // Pushed in the order of b.verts, which is how the triangles' vertex numbers find
            // their place in every pose.
            packed[pi].push_back(t);
        }
    }
    // Starts from an inverted box so that the first vertex sets both corners. It works on packed
    // bytes, so its corners share the scale and origin of the vertices.
    auto box = [&](const std::vector<int> &poses, trivertx_t &lo, trivertx_t &hi) {
        lo = {{255, 255, 255}, 0};
        hi = {{0, 0, 0}, 0};
        for (int pi : poses)
            for (const trivertx_t &t : packed[size_t(pi)])
                for (int k = 0; k < 3; k++) {
                    lo.v[k] = std::min(lo.v[k], t.v[k]);
                    hi.v[k] = std::max(hi.v[k], t.v[k]);
                }
    };

    // Mean triangle area of the first pose, for the header's size.
    double area = 0;
    // Runs after Alias_Transform, so the area is in the model's final units.
    for (const meshtri_t &t : b.poses[0].tris) {
        const std::vector<vec3f_t> &P = b.poses[0].positions;
        vec3f_t e1 = Alias_Sub(P[size_t(t.pos[1])], P[size_t(t.pos[0])]);
        vec3f_t e2 = Alias_Sub(P[size_t(t.pos[2])], P[size_t(t.pos[0])]);
        double cx = double(e1.y) * e2.z - double(e1.z) * e2.y;
        double cy = double(e1.z) * e2.x - double(e1.x) * e2.z;
        double cz = double(e1.x) * e2.y - double(e1.y) * e2.x;
        area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    // Alias_MapVertices made one triangle from each face of the first pose, and a pose without
    // faces was refused, so the count matches the sum and is not zero.
    area /= double(b.tris.size());

    meshstats_t mesh;
    // Counts strips and fans for the triangles exactly as they will be written, with the split
    // vertices and reversed winding.
    Mesh_Build(b.tris, mesh);
    if (mesh.commands > MAXALIASCMDS || mesh.order > MAXALIASORDER ||
        mesh.longest > MAXALIASSTRIP) {
        Diag_Fail(d, MODEL_TOOL,
                  "the engine would mesh this model into %d command ints, %d vertex-order "
                  "entries and runs of up to %d vertices; its limits are %d, %d and %d",
                  mesh.commands, mesh.order, mesh.longest, MAXALIASCMDS, MAXALIASORDER,
                  MAXALIASSTRIP);
        return false;
    }

    // From here on the order of the writes is the file format; moving one shifts everything after
    // it for the reader.
    bytebuf_t f;
    f.put_bytes(ALIAS_IDENT, 4);
    f.put_i32(ALIAS_VERSION);
    // Scale and box minimum are what turn a packed byte back into a coordinate: byte * scale +
    // minimum.
    for (float s : scale)
        f.put_f32(s);
    for (float o : mins)
        f.put_f32(o);
    f.put_f32(float(radius));
    for (float e : desc.eye)
        f.put_f32(e);
    f.put_i32(int32_t(b.skins.size()));
    f.put_i32(b.skinwidth);
    f.put_i32(b.skinheight);
    f.put_i32(int32_t(b.verts.size()));
    f.put_i32(int32_t(b.tris.size()));
    // Counts frames, not poses: a group of five poses adds one.
    f.put_i32(int32_t(b.frames.size()));
    f.put_i32(desc.synctype);
    f.put_i32(desc.flags);
    f.put_f32(float(area));

    for (const aliasskin_t &s : b.skins) {
        if (!s.group) {
            f.put_i32(ALIAS_SKIN_SINGLE);
            f.put_bytes(s.pixels[0].data(), s.pixels[0].size());
            continue;
        }
        f.put_i32(ALIAS_SKIN_GROUP);
        f.put_i32(int32_t(s.pixels.size()));
        // Stored times are the running end of each skin, not its length: an interval of 0.1 with
        // three skins gives 0.1, 0.2 and 0.3. All the times precede the first picture.
        for (size_t i = 0; i < s.pixels.size(); i++)
            f.put_f32(s.interval * float(i + 1));
        for (const std::vector<uint8_t> &px : s.pixels)
            f.put_bytes(px.data(), px.size());
    }
    for (const aliasvert_t &v : b.verts) {
        f.put_i32(v.onseam ? 1 : 0);
        f.put_i32(v.s);
        f.put_i32(v.t);
    }
    for (const meshtriangle_t &t : b.tris) {
        f.put_i32(t.facesfront);
        for (int k = 0; k < 3; k++)
            f.put_i32(t.vertindex[k]);
    }
    // Writes one pose with its own box and name, the same way for a single frame and for a member
    // of a group.
    auto put_pose = [&](int pi) {
        trivertx_t lo, hi;
        box({pi}, lo, hi);
        Alias_PutVert(f, lo.v, 0);
        Alias_PutVert(f, hi.v, 0);
        f.put_name(b.poses[size_t(pi)].name, ALIAS_NAME_FIELD);
        for (const trivertx_t &t : packed[size_t(pi)])
            Alias_PutVert(f, t.v, t.lightnormalindex);
    };
    for (const aliasframe_t &fr : b.frames) {
        if (!fr.group) {
            f.put_i32(ALIAS_SINGLE);
            put_pose(fr.poses[0]);
            continue;
        }
        f.put_i32(ALIAS_GROUP);
        f.put_i32(int32_t(fr.poses.size()));
        trivertx_t lo, hi;
        // The box of a group spans all its poses, while put_pose still writes a separate one for
        // each.
        box(fr.poses, lo, hi);
        Alias_PutVert(f, lo.v, 0);
        Alias_PutVert(f, hi.v, 0);
        // Running end times again, as for skin groups: four poses at 0.1 end at 0.4.
        for (size_t i = 0; i < fr.poses.size(); i++)
            f.put_f32(fr.interval * float(i + 1));
        for (int pi : fr.poses)
            put_pose(pi);
    }
    out = std::move(f.data);

    char line[256];
    // Output that does not fit in the buffer is cut short and still terminated.
    std::snprintf(line, sizeof(line),
                  "%zu vertices (%d on the seam), %zu triangles, %zu frames (%zu poses), %zu "
                  "skins %dx%d; meshes into %d strips and %d fans",
                  b.verts.size(), b.onseam, b.tris.size(), b.frames.size(), b.poses.size(),
                  b.skins.size(), b.skinwidth, b.skinheight, mesh.strips, mesh.fans);
    summary = line;
    return true;
}
