// The dump: a readable listing of an alias model or a sprite, for checking
// what a build produced or looking into a file of unknown origin. Every
// count and index is checked against the file before it is used, so a
// broken file gets a message saying what is wrong instead of garbage.
#include "model.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "anorms.h"
#include "toolfile.h"

// Walks a binary alias model or sprite from front to back and prints what it finds. Dump_File
// picks Dump_Alias or Dump_Sprite by the first four bytes. Fields are read in batches, and
// Dump_Short then turns a reader that ran out of data into a message in err. Printing happens
// along the way, so a dump that fails may already have listed part of the file.
static std::string Dump_Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static std::string Dump_Fmt(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

// Returns true when the data ran out, so callers leave on true. Values read since the last check
// must not be relied on before this returns false.
static bool Dump_Short(const bytereader_t &r, const char *what, std::string &err) {
    if (r.ok())
        return false;
    err = Dump_Fmt("the file ends inside %s", what);
    return true;
}

static std::string Dump_Box(const trivertx_t &lo, const trivertx_t &hi) {
    return Dump_Fmt("(%d %d %d)-(%d %d %d)", lo.v[0], lo.v[1], lo.v[2], hi.v[0], hi.v[1], hi.v[2]);
}

// Copies raw bytes, which ties the layout of trivertx_t to the file's.
static trivertx_t Dump_Vert(bytereader_t &r) {
    trivertx_t t;
    r.take(&t, sizeof(t));
    return t;
}

static bool Dump_Alias(bytereader_t &r, std::string &err) {
    r.seek(4);
    int version = r.i32();
    float scale[3], origin[3], eye[3];
    for (float &s : scale)
        s = r.f32();
    for (float &o : origin)
        o = r.f32();
    float radius = r.f32();
    for (float &e : eye)
        e = r.f32();
    // Declarators in one declaration are evaluated left to right, so the reads keep the file's
    // order. As arguments of one call, their order would not be fixed.
    int numskins = r.i32(), skinwidth = r.i32(), skinheight = r.i32();
    int numverts = r.i32(), numtris = r.i32(), numframes = r.i32();
    int synctype = r.i32(), flags = r.i32();
    float size = r.f32();
    if (Dump_Short(r, "the header", err))
        return false;
    if (version != ALIAS_VERSION) {
        err =
            Dump_Fmt("alias model version %d; this tool reads version %d", version, ALIAS_VERSION);
        return false;
    }
    std::printf("alias model, version %d\n", version);
    std::printf("  scale        %g %g %g\n", scale[0], scale[1], scale[2]);
    std::printf("  origin       %g %g %g\n", origin[0], origin[1], origin[2]);
    std::printf("  radius       %g\n", radius);
    std::printf("  eye          %g %g %g\n", eye[0], eye[1], eye[2]);
    std::printf("  flags        %s\n", Desc_FlagNames(flags).c_str());
    std::printf("  sync         %s\n", synctype == ST_RAND ? "random" : "sync");
    std::printf("  size         %g\n", size);
    // These limits must come before the size arithmetic, vectors and loops below, which take the
    // numbers as positive and bounded.
    if (numskins < 1 || numskins > MAX_SKINS)
        err = Dump_Fmt("%d skins; a model has 1 to %d", numskins, MAX_SKINS);
    else if (skinwidth < 1 || skinwidth > MAX_SKINWIDTH || skinheight < 1 ||
             skinheight > MAX_SKINHEIGHT)
        err = Dump_Fmt("skins of %d x %d; skins are 1 x 1 to %d x %d", skinwidth, skinheight,
                       MAX_SKINWIDTH, MAX_SKINHEIGHT);
    else if (numverts < 1 || numverts > MAXALIASVERTS)
        err = Dump_Fmt("%d vertices; a model has 1 to %d", numverts, MAXALIASVERTS);
    else if (numtris < 1 || numtris > MAXALIASTRIS)
        err = Dump_Fmt("%d triangles; a model has 1 to %d", numtris, MAXALIASTRIS);
    else if (numframes < 1 || numframes > MAXALIASFRAMES)
        err = Dump_Fmt("%d frames; a model has 1 to %d", numframes, MAXALIASFRAMES);
    // The checks above report only through err, so it must be empty when Dump_Alias is called;
    // older text would look like a failed check.
    if (!err.empty())
        return false;

    size_t skinsize = size_t(skinwidth) * size_t(skinheight);
    std::printf("  skins        %d, %d x %d\n", numskins, skinwidth, skinheight);
    for (int i = 0; i < numskins; i++) {
        // Needs no check of its own, as both branches call Dump_Short before printing.
        int type = r.i32();
        if (type == ALIAS_SKIN_SINGLE) {
            r.seek(r.pos + skinsize);
            if (Dump_Short(r, "a skin", err))
                return false;
            std::printf("    %2d: single\n", i);
            continue;
        }
        int count = r.i32();
        if (Dump_Short(r, "a skin group", err))
            return false;
        // A group member takes a 4-byte interval plus skinsize bytes. Dividing avoids a product
        // that could overflow: with 16 x 16 skins and 1000 bytes left, 1000 / 260 allows 3, so a
        // count of 4 is refused.
        if (count < 1 || size_t(count) > r.remaining() / (4 + skinsize)) {
            err = Dump_Fmt("skin %d: a group of %d skins does not fit the file", i, count);
            return false;
        }
        std::string times;
        for (int j = 0; j < count; j++)
            times += Dump_Fmt(" %g", r.f32());
        // The images follow the whole list of intervals, so one seek passes them all.
        r.seek(r.pos + skinsize * size_t(count));
        std::printf("    %2d: group of %d, intervals%s\n", i, count, times.c_str());
    }
    std::vector<stvert_t> st(static_cast<size_t>(numverts));
    int onseam = 0;
    for (stvert_t &s : st) {
        s.onseam = r.i32();
        s.s = r.i32();
        s.t = r.i32();
        onseam += s.onseam != 0;
    }
    if (Dump_Short(r, "the texture coordinates", err))
        return false;
    std::vector<meshtriangle_t> tris(static_cast<size_t>(numtris));
    int front = 0;
    for (size_t i = 0; i < tris.size(); i++) {
        tris[i].facesfront = r.i32();
        front += tris[i].facesfront != 0;
        for (int &v : tris[i].vertindex) {
            v = r.i32();
            // r.ok() comes first so that a file ending here is reported as too short, not as a bad
            // index. Mesh_Build later gets only indexes from 0 to numverts - 1.
            if (r.ok() && (v < 0 || v >= numverts)) {
                err = Dump_Fmt("triangle %zu uses vertex %d of %d", i, v, numverts);
                return false;
            }
        }
    }
    if (Dump_Short(r, "the triangles", err))
        return false;
    std::printf("  vertices     %d (%d on the seam)\n", numverts, onseam);
    std::printf("  triangles    %d (%d facing front, %d back)\n", numtris, front, numtris - front);

    // Bytes one pose takes in the file, used below to bound group counts.
    size_t posesize = sizeof(daliasframe_t) + sizeof(trivertx_t) * size_t(numverts);
    int poses = 0;
    // Held back because the heading above them gives the pose total, known only after the last
    // frame: a single frame and a group of 3 give '2 (4 poses)'.
    std::vector<std::string> lines;
    // Reads one pose, alone or in a group. Vertices are checked for their normal index but not
    // listed. poses runs on across frames, so the pose number in a message can differ from the
    // frame number.
    auto read_pose = [&](std::string &name, std::string &box) {
        trivertx_t lo = Dump_Vert(r), hi = Dump_Vert(r);
        name = r.name(ALIAS_NAME_FIELD);
        box = Dump_Box(lo, hi);
        for (int v = 0; v < numverts; v++) {
            trivertx_t t = Dump_Vert(r);
            if (r.ok() && t.lightnormalindex >= NUMVERTEXNORMALS) {
                err = Dump_Fmt("pose %d: vertex %d has normal %d of %d", poses, v,
                               t.lightnormalindex, NUMVERTEXNORMALS);
                return false;
            }
        }
        poses++;
        return !Dump_Short(r, "a frame", err);
    };
    for (int i = 0; i < numframes; i++) {
        int type = r.i32();
        std::string name, box;
        if (type == ALIAS_SINGLE) {
            if (!read_pose(name, box))
                return false;
            lines.push_back(Dump_Fmt("    %3d: %-16s %s", i, name.c_str(), box.c_str()));
            continue;
        }
        int count = r.i32();
        // The group's own box, which is the one printed; the members' boxes are read and dropped.
        trivertx_t lo = Dump_Vert(r), hi = Dump_Vert(r);
        if (Dump_Short(r, "a frame group", err))
            return false;
        if (count < 1 || size_t(count) > r.remaining() / (4 + posesize)) {
            err = Dump_Fmt("frame %d: a group of %d poses does not fit the file", i, count);
            return false;
        }
        // Only the first interval is checked and shown. The rest are read to bring r to the poses.
        float first = r.f32();
        for (int j = 1; j < count; j++)
            r.f32();
        // Written as a negation so that NaN, for which every such comparison is false, is refused
        // too.
        if (!(first > 0)) {
            err = Dump_Fmt("frame %d: group interval %g; it must be above 0", i, first);
            return false;
        }
        std::string names;
        for (int j = 0; j < count; j++) {
            if (!read_pose(name, box))
                return false;
            names += " " + name;
        }
        lines.push_back(Dump_Fmt("    %3d: group of %d, %gs each %s:%s", i, count, first,
                                 Dump_Box(lo, hi).c_str(), names.c_str()));
    }
    // numframes was limited above, but a group adds several poses per frame, so the total needs
    // its own test.
    if (poses > MAXALIASFRAMES) {
        err = Dump_Fmt("%d poses; a model has at most %d", poses, MAXALIASFRAMES);
        return false;
    }
    std::printf("  frames       %d (%d poses)\n", numframes, poses);
    for (const std::string &l : lines)
        std::printf("%s\n", l.c_str());
    // These figures are not read from the file; they are worked out from its triangles.
    meshstats_t mesh;
    Mesh_Build(tris, mesh);
    std::printf("  mesh         %d strips, %d fans, longest %d vertices; %d command ints, %d "
                "vertex-order entries\n",
                mesh.strips, mesh.fans, mesh.longest, mesh.commands, mesh.order);
    if (r.remaining())
        std::printf("  note: %zu bytes after the last frame\n", r.remaining());
    return true;
}

// Reads one frame header and skips its pixels, one byte each. The text goes back in line, so the
// caller can add its own number and indent.
static bool Dump_SpriteFrame(bytereader_t &r, std::string &line, std::string &err) {
    int ox = r.i32(), oy = r.i32(), w = r.i32(), h = r.i32();
    if (Dump_Short(r, "a frame", err))
        return false;
    // Sizes below 1 are refused first, so the conversions to size_t see positive values. Both
    // products are widened beforehand, because 65536 x 65536 would not fit an int.
    if (w < 1 || h < 1 || long(w) * h > MAX_SPRITE_PIXELS ||
        size_t(w) * size_t(h) > r.remaining()) {
        err = Dump_Fmt("a frame of %d x %d does not fit the file or the limit of %d pixels", w, h,
                       MAX_SPRITE_PIXELS);
        return false;
    }
    r.seek(r.pos + size_t(w) * size_t(h));
    line = Dump_Fmt("%d x %d, origin %d %d", w, h, ox, oy);
    return true;
}

static bool Dump_Sprite(bytereader_t &r, std::string &err) {
    r.seek(4);
    int version = r.i32(), type = r.i32();
    float radius = r.f32();
    int width = r.i32(), height = r.i32(), numframes = r.i32();
    float beam = r.f32();
    int synctype = r.i32();
    if (Dump_Short(r, "the header", err))
        return false;
    if (version != SPRITE_VERSION) {
        err = Dump_Fmt("sprite version %d; this tool reads version %d", version, SPRITE_VERSION);
        return false;
    }
    std::printf("sprite, version %d\n", version);
    // The number is printed as well, because every type except SPR_ORIENTED is worded as 'facing'.
    std::printf("  type         %s (%d)\n", type == SPR_ORIENTED ? "oriented" : "facing", type);
    std::printf("  size         %d x %d, radius %g\n", width, height, radius);
    std::printf("  beam length  %g\n", beam);
    std::printf("  sync         %s\n", synctype == ST_RAND ? "random" : "sync");
    // A frame needs at least 20 bytes before its pixels: a 4-byte type and the four 4-byte values
    // Dump_SpriteFrame reads. With 100 bytes left, no more than 5 frames pass.
    if (numframes < 1 || size_t(numframes) > r.remaining() / 20) {
        err = Dump_Fmt("%d frames do not fit the file", numframes);
        return false;
    }
    std::printf("  frames       %d\n", numframes);
    for (int i = 0; i < numframes; i++) {
        int ftype = r.i32();
        std::string line;
        if (ftype == SPR_SINGLE) {
            if (!Dump_SpriteFrame(r, line, err))
                return false;
            std::printf("    %3d: %s\n", i, line.c_str());
            continue;
        }
        int count = r.i32();
        if (Dump_Short(r, "a frame group", err))
            return false;
        // Here the 20 bytes are a member's 4-byte time and its 16-byte frame header.
        if (count < 1 || size_t(count) > r.remaining() / 20) {
            err = Dump_Fmt("frame %d: a group of %d frames does not fit the file", i, count);
            return false;
        }
        std::string times;
        float last = 0;
        for (int j = 0; j < count; j++) {
            float t = r.f32();
            if (!(t > 0)) {
                err = Dump_Fmt("frame %d: interval %d is %g; intervals must be above 0", i, j, t);
                return false;
            }
            // An equal or smaller time is marked but not refused. The mark stands before the
            // value: 0.2 then 0.1 prints ' 0.2 (not increasing) 0.1'.
            if (t <= last)
                times += " (not increasing)";
            last = t;
            times += Dump_Fmt(" %g", t);
        }
        std::printf("    %3d: group of %d, end times%s\n", i, count, times.c_str());
        for (int j = 0; j < count; j++) {
            if (!Dump_SpriteFrame(r, line, err))
                return false;
            std::printf("         %3d: %s\n", j, line.c_str());
        }
    }
    if (r.remaining())
        std::printf("  note: %zu bytes after the last frame\n", r.remaining());
    return true;
}

bool Dump_File(const std::string &path, std::string &err) {
    std::vector<uint8_t> data;
    if (!Tool_ReadFile(path, data, err))
        return false;
    bytereader_t r(data);
    // No newline yet, since the chosen function completes this line with the kind and version.
    std::printf("%s: ", path.c_str());
    // The size test keeps memcmp from reading past the end of a shorter file.
    if (data.size() >= 4 && std::memcmp(data.data(), ALIAS_IDENT, 4) == 0)
        return Dump_Alias(r, err);
    if (data.size() >= 4 && std::memcmp(data.data(), SPRITE_IDENT, 4) == 0)
        return Dump_Sprite(r, err);
    std::printf("\n");
    err = "neither an alias model nor a sprite (no 'ZUPO' or 'ZUSP' at the start)";
    return false;
}
