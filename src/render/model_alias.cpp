// Loading alias models and sprites. An alias model is built on the hunk and
// moved whole into the movable cache (every reference inside it is an offset
// from its header); a sprite stays on the hunk. Every count in the file is
// checked against the bytes that remain before anything is read.
#include "common/common.h"
#include "common/crc.h"
#include "console/console.h"
#include "host/cache.h"
#include "host/hunk.h"
#include "render/gl_mesh.h"
#include "render/model.h"
#include "render/vid.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// A cursor over the model file that refuses to read past its end.
struct mdlreader_t {
    const uint8_t *p;
    int64_t left;
    const char *name;

    // The cursor moves only here; i32 and f32 go through it as well. The result points into the
    // file buffer and is no copy, so it lasts only as long as that buffer. n is 64-bit so that
    // callers can pass products of file counts without wrapping.
    const uint8_t *take(int64_t n, const char *what) {
        if (n < 0 || n > left)
            Sys_Error("model %s: the file ends inside its %s", name, what);
        const uint8_t *at = p;
        p += n;
        left -= n;
        return at;
    }
    int32_t i32(const char *what) {
        int32_t v;
        std::memcpy(&v, take(4, what), 4);
        return LittleLong(v);
    }
    float f32(const char *what) {
        float v;
        std::memcpy(&v, take(4, what), 4);
        return LittleFloat(v);
    }
};

//
// Skins
//

// Fills the skin's background (the colour of its top-left pixel, reachable
// from that corner) with the palette's transparent colour, so the border
// round a skin's parts does not bleed into filtered texels.
static void Mod_FloodFillSkin(uint8_t *skin, int skinwidth, int skinheight) {
    constexpr int FLOODFILL_FIFO_SIZE = 0x1000;
    constexpr int FLOODFILL_FIFO_MASK = FLOODFILL_FIFO_SIZE - 1;
    struct fill_t {
        int16_t x, y;
    };

    uint8_t fillcolor = skin[0];
    int filledcolor = 0;
    for (int i = 0; i < 256; i++) {
        if (d_8to24table[i] == 255) {
            filledcolor = i;
            break;
        }
    }
    // 255 marks a queued pixel below, so a background of 255 would be queued again without end. A
    // background equal to the replacement would also come back after each write and be queued
    // anew.
    if (fillcolor == filledcolor || fillcolor == 255)
        return;

    fill_t fifo[FLOODFILL_FIFO_SIZE];
    int inpt = 0, outpt = 0;
    fifo[inpt].x = 0;
    fifo[inpt].y = 0;
    inpt = (inpt + 1) & FLOODFILL_FIFO_MASK;

    while (outpt != inpt) {
        int x = fifo[outpt].x, y = fifo[outpt].y;
        int fdc = filledcolor;
        uint8_t *pos = &skin[x + skinwidth * y];
        outpt = (outpt + 1) & FLOODFILL_FIFO_MASK;

        // Background is marked 255 the moment it is queued, so no pixel is queued twice; another
        // colour becomes this pixel's replacement, and the last one seen wins. With background 7
        // and filledcolor 0, a one-row skin 7 7 3 becomes 0 3 3: the second pixel sees 0 on its
        // left, then 3 on its right.
        auto step = [&](int off, int dx, int dy) {
            if (pos[off] == fillcolor) {
                pos[off] = 255;
                fifo[inpt].x = static_cast<int16_t>(x + dx);
                fifo[inpt].y = static_cast<int16_t>(y + dy);
                inpt = (inpt + 1) & FLOODFILL_FIFO_MASK;
            } else if (pos[off] != 255) {
                fdc = pos[off];
            }
        };
        if (x > 0)
            step(-1, -1, 0);
        if (x < skinwidth - 1)
            step(1, 1, 0);
        if (y > 0)
            step(-skinwidth, 0, -1);
        if (y < skinheight - 1)
            step(skinwidth, 0, 1);
        skin[x + skinwidth * y] = static_cast<uint8_t>(fdc);
    }
}

// Skin textures are made once the texture manager has a GL context; without
// one (a dedicated server, or before video starts) the skin has texture 0.
static int Mod_SkinTexture(const char *, const uint8_t *, int, int) {
    return 0;
}

