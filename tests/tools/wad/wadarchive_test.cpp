// The WAD2 archive code on its own: lump names cleaned as the engine cleans
// them, the layout a build produces, the checks on pictures and the
// character set, and damaged archives refused without reading outside the
// bytes they came in.
#include "toolfile.h"
#include "wadarchive.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the archive functions in memory, from names and single lumps to whole images built and
// parsed back. Pic takes its pixel count apart from the dimensions, so a header can promise more
// or less data than follows it. Good images come from BuildOrDie; the malformed cases then change
// one with PutI32 or direct byte writes and hand it to ParseExact. Refusals are matched by a piece
// of their message, so a lump turned down for some other reason does not pass.
std::vector<uint8_t> Pic(int32_t width, int32_t height, size_t pixels) {
    bytebuf_t b;
    b.put_i32(width);
    b.put_i32(height);
    for (size_t i = 0; i < pixels; i++)
        b.put_u8(static_cast<uint8_t>(i));
    return b.data;
}

// Parses a copy of image in a buffer of exactly its size, so the address
// sanitizer catches any read past the end.
bool ParseExact(const std::vector<uint8_t> &image, wadarchive_t &wad,
                std::vector<std::string> &problems) {
    // An empty image still gets one byte of storage, but the parser is told the true size of 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() + (image.empty() ? 1 : 0)]);
    std::copy(image.begin(), image.end(), copy.get());
    return WadArchive_Parse(copy.get(), image.size(), wad, problems);
}

// A failed build is recorded with its message but does not end the test, because ASSERT macros
// need a function returning void. The caller goes on with whatever out holds.
std::vector<uint8_t> BuildOrDie(const std::vector<wadinput_t> &lumps) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(WadArchive_Build(lumps, out, err)) << err;
    return out;
}

int32_t I32At(const std::vector<uint8_t> &b, size_t at) {
    bytereader_t r(b);
    r.seek(at);
    return r.i32();
}

TEST(WadArchive, CleanupName) {
    // Covers folding, the cut at 16 bytes and the stop at a zero byte. The "disc" case gives its
    // length of 9 explicitly, since a plain literal would end at the zero and never carry the junk
    // after it.
    const struct {
        std::string in, out;
    } cases[] = {
        {"CONCHARS", "conchars"},
        {"Num_Minus", "num_minus"},
        {"sb_armor1", "sb_armor1"},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"}, // the whole field
        {std::string("disc\0junk", 9), "disc"},
        {"ÄB", "\xc3\x84"
               "b"}, // only A-Z fold
    };
    for (const auto &c : cases)
        EXPECT_EQ(WadArchive_CleanupName(c.in), c.out) << c.in;
}

// Pins the exact byte layout: a 12-byte header, the lumps padded to multiples of 4, then one
// 32-byte directory record for each lump.
TEST(WadArchive, BuildLaysOutAlignedLumpsInOrder) {
    const std::vector<uint8_t> conchars(CONCHARS_SIZE, 7);
    const std::vector<uint8_t> palette(WAD_PALETTE_SIZE, 9);
    const std::vector<wadinput_t> lumps = {
        {"num_0", TYP_PIC, Pic(3, 5, 15)}, // 23 bytes: the next lump is padded to 24
        {"conchars", TYP_RAW, conchars},
        {"palette", TYP_PALETTE, palette},
        {"odd", 'Q', {1, 2, 3}},
    };
    const std::vector<uint8_t> image = BuildOrDie(lumps);

    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "WAD2");
    // Byte 4 of the header holds the lump count and byte 8 the directory offset.
    EXPECT_EQ(I32At(image, 4), 4);
    const int32_t dir = I32At(image, 8);
    // The terms are the header and the padded lumps: 23 bytes take 24 and 3 take 4, while 16384
    // and 768 are already multiples of 4. The directory therefore starts at 17192.
    EXPECT_EQ(dir, 12 + 24 + 16384 + 768 + 4);
    // This has to stop the test on failure, because the loop below indexes the records without a
    // bounds check.
    ASSERT_EQ(image.size(), static_cast<size_t>(dir) + 4 * 32);
    const int32_t expect_pos[] = {12, 36, 36 + 16384, 36 + 16384 + 768};
    for (size_t i = 0; i < lumps.size(); i++) {
        SCOPED_TRACE(lumps[i].name);
        const size_t rec = static_cast<size_t>(dir) + 32 * i;
        const int32_t pos = I32At(image, rec);
        EXPECT_EQ(pos, expect_pos[i]);
        EXPECT_EQ(pos % 4, 0);
        // The record keeps the unpadded size, 23 for num_0. Padding shows only in where the next
        // lump starts.
        EXPECT_EQ(I32At(image, rec + 4), static_cast<int32_t>(lumps[i].data.size())); // disksize
        EXPECT_EQ(I32At(image, rec + 8), static_cast<int32_t>(lumps[i].data.size()));
        EXPECT_EQ(image[rec + 12], static_cast<uint8_t>(lumps[i].type));
        EXPECT_EQ(image[rec + 13], CMP_NONE);
        EXPECT_EQ(image[rec + 14] | image[rec + 15], 0);
        // The name field is 16 bytes at offset 16 of the record, and the unused tail must be zero:
        // bytes 5 to 15 for "num_0".
        for (size_t k = lumps[i].name.size(); k < 16; k++)
            EXPECT_EQ(image[rec + 16 + k], 0);
        EXPECT_TRUE(std::equal(lumps[i].data.begin(), lumps[i].data.end(), image.begin() + pos));
    }
    EXPECT_EQ(image[12 + 23], 0); // the padding byte

    wadarchive_t wad;
    std::vector<std::string> problems;
    ASSERT_TRUE(ParseExact(image, wad, problems));
    ASSERT_EQ(wad.lumps.size(), 4u);
    EXPECT_EQ(wad.lumps[0].name, "num_0");
    EXPECT_EQ(wad.lumps[0].width, 3);
    EXPECT_EQ(wad.lumps[0].height, 5);
    // A type without a name of its own passes through building and parsing unchanged.
    EXPECT_EQ(wad.lumps[3].type, 'Q');
    // Building twice from the same input must give identical bytes.
    EXPECT_EQ(BuildOrDie(lumps), image);
}

