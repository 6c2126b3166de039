// The pack archive code on its own: the layout a build produces, the limits,
// the entry-name rules, and damaged archives refused without reading outside
// the bytes they came in.
#include "pakarchive.h"
#include "toolfile.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Only the characters are copied, with no terminating zero, so Bytes("PROG") is exactly four bytes
// and the offsets in these tests add up.
std::vector<uint8_t> Bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Parses a copy of image in a buffer of exactly its size, so the address
// sanitizer catches any read past the end.
bool ParseExact(const std::vector<uint8_t> &image, pakarchive_t &pak,
                std::vector<std::string> &problems) {
    // An empty image still gets one byte of storage, but the size passed on stays 0, so the parser
    // has to go by the size and not by the pointer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[image.size() + (image.empty() ? 1 : 0)]);
    std::copy(image.begin(), image.end(), copy.get());
    return PakArchive_Parse(copy.get(), image.size(), pak, problems);
}

// The list is taken by value, so the caller's own keeps its order whatever the build does. A
// failed build is recorded without ending the test, and callers then go on with whatever bytes
// came back.
std::vector<uint8_t> BuildOrDie(std::vector<pakinput_t> files) {
    std::vector<uint8_t> out;
    std::string err;
    EXPECT_TRUE(PakArchive_Build(files, out, err)) << err;
    return out;
}

int32_t I32At(const std::vector<uint8_t> &b, size_t at) {
    bytereader_t r(b);
    r.seek(at);
    return r.i32();
}

TEST(PakArchive, BuildLaysOutSortedDataThenDirectory) {
    std::vector<pakinput_t> files = {
        {"progs.dat", Bytes("PROG")},
        {"gfx.wad", Bytes("W")},
        {"maps/e1.bsp", Bytes("level!")},
        {"empty", {}},
    };
    const std::vector<uint8_t> image = BuildOrDie(files);

    // Header, 11 bytes of data in name order, then four 64-byte entries.
    ASSERT_EQ(image.size(), 12u + 11u + 4u * 64u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "PACK");
    EXPECT_EQ(I32At(image, 4), 12 + 11);
    EXPECT_EQ(I32At(image, 8), 4 * 64);
    // The names sort as empty, gfx.wad, maps/e1.bsp, progs.dat. The first adds no bytes, so the
    // data begins with the "W" of gfx.wad.
    EXPECT_EQ(std::string(image.begin() + 12, image.begin() + 23), "Wlevel!PROG");

    pakarchive_t pak;
    std::vector<std::string> problems;
    ASSERT_TRUE(ParseExact(image, pak, problems));
    // The pairs are offset and length. An empty file still gets an offset, the place where the
    // next data starts, so "empty" and gfx.wad both have 12.
    const std::vector<std::pair<std::string, std::pair<int, int>>> expect = {
        {"empty", {12, 0}},
        {"gfx.wad", {12, 1}},
        {"maps/e1.bsp", {13, 6}},
        {"progs.dat", {19, 4}},
    };
    ASSERT_EQ(pak.entries.size(), expect.size());
    for (size_t i = 0; i < expect.size(); i++) {
        EXPECT_EQ(pak.entries[i].name, expect[i].first);
        EXPECT_EQ(pak.entries[i].filepos, expect[i].second.first);
        EXPECT_EQ(pak.entries[i].filelen, expect[i].second.second);
    }
    // Name fields are zero-padded to the end, so nothing from memory leaks in.
    const size_t field = 12 + 11 + 64 * 3;
    // field is the start of the fourth entry, at 12 + 11 + 192 = 215. Its name takes 9 bytes, so
    // bytes 9 to 55 must all be zero, not just the first one after the name.
    for (size_t i = std::string("progs.dat").size(); i < 56; i++)
        EXPECT_EQ(image[field + i], 0) << "byte " << i;

    // Given in another order, the same files make the same bytes.
    std::vector<pakinput_t> shuffled = {files[3], files[0], files[2], files[1]};
    EXPECT_EQ(BuildOrDie(shuffled), image);
}

