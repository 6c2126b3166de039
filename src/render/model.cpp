// The model table, and the loader of levels (BSP version 29) into the
// in-memory records the renderer, the collision code and the server use.
//
// A level comes from outside, so every lump is checked before anything in it
// is used: every lump lies inside the file, every index lies inside the table
// it names, tree children come after their parents (so no walk can cycle),
// and every visibility row and lightmap lies inside its lump. A level that
// fails a check is refused, naming the level and what is wrong.
#include "render/model.h"

#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "formats/bsplump.h"
#include "formats/surfextents.h"
#include "host/hunk.h"
#include "sys/sys.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The lump loaders take no model argument: they write into loadmodel and tag their hunk blocks
// with loadname. Mod_LoadModel sets both before any loader runs, and the end of Mod_LoadBrushModel
// moves loadmodel on to the level's submodels.
model_t *loadmodel;
char loadname[32];

// Entries are handed out as pointers and don't move, so a model_t pointer keeps naming the same
// slot until Mod_Init clears the table.
static model_t mod_known[MAX_MOD_KNOWN];
static int mod_numknown;
static uint8_t mod_novis[MAX_VIS_ROW];

static cvar_t gl_subdivide_size = {"gl_subdivide_size", "128", true};

// The file being loaded, its lump directory checked against its size.
static bsplumps_t bsp;

// Doesn't return, and callers lean on that: the code after a check takes the value as good, and
// switch cases that end here have no break. The finished text goes to Sys_Error as an argument, so
// a percent sign in a texture name isn't read as a format.
[[noreturn]] __attribute__((format(printf, 1, 2))) static void Mod_Refuse(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Sys_Error("Mod_LoadBrushModel: %s: %s", loadmodel->name, text);
}

void Mod_Init() {
    // A fresh table: nothing of an earlier memory block is kept.
    std::memset(mod_known, 0, sizeof(mod_known));
    mod_numknown = 0;
    Cvar_RegisterVariable(&gl_subdivide_size);
    std::memset(mod_novis, 0xff, sizeof(mod_novis));
}

//
// Visibility
//

// Decompresses one run-length row. Runs are cut at the row's end, and the
// input never reads past the visibility lump.
static uint8_t *Mod_DecompressVis(const uint8_t *in, model_t *model) {
    // One buffer serves all calls, so a row is good until the next one is decompressed; a caller
    // that needs two must copy the first. A row has one bit per visible leaf, rounded up to bytes:
    // 100 leaves take 13.
    static uint8_t decompressed[MAX_VIS_ROW];
    int row = (model->numleafs + 7) >> 3;

    // A leaf without visibility data sees everything.
    if (!in) {
        std::memset(decompressed, 0xff, static_cast<size_t>(row));
        return decompressed;
    }

    const uint8_t *end = model->visdata + model->visdatasize;
    int n = 0;
    while (n < row && in < end) {
        // A nonzero byte stands for itself; a zero is followed by the number of zero bytes it
        // stands for. The input 5, 0, 3, 128 becomes 5, 0, 0, 0, 128.
        if (*in) {
            decompressed[n++] = *in++;
            continue;
        }
        int c = in + 1 < end ? in[1] : 0;
        in += 2;
        c = std::min(c, row - n);
        std::memset(decompressed + n, 0, static_cast<size_t>(c));
        n += c;
    }
    // A row cut short by the lump's end (refused at load) shows everything.
    if (n < row)
        std::memset(decompressed + n, 0xff, static_cast<size_t>(row - n));
    return decompressed;
}

// The first leaf has no row of its own to decode and gets the all-ones row. Other results point
// into the shared buffer of Mod_DecompressVis, so they must be used or copied before the next
// call.
uint8_t *Mod_LeafPVS(mleaf_t *leaf, model_t *model) {
    if (leaf == model->leafs)
        return mod_novis;
    return Mod_DecompressVis(leaf->compressed_vis, model);
}

mleaf_t *Mod_PointInLeaf(const vec3_t p, model_t *model) {
    if (!model || !model->nodes)
        Sys_Error("Mod_PointInLeaf: bad model");
    // Goes down from the root, one plane test a level, until it meets negative contents, which
    // mark a leaf. Mod_LoadNodes doesn't set a node's contents, so the walk counts on the hunk
    // handing out zeroed records. A point exactly on a plane (d is 0) goes to children[1].
    mnode_t *node = model->nodes;
    while (node->contents >= 0) {
        mplane_t *plane = node->plane;
        float d = DotProduct(p, plane->normal) - plane->dist;
        node = d > 0 ? node->children[0] : node->children[1];
    }
    // A leaf is reached through a node pointer, so mleaf_t and mnode_t must begin with the same
    // fields, contents and parent among them.
    return reinterpret_cast<mleaf_t *>(node);
}

//
// The table
//

void Mod_ClearAll() {
    // Names and slots stay, so pointers to the entries remain usable; the next load fills the same
    // record again. Alias models aren't marked, since Mod_LoadModel asks the cache whether their
    // data is still there.
    for (int i = 0; i < mod_numknown; i++)
        if (mod_known[i].type != mod_alias)
            mod_known[i].needload = true;
}

// Finds the entry of a name or claims a new one; no file is read here, the entry is just marked as
// needing a load. The search comes before the test for a full table, so known names are still
// found when no slot is left.
model_t *Mod_FindName(const char *name) {
    if (!name[0])
        Sys_Error("Mod_ForName: NULL name");
    for (int i = 0; i < mod_numknown; i++)
        if (!std::strcmp(mod_known[i].name, name))
            return &mod_known[i];

    if (mod_numknown == MAX_MOD_KNOWN)
        Sys_Error("mod_numknown == MAX_MOD_KNOWN");
    // Callers refuse long names where they enter; none may be cut here.
    if (std::strlen(name) >= MAX_MODEL_NAME)
        Sys_Error("Mod_FindName: model name too long: %s", name);
    model_t *mod = &mod_known[mod_numknown++];
    COM_strlcpy(mod->name, name, sizeof(mod->name));
    mod->needload = true;
    return mod;
}