// Each lump is checked alone and, when refused, also offered to the builder. Picture sizes count
// the 8-byte header: 24 x 24 needs 584 bytes, so 575 pixels give 583 and 577 give 585, and both
// are refused because the size must match exactly.
TEST(WadArchive, LumpChecks) {
    const struct {
        const char *what;
        wadinput_t lump;
        const char *problem; // nullptr: accepted
    } cases[] = {
        {"exact picture", {"disc", TYP_PIC, Pic(24, 24, 576)}, nullptr},
        {"one pixel", {"dot", TYP_PIC, Pic(1, 1, 1)}, nullptr},
        {"short picture",
         {"disc", TYP_PIC, Pic(24, 24, 575)},
         "picture \"disc\": a 24 x 24 picture needs 584 bytes, there are 583"},
        {"trailing byte", {"disc", TYP_PIC, Pic(24, 24, 577)}, "needs 584 bytes, there are 585"},
        {"no header", {"tiny", TYP_PIC, {1, 2, 3}}, "3 bytes are too few for a picture header"},
        {"zero width", {"flat", TYP_PIC, Pic(0, 5, 0)}, "picture size 0 x 5 is not at least 1 x 1"},
        {"negative height", {"neg", TYP_PIC, Pic(4, -4, 0)}, "size 4 x -4"},
        // 65536 x 65536 wraps to 0 in 32 bits; the check must not.
        {"product past 32 bits", {"huge", TYP_PIC, Pic(65536, 65536, 0)}, "needs 4294967304 bytes"},
        {"character set", {"conchars", TYP_RAW, std::vector<uint8_t>(16384)}, nullptr},
        {"short character set",
         {"conchars", TYP_RAW, std::vector<uint8_t>(16383)},
         "\"conchars\" holds 16383 bytes, not the 16384 of a 128 x 128 character set"},
        {"long character set", {"conchars", TYP_RAW, std::vector<uint8_t>(16385)}, "16385 bytes"},
        {"character set as a picture",
         {"conchars", TYP_PIC, Pic(128, 128, 16384)},
         "\"conchars\" must be raw (type E), not type B"},
        {"palette", {"palette", TYP_PALETTE, std::vector<uint8_t>(768)}, nullptr},
        {"short palette",
         {"palette", TYP_PALETTE, std::vector<uint8_t>(767)},
         "palette \"palette\" holds 767 bytes, not 768"},
        {"empty raw lump", {"nothing", TYP_RAW, {}}, nullptr},
        {"empty name", {"", TYP_RAW, {1}}, "the name is empty"},
        {"space in name", {"a b", TYP_RAW, {1}}, "printable characters other than the space"},
        {"slash in name", {"gfx/a", TYP_RAW, {1}}, "\"/\", \"\\\" and \":\" are not allowed"},
        {"16 characters", {"abcdefghijklmnop", TYP_RAW, {1}}, "longer than 15"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        const bool ok = WadArchive_CheckLump(c.lump, err);
        if (!c.problem) {
            EXPECT_TRUE(ok) << err;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(err.find(c.problem), std::string::npos) << err;
        // The builder refuses what the check refuses.
        std::vector<uint8_t> out;
        std::string build_err;
        // A lump the check turns down must also stop a build, so callers cannot get it into an
        // archive by skipping the check.
        EXPECT_FALSE(WadArchive_Build({c.lump}, out, build_err));
    }

    std::vector<uint8_t> out;
    std::string err;
    // Both lumps are fine by themselves. Only the builder can find a duplicate, since the check
    // sees one lump at a time.
    EXPECT_FALSE(WadArchive_Build({{"a", TYP_RAW, {1}}, {"a", TYP_RAW, {2}}}, out, err));
    EXPECT_NE(err.find("lump \"a\" is given more than once"), std::string::npos) << err;
}

TEST(WadArchive, TypeWordsAndExtensions) {
    // Every type extraction names comes back as the same type.
    for (char type : {TYP_PIC, TYP_RAW, TYP_PALETTE, TYP_MIPTEX, 'Q', '~'}) {
        // Cleared on each pass so that a value left from the previous type cannot satisfy the
        // comparison.
        char back = 0;
        const std::string ext = WadArchive_TypeExtension(type);
        ASSERT_TRUE(WadArchive_TypeFromExtension(ext, back)) << ext;
        EXPECT_EQ(back, type) << ext;
    }
    EXPECT_EQ(WadArchive_TypeExtension(TYP_PIC), ".lmp");
    // A type without an extension of its own is written as .t and its code in two hex digits; 'Q'
    // is 0x51.
    EXPECT_EQ(WadArchive_TypeExtension('Q'), ".t51");
    char t = 0;
    EXPECT_TRUE(WadArchive_TypeFromExtension(".LMP", t));
    EXPECT_FALSE(WadArchive_TypeFromExtension(".png", t));
    // The letter g is not a hex digit, so this is not a type code.
    EXPECT_FALSE(WadArchive_TypeFromExtension(".t1g", t));
    // Words match in any case. A single character stands for the type code itself, as "D" does
    // below, but a space is refused.
    EXPECT_TRUE(WadArchive_TypeFromWord("Palette", t));
    EXPECT_EQ(t, TYP_PALETTE);
    EXPECT_TRUE(WadArchive_TypeFromWord("D", t));
    EXPECT_EQ(t, TYP_MIPTEX);
    EXPECT_FALSE(WadArchive_TypeFromWord("picture", t));
    EXPECT_FALSE(WadArchive_TypeFromWord(" ", t));
}

// A damaged archive: a good one with a picture and the character set, with
// one change made to it.
struct malformed_t {
    // Also becomes the test's name once punctuation is replaced, so two cases must not differ in
    // punctuation alone.
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It may resize
    // the image as well as change bytes.
    void (*damage)(std::vector<uint8_t> &image);
    // A piece of the first problem reported, so the order of the parser's checks matters to these
    // cases.
    const char *message;
};

// Lets GoogleTest print a case by its description; without it a failure would show the raw bytes
// of the structure.
void PrintTo(const malformed_t &m, std::ostream *os) {
    *os << m.what;
}

// Writes the low byte first, so -4 becomes fc ff ff ff. The cast to unsigned keeps the shift well
// defined for negative values. There is no bounds check: at + 3 must lie inside the buffer.
void PutI32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// The good archive: "disc" (a 4 x 2 picture, 16 bytes at 12), "conchars"
// (16384 bytes at 28), the directory at 16412; 16476 bytes in all.
constexpr size_t DIR = 12 + 16 + CONCHARS_SIZE;
// Record 0 ("disc") is at 16412 and record 1 ("conchars") at 16444. Within a record, the data
// offset is at 0, the stored size at 4, the size at 8, the compression method at 13 and the name
// at 16.
constexpr size_t REC0 = DIR, REC1 = DIR + 32;

// Some cases also fix the order of the checks. A stored size of 1 << 20 differs from the real size
// too, but must be reported as outside the file. A picture moved to offset 13 would read a width
// of 33554432, so the boundary complaint has to come first. At 0x7fffff00, adding 16384 exceeds
// the largest signed 32-bit value, so the sum must be formed in a wider type or avoided.
const malformed_t malformed[] = {
    {"shorter than a header", [](auto &b) { b.resize(8); }, "too short for a WAD2 header"},
    {"wrong identification", [](auto &b) { b[3] = '3'; },
     "not a WAD2 archive: identification is [57:41:44:33]"},
    {"negative lump count", [](auto &b) { PutI32(b, 4, -1); }, "lump count -1 is negative"},
    {"negative directory offset", [](auto &b) { PutI32(b, 8, -32); },
     "directory offset -32 is negative"},
    {"directory past the end", [](auto &b) { b.pop_back(); },
     "directory (offset 16412, 2 lumps of 32 bytes) runs past the end of the file (16475 bytes)"},
    {"lump count past 2^31 bytes", [](auto &b) { PutI32(b, 4, INT32_MAX); },
     "2147483647 lumps of 32 bytes) runs past the end"},
    {"unterminated name",
     [](auto &b) {
         // Fills the whole 16-byte name field, leaving no zero byte to end the name.
         for (size_t i = 16; i < 32; i++)
             b.at(REC1 + i) = 'Z';
     },
     "lump 1: name \"ZZZZZZZZZZZZZZZZ\" is not terminated within its 16 bytes"},
    {"negative filepos", [](auto &b) { PutI32(b, REC1, -4); },
     "lump 1 (\"conchars\"): data at offset -4, 16384 bytes, lies outside the file (16476 bytes)"},
    {"negative size", [](auto &b) { PutI32(b, REC0 + 8, -16); },
     "lump 0 (\"disc\"): data at offset 12"},
    {"lump past the end", [](auto &b) { PutI32(b, REC1, 100); },
     "lump 1 (\"conchars\"): data at offset 100, 16384 bytes, lies outside the file"},
    {"filepos + size overflows 32 bits", [](auto &b) { PutI32(b, REC1, 0x7fffff00); },
     "lies outside the file"},
    {"disksize beyond the file", [](auto &b) { PutI32(b, REC0 + 4, 1 << 20); },
     "lies outside the file"},
    {"compressed", [](auto &b) { b[REC0 + 13] = 1; },
     "lump 0 (\"disc\") is compressed (method 1), which the engine does not read"},
    {"sizes differ", [](auto &b) { PutI32(b, REC0 + 4, 8); },
     "lump 0 (\"disc\"): stored size 8 differs from its size 16"},
    {"picture larger than its lump", [](auto &b) { PutI32(b, 12 + 4, 3); },
     "lump 0 (\"disc\"): a 4 x 3 picture needs 20 bytes, there are 16"},
    {"picture of zero width", [](auto &b) { PutI32(b, 12, 0); }, "picture size 0 x 2"},
    {"picture off its boundary", [](auto &b) { PutI32(b, REC0, 13); },
     "lump 0 (\"disc\"): the picture starts at offset 13, not on the 4-byte boundary"},
    {"picture lump without a header",
     [](auto &b) {
         // Both sizes change together; otherwise the mismatch between them would be reported
         // instead of the missing header.
         PutI32(b, REC0 + 4, 7);
         PutI32(b, REC0 + 8, 7);
     },
     "7 bytes are too few for a picture header"},
    {"short character set",
     [](auto &b) {
         // Again both sizes change, so that the records agree and only the fixed size of the
         // character set is broken.
         PutI32(b, REC1 + 4, 16000);
         PutI32(b, REC1 + 8, 16000);
     },
     "lump 1 (\"conchars\") holds 16000 bytes, not the 16384 of a 128 x 128 character set"},
};

class WadMalformed : public ::testing::TestWithParam<malformed_t> {};

TEST_P(WadMalformed, RefusedWithItsProblem) {
    std::vector<uint8_t> image = BuildOrDie(
        {{"disc", TYP_PIC, Pic(4, 2, 8)}, {"conchars", TYP_RAW, std::vector<uint8_t>(16384)}});
    // The damage functions write at fixed offsets, so the test stops here if the layout ever
    // differs from the constants above.
    ASSERT_EQ(image.size(), DIR + 64);
    GetParam().damage(image);
    wadarchive_t wad;
    std::vector<std::string> problems;
    EXPECT_FALSE(ParseExact(image, wad, problems));
    // A refusal must leave no lumps at all, even when only lump 1 is bad and lump 0 could have
    // been read.
    EXPECT_TRUE(wad.lumps.empty());
    // Stops the test before problems[0] would be read from an empty list.
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find(GetParam().message), std::string::npos) << problems[0];
}

// GoogleTest accepts only letters, digits and underscores in these names, so "lump count past 2^31
// bytes" becomes lump_count_past_2_31_bytes.
INSTANTIATE_TEST_SUITE_P(Cases, WadMalformed, ::testing::ValuesIn(malformed), [](const auto &info) {
    std::string s = info.param.what;
    for (char &c : s) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return s;
});

TEST(WadArchive, NamesAreCleanedWhenRead) {
    // A foreign archive may store names in capitals; the engine folds them.
    std::vector<uint8_t> image = BuildOrDie({{"backtile", TYP_RAW, {1, 2, 3, 4}}});
    const size_t name_at = static_cast<size_t>(I32At(image, 8)) + 16;
    const char upper[] = "BACKTILE";
    // Copies the 8 letters without their terminator; the zero bytes the builder left in the rest
    // of the field still end the name.
    std::copy(upper, upper + 8, image.begin() + name_at);
    wadarchive_t wad;
    std::vector<std::string> problems;
    ASSERT_TRUE(ParseExact(image, wad, problems));
    EXPECT_EQ(wad.lumps.at(0).name, "backtile");
}

} // namespace