// Skins follow the header in the file, so this must run before the other tables are read, and
// after the skin size has been checked. Each skin ends up with the offset of one 8-bit image and a
// texture number in every slot.
static void Mod_LoadAllSkins(mdlreader_t &r, aliashdr_t *hdr, uint8_t *modelbase, int numskins) {
    if (numskins < 1 || numskins > MAX_SKINS)
        Sys_Error("Mod_LoadAliasModel: Invalid # of skins: %d\n", numskins);

    int s = hdr->skinwidth * hdr->skinheight;
    char name[MAX_OSPATH + 16];
    for (int i = 0; i < numskins; i++) {
        int type = r.i32("skin type");
        if (type == ALIAS_SKIN_SINGLE) {
            auto *skin = const_cast<uint8_t *>(r.take(s, "skins"));
            Mod_FloodFillSkin(skin, hdr->skinwidth, hdr->skinheight);
            auto *texels = static_cast<uint8_t *>(Hunk_AllocName(s, loadname));
            hdr->texels[i] = static_cast<int>(texels - modelbase);
            std::memcpy(texels, skin, static_cast<size_t>(s));
            snprintf(name, sizeof(name), "%s_%i", loadmodel->name, i);
            int tex = Mod_SkinTexture(name, skin, hdr->skinwidth, hdr->skinheight);
            for (int j = 0; j < ALIAS_SKIN_SLOTS; j++)
                hdr->gl_texturenum[i][j] = tex;
            continue;
        }

        // Every type other than ALIAS_SKIN_SINGLE is read as a group: a count, that many
        // intervals, then that many images.
        int groupskins = r.i32("skin group");
        if (groupskins < 1)
            Sys_Error("model %s: skin group %i has %i skins", loadmodel->name, i, groupskins);
        // The intervals are stepped over unread. The 64-bit product matters: a count of 0x40000000
        // times 4 would wrap to 0 in 32 bits and pass the check.
        r.take(4 * int64_t{groupskins}, "skin intervals");
        int j;
        for (j = 0; j < groupskins; j++) {
            auto *skin = const_cast<uint8_t *>(r.take(s, "skins"));
            Mod_FloodFillSkin(skin, hdr->skinwidth, hdr->skinheight);
            if (j == 0) {
                auto *texels = static_cast<uint8_t *>(Hunk_AllocName(s, loadname));
                hdr->texels[i] = static_cast<int>(texels - modelbase);
                std::memcpy(texels, skin, static_cast<size_t>(s));
            }
            snprintf(name, sizeof(name), "%s_%i_%i", loadmodel->name, i, j);
            // Groups of more than four wrap round and overwrite: with six images, slots 0 and 1
            // end up with images 4 and 5, slots 2 and 3 with images 2 and 3.
            hdr->gl_texturenum[i][j & 3] =
                Mod_SkinTexture(name, skin, hdr->skinwidth, hdr->skinheight);
        }
        // A group of fewer than four repeats itself through the slots.
        for (int k = j; j < ALIAS_SKIN_SLOTS; j++)
            hdr->gl_texturenum[i][j & 3] = hdr->gl_texturenum[i][j - k];
    }
}

//
// Alias models
//

static stvert_t stverts[MAXALIASVERTS];
// Scratch shared by all loads, as are the tables beside it: each alias model overwrites the last
// one's data, so nothing may keep a pointer here once the load ends.
static dtriangle_t triangles[MAXALIASTRIS];
// Pointers into the file buffer, one per pose over all frames; they dangle once that buffer goes.
static const trivertx_t *poseverts[MAXALIASFRAMES];

// Takes one pose off the cursor: a head, then numverts packed vertices that stay in the file
// buffer. posenum is passed by reference so that the count runs on through all frames and groups.
static void Mod_LoadPose(mdlreader_t &r, maliasframedesc_t &frame, int &posenum, int numverts) {
    daliasframe_t head;
    std::memcpy(&head, r.take(sizeof(head), "frames"), sizeof(head));
    // The limit on the frame count does not cover this, as one group frame may hold many poses.
    if (posenum >= MAXALIASFRAMES)
        Sys_Error("model %s has more than %d poses", loadmodel->name, MAXALIASFRAMES);
    poseverts[posenum++] = reinterpret_cast<const trivertx_t *>(
        r.take(int64_t{numverts} * sizeof(trivertx_t), "frames"));
    // The frame takes the first non-empty name among its poses. The field is read before anything
    // here writes it, so it has to start out zeroed.
    if (!frame.name[0])
        std::memcpy(frame.name, head.name, ALIAS_NAME_FIELD);
}