// A name not seen before gets a table entry even here, but nothing is loaded for it. The type
// means something only after a load, hence the test of needload first.
void Mod_TouchModel(const char *name) {
    model_t *mod = Mod_FindName(name);
    if (!mod->needload && mod->type == mod_alias)
        Cache_Check(&mod->cache);
}

static void Mod_LoadBrushModel(model_t *mod, void *buffer, int size);

// Returns at once for a loaded model, unless it is an alias model whose data has left the cache;
// that one is read from its file again. A missing file is fatal when crash is set and gives null
// otherwise, with needload still true, so a later call tries again.
static model_t *Mod_LoadModel(model_t *mod, bool crash) {
    if (!mod->needload) {
        if (mod->type != mod_alias || Cache_Check(&mod->cache))
            return mod;
    }

    // The file may sit in this function's own stack frame, so whatever a loader keeps has to be
    // copied out before it returns.
    uint8_t stackbuf[MODEL_SCRATCH_SIZE];
    uint8_t *buf = COM_LoadStackFile(mod->name, stackbuf, sizeof(stackbuf));
    if (!buf) {
        if (crash)
            Sys_Error("Mod_NumForName: %s not found", mod->name);
        return nullptr;
    }
    int size = com_filesize;

    COM_FileBase(mod->name, loadname, sizeof(loadname));
    loadmodel = mod;
    mod->needload = false;

    // The first four bytes choose the loader. Anything that is neither an alias model nor a sprite
    // is taken for a level, and BspLump_Open then tests its version. The size test keeps memcmp
    // inside a file shorter than four bytes.
    if (size >= 4 && !std::memcmp(buf, ALIAS_IDENT, 4))
        Mod_LoadAliasModel(mod, buf, size);
    else if (size >= 4 && !std::memcmp(buf, SPRITE_IDENT, 4))
        Mod_LoadSpriteModel(mod, buf, size);
    else
        Mod_LoadBrushModel(mod, buf, size);
    return mod;
}

model_t *Mod_ForName(const char *name, bool crash) {
    return Mod_LoadModel(Mod_FindName(name), crash);
}

// The cache may drop an alias model's data between calls, so the pointer has to be asked for again
// instead of being kept. When the data is gone the model is loaded anew, and a missing file is
// fatal.
void *Mod_Extradata(model_t *mod) {
    // Only alias models live in the cache; a sprite's record is on the hunk.
    BRASK_ASSERT(mod->needload || mod->type == mod_alias);
    void *r = Cache_Check(&mod->cache);
    if (r)
        return r;
    Mod_LoadModel(mod, true);
    if (!mod->cache.data)
        Sys_Error("Mod_Extradata: caching failed");
    return mod->cache.data;
}

void Mod_Print() {
    Con_Printf("Cached models:\n");
    for (int i = 0; i < mod_numknown; i++)
        Con_Printf("%8p : %s\n", mod_known[i].cache.data, mod_known[i].name);
}

//
// Reading lumps
//

// A fixed-size lump as its records; the view copies each one out, since a
// lump may start at any offset.
template <class T>
static bsprecords_t<T> Mod_Records(int lump) {
    // Reads through the directory in bsp, so it works only after BspLump_Open has succeeded. A
    // length that isn't a multiple of the record size is refused: 30 bytes of 12-byte vertices
    // would be two and a half records.
    bsprecords_t<T> records = BspLump_Records<T>(bsp, lump);
    if (!records.whole)
        Sys_Error("MOD_LoadBmodel: funny lump size in %s", loadmodel->name);
    return records;
}

template <class T>
static T *Mod_Alloc(int64_t count) {
    // The product is formed in 64 bits because a record in memory can be larger than in the file:
    // 40 million records of 64 bytes are 2,560,000,000 bytes, which an int can't hold.
    int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    if (bytes > INT_MAX)
        Mod_Refuse("a table of %lld records is too large", static_cast<long long>(count));
    return static_cast<T *>(Hunk_AllocName(static_cast<int>(bytes), loadname));
}

static float Mod_Float(float f) {
    return LittleFloat(f);
}

// Coordinates feed the collision code and the renderer, which assume real
// numbers: a plane whose normal or distance is not a number makes the point
// where a trace crosses it undefined. Such levels are refused.
static bool Mod_Finite(const float *v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// A vertex as stored: three floats.
struct bspvertex_t {
    float point[3];
};
static_assert(sizeof(bspvertex_t) == 12);

static void Mod_LoadVertexes(int lump) {
    bsprecords_t<bspvertex_t> records = Mod_Records<bspvertex_t>(lump);
    int count = records.count;
    mvertex_t *out = Mod_Alloc<mvertex_t>(count);
    loadmodel->vertexes = out;
    loadmodel->numvertexes = count;
    for (int i = 0; i < count; i++) {
        auto in = records[i];
        for (int j = 0; j < 3; j++)
            out[i].position[j] = Mod_Float(in.point[j]);
        if (!Mod_Finite(out[i].position, 3))
            Mod_Refuse("vertex %i is not a finite point", i);
    }
}

static void Mod_LoadEdges(int lump) {
    bsprecords_t<dedge_t> records = Mod_Records<dedge_t>(lump);
    int count = records.count;
    medge_t *out = Mod_Alloc<medge_t>(count + 1);
    loadmodel->edges = out;
    loadmodel->numedges = count;
    for (int i = 0; i < count; i++) {
        auto in = records[i];
        for (int j = 0; j < 2; j++) {
            // Vertex numbers use all 16 bits. The byte swap works on signed shorts, so 40000
            // passes through as -25536, and the cast back makes it 40000 again.
            out[i].v[j] = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(in.v[j])));
            if (out[i].v[j] >= loadmodel->numvertexes)
                Mod_Refuse("edge %i names vertex %i of %i", i, out[i].v[j], loadmodel->numvertexes);
        }
    }
}

