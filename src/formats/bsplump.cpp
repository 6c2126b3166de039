// Opening a level file: the version, then the lump directory, each lump
// checked to lie wholly inside the file before anything reads it.
#include "bsplump.h"

// Builds the value byte by byte, so p needs no alignment and the host's byte order doesn't matter;
// bytes FE FF FF FF give -2.
static int32_t BspLump_ReadInt(const uint8_t *p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}

bsplumpsresult_t BspLump_Open(bsplumps_t &f, const void *data, size_t size, int *bad_lump) {
    f = bsplumps_t();
    f.data = static_cast<const uint8_t *>(data);
    f.size = size;
    if (size < sizeof(int32_t))
        return BSPLUMPS_TOO_SHORT;
    f.header.version = BspLump_ReadInt(f.data);
    // Tested before the directory's size, so a short file of another version reports its version.
    if (f.header.version != BSPVERSION)
        return BSPLUMPS_WRONG_VERSION;
    if (size < sizeof(dheader_t))
        return BSPLUMPS_NO_DIRECTORY;
    for (int i = 0; i < HEADER_LUMPS; i++) {
        lump_t &l = f.header.lumps[i];
        // Entries of 8 bytes follow the 4-byte version: lump 2 has its offset at byte 20, its
        // length at 24.
        l.fileofs = BspLump_ReadInt(f.data + 4 + i * 8);
        l.filelen = BspLump_ReadInt(f.data + 8 + i * 8);
    }
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const lump_t &l = f.header.lumps[i];
        // The sum is 64-bit because two large int32 values would overflow. An empty lump at
        // exactly size passes.
        if (l.fileofs < 0 || l.filelen < 0 ||
            static_cast<uint64_t>(l.fileofs) + static_cast<uint64_t>(l.filelen) > size) {
            if (bad_lump)
                *bad_lump = i;
            return BSPLUMPS_LUMP_OUTSIDE;
        }
    }
    return BSPLUMPS_OK;
}

// Needs a view that opened with BSPLUMPS_OK; the result points into the caller's data.
bspbytes_t BspLump_Bytes(const bsplumps_t &f, int lump) {
    const lump_t &l = f.header.lumps[lump];
    return {f.data + l.fileofs, l.filelen};
}
