// A bounded view of a level file in memory: the header and every lump's
// offset and length are checked against the file once, when it is opened;
// after that each lump is read as a run of records with their count, or as
// bytes with a range check. Every reader of level files goes through it (the
// engine's loader, the compiler's light stage and its level report).
// Records are copied out on access, since a lump may start at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bspfile.h"

struct bsplumps_t {
    const uint8_t *data = nullptr;
    size_t size = 0;
    dheader_t header{}; // in host byte order
};

enum bsplumpsresult_t {
    BSPLUMPS_OK,
    BSPLUMPS_TOO_SHORT,     // not even a version number
    BSPLUMPS_WRONG_VERSION, // header.version holds the file's
    BSPLUMPS_NO_DIRECTORY,  // too short for the lump directory
    BSPLUMPS_LUMP_OUTSIDE,  // a lump (named through bad_lump) is not inside the file
};

// Reads and checks the header. The data must stay in place while the view
// is used. bad_lump, when not null, gets the first lump that is outside.
bsplumpsresult_t BspLump_Open(bsplumps_t &f, const void *data, size_t size, int *bad_lump);

// A lump as records of type T. Only the first `count` records may be read.
template <class T>
struct bsprecords_t {
    const uint8_t *data = nullptr;
    int count = 0;     // whole records in the lump
    bool whole = true; // the lump's length is a whole number of records

    T operator[](int64_t i) const {
        T rec;
        std::memcpy(&rec, data + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
        return rec;
    }
};

template <class T>
bsprecords_t<T> BspLump_Records(const bsplumps_t &f, int lump) {
    const lump_t &l = f.header.lumps[lump];
    bsprecords_t<T> r;
    r.data = f.data + l.fileofs;
    r.count = l.filelen / static_cast<int>(sizeof(T));
    r.whole = l.filelen % static_cast<int>(sizeof(T)) == 0;
    return r;
}

// A lump as bytes, for the lumps whose layout is not a run of records.
struct bspbytes_t {
    const uint8_t *data = nullptr;
    int size = 0;

    // Whether [ofs, ofs + len) lies inside the lump.
    bool Inside(int64_t ofs, int64_t len) const {
        return ofs >= 0 && len >= 0 && ofs <= size && len <= size - ofs;
    }
    // A little-endian int at ofs; the range must have been checked.
    int32_t Int(int64_t ofs) const {
        const uint8_t *p = data + ofs;
        return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                    uint32_t{p[3]} << 24);
    }
};

bspbytes_t BspLump_Bytes(const bsplumps_t &f, int lump);