static void Mod_LoadSurfedges(int lump) {
    bsprecords_t<int32_t> records = Mod_Records<int32_t>(lump);
    int count = records.count;
    int *out = Mod_Alloc<int>(count);
    loadmodel->surfedges = out;
    loadmodel->numsurfedges = count;
    for (int i = 0; i < count; i++) {
        int e = LittleLong(records[i]);
        // The sign gives the direction: e runs along edge e from v[0], and -e along the same edge
        // from v[1]. INT_MIN is tested first because its absolute value doesn't fit in an int.
        if (e == INT_MIN || std::abs(e) >= loadmodel->numedges)
            Mod_Refuse("surface edge %i names edge %i of %i", i, e, loadmodel->numedges);
        out[i] = e;
    }
}

// Both the prefix and the exact size must match; a texture named "sky..." of another size is
// handled like any other by Mod_LoadFaces.
static bool Mod_IsSky(const texture_t *tx) {
    return !std::strncmp(tx->name, "sky", 3) && tx->width == SKY_TEXTURE_WIDTH &&
           tx->height == SKY_TEXTURE_HEIGHT;
}

// Links "+0name" ... "+9name" into a cycle, and "+aname" ... "+jname" into
// the alternate one.
static void Mod_LinkAnimations() {
    // Takes the first unlinked texture of a set, gathers the others that share its name after the
    // two-character prefix, and links both cycles at once. A set anim_next thus means that the
    // whole set is done.
    texture_t **textures = loadmodel->textures;
    int count = loadmodel->numtextures;
    for (int i = 0; i < count; i++) {
        texture_t *tx = textures[i];
        if (!tx || tx->name[0] != '+' || tx->anim_next)
            continue;

        texture_t *anims[10] = {}, *altanims[10] = {};
        int max = 0, altmax = 0;
        // Files a texture under its frame number, with small letters read as capitals. max and
        // altmax become the highest frame plus one, so a gap shows up as a null slot: "+0lava" and
        // "+2lava" give max 3 with slot 1 empty, which link refuses.
        auto place = [&](texture_t *t) {
            int key = t->name[1];
            if (key >= 'a' && key <= 'z')
                key -= 'a' - 'A';
            if (key >= '0' && key <= '9') {
                key -= '0';
                anims[key] = t;
                max = std::max(max, key + 1);
            } else if (key >= 'A' && key <= 'J') {
                key -= 'A';
                altanims[key] = t;
                altmax = std::max(altmax, key + 1);
            } else {
                Sys_Error("Bad animating texture %s", tx->name);
            }
        };
        place(tx);
        // Starting after i is enough: had an earlier texture belonged to this set, tx would
        // already be linked.
        for (int j = i + 1; j < count; j++) {
            texture_t *tx2 = textures[j];
            if (!tx2 || tx2->name[0] != '+' || std::strcmp(tx2->name + 2, tx->name + 2))
                continue;
            place(tx2);
        }

        // A frame lasts two ticks of the animation. With three frames anim_total is 6, frame 1
        // covers ticks 2 up to 4, and frame 2 leads back to frame 0; a single frame follows
        // itself. Frames of one cycle point at the first frame of the other, if there is one.
        auto link = [&](texture_t **cycle, int n, texture_t **other, int othern) {
            for (int j = 0; j < n; j++) {
                texture_t *t = cycle[j];
                if (!t)
                    Sys_Error("Missing frame %i of %s", j, tx->name);
                t->anim_total = n * 2;
                t->anim_min = j * 2;
                t->anim_max = (j + 1) * 2;
                t->anim_next = cycle[(j + 1) % n];
                if (othern)
                    t->alternate_anims = other[0];
            }
        };
        link(anims, max, altanims, altmax);
        link(altanims, altmax, anims, max);
    }
}

static void Mod_LoadTextures(int lump) {
    const bspbytes_t l = BspLump_Bytes(bsp, lump);
    if (!l.size) {
        loadmodel->textures = nullptr;
        return;
    }
    if (l.size < 4)
        Mod_Refuse("the texture lump is too short");
    int nummiptex = l.Int(0);
    // The lump starts with the count and one 4-byte offset per texture, so three textures need at
    // least 16 bytes. The sum is made in 64 bits, where a huge count can't wrap round and pass.
    if (nummiptex < 0 || 4 + 4 * int64_t{nummiptex} > l.size)
        Mod_Refuse("the texture lump can't hold %i textures", nummiptex);

    loadmodel->numtextures = nummiptex;
    loadmodel->textures = Mod_Alloc<texture_t *>(nummiptex);

    for (int i = 0; i < nummiptex; i++) {
        int dataofs = l.Int(4 + 4 * int64_t{i});
        // An offset of -1 means the level names a texture but doesn't hold it. The slot is left
        // null, and Mod_LinkAnimations and Mod_LoadTexinfo both allow for that.
        if (dataofs == -1)
            continue;
        if (dataofs < 0 || dataofs + int64_t{sizeof(miptex_t)} > l.size)
            Mod_Refuse("texture %i lies outside the texture lump", i);

        miptex_t mt;
        // Copied out, since the offset may not be aligned for the struct. The name gets a
        // terminator of its own because the file's may fill its whole field.
        std::memcpy(&mt, l.data + dataofs, sizeof(mt));
        char name[MIPTEX_NAME + 1];
        std::memcpy(name, mt.name, MIPTEX_NAME);
        name[MIPTEX_NAME] = 0;
        int64_t width = static_cast<uint32_t>(LittleLong(static_cast<int32_t>(mt.width)));
        int64_t height = static_cast<uint32_t>(LittleLong(static_cast<int32_t>(mt.height)));
        if ((width & 15) || (height & 15))
            Sys_Error("Texture %s is not 16 aligned", name);
        if (!width || !height)
            Mod_Refuse("texture %s has no pixels", name);

        // The four levels lie right behind the header, whatever the file's
        // offsets say; their in-memory offsets come from the size alone. No
        // side can be longer than the lump, which keeps the pixel count far
        // inside 64 bits for any two sizes the file may hold.
        int64_t pixels = width <= l.size && height <= l.size ? width * height / 64 * 85 : -1;
        // The four levels hold 1 + 1/4 + 1/16 + 1/64 = 85/64 of the first one's pixels. For 64 by
        // 64 that is 4096 / 64 * 85 = 5440, or 4096 + 1024 + 256 + 64. The division is exact
        // because both sides are multiples of 16.
        if (pixels < 0 || dataofs + int64_t{sizeof(miptex_t)} + pixels > l.size)
            Mod_Refuse("texture %s (%lld x %lld) runs past the texture lump", name,
                       static_cast<long long>(width), static_cast<long long>(height));

        auto *tx = static_cast<texture_t *>(
            Hunk_AllocName(static_cast<int>(sizeof(texture_t) + pixels), loadname));
        loadmodel->textures[i] = tx;
        std::memcpy(tx->name, name, sizeof(tx->name));
        tx->width = static_cast<unsigned>(width);
        tx->height = static_cast<unsigned>(height);
        unsigned ofs = sizeof(texture_t);
        // Offsets count from the start of the record, and the pixels begin right after it. For 64
        // by 64 the levels start 0, 4096, 5120 and 5376 bytes past the header.
        for (int j = 0; j < MIPLEVELS; j++) {
            tx->offsets[j] = ofs;
            ofs += static_cast<unsigned>((width >> j) * (height >> j));
        }
        std::memcpy(tx + 1, l.data + dataofs + sizeof(miptex_t), static_cast<size_t>(pixels));
        // The pixels stay with the record; the renderer uploads them once a
        // GL context exists (a dedicated server never does).
    }

    // Comes after the loop because a set's frames may stand anywhere in the table.
    Mod_LinkAnimations();
}