TEST(PakArchive, LimitsOnNamesAndEntries) {
    // 55 characters and the terminating zero exactly fill the 56-byte name field; one more would
    // leave no room for the zero.
    const std::string name55(55, 'n');
    const std::vector<uint8_t> image = BuildOrDie({{name55, Bytes("x")}});
    pakarchive_t pak;
    std::vector<std::string> problems;
    ASSERT_TRUE(ParseExact(image, pak, problems));
    EXPECT_EQ(pak.entries.at(0).name, name55);

    std::vector<pakinput_t> files;
    std::vector<uint8_t> out;
    std::string err;
    files = {{name55 + "n", Bytes("x")}};
    EXPECT_FALSE(PakArchive_Build(files, out, err));
    EXPECT_NE(err.find("longer than 55"), std::string::npos) << err;

    files.clear();
    for (int i = 0; i < MAX_FILES_IN_PACK; i++)
        files.push_back({std::to_string(i), {}});
    const std::vector<uint8_t> full = BuildOrDie(files);
    // pak still holds the one entry parsed above, so a count of exactly 2048 also shows that
    // parsing starts afresh and does not append.
    ASSERT_TRUE(ParseExact(full, pak, problems));
    EXPECT_EQ(pak.entries.size(), 2048u);

    files.push_back({"one-more", {}});
    // Clearing the text makes sure the message checked next comes from this build and not from the
    // refusal above.
    err.clear();
    EXPECT_FALSE(PakArchive_Build(files, out, err));
    EXPECT_NE(err.find("2049 files, more than the 2048"), std::string::npos) << err;

    files = {{"same", Bytes("a")}, {"same", Bytes("b")}};
    EXPECT_FALSE(PakArchive_Build(files, out, err));
    EXPECT_NE(err.find("\"same\" is given more than once"), std::string::npos) << err;
}

TEST(PakArchive, NameRules) {
    // Single dots, a leading dot and spaces are allowed. Two dots in a row are refused anywhere,
    // even inside a component as in "a..b".
    const char *good[] = {"progs.dat", "maps/e1.bsp", "sound/misc/a b.wav", "x.y.z", ".hidden"};
    for (const char *name : good)
        EXPECT_EQ(PakArchive_NameProblem(name), nullptr) << name;

    const struct {
        std::string name;
        const char *problem;
    } bad[] = {
        {"", "empty"},
        {std::string(56, 'a'), "longer than 55"},
        {"/etc/passwd", "absolute"},
        {"maps\\e1.bsp", "backslashes"},
        {"c:autoexec.cfg", "colons"},
        {"../config.cfg", "\"..\""},
        {"maps/../../x", "\"..\""},
        {"a..b", "\"..\""},
        {"maps//e1.bsp", "empty directory component"},
        {"maps/", "empty directory component"},
        {"./progs.dat", "\".\" directory"},
        {"maps/./e1.bsp", "\".\" directory"},
        {"line\nbreak", "control characters"},
    };
    for (const auto &c : bad) {
        const char *problem = PakArchive_NameProblem(c.name);
        // A null result means the name is accepted. This has to stop the test, because building a
        // std::string from null below is undefined behaviour.
        ASSERT_NE(problem, nullptr) << c.name;
        EXPECT_NE(std::string(problem).find(c.problem), std::string::npos)
            << c.name << ": " << problem;
    }
}

// A damaged archive: a good two-entry pack with one change made to it.
struct malformed_t {
    const char *what;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // changes the image in place and may change its size.
    void (*damage)(std::vector<uint8_t> &image);
    const char *message;
};

// bytebuf_t patches its own data, so the bytes are copied in, changed and copied back. Four bytes
// at the given offset are replaced and the length stays the same.
void PutI32(std::vector<uint8_t> &b, size_t at, int32_t v) {
    bytebuf_t w;
    w.data = b;
    w.patch_i32(at, v);
    b = w.data;
}

// The good pack: header, "hello" and "world!" (11 bytes), directory at 23.
constexpr size_t DIR = 12 + 11;
// The second entry starts at 23 + 64 = 87. Within an entry the name takes bytes 0 to 55, the data
// offset 56 to 59 and the length 60 to 63, which is where the + 56 and + 60 below come from.
constexpr size_t ENTRY1 = DIR + 64;

