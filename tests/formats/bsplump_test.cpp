// The bounded view of a level file: the header is refused in the order the
// loader reports it, every lump must lie inside the file, and a lump reads
// as its whole records only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bsplump.h"

namespace {

// A header with every lump empty at the end of the header, then `extra` bytes.
std::vector<uint8_t> Level(size_t extra) {
    std::vector<uint8_t> b(sizeof(dheader_t) + extra, 0);
    int32_t version = BSPVERSION;
    std::memcpy(b.data(), &version, 4);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        int32_t ofs = sizeof(dheader_t);
        std::memcpy(&b[4 + 8 * i], &ofs, 4);
    }
    return b;
}

void SetLump(std::vector<uint8_t> &b, int lump, int32_t ofs, int32_t len) {
    std::memcpy(&b[4 + 8 * lump], &ofs, 4);
    std::memcpy(&b[8 + 8 * lump], &len, 4);
}

} // namespace

TEST(BspLump, HeaderAndLumpsAreCheckedOnce) {
    struct {
        const char *what;
        size_t size; // bytes of the file given to the view (the rest is cut off)
        int version;
        int lump;
        int32_t ofs, len;
        bsplumpsresult_t expect;
    } cases[] = {
        {"no version", 3, BSPVERSION, -1, 0, 0, BSPLUMPS_TOO_SHORT},
        {"version before size", 20, 30, -1, 0, 0, BSPLUMPS_WRONG_VERSION},
        {"no directory", 20, BSPVERSION, -1, 0, 0, BSPLUMPS_NO_DIRECTORY},
        {"lump past the end", 0, BSPVERSION, LUMP_EDGES, 124, 17, BSPLUMPS_LUMP_OUTSIDE},
        {"negative offset", 0, BSPVERSION, LUMP_FACES, -4, 4, BSPLUMPS_LUMP_OUTSIDE},
        {"negative length", 0, BSPVERSION, LUMP_MODELS, 124, -1, BSPLUMPS_LUMP_OUTSIDE},
        // Offset and length that wrap around in 32 bits.
        {"wrapping sum", 0, BSPVERSION, LUMP_LEAFS, 0x7fffffff, 0x7fffffff, BSPLUMPS_LUMP_OUTSIDE},
        {"lump ending at the end", 0, BSPVERSION, LUMP_PLANES, 124, 16, BSPLUMPS_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = Level(16);
        int32_t version = c.version;
        std::memcpy(b.data(), &version, 4);
        if (c.lump >= 0)
            SetLump(b, c.lump, c.ofs, c.len);
        bsplumps_t f;
        int bad = -1;
        EXPECT_EQ(BspLump_Open(f, b.data(), c.size ? c.size : b.size(), &bad), c.expect);
        if (c.expect == BSPLUMPS_LUMP_OUTSIDE) {
            EXPECT_EQ(bad, c.lump);
        }
        if (c.expect == BSPLUMPS_WRONG_VERSION) {
            EXPECT_EQ(f.header.version, 30);
        }
    }
}

TEST(BspLump, RecordsAndBytesStayInsideTheirLump) {
    std::vector<uint8_t> b = Level(44);
    // Two whole edges and half of a third; a texture count after them.
    SetLump(b, LUMP_EDGES, 124, 10);
    SetLump(b, LUMP_TEXTURES, 136, 8);
    uint16_t v[4] = {1, 2, 3, 4};
    std::memcpy(&b[124], v, sizeof(v));
    int32_t count = -7;
    std::memcpy(&b[136], &count, 4);

    bsplumps_t f;
    ASSERT_EQ(BspLump_Open(f, b.data(), b.size(), nullptr), BSPLUMPS_OK);
    bsprecords_t<dedge_t> edges = BspLump_Records<dedge_t>(f, LUMP_EDGES);
    EXPECT_FALSE(edges.whole);
    EXPECT_EQ(edges.count, 2);
    EXPECT_EQ(edges[1].v[0], 3);
    EXPECT_EQ(edges[1].v[1], 4);
    EXPECT_TRUE(BspLump_Records<dplane_t>(f, LUMP_PLANES).whole); // empty is whole
    EXPECT_EQ(BspLump_Records<dplane_t>(f, LUMP_PLANES).count, 0);

    bspbytes_t tex = BspLump_Bytes(f, LUMP_TEXTURES);
    EXPECT_EQ(tex.size, 8);
    EXPECT_EQ(tex.Int(0), -7);
    EXPECT_TRUE(tex.Inside(4, 4));
    EXPECT_FALSE(tex.Inside(5, 4));
    EXPECT_FALSE(tex.Inside(-1, 1));
    EXPECT_FALSE(tex.Inside(0, -1));
    EXPECT_FALSE(tex.Inside(INT64_MAX, 1));
}
