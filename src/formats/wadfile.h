// WAD2 picture archives and the picture format (".lmp" files and 'B' lumps).
// Shared by the engine's reader, the archive builder and the level compiler,
// which takes level textures from the same kind of archive; the directory
// reader below is the one all three check an archive with.
#pragma once

#include <cstddef>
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

// The bounded directory reader. It works on an archive held whole in memory
// and allocates nothing; every offset and size it reports has been compared,
// in 64-bit arithmetic, with the real size of the file, so a caller may
// index the data with it. Each caller turns the results into its own
// messages.
enum wadcheck_t {
    WADCHECK_OK,
    WADCHECK_IDENT,         // shorter than a header, or not "WAD2"
    WADCHECK_DIRECTORY,     // negative count or offset, or the directory past the end
    WADCHECK_LUMP_OUTSIDE,  // a lump's data (filepos, size) outside the file
    WADCHECK_PIC_SHORT,     // a picture lump shorter than its header
    WADCHECK_PIC_UNALIGNED, // a picture not on a 4-byte boundary
    WADCHECK_PIC_SIZE,      // a picture smaller than 1 x 1, or larger than its lump
    WADCHECK_CONCHARS_SIZE, // "conchars" not a 128 x 128 block
};

struct wadheader_t {
    int32_t numlumps;
    int32_t infotableofs;
};

// The header: WADCHECK_OK, WADCHECK_IDENT or WADCHECK_DIRECTORY. The header
// is filled as far as it could be read (zero past the end of the file).
wadcheck_t WadFile_ReadHeader(const uint8_t *data, size_t size, wadheader_t &header);

// Directory record index (0 <= index < numlumps of a header that read OK),
// converted to host order with its name cleaned, then checked against the
// file: its data inside it, a picture's header and size, the character
// set's size. The record is filled whatever the result, so a caller can
// name the lump; width and height are those of a picture (0 otherwise).
wadcheck_t WadFile_ReadLump(const uint8_t *data, size_t size, const wadheader_t &header, int index,
                            lumpinfo_t &lump, int32_t &width, int32_t &height);

// The engine's name rule: up to 16 characters, 'A'-'Z' folded to lower
// case, stopping at a zero, the rest of the 16 bytes zero. in and out may be
// the same field.
void WadFile_CleanupName(const char *in, char out[WAD_NAME_FIELD]);