// The numbers in the messages follow from the good pack: 23 + 128 = 151 bytes, with the data of
// "world" at 12 + 5 = 17. Some changes break two rules at once, and then the order of the checks
// matters: 2049 entries would also run past the end, but the entry limit must be what is reported.
const malformed_t malformed[] = {
    {"shorter than a header", [](auto &b) { b.resize(11); }, "too short for a pack header"},
    {"wrong identification", [](auto &b) { b[0] = 'W'; },
     "not a pack archive: identification is [57:41:43:4b]"},
    {"negative directory offset", [](auto &b) { PutI32(b, 4, -64); }, "offset -64 is negative"},
    {"negative directory length", [](auto &b) { PutI32(b, 8, -64); },
     "length -64 is not a whole number of 64-byte entries"},
    {"partial entry", [](auto &b) { PutI32(b, 8, 100); }, "length 100 is not a whole number"},
    {"2049 entries", [](auto &b) { PutI32(b, 8, 2049 * 64); }, "2049 entries, more than the 2048"},
    {"directory past the end", [](auto &b) { b.pop_back(); },
     "directory (offset 23, 128 bytes) runs past the end of the file (150 bytes)"},
    {"directory offset near 2^31", [](auto &b) { PutI32(b, 4, INT32_MAX); },
     "runs past the end of the file"},
    {"unterminated name",
     [](auto &b) {
         // All 56 bytes are filled, leaving no zero inside the field. A parser looking for one
         // without a bound would run on into the offset and length.
         for (size_t i = 0; i < 56; i++)
             b.at(ENTRY1 + i) = 'z';
     },
     "entry 1: name \"zzzzzzzzzzzzzzzzzzzz...\" is not terminated within its 56 bytes"},
    {"negative filepos", [](auto &b) { PutI32(b, ENTRY1 + 56, -1); },
     "entry 1 (\"world\"): data at offset -1, 6 bytes, lies outside the file (151 bytes)"},
    {"negative filelen", [](auto &b) { PutI32(b, ENTRY1 + 60, -6); },
     "entry 1 (\"world\"): data at offset 17, -6 bytes"},
    {"data past the end", [](auto &b) { PutI32(b, ENTRY1 + 60, 200); },
     "data at offset 17, 200 bytes, lies outside the file"},
    {"filepos + filelen overflows 32 bits",
     [](auto &b) {
         // The sum is 0x80000010, just above the largest signed 32-bit value. Added in 32 bits it
         // would wrap to a negative number and seem to lie inside the file, so the range check
         // must not overflow.
         PutI32(b, ENTRY1 + 56, 0x7ffffff0);
         PutI32(b, ENTRY1 + 60, 0x20);
     },
     "lies outside the file"},
};

// GoogleTest finds this function by the argument's type and uses it to name the case in its
// output; otherwise it would dump the struct's raw bytes.
void PrintTo(const malformed_t &m, std::ostream *os) {
    *os << m.what;
}

class PakMalformed : public ::testing::TestWithParam<malformed_t> {};

TEST_P(PakMalformed, RefusedWithItsProblem) {
    std::vector<uint8_t> image =
        BuildOrDie({{"hello", Bytes("hello")}, {"world", Bytes("world!")}});
    // The offsets in the table hold only for this exact layout, so a change in what the build
    // produces stops the test here before the damage lands in the wrong field.
    ASSERT_EQ(image.size(), DIR + 128);
    GetParam().damage(image);
    pakarchive_t pak;
    std::vector<std::string> problems;
    EXPECT_FALSE(ParseExact(image, pak, problems));
    // A refused archive must hand back no entries, not even the good ones read before the bad one.
    EXPECT_TRUE(pak.entries.empty());
    ASSERT_FALSE(problems.empty());
    // Only the first problem is compared, so the parser is free to report more after it.
    EXPECT_NE(problems[0].find(GetParam().message), std::string::npos) << problems[0];
}

// GoogleTest allows only letters, digits and underscores in these names, so "wrong identification"
// becomes wrong_identification. The names must also stay different from each other after the
// change.
INSTANTIATE_TEST_SUITE_P(Cases, PakMalformed, ::testing::ValuesIn(malformed), [](const auto &info) {
    std::string s = info.param.what;
    for (char &c : s) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return s;
});

TEST(PakArchive, EveryBadEntryIsReported) {
    std::vector<uint8_t> image =
        BuildOrDie({{"a", Bytes("1")}, {"b", Bytes("2")}, {"c", Bytes("3")}});
    // Three one-byte files put the directory at 15.
    const size_t dir = 12 + 3;
    PutI32(image, dir + 56, -5);            // entry 0
    // The third entry's length field is at 15 + 128 + 60 = 203.
    PutI32(image, dir + 2 * 64 + 60, 9999); // entry 2
    pakarchive_t pak;
    std::vector<std::string> problems;
    EXPECT_FALSE(ParseExact(image, pak, problems));
    // Exactly two problems: the parser goes on after the first bad entry, and the untouched entry
    // 1 between them is not reported.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("entry 0 (\"a\")"), std::string::npos);
    EXPECT_NE(problems[1].find("entry 2 (\"c\")"), std::string::npos);
}

} // namespace
