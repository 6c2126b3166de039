// 2D drawing and textures: uploads of palette images (conversion through the
// palette's colour table, resampling to powers of two, mipmaps), the scrap
// textures small pictures share, the pictures of the WAD and of ".lmp" files,
// and the 2D primitives.
//
// Picture handles live in tables of their own; the WAD's lump data and the
// loaded files are only ever read.
#include "render/gl_draw.h"

#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "host/hunk.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "render/wad.h"
#include "sys/sys.h"

#include <GL/gl.h>
#include <cstring>

// Turns palette images into OpenGL textures and draws the flat parts of the screen with them.
// Draw_Init sets up the shared state, the character set, the console background and the scrap
// textures, and has to run before any drawing. A picture request returns a handle from a fixed
// table, making it on first use; small WAD pictures are only copied into a scrap in memory, which
// the next picture drawn sends to OpenGL. Uploads pass from indices through the colour table to
// GL_Upload32, which resizes and builds mipmaps in static buffers. The drawing functions count on
// the state left by GL_Set2D and put back what they change.
int texture_extension_number = 1;
// The texture bound on the selected unit, kept so GL_Bind can skip repeated binds. -1 matches no
// texture name, so the first bind goes through. Code that calls glBindTexture directly would leave
// this value stale.
int currenttexture = -1;
int gl_filter_min = GL_LINEAR_MIPMAP_NEAREST;
int gl_filter_max = GL_LINEAR;
// Internal formats given to glTexImage2D, where 3 and 4 mean the number of colour components:
// without and with alpha.
int gl_solid_format = 3;
int gl_alpha_format = 4;
int char_texture;
int translate_texture;

// When set, GL_Bind replaces every request with the character texture.
cvar_t gl_nobind = {"gl_nobind", "0"};
// The default lasts only until Draw_Init, which stores the driver's own limit here.
cvar_t gl_max_size = {"gl_max_size", "1024"};
// Number of times both sides of an upload are halved; GL_ScaledSize cuts it to a whole number from
// 0 to 30.
cvar_t gl_picmip = {"gl_picmip", "0"};

constexpr int MAX_SCRAPS = 2;
constexpr int BLOCK_WIDTH = 256;
constexpr int BLOCK_HEIGHT = 256;
// Pictures smaller than this on both sides go into a scrap.
constexpr int SCRAP_MAX_SIDE = 64;

// The version text burnt into the console background.
constexpr double GLVERSION = 1.00;
constexpr double VERSION = 1.09;
// The console background must hold the text: it ends 11 pixels from the right
// edge on rows 186 to 193.
constexpr int CONBACK_TEXT_ROW = 186;
constexpr int CONBACK_TEXT_MARGIN = 11;
constexpr int CONBACK_MIN_WIDTH = 320;
constexpr int CONBACK_MIN_HEIGHT = CONBACK_TEXT_ROW + 8;
// Glyph pixels are written into the background this far along the palette.
constexpr int CONBACK_TEXT_SHIFT = 0x60;

// A picture from a file, found again by its path. Callers hold pointers to pic, so entries must
// not move or be reused.
struct cachepic_t {
    char name[MAX_CACHEPIC_NAME];
    glpic_t pic;
};

// A picture from the WAD, found again by the address of its lump, so the lump data has to stay
// where it is.
struct wadpic_t {
    const void *lump; // the lump the handle was made from
    glpic_t pic;
};

static struct {
    uint8_t chars[128 * 128]; // "conchars" with index 0 made transparent
    glpic_t conback;
    glpic_t *disc;
    glpic_t *backtile;

    // Scrap number i is the texture scrap_texnum + i, so Draw_Init reserves the names as one run.
    int scrap_texnum;
    // For each column of a scrap, the first row below everything placed so far. 0 is an empty
    // column, 256 a full one.
    int scrap_allocated[MAX_SCRAPS][BLOCK_WIDTH];
    uint8_t scrap_texels[MAX_SCRAPS][BLOCK_WIDTH * BLOCK_HEIGHT];
    // Set when pixels were added to scrap_texels but not uploaded yet. Draw_Pic and Draw_AlphaPic
    // test it before drawing.
    bool scrap_dirty;

    wadpic_t wadpics[MAX_WAD_PICS];
    int numwadpics;
    cachepic_t cachepics[MAX_CACHED_PICS];
    int numcachepics;

    uint8_t menuplyr_pixels[MENUPLYR_PIXELS];
    int menuplyr_width, menuplyr_height; // 0 when no picture was stored

