// WAD2 picture archives and the picture format (".lmp" files and 'B' lumps).
// Shared by the engine's reader, the archive builder and the level compiler,
// which takes level textures from the same kind of archive.
#pragma once

#include <cstdint>

constexpr char WAD_IDENT[4] = {'W', 'A', 'D', '2'};
constexpr int WAD_NAME_FIELD = 16;
// Lump names written by the tools are at most 15 characters, so the field
// always holds a terminator.
constexpr int WAD_MAX_NAME = WAD_NAME_FIELD - 1;

// Lump types.
constexpr char TYP_PALETTE = '@'; // 768 bytes of red, green, blue
constexpr char TYP_PIC = 'B';     // a pic_t
constexpr char TYP_MIPTEX = 'D';  // a level texture with its four mip levels
constexpr char TYP_RAW = 'E';     // raw bytes (the console character set)

constexpr int CMP_NONE = 0; // the only compression the engine reads

struct wadinfo_t {
    char identification[4];
    int32_t numlumps;
    int32_t infotableofs;
};

struct lumpinfo_t {
    int32_t filepos;
    int32_t disksize;
    int32_t size; // uncompressed
    char type;
    char compression;
    char pad1, pad2;
    char name[WAD_NAME_FIELD]; // lower case, zero-padded
};

static_assert(sizeof(wadinfo_t) == 12);
static_assert(sizeof(lumpinfo_t) == 32);

// A picture: width and height, then width * height palette indices row by
// row. Index 255 is transparent.
struct pic_t {
    int32_t width;
    int32_t height;
};
constexpr int PIC_HEADER_SIZE = 8;
constexpr int PIC_TRANSPARENT = 255;
static_assert(sizeof(pic_t) == PIC_HEADER_SIZE);

// The console character set: 16 x 16 cells of 8 x 8 pixels.
constexpr int CONCHARS_SIZE = 128 * 128;