// Copies a lump to the hunk byte for byte, as the file buffer doesn't outlive the load. An empty
// lump gives null and size 0, and with size 0 the later checks refuse any offset into it except
// -1, which means no data.
static void Mod_LoadCopy(int lump, uint8_t **out, int *size) {
    const bspbytes_t l = BspLump_Bytes(bsp, lump);
    *size = l.size;
    if (!l.size) {
        *out = nullptr;
        return;
    }
    *out = static_cast<uint8_t *>(Hunk_AllocName(l.size, loadname));
    std::memcpy(*out, l.data, static_cast<size_t>(l.size));
}

static void Mod_LoadPlanes(int lump) {
    bsprecords_t<dplane_t> records = Mod_Records<dplane_t>(lump);
    int count = records.count;
    mplane_t *out = Mod_Alloc<mplane_t>(count);
    loadmodel->planes = out;
    loadmodel->numplanes = count;
    for (int i = 0; i < count; i++) {
        auto in = records[i];
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            out[i].normal[j] = Mod_Float(in.normal[j]);
            // One bit per negative component, x lowest: a normal of (-0.6, 0, -0.8) gives 1 + 4 =
            // 5.
            if (out[i].normal[j] < 0)
                bits |= 1 << j;
        }
        out[i].dist = Mod_Float(in.dist);
        if (!Mod_Finite(out[i].normal, 3) || !Mod_Finite(&out[i].dist, 1))
            Mod_Refuse("plane %i has a normal or distance that is not a finite number", i);
        int type = LittleLong(in.type);
        // Only 0-2 mean axial; any other value is a general plane.
        out[i].type = static_cast<uint8_t>(type >= 0 && type < 3 ? type : PLANE_ANYZ);
        out[i].signbits = static_cast<uint8_t>(bits);
    }
}

static void Mod_LoadTexinfo(int lump) {
    bsprecords_t<texinfo_t> records = Mod_Records<texinfo_t>(lump);
    int count = records.count;
    mtexinfo_t *out = Mod_Alloc<mtexinfo_t>(count);
    loadmodel->texinfo = out;
    loadmodel->numtexinfo = count;
    for (int i = 0; i < count; i++) {
        auto in = records[i];
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 4; k++)
                out[i].vecs[j][k] = Mod_Float(in.vecs[j][k]);
        if (!Mod_Finite(out[i].vecs[0], 4) || !Mod_Finite(out[i].vecs[1], 4))
            Mod_Refuse("texinfo %i has texture vectors that are not finite", i);
        int miptex = LittleLong(in.miptex);
        out[i].flags = LittleLong(in.flags);

        // In a level without textures the stored number has nothing to refer to, so it is skipped,
        // not checked. The flags are cleared along with the replacement, which puts such faces
        // under the normal size limit in Mod_CalcSurfaceExtents.
        if (!loadmodel->textures) {
            out[i].texture = r_notexture_mip;
            out[i].flags = 0;
            continue;
        }
        if (miptex >= loadmodel->numtextures)
            Sys_Error("miptex >= loadmodel->numtextures");
        if (miptex < 0)
            Mod_Refuse("texinfo %i names texture %i", i, miptex);
        out[i].texture = loadmodel->textures[miptex];
        if (!out[i].texture) {
            out[i].texture = r_notexture_mip;
            out[i].flags = 0;
        }
    }
}