// Reads the tables in file order through one cursor: header, skins, texture coordinates,
// triangles, frames. The header and skin texels go on the hunk, the rest into the static tables,
// from which the display lists are built before the hunk block moves to the cache.
void Mod_LoadAliasModel(model_t *mod, void *buffer, int size) {
    int start = Hunk_LowMark();
    mdlreader_t r = {static_cast<const uint8_t *>(buffer), size, mod->name};

    daliashdr_t in;
    std::memcpy(&in, r.take(sizeof(in), "header"), sizeof(in));
    int version = LittleLong(in.version);
    if (version != ALIAS_VERSION)
        Sys_Error("%s has wrong version number (%i should be %i)", mod->name, version,
                  ALIAS_VERSION);

    int numframes = LittleLong(in.numframes);
    if (numframes < 1 || numframes > MAXALIASFRAMES)
        Sys_Error("Mod_LoadAliasModel: Invalid # of frames: %d\n", numframes);

    // aliashdr_t already holds one frame descriptor, so ten frames add nine.
    int hdrsize =
        static_cast<int>(sizeof(aliashdr_t) + (numframes - 1) * sizeof(maliasframedesc_t));
    auto *hdr = static_cast<aliashdr_t *>(Hunk_AllocName(hdrsize, loadname));
    auto *modelbase = reinterpret_cast<uint8_t *>(hdr);

    mod->flags = LittleLong(in.flags);
    int numskins = LittleLong(in.numskins);
    hdr->numskins = numskins;
    hdr->skinwidth = LittleLong(in.skinwidth);
    hdr->skinheight = LittleLong(in.skinheight);
    if (hdr->skinheight > MAX_SKINHEIGHT)
        Sys_Error("model %s has a skin taller than %d", mod->name, MAX_SKINHEIGHT);
    if (hdr->skinheight < 1 || hdr->skinwidth < 1 || hdr->skinwidth > MAX_SKINWIDTH)
        Sys_Error("model %s has a skin of %d x %d (width 1 to %d)", mod->name, hdr->skinwidth,
                  hdr->skinheight, MAX_SKINWIDTH);
    if ((hdr->skinwidth * hdr->skinheight) % SKIN_PIXEL_MULTIPLE)
        Sys_Error("model %s has a skin of %d x %d pixels, not a multiple of %d", mod->name,
                  hdr->skinwidth, hdr->skinheight, SKIN_PIXEL_MULTIPLE);

    hdr->numverts = LittleLong(in.numverts);
    if (hdr->numverts <= 0)
        Sys_Error("model %s has no vertices", mod->name);
    if (hdr->numverts > MAXALIASVERTS)
        Sys_Error("model %s has too many vertices", mod->name);
    hdr->numtris = LittleLong(in.numtris);
    if (hdr->numtris <= 0)
        Sys_Error("model %s has no triangles", mod->name);
    if (hdr->numtris > MAXALIASTRIS)
        Sys_Error("model %s has too many triangles (%d, at most %d)", mod->name, hdr->numtris,
                  MAXALIASTRIS);
    hdr->numframes = numframes;
    mod->synctype = LittleLong(in.synctype);
    mod->numframes = numframes;
    for (int i = 0; i < 3; i++) {
        hdr->scale[i] = LittleFloat(in.scale[i]);
        hdr->scale_origin[i] = LittleFloat(in.scale_origin[i]);
    }

    Mod_LoadAllSkins(r, hdr, modelbase, numskins);

    for (int i = 0; i < hdr->numverts; i++) {
        stverts[i].onseam = r.i32("texture coordinates");
        stverts[i].s = r.i32("texture coordinates");
        stverts[i].t = r.i32("texture coordinates");
    }
    for (int i = 0; i < hdr->numtris; i++) {
        triangles[i].facesfront = r.i32("triangles");
        for (int j = 0; j < 3; j++) {
            int v = r.i32("triangles");
            if (v < 0 || v >= hdr->numverts)
                Sys_Error("model %s: triangle %i uses vertex %i of %i", mod->name, i, v,
                          hdr->numverts);
            triangles[i].vertindex[j] = v;
        }
    }

    int posenum = 0;
    for (int i = 0; i < numframes; i++) {
        maliasframedesc_t &frame = hdr->frames[i];
        // Poses are numbered on across frames: a single frame, a group of three and another single
        // get firstpose 0, 1 and 4, and numposes ends as 5.
        frame.firstpose = posenum;
        int type = r.i32("frame type");
        if (type == ALIAS_SINGLE) {
            frame.numposes = 1;
            Mod_LoadPose(r, frame, posenum, hdr->numverts);
            continue;
        }
        int count = r.i32("frame group");
        // Too large a count runs out of file in take or meets the pose limit in Mod_LoadPose.
        if (count < 1)
            Sys_Error("model %s: frame group %i has %i poses", mod->name, i, count);
        r.take(2 * sizeof(trivertx_t), "frame group");
        frame.numposes = count;
        // Only the first interval is used: the pose advances at a fixed rate,
        // and time is divided by it.
        frame.interval = r.f32("frame intervals");
        // Written as a negated test so that NaN, which fails every ordered comparison, is refused
        // too.
        if (!(frame.interval > 0))
            Sys_Error("model %s: frame group %i has an interval of %g", mod->name, i,
                      static_cast<double>(frame.interval));
        r.take(4 * (int64_t{count} - 1), "frame intervals");
        for (int j = 0; j < count; j++)
            Mod_LoadPose(r, frame, posenum, hdr->numverts);
    }
    hdr->numposes = posenum;

    mod->type = mod_alias;
    for (int i = 0; i < 3; i++) {
        mod->mins[i] = -16;
        mod->maxs[i] = 16;
    }

    aliasmesh_t mesh = {};
    mesh.stverts = stverts;
    mesh.triangles = triangles;
    mesh.poseverts = poseverts;
    mesh.numverts = hdr->numverts;
    mesh.numtris = hdr->numtris;
    mesh.numposes = posenum;
    mesh.skinwidth = hdr->skinwidth;
    mesh.skinheight = hdr->skinheight;
    // The skins were flood-filled in place in this buffer, so the checksum covers the changed
    // pixels; computing it before Mod_LoadAllSkins could give another value.
    mesh.filecrc = CRC_Block(static_cast<const uint8_t *>(buffer), size);
    // Has to come before the end mark is read, so that anything it adds to the low hunk is part of
    // the block that moves.
    GL_MakeAliasModelDisplayLists(mod, hdr, mesh);

    // Move the whole block into the cache.
    int end = Hunk_LowMark();
    int total = end - start;
    Cache_Alloc(&mod->cache, total, loadname);
    if (!mod->cache.data)
        return;
    // The copy must precede the release below; afterwards hdr and modelbase point at freed hunk.
    std::memcpy(mod->cache.data, hdr, static_cast<size_t>(total));
    Hunk_FreeToLowMark(start);
}