    // The texture current on each unit of the multitexture extension.
    int unit_textures[2];
    int unit;
} draw;

// Work buffers of the uploads: palette images converted to colours, and
// images resampled or reduced for their mipmaps.
static unsigned trans[MAX_UPLOAD8_TEXELS];
// Both buffers are shared by all uploads, and each upload overwrites them. GL_Upload8 fills trans
// and passes it on as the input of GL_Upload32, so the two can't be merged into one.
static unsigned scaled[MAX_UPLOAD32_TEXELS];

//
// Binding
//

void GL_Bind(int texnum) {
    if (gl_nobind.value)
        texnum = char_texture;
    if (currenttexture == texnum)
        return;
    // Recorded after the substitution above, so the cache names what is really bound.
    currenttexture = texnum;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
}

// Each unit has its own bound texture, so the cached name is swapped along with the unit. Without
// the swap, GL_Bind could skip a bind because the other unit already had that texture.
void GL_SelectTexture(int target) {
    if (!gl_mtexable)
        return;
    BRASK_ASSERT(target == TEXTURE0_SGIS || target == TEXTURE1_SGIS);
    vid_selecttexture(target);
    int unit = target - TEXTURE0_SGIS;
    if (unit == draw.unit)
        return;
    // Save first, then load: the next line overwrites currenttexture. A unit not used before gives
    // 0, which is no name from GL_LoadTexture as those start at 1, so its first bind is not
    // skipped.
    draw.unit_textures[draw.unit] = currenttexture;
    currenttexture = draw.unit_textures[unit];
    draw.unit = unit;
}

//
// Uploads
//

static void GL_ScaledSize(int width, int height, int *scaled_width, int *scaled_height) {
    // Rounds each side up to a power of two: 320 x 200 becomes 512 x 256. With "gl_picmip" at 1
    // that drops to 256 x 128, and the size limit is applied last.
    int sw = 1, sh = 1;
    while (sw < width)
        sw <<= 1;
    while (sh < height)
        sh <<= 1;

    // Every texture, pictures too, is reduced by "gl_picmip"; none gets
    // smaller than one texel.
    int picmip = static_cast<int>(gl_picmip.value);
    // Shifting an int by a negative count or by 32 and more is undefined, so the count is held to
    // 0 to 30.
    if (picmip < 0)
        picmip = 0;
    if (picmip > 30)
        picmip = 30;
    sw >>= picmip;
    sh >>= picmip;

    int maxsize = Q_ftol(gl_max_size.value);
    if (maxsize < 1)
        maxsize = 1;
    if (sw > maxsize)
        sw = maxsize;
    if (sh > maxsize)
        sh = maxsize;
    *scaled_width = sw < 1 ? 1 : sw;
    *scaled_height = sh < 1 ? 1 : sh;
}

// Nearest neighbour: output column j takes the source column under its
// centre. One texel per step, so outputs of any width are handled.
static void GL_ResampleTexture(const unsigned *in, int inwidth, int inheight, unsigned *out,
                               int outwidth, int outheight) {
    // Source step per output texel with 16 fraction bits. From 320 to 512 it is 40960, or 0.625 of
    // a texel; starting at half a step, columns 0, 1 and 2 read source columns 0, 0 and 1, and
    // column 511 reads 319. The product is taken in 64 bits because a width of 65536 would already
    // overflow 32.
    uint64_t fracstep = static_cast<uint64_t>(inwidth) * 0x10000 / static_cast<uint64_t>(outwidth);
    for (int i = 0; i < outheight; i++, out += outwidth) {
        // Rows are picked by rounding down without the half step: from 200 to 256, row 128 reads
        // 100 and row 255 reads 199, so the index stays inside the image.
        int64_t row = int64_t{i} * inheight / outheight;
        const unsigned *inrow = in + row * inwidth;
        uint64_t frac = fracstep >> 1;
        for (int j = 0; j < outwidth; j++) {
            out[j] = inrow[frac >> 16];
            frac += fracstep;
        }
    }
}