// Texture-space bounds of a face on a 16-texel grid.
static void Mod_CalcSurfaceExtents(int index, msurface_t *s) {
    // Needs the face's edge range and texinfo already set and checked, as it follows both without
    // tests of its own.
    mtexinfo_t *tex = s->texinfo;
    surfbounds_t bounds;
    SurfExtents_Clear(bounds);
    for (int i = 0; i < s->numedges; i++) {
        int e = loadmodel->surfedges[s->firstedge + i];
        // Takes the vertex where each edge starts in the face's direction: v[0] for a positive
        // number, v[1] for a negative one. Going round the face, that meets each corner once.
        const mvertex_t *v = e >= 0 ? &loadmodel->vertexes[loadmodel->edges[e].v[0]]
                                    : &loadmodel->vertexes[loadmodel->edges[-e].v[1]];
        SurfExtents_Add(bounds, v->position, tex->vecs);
    }

    int mins[2], extents[2];
    switch (SurfExtents_Finish(bounds, mins, extents)) {
    case SURFEXTENTS_OK: break;
    case SURFEXTENTS_NOT_FINITE:
        Mod_Refuse("face %i has texture coordinates that are not finite numbers", index);
    case SURFEXTENTS_OUT_OF_RANGE:
        Mod_Refuse("face %i has texture coordinates out of range", index);
    }
    for (int i = 0; i < 2; i++) {
        s->texturemins[i] = static_cast<short>(mins[i]);
        s->extents[i] = static_cast<short>(extents[i]);
        // Faces whose texinfo carries TEX_SPECIAL may be larger than the limit; for the rest a
        // larger extent is fatal.
        if (!(tex->flags & TEX_SPECIAL) && s->extents[i] > MAX_SURFACE_EXTENTS)
            Sys_Error("Bad surface extents");
    }
}

static void Mod_LoadFaces(int lump) {
    bsprecords_t<dface_t> records = Mod_Records<dface_t>(lump);
    int count = records.count;
    msurface_t *out = Mod_Alloc<msurface_t>(count);
    loadmodel->surfaces = out;
    loadmodel->numsurfaces = count;

    for (int surfnum = 0; surfnum < count; surfnum++, out++) {
        auto in = records[surfnum];
        out->firstedge = LittleLong(in.firstedge);
        out->numedges = LittleShort(in.numedges);
        // A face needs three edges to have an area. The end of the range is summed in 64 bits, so
        // a first edge near INT_MAX can't wrap round to a small number.
        if (out->firstedge < 0 || out->numedges < 3 ||
            int64_t{out->firstedge} + out->numedges > loadmodel->numsurfedges)
            Mod_Refuse("face %i has edges %i to %lld of %i", surfnum, out->firstedge,
                       static_cast<long long>(out->firstedge) + out->numedges,
                       loadmodel->numsurfedges);
        out->flags = 0;

        int planenum = LittleShort(in.planenum);
        if (planenum < 0 || planenum >= loadmodel->numplanes)
            Mod_Refuse("face %i names plane %i of %i", surfnum, planenum, loadmodel->numplanes);
        if (LittleShort(in.side))
            out->flags |= SURF_PLANEBACK;
        out->plane = loadmodel->planes + planenum;

        int ti = LittleShort(in.texinfo);
        if (ti < 0 || ti >= loadmodel->numtexinfo)
            Mod_Refuse("face %i names texinfo %i of %i", surfnum, ti, loadmodel->numtexinfo);
        out->texinfo = loadmodel->texinfo + ti;

        // Must follow the edge range and texinfo above, and come before the liquid case, which
        // overwrites the extents, and the light size, which is worked out from them.
        Mod_CalcSurfaceExtents(surfnum, out);

        int numstyles = 0;
        for (int i = 0; i < MAXLIGHTMAPS; i++) {
            out->styles[i] = in.styles[i];
            // Counts the styles up to the first empty one: for 0, 3, LIGHTSTYLE_NONE, 5 the count
            // is 2, though all four are stored.
            if (in.styles[i] != LIGHTSTYLE_NONE && numstyles == i)
                numstyles++;
        }

        const texture_t *tx = out->texinfo->texture;
        if (Mod_IsSky(tx))
            out->flags |= SURF_DRAWSKY | SURF_DRAWTILED;
        else if (tx->name[0] == '*') {
            // A liquid face gives up its measured bounds for a fixed range of -8192 to 8192 on
            // both axes. Being marked as tiled, it needs no light samples below.
            out->flags |= SURF_DRAWTURB | SURF_DRAWTILED;
            for (int i = 0; i < 2; i++) {
                out->extents[i] = 16384;
                out->texturemins[i] = -8192;
            }
        }

        // A lightmapped face's samples (one map per style) must all lie in
        // the lighting lump.
        int lightofs = LittleLong(in.lightofs);
        out->samples = nullptr;
        // One sample stands at each 16-texel grid point, both ends included. Extents of 32 by 48
        // give 3 * 4 = 12 samples, and with two styles 24 bytes. A face that needs none must still
        // point inside the lump.
        if (lightofs != -1) {
            int64_t need = 0;
            if (!(out->flags & SURF_DRAWTILED))
                need = int64_t{numstyles} * ((out->extents[0] >> 4) + 1) *
                       ((out->extents[1] >> 4) + 1);
            if (lightofs < 0 || lightofs + need > loadmodel->lightdatasize ||
                (need == 0 && lightofs >= loadmodel->lightdatasize))
                Mod_Refuse("face %i has light data at %i, past the lighting lump of %i bytes",
                           surfnum, lightofs, loadmodel->lightdatasize);
            out->samples = loadmodel->lightdata + lightofs;
        }
    }
}

static void Mod_LoadMarksurfaces(int lump) {
    bsprecords_t<uint16_t> records = Mod_Records<uint16_t>(lump);
    int count = records.count;
    msurface_t **out = Mod_Alloc<msurface_t *>(count);
    loadmodel->marksurfaces = out;
    loadmodel->nummarksurfaces = count;
    for (int i = 0; i < count; i++) {
        // Surface numbers are unsigned 16-bit values too, so the cast keeps those above 32767
        // positive.
        int j = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(records[i])));
        if (j >= loadmodel->numsurfaces)
            Sys_Error("Mod_ParseMarksurfaces: bad surface number");
        out[i] = loadmodel->surfaces + j;
    }
}

// The low corner goes to entries 0 to 2 and the high corner to 3 to 5.
static void Mod_SetBox(float *minmaxs, const int16_t *mins, const int16_t *maxs) {
    for (int j = 0; j < 3; j++) {
        minmaxs[j] = LittleShort(mins[j]);
        minmaxs[3 + j] = LittleShort(maxs[j]);
    }
}

