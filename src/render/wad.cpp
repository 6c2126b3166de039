// The WAD2 reader. The archive is checked whole when it loads, so later
// lookups can trust every directory record and picture header.
#include "render/wad.h"

#include "common/common.h"
#include "common/files.h"
#include "host/hunk.h"
#include "sys/sys.h"

#include <cstdint>
#include <cstring>

static struct {
    unsigned char *base;
    int numlumps;
    lumpinfo_t *lumps;
} wad;

void W_CleanupName(const char *in, char *out) {
    int i;
    for (i = 0; i < WAD_NAME_FIELD; i++) {
        char c = in[i];
        if (!c)
            break;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        out[i] = c;
    }
    for (; i < WAD_NAME_FIELD; i++)
        out[i] = 0;
}

void SwapPic(pic_t *pic) {
    pic->width = LittleLong(pic->width);
    pic->height = LittleLong(pic->height);
}

void W_LoadWadFile(const char *filename) {
    wad.base = COM_LoadHunkFile(filename);
    if (!wad.base)
        Sys_Error("W_LoadWadFile: couldn't load %s", filename);
    int64_t filesize = com_filesize;

    const unsigned char *id = wad.base;
    if (filesize < static_cast<int64_t>(sizeof(wadinfo_t)) || std::memcmp(id, WAD_IDENT, 4))
        Sys_Error("Wad file %s doesn't have WAD2 id [%02x:%02x:%02x:%02x]\n", filename,
                  filesize > 0 ? id[0] : 0, filesize > 1 ? id[1] : 0, filesize > 2 ? id[2] : 0,
                  filesize > 3 ? id[3] : 0);

    wadinfo_t *header = reinterpret_cast<wadinfo_t *>(wad.base);
    wad.numlumps = LittleLong(header->numlumps);
    int infotableofs = LittleLong(header->infotableofs);
    if (wad.numlumps < 0 || infotableofs < 0 ||
        infotableofs + int64_t{wad.numlumps} * int64_t{sizeof(lumpinfo_t)} > filesize)
        Sys_Error("Wad file %s has a bad directory (%i lumps at offset %i, file size %i)", filename,
                  wad.numlumps, infotableofs, static_cast<int>(filesize));
    // The directory may sit at any offset; it is copied so its records are
    // properly aligned.
    wad.lumps = static_cast<lumpinfo_t *>(
        Hunk_AllocName(wad.numlumps * static_cast<int>(sizeof(lumpinfo_t)), "wadinfo"));
    std::memcpy(wad.lumps, wad.base + infotableofs, wad.numlumps * sizeof(lumpinfo_t));

    for (int i = 0; i < wad.numlumps; i++) {
        lumpinfo_t *lump = &wad.lumps[i];
        lump->filepos = LittleLong(lump->filepos);
        lump->size = LittleLong(lump->size);
        W_CleanupName(lump->name, lump->name);
        char name[WAD_NAME_FIELD + 1];
        COM_strlcpy(name, lump->name, sizeof(name));

        if (lump->filepos < 0 || lump->size < 0 || lump->filepos + int64_t{lump->size} > filesize)
            Sys_Error("Wad file %s: lump %s lies outside the file", filename, name);

        if (lump->type == TYP_PIC) {
            if (lump->size < PIC_HEADER_SIZE)
                Sys_Error("Wad file %s: picture %s is too short", filename, name);
            // Pictures are used in place as records of 32-bit fields.
            if (lump->filepos % 4)
                Sys_Error("Wad file %s: picture %s does not start on a 4-byte boundary", filename,
                          name);
            pic_t *pic = reinterpret_cast<pic_t *>(wad.base + lump->filepos);
            SwapPic(pic);
            if (pic->width < 1 || pic->height < 1 ||
                PIC_HEADER_SIZE + int64_t{pic->width} * pic->height > lump->size)
                Sys_Error("Wad file %s: picture %s is %i x %i, which its %i bytes can't hold",
                          filename, name, pic->width, pic->height, lump->size);
        }
        if (!std::strcmp(name, "conchars") && lump->size != CONCHARS_SIZE)
            Sys_Error("Wad file %s: conchars must be %i bytes, not %i", filename, CONCHARS_SIZE,
                      lump->size);
    }
}

lumpinfo_t *W_GetLumpinfo(const char *name) {
    char clean[WAD_NAME_FIELD];
    W_CleanupName(name, clean);
    for (int i = 0; i < wad.numlumps; i++)
        if (!std::memcmp(clean, wad.lumps[i].name, WAD_NAME_FIELD))
            return &wad.lumps[i];
    Sys_Error("W_GetLumpinfo: %s not found", name);
}

void *W_GetLumpName(const char *name) {
    lumpinfo_t *lump = W_GetLumpinfo(name);
    return wad.base + lump->filepos;
}