// Halves an image in place, each texel the average of the 2 x 2 block above
// it. A side of 1 stays 1, its blocks taking the one row or column twice.
static void GL_MipMap(uint8_t *in, int width, int height) {
    // Working in place is possible because the result for (x, y) is stored at or before the first
    // texel of its own block, and later blocks read only beyond it.
    int ow = width > 1 ? width >> 1 : 1;
    int oh = height > 1 ? height >> 1 : 1;
    for (int y = 0; y < oh; y++) {
        int y0 = 2 * y, y1 = 2 * y + 1 < height ? 2 * y + 1 : height - 1;
        for (int x = 0; x < ow; x++) {
            int x0 = 2 * x, x1 = 2 * x + 1 < width ? 2 * x + 1 : width - 1;
            const uint8_t *a = in + (y0 * width + x0) * 4;
            const uint8_t *b = in + (y0 * width + x1) * 4;
            const uint8_t *c = in + (y1 * width + x0) * 4;
            const uint8_t *d = in + (y1 * width + x1) * 4;
            uint8_t *out = in + (y * ow + x) * 4;
            // The four bytes of a texel, alpha included, are averaged separately. The sum is an
            // int of at most 1020, so nothing overflows, and the fraction is dropped: 10, 20, 30
            // and 41 give 25.
            for (int k = 0; k < 4; k++)
                out[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}

// Upload sizes are checked before anything is converted: a size that got
// this far came from a file.
static void GL_CheckSize(const char *what, const char *name, int width, int height, int64_t limit) {
    // The product is taken in 64 bits, so two huge sides can't wrap round to a small number and
    // pass.
    if (width < 1 || height < 1 || int64_t{width} * height > limit)
        Sys_Error("%s: %s is %i x %i, more than %lli texels or empty", what, name, width, height,
                  static_cast<long long>(limit));
}

// Replaces the image of whatever texture is bound, so the caller binds first. The input is not
// changed.
void GL_Upload32(const unsigned *data, int width, int height, bool mipmap, bool alpha) {
    GL_CheckSize("GL_Upload32", "the image", width, height, MAX_UPLOAD8_TEXELS);
    int sw, sh;
    GL_ScaledSize(width, height, &sw, &sh);
    // Checked again because rounding up can enlarge an image that passed above: 320 x 200 is 64000
    // texels, 512 x 256 is 131072. The buffer scaled must hold the result.
    if (int64_t{sw} * sh > MAX_UPLOAD32_TEXELS)
        Sys_Error("GL_LoadTexture: too big");

    int samples = alpha ? gl_alpha_format : gl_solid_format;

    // The one case that needs no work buffer: nothing to resize, and no mipmaps that would be
    // reduced in place.
    if (sw == width && sh == height && !mipmap) {
        glTexImage2D(GL_TEXTURE_2D, 0, samples, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    } else {
        if (sw == width && sh == height)
            std::memcpy(scaled, data, static_cast<size_t>(width) * height * 4);
        else
            GL_ResampleTexture(data, width, height, scaled, sw, sh);
        glTexImage2D(GL_TEXTURE_2D, 0, samples, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled);
        if (mipmap) {
            int miplevel = 0;
            // Runs down to 1 x 1, since OpenGL treats a texture with a mipmap filter as incomplete
            // when levels are missing. 64 x 16 gives 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x
            // 1.
            while (sw > 1 || sh > 1) {
                GL_MipMap(reinterpret_cast<uint8_t *>(scaled), sw, sh);
                // Halved only after GL_MipMap, which needs the size of the level it reads, and by
                // the same rule it uses for the level it writes.
                sw = sw > 1 ? sw >> 1 : 1;
                sh = sh > 1 ? sh >> 1 : 1;
                miplevel++;
                glTexImage2D(GL_TEXTURE_2D, miplevel, samples, sw, sh, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             scaled);
            }
        }
    }

    // Without mipmaps the magnifying filter serves for shrinking too, because a mipmap filter on a
    // single level would leave the texture incomplete.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    static_cast<float>(mipmap ? gl_filter_min : gl_filter_max));
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(gl_filter_max));
}

void GL_Upload8(const uint8_t *data, int width, int height, bool mipmap, bool alpha) {
    GL_CheckSize("GL_Upload8", "the image", width, height, MAX_UPLOAD8_TEXELS);
    int s = width * height;
    if (alpha) {
        // An image without a transparent pixel is uploaded as opaque.
        bool noalpha = true;
        for (int i = 0; i < s; i++) {
            // Index 255 is the transparent one. A single such pixel keeps the alpha format for the
            // whole image.
            if (data[i] == 255)
                noalpha = false;
            trans[i] = d_8to24table[data[i]];
        }
        if (noalpha)
            alpha = false;
    } else {
        // An opaque image needs a texel count divisible by 4, or the engine stops: 320 x 200
        // passes, 3 x 3 does not. Images uploaded with alpha are not held to this.
        if (s & 3)
            Sys_Error("GL_Upload8: s&3");
        for (int i = 0; i < s; i++)
            trans[i] = d_8to24table[data[i]];
    }
    GL_Upload32(trans, width, height, mipmap, alpha);
}

// Makes a new texture on each call; the identifier serves the error message only and is not used
// to find an earlier upload. The texture stays bound on return, which Draw_Init uses to change its
// filters.
int GL_LoadTexture(const char *identifier, int width, int height, const uint8_t *data, bool mipmap,
                   bool alpha) {
    GL_CheckSize("GL_LoadTexture", identifier[0] ? identifier : "a picture", width, height,
                 MAX_UPLOAD8_TEXELS);
    int texnum = texture_extension_number;
    GL_Bind(texnum);
    GL_Upload8(data, width, height, mipmap, alpha);
    texture_extension_number++;
    return texnum;
}

int GL_LoadPicTexture(int width, int height, const uint8_t *pixels) {
    return GL_LoadTexture("", width, height, pixels, false, true);
}

//
// The scrap
//

// Lowest top wins; on equal height the leftmost place is kept.
static int Scrap_AllocBlock(int w, int h, int *x, int *y) {
    // Tries the scraps in order and returns the index of the first with room, with the place in *x
    // and *y. In an empty scrap a 24 x 24 picture goes to (0, 0); for a second one column 0 offers
    // row 24, but column 24 offers row 0 and wins.
    for (int texnum = 0; texnum < MAX_SCRAPS; texnum++) {
        int *allocated = draw.scrap_allocated[texnum];
        int best = BLOCK_HEIGHT;
        for (int i = 0; i < BLOCK_WIDTH - w; i++) {
            int best2 = 0;
            int j;
            // The top for a place is the tallest of the w columns it covers. One column as high as
            // the best place so far rules it out, so the scan stops there.
            for (j = 0; j < w; j++) {
                if (allocated[i + j] >= best)
                    break;
                if (allocated[i + j] > best2)
                    best2 = allocated[i + j];
            }
            if (j == w) {
                *x = i;
                *y = best = best2;
            }
        }
        // Also true when no place was found, as best is then still 256; *x and *y are not used in
        // that case.
        if (best + h > BLOCK_HEIGHT)
            continue;
        // All covered columns rise to the new bottom edge, so free rows below a shorter neighbour
        // are given up.
        for (int i = 0; i < w; i++)
            allocated[*x + i] = best + h;
        return texnum;
    }
    Sys_Error("Scrap_AllocBlock: full");
}

// Sends both scraps whole, whichever one changed. It binds textures, so it has to run before the
// picture's own bind and outside glBegin and glEnd.
static void Scrap_Upload() {
    for (int i = 0; i < MAX_SCRAPS; i++) {
        GL_Bind(draw.scrap_texnum + i);
        GL_Upload8(draw.scrap_texels[i], BLOCK_WIDTH, BLOCK_HEIGHT, false, true);
    }
    draw.scrap_dirty = false;
}

//
// Pictures
//

bool Draw_ReadPicHeader(const uint8_t *data, int size, int *width, int *height) {
    *width = *height = 0;
    // Too short for a header: the sizes stay 0 and the data is not read.
    if (size < PIC_HEADER_SIZE)
        return false;
    pic_t header;
    // Copied out because the bytes may not be aligned for pic_t, and so that swapping the byte
    // order leaves the data untouched.
    std::memcpy(&header, data, sizeof(header));
    SwapPic(&header);
    *width = header.width;
    *height = header.height;
    // The sizes are already stored when this fails, so the caller can report them. The 64-bit sum
    // keeps large sides from wrapping.
    return header.width >= 1 && header.height >= 1 &&
           PIC_HEADER_SIZE + int64_t{header.width} * header.height <= size;
}

// A picture file the engine cannot do without: fatal, naming it, when bad.
static void Draw_CheckPic(const char *name, const uint8_t *data, int size, int *width,
                          int *height) {
    if (!Draw_ReadPicHeader(data, size, width, height)) {
        if (size < PIC_HEADER_SIZE)
            Sys_Error("%s is not a picture: %i bytes", name, size);
        Sys_Error("%s is not a picture: %i x %i in %i bytes", name, *width, *height, size);
    }
}

glpic_t *Draw_PicFromWad(const char *name) {
    lumpinfo_t *info = W_GetLumpinfo(name);
    if (info->type != TYP_PIC)
        Sys_Error("Draw_PicFromWad: %s is not a picture", name);
    const auto *lump = static_cast<const uint8_t *>(W_GetLumpName(name));

    // Asking again returns the same handle, so no second scrap place or texture is spent.
    for (int i = 0; i < draw.numwadpics; i++)
        if (draw.wadpics[i].lump == lump)
            return &draw.wadpics[i].pic;
    if (draw.numwadpics == MAX_WAD_PICS)
        Sys_Error("Draw_PicFromWad: more than %i pictures", MAX_WAD_PICS);

    // The archive checked the header and that the pixels fit the lump.
    wadpic_t *wp = &draw.wadpics[draw.numwadpics++];
    wp->lump = lump;
    glpic_t *pic = &wp->pic;
    pic_t header;
    std::memcpy(&header, lump, sizeof(header));
    pic->width = header.width;
    pic->height = header.height;
    const uint8_t *pixels = lump + PIC_HEADER_SIZE;

    // Both sides must be under 64; a picture of 64 x 64 or of 100 x 8 gets a texture of its own.
    if (pic->width < SCRAP_MAX_SIDE && pic->height < SCRAP_MAX_SIDE) {
        int x = 0, y = 0;
        int texnum = Scrap_AllocBlock(pic->width, pic->height, &x, &y);
        draw.scrap_dirty = true;
        // Copied row by row, as the picture's rows are packed while a scrap row is 256 wide.
        for (int i = 0; i < pic->height; i++)
            std::memcpy(&draw.scrap_texels[texnum][(y + i) * BLOCK_WIDTH + x],
                        pixels + i * pic->width, static_cast<size_t>(pic->width));
        pic->texnum = draw.scrap_texnum + texnum;
        // The edges are drawn in by a hundredth of a texel to keep sampling off the neighbouring
        // pictures. For x = 24 and width 24, sl is 24.01 / 256 and sh is 47.99 / 256.
        pic->sl = (x + 0.01f) / BLOCK_WIDTH;
        pic->sh = (x + pic->width - 0.01f) / BLOCK_WIDTH;
        // Vertical coordinates are divided by the width as well, which holds as long as the blocks
        // are square.
        pic->tl = (y + 0.01f) / BLOCK_WIDTH;
        pic->th = (y + pic->height - 0.01f) / BLOCK_WIDTH;
    } else {
        pic->texnum = GL_LoadPicTexture(pic->width, pic->height, pixels);
        pic->sl = pic->tl = 0;
        pic->sh = pic->th = 1;
    }
    return pic;
}

glpic_t *Draw_CachePic(const char *path) {
    for (int i = 0; i < draw.numcachepics; i++)
        if (!std::strcmp(path, draw.cachepics[i].name))
            return &draw.cachepics[i].pic;
    if (draw.numcachepics == MAX_CACHED_PICS)
        Sys_Error("menu_numcachepics == MAX_CACHED_PICS");
    // A shortened name would not match its path on the next call, so a path that doesn't fit with
    // its terminator is fatal.
    if (COM_strlen(path) >= MAX_CACHEPIC_NAME)
        Sys_Error("Draw_CachePic: %s is a longer name than %i characters", path,
                  MAX_CACHEPIC_NAME - 1);
    cachepic_t *cp = &draw.cachepics[draw.numcachepics++];
    COM_strlcpy(cp->name, path, sizeof(cp->name));

    // The data is used only during this call: its pixels are uploaded, and for the player picture
    // copied, before returning.
    const uint8_t *data = COM_LoadTempFile(path);
    if (!data)
        Sys_Error("Draw_CachePic: failed to load %s", path);
    int width, height;
    Draw_CheckPic(path, data, com_filesize, &width, &height);
    const uint8_t *pixels = data + PIC_HEADER_SIZE;

    // The setup menu draws the player picture from its own copy, translated.
    if (!std::strcmp(path, "gfx/menuplyr.lmp")) {
        // Too large for the kept copy: the picture itself is still cached and can be drawn, but
        // width 0 makes Draw_TransPicTranslate draw nothing.
        if (width * height > MENUPLYR_PIXELS) {
            Con_Printf("Draw_CachePic: %s is %i x %i, more than the %i pixels kept\n", path, width,
                       height, MENUPLYR_PIXELS);
            draw.menuplyr_width = draw.menuplyr_height = 0;
        } else {
            std::memcpy(draw.menuplyr_pixels, pixels, static_cast<size_t>(width) * height);
            draw.menuplyr_width = width;
            draw.menuplyr_height = height;
        }
    }

    cp->pic.width = width;
    cp->pic.height = height;
    cp->pic.texnum = GL_LoadPicTexture(width, height, pixels);
    cp->pic.sl = cp->pic.tl = 0;
    cp->pic.sh = cp->pic.th = 1;
    return &cp->pic;
}

//
// Drawing
//

static void Draw_Quad(float x, float y, float w, float h, float sl, float tl, float sh, float th) {
    // Corners run from the top left through the top right; y grows downwards under the projection
    // of GL_Set2D. Colour and texture are the caller's business.
    glBegin(GL_QUADS);
    glTexCoord2f(sl, tl);
    glVertex2f(x, y);
    glTexCoord2f(sh, tl);
    glVertex2f(x + w, y);
    glTexCoord2f(sh, th);
    glVertex2f(x + w, y + h);
    glTexCoord2f(sl, th);
    glVertex2f(x, y + h);
    glEnd();
}

void Draw_Character(int x, int y, int num) {
    // Tested before the mask below, so only the plain code 32 is skipped and 160 is drawn from its
    // own cell.
    if (num == 32)
        return; // space
    num &= 255;
    if (y <= -8)
        return; // totally off screen

    // The character set is 16 x 16 cells, each 1/16 of the texture. Code 65 is row 4, column 1, so
    // its cell starts at 0.25 down and 0.0625 across.
    float frow = (num >> 4) * 0.0625f;
    float fcol = (num & 15) * 0.0625f;
    constexpr float size = 0.0625f;
    GL_Bind(char_texture);
    Draw_Quad(static_cast<float>(x), static_cast<float>(y), 8, 8, fcol, frow, fcol + size,
              frow + size);
}

void Draw_String(int x, int y, const char *str) {
    // The cast keeps codes from 128 up positive where char is signed.
    for (; *str; str++, x += 8)
        Draw_Character(x, y, static_cast<unsigned char>(*str));
}

static void Draw_PicQuad(int x, int y, const glpic_t *pic) {
    GL_Bind(pic->texnum);
    Draw_Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(pic->width),
              static_cast<float>(pic->height), pic->sl, pic->tl, pic->sh, pic->th);
}

void Draw_Pic(int x, int y, const glpic_t *pic) {
    // Needed before the quad: a small picture's pixels may still be only in memory, and its
    // texture would show old contents.
    if (draw.scrap_dirty)
        Scrap_Upload();
    glColor4f(1, 1, 1, 1);
    Draw_PicQuad(x, y, pic);
}

void Draw_AlphaPic(int x, int y, const glpic_t *pic, float alpha) {
    if (draw.scrap_dirty)
        Scrap_Upload();
    // The alpha test could discard faint texels entirely, so it is off while blending. Afterwards
    // both switches return to what GL_Set2D set.
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glColor4f(1, 1, 1, alpha);
    Draw_PicQuad(x, y, pic);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
}

void Draw_TransPic(int x, int y, const glpic_t *pic) {
    // The sign tests come first, so the sums are not negative when they are compared as unsigned
    // with the screen size.
    if (x < 0 || y < 0 || static_cast<unsigned>(x + pic->width) > vid.width ||
        static_cast<unsigned>(y + pic->height) > vid.height)
        Sys_Error("Draw_TransPic: bad coordinates");
    Draw_Pic(x, y, pic);
}

// The pixels come from the copy kept by Draw_CachePic, while pic gives only the size on the
// screen. The texture is rebuilt on each call because the translation can differ.
void Draw_TransPicTranslate(int x, int y, const glpic_t *pic, const uint8_t *translation) {
    int width = draw.menuplyr_width, height = draw.menuplyr_height;
    if (!width)
        return; // no player picture was kept

    static unsigned image[64 * 64];
    for (int v = 0; v < 64; v++) {
        // Stretches or shrinks to 64 rows by nearest neighbour: at height 32, rows 0 and 1 both
        // read row 0, and row 63 reads 31.
        const uint8_t *src = draw.menuplyr_pixels + ((v * height) >> 6) * width;
        for (int u = 0; u < 64; u++) {
            int p = src[(u * width) >> 6];
            // Transparent pixels skip the translation table. On a little-endian machine 255u has
            // an alpha byte of 0, so the alpha test can drop them.
            image[v * 64 + u] = p == 255 ? 255u : d_8to24table[translation[p]];
        }
    }

    GL_Bind(translate_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, gl_alpha_format, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, image);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glColor3f(1, 1, 1);
    Draw_Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(pic->width),
              static_cast<float>(pic->height), 0, 0, 1, 1);
}

void Draw_ConsoleBackground(int lines) {
    // Three quarters of the screen height. At height 480 that is 360; with 240 lines open the
    // picture starts at -240 and has alpha 1.2 * 240 / 360 = 0.8. From 300 lines on alpha reaches
    // 1, and beyond 360 the plain draw is used.
    int y = static_cast<int>(vid.height * 3) >> 2;
    int top = lines - static_cast<int>(vid.height);
    if (lines > y)
        Draw_Pic(0, top, &draw.conback);
    else
        Draw_AlphaPic(0, top, &draw.conback, 1.2f * lines / y);
}

void Draw_TileClear(int x, int y, int w, int h) {
    if (!draw.backtile)
        return;
    // Texture coordinates follow the screen position, so areas cleared separately join without a
    // seam. One repeat covers 64 pixels: x = 32 with width 128 runs from 0.5 to 2.5. Repeating
    // needs a tile with a texture of its own, not a place in a scrap.
    glColor3f(1, 1, 1);
    GL_Bind(draw.backtile->texnum);
    Draw_Quad(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
              static_cast<float>(h), x / 64.0f, y / 64.0f, (x + w) / 64.0f, (y + h) / 64.0f);
}

void Draw_Fill(int x, int y, int w, int h, int c) {
    c &= 255;
    // With texturing on, the bound texture would tint the fill. It is turned on again at the end,
    // and the colour returns to white for the pictures that follow.
    glDisable(GL_TEXTURE_2D);
    if (host_basepal)
        glColor3f(host_basepal[c * 3] / 255.0f, host_basepal[c * 3 + 1] / 255.0f,
                  host_basepal[c * 3 + 2] / 255.0f);
    glBegin(GL_QUADS);
    glVertex2f(static_cast<float>(x), static_cast<float>(y));
    glVertex2f(static_cast<float>(x + w), static_cast<float>(y));
    glVertex2f(static_cast<float>(x + w), static_cast<float>(y + h));
    glVertex2f(static_cast<float>(x), static_cast<float>(y + h));
    glEnd();
    glColor3f(1, 1, 1);
    glEnable(GL_TEXTURE_2D);
}

void Draw_FadeScreen() {
    glEnable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    // With source-alpha blending, black at 0.8 leaves a fifth of the brightness. The blend
    // function itself is not set here.
    glColor4f(0, 0, 0, 0.8f);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(static_cast<float>(vid.width), 0);
    glVertex2f(static_cast<float>(vid.width), static_cast<float>(vid.height));
    glVertex2f(0, static_cast<float>(vid.height));
    glEnd();
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void Draw_BeginDisc() {
    if (!draw.disc)
        return;
    // Drawn straight into the visible buffer so the icon shows without a buffer swap, then drawing
    // returns to the back buffer.
    glDrawBuffer(GL_FRONT);
    Draw_Pic(static_cast<int>(vid.width) - 24, 0, draw.disc);
    glDrawBuffer(GL_BACK);
}

void Draw_EndDisc() {}

void GL_Set2D() {
    glViewport(glx, gly, glwidth, glheight);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel of vid's size, with (0, 0) at the top left, even when the viewport has
    // another size.
    glOrtho(0, vid.width, vid.height, 0, -99999, 99999);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    // Drops the transparent texels of pictures and characters while blending is off.
    glEnable(GL_ALPHA_TEST);

    glColor4f(1, 1, 1, 1);
}

//
// Texture modes
//

struct glmode_t {
    const char *name;
    int minimize, maximize;
};

// Each shrinking filter occurs once, so it identifies its row. The enlarging filter is GL_NEAREST
// or GL_LINEAR, the two OpenGL accepts there.
static constexpr glmode_t modes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// Later uploads take the new filters; textures made before keep theirs.
static void Draw_TextureMode_f() {
    // Without an argument the command prints the current mode. An unknown name further down leaves
    // both filters unchanged.
    if (Cmd_Argc() == 1) {
        for (const glmode_t &m : modes) {
            if (gl_filter_min == m.minimize) {
                Con_Printf("%s\n", m.name);
                return;
            }
        }
        Con_Printf("current filter is unknown???\n");
        return;
    }
    for (const glmode_t &m : modes) {
        if (!COM_strcasecmp(m.name, Cmd_Argv(1))) {
            gl_filter_min = m.minimize;
            gl_filter_max = m.maximize;
            return;
        }
    }
    Con_Printf("bad filter name\n");
}

//
// Start-up
//

// Burns the version text into the console background's pixels, from the
// character set's cells.
static void Draw_ConbackText(uint8_t *pixels, int width) {
    char ver[40];
    snprintf(ver, sizeof(ver), "(GL %4.2f) %4.2f", GLVERSION, VERSION);
    int len = COM_strlen(ver);
    // The text is right-aligned. "(GL 1.00) 1.09" has 14 characters, 112 pixels, so in a picture
    // 320 wide it starts at column 320 - 11 - 112 = 197.
    uint8_t *dest = pixels + CONBACK_TEXT_ROW * width + width - CONBACK_TEXT_MARGIN - 8 * len;
    for (int i = 0; i < len; i++) {
        int num = static_cast<unsigned char>(ver[i]);
        // A row of cells is 8 * 128 = 1024 bytes and a cell 8 bytes across: "(" is code 40, row 2,
        // column 8, so offset 2048 + 64 = 2112.
        const uint8_t *cell = draw.chars + ((num >> 4) << 10) + ((num & 15) << 3);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                // Background pixels are skipped so the picture shows through. This relies on
                // Draw_Init having turned index 0 into 255 before.
                uint8_t p = cell[y * 128 + x];
                if (p != 255)
                    dest[y * width + i * 8 + x] = static_cast<uint8_t>(p + CONBACK_TEXT_SHIFT);
            }
    }
}

static void Draw_LoadConback() {
    int start = Hunk_LowMark();
    uint8_t *data = COM_LoadHunkFile("gfx/conback.lmp");
    if (!data)
        Sys_Error("Couldn't load gfx/conback.lmp");
    int width, height;
    Draw_CheckPic("gfx/conback.lmp", data, com_filesize, &width, &height);
    uint8_t *pixels = data + PIC_HEADER_SIZE;

    // A smaller picture has no room for the text where it goes.
    if (width >= CONBACK_MIN_WIDTH && height >= CONBACK_MIN_HEIGHT)
        Draw_ConbackText(pixels, width);

    // The text must be in the pixels by now, since this uploads them; after that the file's memory
    // can be released below.
    draw.conback.texnum = GL_LoadTexture("conback", width, height, pixels, false, false);
    draw.conback.sl = draw.conback.tl = 0;
    draw.conback.sh = draw.conback.th = 1;
    // It always stretches over the whole screen.
    draw.conback.width = static_cast<int>(vid.width);
    draw.conback.height = static_cast<int>(vid.height);

    Hunk_FreeToLowMark(start);
}

void Draw_Init() {
    // Clears the picture tables and scraps together with the texture counter below, as old handles
    // would name textures from before the restart.
    draw = {};
    texture_extension_number = 1;
    currenttexture = -1;
    gl_filter_min = GL_LINEAR_MIPMAP_NEAREST;
    gl_filter_max = GL_LINEAR;

    Cvar_RegisterVariable(&gl_nobind);
    Cvar_RegisterVariable(&gl_max_size);
    Cvar_RegisterVariable(&gl_picmip);
    GLint maxsize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxsize);
    // Has to follow the registration and come before the first upload, because GL_ScaledSize
    // limits sizes by this value.
    Cvar_Set("gl_max_size", va("%i", maxsize));
    Cmd_AddCommand("gl_texturemode", Draw_TextureMode_f);

    // The character set's index 0 is its background: transparent.
    std::memcpy(draw.chars, W_GetLumpName("conchars"), sizeof(draw.chars));
    for (uint8_t &p : draw.chars)
        if (p == 0)
            p = 255;
    char_texture = GL_LoadTexture("charset", 128, 128, draw.chars, false, true);
    // Characters are drawn unfiltered.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Applies to the texture still bound by GL_LoadTexture and replaces the filter that the upload
    // chose.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    Draw_LoadConback();

    // Only reserves the name; Draw_TransPicTranslate supplies the image each time it draws.
    translate_texture = texture_extension_number++;
    draw.scrap_texnum = texture_extension_number;
    texture_extension_number += MAX_SCRAPS;

    // Must come after scrap_texnum is set, because a small picture takes its texture name from it
    // at once.
    draw.disc = Draw_PicFromWad("disc");
    draw.backtile = Draw_PicFromWad("backtile");
}
