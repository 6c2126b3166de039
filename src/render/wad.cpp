// The WAD2 reader. The archive is checked whole when it loads, so later
// lookups can trust every directory record and picture header.
#include "render/wad.h"

#include "common/common.h"
#include "common/files.h"
#include "host/hunk.h"
#include "sys/sys.h"

#include <cstdint>
#include <cstring>

// Keeps one WAD2 archive in memory and finds its lumps by name. W_LoadWadFile has to run first: it
// loads the file onto the hunk, copies the directory into a host-order table and swaps picture
// sizes inside the file image. The lookups then clean the wanted name, search that table and hand
// out pointers into the same memory. They share this one static record, so loading another archive
// replaces it.
static struct {
    unsigned char *base;
    int numlumps;
    lumpinfo_t *lumps;
} wad;

void W_CleanupName(const char *in, char *out) {
    WadFile_CleanupName(in, out);
}

// Swaps in place, so it must run once per picture: on a big-endian machine a second call would
// undo the first.
void SwapPic(pic_t *pic) {
    pic->width = LittleLong(pic->width);
    pic->height = LittleLong(pic->height);
}

void W_LoadWadFile(const char *filename) {
    wad.base = COM_LoadHunkFile(filename);
    if (!wad.base)
        Sys_Error("W_LoadWadFile: couldn't load %s", filename);
    // A global shared with other file loads, so it is copied right after this one.
    const int64_t filesize = com_filesize;
    const size_t size = static_cast<size_t>(filesize);

    wadheader_t header;
    switch (WadFile_ReadHeader(wad.base, size, header)) {
    case WADCHECK_IDENT: {
        const unsigned char *id = wad.base;
        // A file shorter than four bytes prints 0 for those it lacks.
        Sys_Error("Wad file %s doesn't have WAD2 id [%02x:%02x:%02x:%02x]\n", filename,
                  filesize > 0 ? id[0] : 0, filesize > 1 ? id[1] : 0, filesize > 2 ? id[2] : 0,
                  filesize > 3 ? id[3] : 0);
    }
    case WADCHECK_DIRECTORY:
        Sys_Error("Wad file %s has a bad directory (%i lumps at offset %i, file size %i)", filename,
                  header.numlumps, header.infotableofs, static_cast<int>(filesize));
    default: break;
    }
    wad.numlumps = header.numlumps;
    // The directory may sit at any offset; its records are copied out, in
    // host order, so they are properly aligned.
    wad.lumps = static_cast<lumpinfo_t *>(
        Hunk_AllocName(wad.numlumps * static_cast<int>(sizeof(lumpinfo_t)), "wadinfo"));

    for (int i = 0; i < wad.numlumps; i++) {
        lumpinfo_t *lump = &wad.lumps[i];
        int32_t width, height;
        const wadcheck_t check = WadFile_ReadLump(wad.base, size, header, i, *lump, width, height);
        char name[WAD_NAME_FIELD + 1];
        COM_strlcpy(name, lump->name, sizeof(name));
        switch (check) {
        case WADCHECK_LUMP_OUTSIDE:
            Sys_Error("Wad file %s: lump %s lies outside the file", filename, name);
        case WADCHECK_PIC_SHORT: Sys_Error("Wad file %s: picture %s is too short", filename, name);
        case WADCHECK_PIC_UNALIGNED:
            Sys_Error("Wad file %s: picture %s does not start on a 4-byte boundary", filename,
                      name);
        case WADCHECK_PIC_SIZE:
            Sys_Error("Wad file %s: picture %s is %i x %i, which its %i bytes can't hold", filename,
                      name, width, height, lump->size);
        case WADCHECK_CONCHARS_SIZE:
            Sys_Error("Wad file %s: conchars must be %i bytes, not %i", filename, CONCHARS_SIZE,
                      lump->size);
        default: break;
        }
        // Done only after the checks, which also cover the 4-byte alignment the cast needs.
        if (lump->type == TYP_PIC)
            SwapPic(reinterpret_cast<pic_t *>(wad.base + lump->filepos));
    }
}

// Compares the whole fixed-size field, padding included, so the name is cleaned first. The first
// match wins, and a missing name ends in Sys_Error, so callers never get null.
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
