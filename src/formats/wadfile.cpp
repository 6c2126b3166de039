// The WAD2 directory reader shared by the engine and the tools.
#include "wadfile.h"

#include <cstring>

// Reads the directory of a WAD2 archive held in memory, in two steps: the header first, then
// single records by index. Both build their 32-bit fields byte by byte, lowest byte first, so the
// result does not depend on the host's byte order or on alignment. The header step establishes
// that the whole directory lies inside the data, and the record step relies on that: it checks
// neither the index nor the place of the record itself. No state is kept between calls.
static int32_t WadFile_I32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

void WadFile_CleanupName(const char *in, char out[WAD_NAME_FIELD]) {
    int i;
    for (i = 0; i < WAD_NAME_FIELD; i++) {
        char c = in[i];
        if (!c)
            break;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        out[i] = c;
    }
    // A name of 16 non-zero characters leaves nothing to pad, so the field then has no terminator.
    for (; i < WAD_NAME_FIELD; i++)
        out[i] = 0;
}

wadcheck_t WadFile_ReadHeader(const uint8_t *data, size_t size, wadheader_t &header) {
    header = {0, 0};
    if (size < sizeof(wadinfo_t) || std::memcmp(data, WAD_IDENT, 4) != 0)
        return WADCHECK_IDENT;
    header.numlumps = WadFile_I32(data + 4);
    header.infotableofs = WadFile_I32(data + 8);
    // Worked out in 64 bits: 134217728 lumps of 32 bytes make 4294967296, which would wrap to 0 in
    // 32 bits and pass the check below.
    const int64_t dirlen = int64_t{header.numlumps} * int64_t{sizeof(lumpinfo_t)};
    if (header.numlumps < 0 || header.infotableofs < 0 ||
        header.infotableofs + dirlen > static_cast<int64_t>(size))
        return WADCHECK_DIRECTORY;
    return WADCHECK_OK;
}

wadcheck_t WadFile_ReadLump(const uint8_t *data, size_t size, const wadheader_t &header, int index,
                            lumpinfo_t &lump, int32_t &width, int32_t &height) {
    width = height = 0;
    const uint8_t *rec = data + header.infotableofs + size_t(index) * sizeof(lumpinfo_t);
    lump.filepos = WadFile_I32(rec);
    lump.disksize = WadFile_I32(rec + 4);
    lump.size = WadFile_I32(rec + 8);
    lump.type = static_cast<char>(rec[12]);
    lump.compression = static_cast<char>(rec[13]);
    lump.pad1 = static_cast<char>(rec[14]);
    lump.pad2 = static_cast<char>(rec[15]);
    char name[WAD_NAME_FIELD];
    std::memcpy(name, rec + 16, WAD_NAME_FIELD);
    WadFile_CleanupName(name, lump.name);

    const int64_t filesize = static_cast<int64_t>(size);
    if (lump.filepos < 0 || lump.size < 0 || lump.filepos + int64_t{lump.size} > filesize)
        return WADCHECK_LUMP_OUTSIDE;
    if (lump.type == TYP_PIC) {
        if (lump.size < PIC_HEADER_SIZE)
            return WADCHECK_PIC_SHORT;
        // Pictures are used in place as records of 32-bit fields.
        if (lump.filepos % 4)
            return WADCHECK_PIC_UNALIGNED;
        // Both reads stay inside the data, because the lump lies in the file and holds at least
        // the 8 header bytes.
        width = WadFile_I32(data + lump.filepos);
        height = WadFile_I32(data + lump.filepos + 4);
        // A 64 x 64 picture needs 8 + 4096 = 4104 bytes; a longer lump is accepted.
        if (width < 1 || height < 1 ||
            PIC_HEADER_SIZE + int64_t{width} * int64_t{height} > int64_t{lump.size})
            return WADCHECK_PIC_SIZE;
    }
    // Nine bytes take in the terminator, so "conchars2" does not match, while "CONCHARS" does
    // after the folding above.
    if (std::memcmp(lump.name, "conchars", 9) == 0 && lump.size != CONCHARS_SIZE)
        return WADCHECK_CONCHARS_SIZE;
    return WADCHECK_OK;
}