static void Mod_LoadLeafs(int lump) {
    bsprecords_t<dleaf_t> records = Mod_Records<dleaf_t>(lump);
    int count = records.count;
    if (count < 1)
        Mod_Refuse("the level has no leaves");
    mleaf_t *out = Mod_Alloc<mleaf_t>(count);
    loadmodel->leafs = out;
    loadmodel->numleafs = count;
    // Keeps the length of the whole leaf table. Mod_LoadBrushModel later replaces numleafs with a
    // submodel's count of visible leaves, so checks against the table must use this one.
    loadmodel->numleafs_total = count;

    for (int i = 0; i < count; i++) {
        auto in = records[i];
        Mod_SetBox(out[i].minmaxs, in.mins, in.maxs);
        out[i].contents = LittleLong(in.contents);
        // A walk down the tree stops at negative contents: a leaf without
        // them would be taken for a node.
        if (out[i].contents >= 0)
            Mod_Refuse("leaf %i has contents %i; a leaf's are negative", i, out[i].contents);
        // The point hull keeps contents in 16-bit clip node children, where a
        // larger value would turn into a node number and let a walk cycle.
        if (out[i].contents < INT16_MIN)
            Mod_Refuse("leaf %i has contents %i, below the least of %i", i, out[i].contents,
                       INT16_MIN);

        int first = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(in.firstmarksurface)));
        int num = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(in.nummarksurfaces)));
        // The leaf owns no surfaces: it names a run in the marksurfaces table, which must lie
        // wholly inside it. Both numbers are at most 65535, so their sum fits in an int.
        if (first + num > loadmodel->nummarksurfaces)
            Mod_Refuse("leaf %i lists surfaces %i to %i of %i", i, first, first + num,
                       loadmodel->nummarksurfaces);
        out[i].firstmarksurface = loadmodel->marksurfaces + first;
        out[i].nummarksurfaces = num;

        // Only the start of the row can be checked here; its length depends on the world's visible
        // leaf count, which isn't known until the submodels are read. Mod_CheckVisibility does the
        // rest.
        int visofs = LittleLong(in.visofs);
        if (visofs == -1)
            out[i].compressed_vis = nullptr;
        else if (visofs < 0 || visofs >= loadmodel->visdatasize)
            Mod_Refuse("leaf %i has its visibility at %i, past the lump of %i bytes", i, visofs,
                       loadmodel->visdatasize);
        else
            out[i].compressed_vis = loadmodel->visdata + visofs;
        out[i].efrags = nullptr;
        for (int j = 0; j < NUM_AMBIENTS; j++)
            out[i].ambient_sound_level[j] = in.ambient_level[j];

        // Anything but empty space counts here, not just water. The flag lands on the shared
        // surface record, so one such leaf is enough to mark it. Mod_LoadFaces resets the flags,
        // so the faces must be loaded first.
        if (out[i].contents != CONTENTS_EMPTY)
            for (int j = 0; j < num; j++)
                out[i].firstmarksurface[j]->flags |= SURF_UNDERWATER;
    }
}

static void Mod_LoadNodes(int lump) {
    bsprecords_t<dnode_t> records = Mod_Records<dnode_t>(lump);
    int count = records.count;
    if (count < 1)
        Mod_Refuse("the level has no nodes");
    mnode_t *out = Mod_Alloc<mnode_t>(count);
    loadmodel->nodes = out;
    loadmodel->numnodes = count;

    for (int i = 0; i < count; i++) {
        auto in = records[i];
        Mod_SetBox(out[i].minmaxs, in.mins, in.maxs);
        int p = LittleLong(in.planenum);
        if (p < 0 || p >= loadmodel->numplanes)
            Mod_Refuse("node %i names plane %i of %i", i, p, loadmodel->numplanes);
        out[i].plane = loadmodel->planes + p;

        out[i].firstsurface =
            static_cast<uint16_t>(LittleShort(static_cast<int16_t>(in.firstface)));
        out[i].numsurfaces = static_cast<uint16_t>(LittleShort(static_cast<int16_t>(in.numfaces)));
        if (out[i].firstsurface + out[i].numsurfaces > loadmodel->numsurfaces)
            Mod_Refuse("node %i lists faces %i to %i of %i", i, out[i].firstsurface,
                       out[i].firstsurface + out[i].numsurfaces, loadmodel->numsurfaces);

        // A child that is zero or more is a node number, and a negative one is a leaf counted from
        // -1: -1 is leaf 0 and -5 is leaf 4. After this loop both are plain pointers, told apart
        // by the sign of their contents.
        for (int j = 0; j < 2; j++) {
            int c = LittleShort(in.children[j]);
            if (c >= 0) {
                // Children come after their parent, so no walk can cycle.
                if (c <= i || c >= count)
                    Mod_Refuse("node %i has child node %i of %i", i, c, count);
                out[i].children[j] = out + c;
            } else {
                int leaf = -1 - c;
                if (leaf >= loadmodel->numleafs_total)
                    Mod_Refuse("node %i has child leaf %i of %i", i, leaf,
                               loadmodel->numleafs_total);
                out[i].children[j] = reinterpret_cast<mnode_t *>(loadmodel->leafs + leaf);
            }
        }
    }

    // Every child records its parent; nodes and leaves nobody points at (the
    // roots) keep none.
    for (int i = 0; i < count; i++)
        for (int j = 0; j < 2; j++)
            out[i].children[j]->parent = out + i;
    // The root ends any walk up the tree. No node can have it as a child, since a child's number
    // must be greater than its parent's.
    out[0].parent = nullptr;
}