//
// Sprites
//

static int Mod_SpriteTexture(const char *, const uint8_t *, int, int) {
    return 0;
}

// Bytes of the smallest frame: its head and one pixel.
constexpr int MIN_SPRITE_FRAME_BYTES = static_cast<int>(sizeof(dspriteframe_t)) + 1;

// Serves both single frames and members of a group. framenum is used only in the messages and the
// texture name; the frame itself does not keep the pixels.
static mspriteframe_t *Mod_LoadSpriteFrame(mdlreader_t &r, int framenum) {
    dspriteframe_t in;
    std::memcpy(&in, r.take(sizeof(in), "frames"), sizeof(in));
    int width = LittleLong(in.width);
    int height = LittleLong(in.height);
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and get past the upper
    // limit.
    if (width < 1 || height < 1 || int64_t{width} * height > MAX_SPRITE_PIXELS)
        Sys_Error("sprite %s: frame %i is %d x %d", loadmodel->name, framenum, width, height);
    const uint8_t *pixels = r.take(int64_t{width} * height, "frame pixels");

    auto *frame = static_cast<mspriteframe_t *>(Hunk_AllocName(sizeof(mspriteframe_t), loadname));
    frame->width = width;
    frame->height = height;
    // An origin of (-16, 16) with 32 x 32 pixels gives left -16, right 16, up 16 and down -16. The
    // sums are 64-bit because the origin may be any int.
    int origin[2] = {LittleLong(in.origin[0]), LittleLong(in.origin[1])};
    frame->up = static_cast<float>(origin[1]);
    frame->down = static_cast<float>(origin[1] - int64_t{height});
    frame->left = static_cast<float>(origin[0]);
    frame->right = static_cast<float>(origin[0] + int64_t{width});

    char name[MAX_OSPATH + 16];
    snprintf(name, sizeof(name), "%s_%i", loadmodel->name, framenum);
    frame->gl_texturenum = Mod_SpriteTexture(name, pixels, width, height);
    return frame;
}

