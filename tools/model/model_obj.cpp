// Wavefront OBJ meshes: positions, texture coordinates, faces and objects.
// Objects ("o") matter because one file may hold a whole animation, one
// object per pose; everything about materials, normals and smoothing is
// skipped, since the compiler computes its own normals.
#include "model.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "toolfile.h"

// The largest texture coordinate taken, either way: far beyond any skin
// layout, and small enough that its texel always fits an int.
constexpr float OBJ_MAX_UV = 4096;

// One word of a line together with the column it starts in, counted from 1, so that a message can
// point at the exact corner or number that is wrong.
struct objtoken_t {
    std::string text;
    int column;
};

// Splits at blanks and treats '\r' as one, so files with CRLF line ends read the same. A '#' ends
// the line even in the middle of a word: 'v 1 2#x' gives 'v', '1' and '2' at columns 1, 3 and 5. A
// blank or comment line gives an empty list.
static std::vector<objtoken_t> Obj_Split(const std::string &line) {
    std::vector<objtoken_t> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            i++;
        if (i >= line.size() || line[i] == '#')
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '#')
            i++;
        out.push_back({line.substr(start, i - start), static_cast<int>(start) + 1});
    }
    return out;
}

// Takes the string only if strtof uses all of it, so '1.5x' is refused, as are 'inf', 'nan' and
// values out of range. On failure out keeps its old value. errno has to be cleared first because
// strtof does not reset it on success.
static bool Obj_Float(const std::string &s, float &out) {
    if (s.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    float v = std::strtof(s.c_str(), &end);
    if (*end || errno == ERANGE || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// An OBJ index: 1-based, or negative counting back from the newest element.
// Returns the 0-based index, or -1 when it names nothing defined so far.
static int Obj_Index(const std::string &s, size_t count) {
    if (s.empty())
        return -1;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || errno == ERANGE || v == 0)
        return -1;
    // With 8 elements defined, '8' and '-1' both give 7 and '-8' gives 0, while '9' gives 8 and
    // '-9' gives -1, which the range test below refuses.
    long idx = v > 0 ? v - 1 : static_cast<long>(count) + v;
    if (idx < 0 || idx >= static_cast<long>(count))
        return -1;
    return static_cast<int>(idx);
}

bool Obj_ReadFile(const std::string &path, objfile_t &obj, diag_t &d) {
    obj = objfile_t{};
    obj.path = path;
    std::string text, err;
    if (!Tool_ReadTextFile(path, text, err)) {
        Diag_Error(d, {path, 0, 0}, "%s", err.c_str());
        return false;
    }
    // d may already hold errors from other files, so success is judged by whether this count has
    // grown by the end.
    int errors = d.errors;
    // Gives the object that new geometry belongs to, making an unnamed one for geometry that comes
    // before any 'o'. The reference has to be used at once, since a later push_back on the list
    // may move the objects.
    auto current = [&](const srcpos_t &where) -> objobject_t & {
        if (obj.objects.empty())
            obj.objects.push_back({"", 0, 0, {}, where});
        return obj.objects.back();
    };
    size_t at = 0;
    int lineno = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // Going one past the end is what stops the loop, as its test lets at equal the size. A
        // text that ends in a newline therefore gives one more empty line, which is skipped for
        // having no words.
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        lineno++;
        std::vector<objtoken_t> tok = Obj_Split(line);
        if (tok.empty())
            continue;
        const std::string &kw = tok[0].text;
        srcpos_t where{path, lineno, tok[0].column};
        auto posof = [&](size_t i) { return srcpos_t{path, lineno, tok[i].column}; };
        if (kw == "v") {
            vec3f_t p{};
            // A fifth word, the optional w, is allowed but neither checked nor kept.
            if (tok.size() < 4 || tok.size() > 5 || !Obj_Float(tok[1].text, p.x) ||
                !Obj_Float(tok[2].text, p.y) || !Obj_Float(tok[3].text, p.z)) {
                Diag_Error(d, where, "a vertex is 'v x y z' with three numbers");
                continue;
            }
            // Positions of all objects share one list, and each object counts its own. As vertices
            // go to the newest object, its share is the unbroken run of numpos entries from
            // firstpos, which Obj_Pose relies on.
            current(where).numpos++;
            obj.positions.push_back(p);
        } else if (kw == "vt") {
            float u = 0, v = 0, w = 0;
            // The second number may be missing and then stays 0. A third one has to be a valid
            // number but is dropped.
            if (tok.size() < 2 || tok.size() > 4 || !Obj_Float(tok[1].text, u) ||
                (tok.size() > 2 && !Obj_Float(tok[2].text, v)) ||
                (tok.size() > 3 && !Obj_Float(tok[3].text, w))) {
                Diag_Error(d, where, "a texture coordinate is 'vt u v' with numbers");
                continue;
            }
            // Coordinates just outside 0..1 are held at the skin's edges;
            // ones this far out are a broken export, and would overflow
            // once scaled to texels.
            if (std::fabs(u) > OBJ_MAX_UV || std::fabs(v) > OBJ_MAX_UV) {
                const size_t bad = std::fabs(u) > OBJ_MAX_UV ? 1 : 2;
                Diag_Error(d, posof(bad),
                           "texture coordinate %g is far outside the skin (0 to 1); at most "
                           "%g either way is taken",
                           double(bad == 1 ? u : v), double(OBJ_MAX_UV));
                // Kept as 0 so the coordinates after it keep their numbers.
                u = v = 0;
            }
            // Stored flat in pairs, so coordinate t lies at 2t and 2t + 1, and the number defined
            // so far is half the size.
            obj.uvs.push_back(u);
            obj.uvs.push_back(v);
        } else if (kw == "f") {
            objface_t face;
            face.where = where;
            bool bad = false;
            for (size_t i = 1; i < tok.size() && !bad; i++) {
                const std::string &c = tok[i].text;
                // A corner is 'v', 'v/vt', 'v//vn' or 'v/vt/vn': '7/3/2' gives ps '7' and ts '3',
                // while '7//2' and '7' leave ts empty. The normal's index is not looked at.
                size_t s1 = c.find('/');
                std::string ps = c.substr(0, s1), ts;
                if (s1 != std::string::npos) {
                    size_t s2 = c.find('/', s1 + 1);
                    ts =
                        c.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
                }
                int p = Obj_Index(ps, obj.positions.size());
                if (p < 0) {
                    Diag_Error(d, posof(i), "'%s' names no vertex (%zu defined so far)", ps.c_str(),
                               obj.positions.size());
                    bad = true;
                    break;
                }
                // -1 stands for a corner without a texture coordinate. It is stored all the same,
                // so that face.uv stays in step with face.pos.
                int t = -1;
                if (!ts.empty()) {
                    t = Obj_Index(ts, obj.uvs.size() / 2);
                    if (t < 0) {
                        Diag_Error(d, posof(i),
                                   "'%s' names no texture coordinate (%zu defined so far)",
                                   ts.c_str(), obj.uvs.size() / 2);
                        bad = true;
                        break;
                    }
                }
                face.pos.push_back(p);
                face.uv.push_back(t);
            }
            if (bad)
                continue;
            if (face.pos.size() < 3) {
                Diag_Error(d, where, "a face needs at least 3 vertices");
                continue;
            }
            current(where).faces.push_back(std::move(face));
        } else if (kw == "o") {
            // Cut from the raw line and not from the words, so that blanks inside a name survive:
            // 'o walk 1 # old' becomes 'walk 1' once the comment and the blanks around it are
            // gone.
            std::string name = tok.size() > 1 ? line.substr(static_cast<size_t>(tok[1].column - 1))
                                              : std::string();
            while (!name.empty() &&
                   (name.back() == ' ' || name.back() == '\t' || name.back() == '\r'))
                name.pop_back();
            size_t hash = name.find('#');
            if (hash != std::string::npos) {
                name.resize(hash);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                    name.pop_back();
            }
            if (name.empty()) {
                Diag_Error(d, where, "'o' needs an object name");
                continue;
            }
            obj.named = true;
            // A file whose first object statement comes before any geometry
            // has no unnamed object in front of it.
            if (obj.objects.size() == 1 && obj.objects[0].name.empty() &&
                obj.objects[0].numpos == 0 && obj.objects[0].faces.empty())
                obj.objects.clear();
            // firstpos is the number of vertices read so far, so the object's run begins with the
            // next 'v' line.
            obj.objects.push_back({name, static_cast<int>(obj.positions.size()), 0, {}, where});
        } else if (kw == "vn" || kw == "vp" || kw == "g" || kw == "s" || kw == "usemtl" ||
                   kw == "mtllib") {
            // Normals are computed; groups, smoothing and materials do not apply.
        } else if (kw == "l" || kw == "p") {
            Diag_Warning(d, where, "lines and points are not part of a model; left out");
        } else {
            Diag_Warning(d, where, "unknown statement '%s' ignored", kw.c_str());
        }
    }
    if (d.errors > errors)
        return false;
    if (obj.positions.empty()) {
        Diag_Error(d, {path, 0, 0}, "the file has no vertices");
        return false;
    }
    return true;
}

// Builds one pose from a single object, or from the whole file when object is negative. The
// object's vertices are copied out and its faces renumbered to match. Any other index has to be
// valid for obj.objects, as it is not checked here. On failure the pose may be partly filled.
bool Obj_Pose(const objfile_t &obj, int object, meshpose_t &pose, diag_t &d) {
    pose = meshpose_t{};
    int first = 0, count = static_cast<int>(obj.positions.size());
    std::vector<const objobject_t *> parts;
    if (object < 0) {
        for (const objobject_t &o : obj.objects)
            parts.push_back(&o);
        pose.where = {obj.path, 0, 0};
    } else {
        const objobject_t &o = obj.objects[static_cast<size_t>(object)];
        parts.push_back(&o);
        first = o.firstpos;
        count = o.numpos;
        pose.where = o.where;
        if (count == 0) {
            Diag_Error(d, o.where, "object '%s' has no vertices", o.name.c_str());
            return false;
        }
    }
    pose.positions.assign(obj.positions.begin() + first, obj.positions.begin() + first + count);
    for (const objobject_t *o : parts)
        for (const objface_t &f : o->faces) {
            std::vector<int> local(f.pos.size());
            for (size_t i = 0; i < f.pos.size(); i++) {
                // Turns a file-wide index into one within the pose. For an object with firstpos
                // 100 and 50 vertices, 120 becomes 20, while 99 becomes -1 and is refused. For the
                // whole file first is 0 and every index read passes.
                local[i] = f.pos[i] - first;
                if (local[i] < 0 || local[i] >= count) {
                    Diag_Error(d, f.where,
                               "face uses vertex %d, which belongs to another object than '%s'",
                               f.pos[i] + 1, o->name.c_str());
                    return false;
                }
            }
            // Cut the polygon into a fan around its first corner.
            for (size_t i = 1; i + 1 < f.pos.size(); i++) {
                size_t c[3] = {0, i, i + 1};
                meshtri_t t;
                t.where = f.where;
                t.hasuv = true;
                for (int k = 0; k < 3; k++) {
                    t.pos[k] = local[c[k]];
                    int uv = f.uv[c[k]];
                    // One corner without a coordinate clears hasuv for the whole triangle; that
                    // corner's u and v are then set to 0.
                    t.hasuv = t.hasuv && uv >= 0;
                    t.u[k] = uv >= 0 ? obj.uvs[size_t(uv) * 2] : 0;
                    t.v[k] = uv >= 0 ? obj.uvs[size_t(uv) * 2 + 1] : 0;
                }
                // Compares indices, not places, so two separate vertices at the same point still
                // pass. Only this triangle is dropped, and the rest of the polygon is kept.
                if (t.pos[0] == t.pos[1] || t.pos[1] == t.pos[2] || t.pos[0] == t.pos[2]) {
                    Diag_Warning(d, f.where, "triangle uses one vertex twice; left out");
                    continue;
                }
                pose.tris.push_back(t);
            }
        }
    return true;
}