static void Mod_LoadClipnodes(int lump) {
    bsprecords_t<dclipnode_t> records = Mod_Records<dclipnode_t>(lump);
    int count = records.count;
    dclipnode_t *out = Mod_Alloc<dclipnode_t>(count);
    loadmodel->clipnodes = out;
    loadmodel->numclipnodes = count;

    // Hulls 1 and 2 share one array of clip nodes and differ in the box they stand for and in the
    // start node that each submodel sets later. This box is 32 by 32 and 56 high; that of hull 2
    // is 64 by 64 and 88 high.
    hull_t *hull = &loadmodel->hulls[1];
    hull->clipnodes = out;
    hull->firstclipnode = 0;
    hull->lastclipnode = count - 1;
    hull->planes = loadmodel->planes;
    hull->clip_mins[0] = -16;
    hull->clip_mins[1] = -16;
    hull->clip_mins[2] = -24;
    hull->clip_maxs[0] = 16;
    hull->clip_maxs[1] = 16;
    hull->clip_maxs[2] = 32;

    hull = &loadmodel->hulls[2];
    hull->clipnodes = out;
    hull->firstclipnode = 0;
    hull->lastclipnode = count - 1;
    hull->planes = loadmodel->planes;
    hull->clip_mins[0] = -32;
    hull->clip_mins[1] = -32;
    hull->clip_mins[2] = -24;
    hull->clip_maxs[0] = 32;
    hull->clip_maxs[1] = 32;
    hull->clip_maxs[2] = 64;

    for (int i = 0; i < count; i++) {
        auto in = records[i];
        out[i].planenum = LittleLong(in.planenum);
        if (out[i].planenum < 0 || out[i].planenum >= loadmodel->numplanes)
            Mod_Refuse("clip node %i names plane %i of %i", i, out[i].planenum,
                       loadmodel->numplanes);
        for (int j = 0; j < 2; j++) {
            out[i].children[j] = LittleShort(in.children[j]);
            // A negative child isn't a node but the contents at the end of the walk, so the order
            // test applies to the others alone.
            int c = out[i].children[j];
            if (c >= 0 && (c <= i || c >= count))
                Mod_Refuse("clip node %i has child %i of %i", i, c, count);
        }
    }
}

// Hull 0, the point hull, is the render tree seen as clip nodes.
static void Mod_MakeHull0() {
    // Needs the finished tree, with its child pointers set, so it runs after Mod_LoadNodes.
    hull_t *hull = &loadmodel->hulls[0];
    mnode_t *in = loadmodel->nodes;
    int count = loadmodel->numnodes;
    dclipnode_t *out = Mod_Alloc<dclipnode_t>(count);

    hull->clipnodes = out;
    hull->firstclipnode = 0;
    hull->lastclipnode = count - 1;
    hull->planes = loadmodel->planes;

    for (int i = 0; i < count; i++) {
        out[i].planenum = static_cast<int32_t>(in[i].plane - loadmodel->planes);
        for (int j = 0; j < 2; j++) {
            // A leaf is replaced by its contents, a node by its number: a child leaf with contents
            // -2 is stored as -2, and a pointer to nodes + 7 as 7. Node numbers fit, as they were
            // read from 16-bit fields.
            mnode_t *child = in[i].children[j];
            out[i].children[j] = static_cast<int16_t>(
                child->contents < 0 ? child->contents : child - loadmodel->nodes);
        }
    }
}

static void Mod_LoadEntities(int lump) {
    const bspbytes_t l = BspLump_Bytes(bsp, lump);
    // Copied with a terminator of its own, whatever the file holds.
    loadmodel->entities = static_cast<char *>(Hunk_AllocName(l.size + 1, loadname));
    std::memcpy(loadmodel->entities, l.data, static_cast<size_t>(l.size));
    // An empty lump thus gives an empty string and not a null pointer.
    loadmodel->entities[l.size] = 0;
}

static void Mod_LoadSubmodels(int lump) {
    bsprecords_t<dmodel_t> records = Mod_Records<dmodel_t>(lump);
    int count = records.count;
    if (count < 1)
        Mod_Refuse("the level has no models");
    dmodel_t *out = Mod_Alloc<dmodel_t>(count);
    loadmodel->submodels = out;
    loadmodel->numsubmodels = count;

    for (int i = 0; i < count; i++) {
        auto in = records[i];
        for (int j = 0; j < 3; j++) {
            // A unit of margin for collision.
            out[i].mins[j] = Mod_Float(in.mins[j]) - 1;
            out[i].maxs[j] = Mod_Float(in.maxs[j]) + 1;
            out[i].origin[j] = Mod_Float(in.origin[j]);
        }
        if (!Mod_Finite(out[i].mins, 3) || !Mod_Finite(out[i].maxs, 3) ||
            !Mod_Finite(out[i].origin, 3))
            Mod_Refuse("model %i has bounds or an origin that are not finite", i);
        for (int j = 0; j < MAX_MAP_HULLS; j++)
            out[i].headnode[j] = LittleLong(in.headnode[j]);
        out[i].visleafs = LittleLong(in.visleafs);
        out[i].firstface = LittleLong(in.firstface);
        out[i].numfaces = LittleLong(in.numfaces);

        // Hull 0 starts in the render nodes, hulls 1 and 2 in the clip nodes. A level without clip
        // nodes is therefore refused below, as no start number can be in range.
        if (out[i].headnode[0] < 0 || out[i].headnode[0] >= loadmodel->numnodes)
            Mod_Refuse("model %i starts at node %i of %i", i, out[i].headnode[0],
                       loadmodel->numnodes);
        for (int j = 1; j < 3; j++)
            if (out[i].headnode[j] < 0 || out[i].headnode[j] >= loadmodel->numclipnodes)
                Mod_Refuse("model %i starts hull %i at clip node %i of %i", i, j,
                           out[i].headnode[j], loadmodel->numclipnodes);
        if (out[i].firstface < 0 || out[i].numfaces < 0 ||
            int64_t{out[i].firstface} + out[i].numfaces > loadmodel->numsurfaces)
            Mod_Refuse("model %i has faces %i to %lld of %i", i, out[i].firstface,
                       static_cast<long long>(out[i].firstface) + out[i].numfaces,
                       loadmodel->numsurfaces);
        // Visibility rows name leaves 1 ... visleafs, one bit each.
        int minleafs = i == 0 ? 1 : 0;
        // Leaf 0 isn't counted, so the visible leaves must be fewer than the table's: with 10
        // leaves at most 9. The world needs at least one, while other models may have none.
        if (out[i].visleafs < minleafs || out[i].visleafs >= loadmodel->numleafs_total ||
            out[i].visleafs > MAX_MAP_LEAFS)
            Mod_Refuse("model %i has %i visible leaves of %i (at most %i)", i, out[i].visleafs,
                       loadmodel->numleafs_total, MAX_MAP_LEAFS);
    }
}