static mspritegroup_t *Mod_LoadSpriteGroup(mdlreader_t &r, int framenum) {
    int numframes = r.i32("frame group");
    // Each member needs at least a 4-byte interval and a smallest frame, so the remaining bytes
    // cap the count before the allocations are sized from it.
    if (numframes < 1 || int64_t{numframes} * (4 + MIN_SPRITE_FRAME_BYTES) > r.left)
        Sys_Error("sprite %s: frame group %i has %i frames", loadmodel->name, framenum, numframes);

    auto *group = static_cast<mspritegroup_t *>(Hunk_AllocName(
        static_cast<int>(sizeof(mspritegroup_t) + (numframes - 1) * sizeof(mspriteframe_t *)),
        loadname));
    group->numframes = numframes;

    auto *intervals = static_cast<float *>(Hunk_AllocName(numframes * 4, loadname));
    group->intervals = intervals;
    for (int i = 0; i < numframes; i++) {
        intervals[i] = r.f32("frame intervals");
        if (!(intervals[i] > 0))
            Sys_Error("Mod_LoadSpriteGroup: interval<=0");
    }
    for (int i = 0; i < numframes; i++)
        group->frames[i] = Mod_LoadSpriteFrame(r, framenum * 100 + i);
    return group;
}

// The sprite is not moved after loading, so it can hold real pointers to its frames and groups,
// unlike the offsets of an alias model.
void Mod_LoadSpriteModel(model_t *mod, void *buffer, int size) {
    mdlreader_t r = {static_cast<const uint8_t *>(buffer), size, mod->name};
    dsprite_t in;
    std::memcpy(&in, r.take(sizeof(in), "header"), sizeof(in));

    int version = LittleLong(in.version);
    if (version != SPRITE_VERSION)
        Sys_Error("%s has wrong version number (%i should be %i)", mod->name, version,
                  SPRITE_VERSION);

    int numframes = LittleLong(in.numframes);
    if (numframes < 1 || int64_t{numframes} * (4 + MIN_SPRITE_FRAME_BYTES) > r.left)
        Sys_Error("Mod_LoadSpriteModel: Invalid # of frames: %d\n", numframes);

    auto *psprite = static_cast<msprite_t *>(Hunk_AllocName(
        static_cast<int>(sizeof(msprite_t) + (numframes - 1) * sizeof(mspriteframedesc_t)),
        loadname));
    mod->cache.data = psprite;

    psprite->type = LittleLong(in.type);
    psprite->maxwidth = LittleLong(in.width);
    psprite->maxheight = LittleLong(in.height);
    psprite->beamlength = LittleFloat(in.beamlength);
    mod->synctype = LittleLong(in.synctype);
    psprite->numframes = numframes;

    // Halved before negating: the sizes come from the file and may be any int.
    mod->mins[0] = mod->mins[1] = static_cast<float>(-(psprite->maxwidth / 2));
    mod->maxs[0] = mod->maxs[1] = static_cast<float>(psprite->maxwidth / 2);
    mod->mins[2] = static_cast<float>(-(psprite->maxheight / 2));
    mod->maxs[2] = static_cast<float>(psprite->maxheight / 2);
    mod->numframes = numframes;

    for (int i = 0; i < numframes; i++) {
        int type = r.i32("frame type");
        // Tells whether frameptr leads to a frame or a group; any value but SPR_SINGLE is loaded
        // as a group.
        psprite->frames[i].type = type;
        if (type == SPR_SINGLE)
            psprite->frames[i].frameptr = Mod_LoadSpriteFrame(r, i);
        else
            psprite->frames[i].frameptr = Mod_LoadSpriteGroup(r, i);
    }

    mod->type = mod_sprite;
}