// Every visibility row of the world must decode inside the lump.
static void Mod_CheckVisibility(const model_t *world) {
    // Follows the same coding as Mod_DecompressVis but only counts bytes. numleafs must already
    // hold the world's visible leaves, or the row length would be wrong. A run that goes beyond
    // the row's end is accepted, because the decompressor cuts it there.
    int row = (world->numleafs + 7) >> 3;
    const uint8_t *end = world->visdata + world->visdatasize;
    for (int i = 0; i < world->numleafs_total; i++) {
        const uint8_t *in = world->leafs[i].compressed_vis;
        if (!in)
            continue;
        int n = 0;
        while (n < row) {
            if (in >= end || (*in == 0 && in + 1 >= end))
                Mod_Refuse("the visibility row of leaf %i runs past the visibility lump", i);
            if (*in) {
                n++;
                in++;
            } else {
                n += in[1];
                in += 2;
            }
        }
    }
}

static void Mod_LoadBrushModel(model_t *mod, void *buffer, int size) {
    loadmodel->type = mod_brush;

    int bad = 0;
    // bsp is a view of the file buffer, so the loaders below may use it only during this call.
    switch (BspLump_Open(bsp, buffer, static_cast<size_t>(size), &bad)) {
    case BSPLUMPS_OK: break;
    case BSPLUMPS_TOO_SHORT: Mod_Refuse("the file is too short to be a level");
    case BSPLUMPS_WRONG_VERSION:
        Sys_Error("Mod_LoadBrushModel: %s has wrong version number (%i should be %i)", mod->name,
                  bsp.header.version, BSPVERSION);
    case BSPLUMPS_NO_DIRECTORY: Mod_Refuse("the file is too short for its lump directory");
    case BSPLUMPS_LUMP_OUTSIDE:
        Mod_Refuse("lump %i (offset %i, length %i) lies outside the file of %i bytes", bad,
                   bsp.header.lumps[bad].fileofs, bsp.header.lumps[bad].filelen, size);
    }

    // The order matters, since loaders check their numbers against tables already read. Edges need
    // vertices; faces need surface edges, planes, texinfo and lighting; leaves need marksurfaces
    // and visibility; nodes need planes, faces and leaves; submodels need nodes, clip nodes and
    // faces.
    Mod_LoadVertexes(LUMP_VERTEXES);
    Mod_LoadEdges(LUMP_EDGES);
    Mod_LoadSurfedges(LUMP_SURFEDGES);
    Mod_LoadTextures(LUMP_TEXTURES);
    Mod_LoadCopy(LUMP_LIGHTING, &loadmodel->lightdata, &loadmodel->lightdatasize);
    Mod_LoadPlanes(LUMP_PLANES);
    Mod_LoadTexinfo(LUMP_TEXINFO);
    Mod_LoadFaces(LUMP_FACES);
    Mod_LoadMarksurfaces(LUMP_MARKSURFACES);
    Mod_LoadCopy(LUMP_VISIBILITY, &loadmodel->visdata, &loadmodel->visdatasize);
    Mod_LoadLeafs(LUMP_LEAFS);
    Mod_LoadNodes(LUMP_NODES);
    Mod_LoadClipnodes(LUMP_CLIPNODES);
    Mod_LoadEntities(LUMP_ENTITIES);
    Mod_LoadSubmodels(LUMP_MODELS);
    Mod_MakeHull0();

    mod->numframes = 2; // the normal and the alternate texture animation

    // The level's record is submodel 0; "*1" ... are copies of it that
    // differ only in what is set here.
    for (int i = 0; i < mod->numsubmodels; i++) {
        // Each pass completes the record in mod, then copies it to the next name and moves on to
        // it. With three submodels the level is filled first, then "*1", then "*2", where the loop
        // ends. The copies share the level's tables through the same pointers.
        const dmodel_t *bm = &mod->submodels[i];

        mod->hulls[0].firstclipnode = bm->headnode[0];
        for (int j = 1; j < MAX_MAP_HULLS; j++) {
            mod->hulls[j].firstclipnode = bm->headnode[j];
            mod->hulls[j].lastclipnode = mod->numclipnodes - 1;
        }

        mod->firstmodelsurface = bm->firstface;
        mod->nummodelsurfaces = bm->numfaces;
        VectorCopy(bm->maxs, mod->maxs);
        VectorCopy(bm->mins, mod->mins);
        // The radius reaches from the model's origin to the farthest corner its box could have.
        // For mins (-10, -20, -5) and maxs (30, 10, 5) the corner is (30, 20, 5) and the radius
        // about 36.4.
        vec3_t corner;
        for (int j = 0; j < 3; j++)
            corner[j] = std::max(std::fabs(mod->mins[j]), std::fabs(mod->maxs[j]));
        mod->radius = Length(corner);
        mod->numleafs = bm->visleafs;

        // Done at this point because numleafs has just become the world's count of visible leaves,
        // which sets the row length. The rows belong to the world, so one check covers the copies.
        if (i == 0)
            Mod_CheckVisibility(mod);

        if (i < mod->numsubmodels - 1) {
            char name[16];
            snprintf(name, sizeof(name), "*%i", i + 1);
            // The entry may be left from an earlier level; the copy replaces all of it. It also
            // brings the level's name, which is why the name is written again, and a cleared
            // needload, so Mod_ForName("*1") returns the record without looking for a file.
            loadmodel = Mod_FindName(name);
            *loadmodel = *mod;
            COM_strlcpy(loadmodel->name, name, sizeof(loadmodel->name));
            mod = loadmodel;
        }
    }
}
