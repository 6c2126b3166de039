// The tokenizer, argument list, string and number conversions, path helpers
// and CRC.
#include "common/common.h"
#include "common/crc.h"
#include "testsupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Checks the engine's text, number, path, checksum and byte order helpers, mostly through tables
// of inputs and expected results. Many results arrive in globals: COM_Parse leaves each token in
// com_token and returns where to go on, so this loop copies the token before the next call
// overwrites it and stops at null. COM_InitArgv likewise fills com_argc, com_argv and com_cmdline,
// so the argument tests call it before they look at them.
static std::vector<std::string> ParseAll(const char *text) {
    std::vector<std::string> tokens;
    while ((text = COM_Parse(text)) != nullptr)
        tokens.push_back(com_token);
    return tokens;
}

// Two slashes start a comment where a token would begin, not inside a word. Braces, brackets,
// colons and single quotes are tokens by themselves, and the byte 0xe9 parts words as a blank
// does. That literal is written in two pieces because "cd" would otherwise be read as more hex
// digits of the escape.
TEST(Parse, SplitsTokensByTheEngineRules) {
    struct {
        const char *text;
        std::vector<std::string> tokens;
    } cases[] = {
        {" {\"classname\" \"light\"} ", {"{", "classname", "light", "}"}},
        {"a//comment", {"a//comment"}},
        {"a //comment\nb", {"a", "b"}},
        {"key:value", {"key", ":", "value"}},
        {"(1 2 3)'x'", {"(", "1", "2", "3", ")", "'", "x", "'"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"\"\" x", {"", "x"}},
        {"ab\xe9"
         "cd",
         {"ab", "cd"}},
        {"wo\"rd", {"wo\"rd"}},
        {"\"multi\nline;\"", {"multi\nline;"}},
        {"   ", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseAll(c.text), c.tokens) << c.text;
    EXPECT_EQ(COM_Parse(nullptr), nullptr);
}

// One place in the buffer is for the terminator, so MAX_COM_TOKEN - 1 letters are kept. The rest
// must be dropped, not handed out as a second token.
TEST(Parse, CutsTokensLongerThanTheBuffer) {
    for (bool quoted : {false, true}) {
        std::string word(10000, 'w');
        std::string text = quoted ? "\"" + word + "\" next" : word + " next";
        const char *p = COM_Parse(text.c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(com_token), std::string(MAX_COM_TOKEN - 1, 'w'));
        p = COM_Parse(p);
        EXPECT_STREQ(com_token, "next") << "the rest of the long token is skipped";
    }
}

TEST(Argv, SwitchLookupIsExactAndSafeAddsItsSwitches) {
    const char *argv[] = {"brask", "-game", "mod", "-safe", nullptr};
    COM_InitArgv(4, argv);
    EXPECT_EQ(COM_CheckParm("-game"), 1);
    EXPECT_EQ(COM_CheckParm("-GAME"), 0);
    EXPECT_EQ(COM_CheckParm("brask"), 0) << "the program name is not a switch";
    // The four arguments given, and the seven that -safe appends.
    EXPECT_EQ(com_argc, 4 + 7);
    EXPECT_GT(COM_CheckParm("-nosound"), 0);
    EXPECT_GT(COM_CheckParm("-dibonly"), 0);
    // The slot after the last argument holds a blank string, not null, so a switch at the end can
    // still look at its value.
    EXPECT_STREQ(com_argv[com_argc], " ");
    // The command line text holds the arguments as given, without the switches that -safe added.
    EXPECT_STREQ(com_cmdline, "brask -game mod -safe ");
    EXPECT_TRUE(standard_game);

    const char *argv2[] = {"brask", "-tessan"};
    COM_InitArgv(2, argv2);
    EXPECT_TRUE(tessan);
    EXPECT_FALSE(standard_game);
}

// The name, a blank and 300 letters make 306 characters, well over the limit.
TEST(Argv, CommandLineIsCutAt255Characters) {
    std::string big(300, 'x');
    const char *argv[] = {"brask", big.c_str()};
    COM_InitArgv(2, argv);
    EXPECT_EQ(std::strlen(com_cmdline), 255u);
}

TEST(Strings, ComparisonsAndCopies) {
    EXPECT_EQ(COM_strcasecmp("Map", "MAP"), 0);
    // Any difference gives -1, whichever string is greater, so the result tells equal from unequal
    // but cannot sort.
    EXPECT_EQ(COM_strcmp("a", "b"), -1);
    EXPECT_EQ(COM_strcmp("b", "a"), -1);
    EXPECT_EQ(COM_strncmp("abcx", "abcy", 3), 0);
    // These two characters are 32 apart, like the two cases of a letter, so folding by offset
    // alone would make them equal.
    EXPECT_EQ(COM_strncasecmp("[", "{", 1), -1) << "only letters fold";

    char buf[12];
    // The filler shows whether the copy writes past its count.
    std::memset(buf, '#', sizeof(buf));
    COM_strncpy(buf, "0123456789", 8);
    EXPECT_EQ(std::string(buf, 9), "01234567#") << "exactly 8 characters, no terminator";
    COM_strncpy(buf, "ab", 8);
    EXPECT_STREQ(buf, "ab");
}

// A quote gives the character's code, and text after the number is ignored. For "1.2.5" the
// integer stops at the first dot, while the float gathers the digits 125 and places the point by
// the last dot, which gives 12.5.
TEST(Numbers, ConvertByTheEngineRules) {
    struct {
        const char *text;
        int i;
        float f;
    } cases[] = {
        {"0xff", 255, 255},  {"'A", 65, 65},    {"-12x", -12, -12}, {"1.5", 1, 1.5f},
        {"-.25", 0, -0.25f}, {"12abc", 12, 12}, {"abc", 0, 0},      {"1.2.5", 1, 12.5f},
        {"-0x10", -16, -16}, {"", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(COM_atoi(c.text), c.i) << c.text;
        EXPECT_FLOAT_EQ(COM_atof(c.text), c.f) << c.text;
    }
}

TEST(Numbers, OutOfRangeTextSaturates) {
    EXPECT_EQ(COM_atoi("99999999999999999999"), INT32_MAX);
    EXPECT_EQ(COM_atoi("-99999999999999999999"), INT32_MIN);
    EXPECT_EQ(COM_atoi("0xffffffffffff"), INT32_MAX);
    // Sixty nines are far above the largest float, about 3.4e38, so the result is infinity.
    EXPECT_TRUE(std::isinf(COM_atof(std::string(60, '9').c_str())));
    EXPECT_EQ(Q_ftol(1e30), INT32_MAX);
    EXPECT_EQ(Q_ftol(-1e30), INT32_MIN);
    EXPECT_EQ(Q_ftol(std::nan("")), 0);
    EXPECT_EQ(Q_ftol(-2.9), -2);
}

TEST(Paths, BaseExtensionAndDefaults) {
    char out[MAX_OSPATH];
    struct {
        const char *in, *base;
    } bases[] = {{"progs/player.mdl", "player"},
                 {"gfx.wad", "gfx"},
                 {"maps/start", "?model?"},
                 {"", "?model?"},
                 {"a/.x", "?model?"}};
    // The base name is what lies between the last slash and the dot. Without a dot, or with
    // nothing before it, the result is the placeholder "?model?".
    for (const auto &c : bases) {
        COM_FileBase(c.in, out);
        EXPECT_STREQ(out, c.base) << c.in;
    }

    // The extension belongs to the last path component, after its last dot.
    EXPECT_STREQ(COM_FileExtension("./mods/pak0.pak"), "pak");
    EXPECT_STREQ(COM_FileExtension("maps/e1.v2.bsp"), "bsp");
    EXPECT_STREQ(COM_FileExtension("dir.d/file"), "");
    EXPECT_STREQ(COM_FileExtension("x.abcdefghij"), "abcdefg") << "at most 7 characters";

    COM_StripExtension("./mods/level.bsp", out);
    EXPECT_STREQ(out, "./mods/level");
    COM_StripExtension("dir.d/file", out);
    EXPECT_STREQ(out, "dir.d/file");

    char path[MAX_OSPATH] = "demos/one";
    COM_DefaultExtension(path, ".dem");
    EXPECT_STREQ(path, "demos/one.dem");
    // A second call must leave the path alone, since it now has an extension.
    COM_DefaultExtension(path, ".dem");
    EXPECT_STREQ(path, "demos/one.dem");
    char path2[MAX_OSPATH] = "v1.0/run";
    COM_DefaultExtension(path2, ".dem");
    EXPECT_STREQ(path2, "v1.0/run.dem") << "a dot in a directory does not count";
}

TEST(Paths, CreatePathMakesEveryDirectory) {
    tempdir_t dir;
    std::string target = dir / "a/b/c/file.txt";
    // The last component is taken as a file name, so its directories are made but not the file.
    COM_CreatePath(target.c_str());
    EXPECT_TRUE(Test_FileExists(dir / "a/b/c"));
    EXPECT_FALSE(Test_FileExists(target));
}

TEST(Crc, MatchesTheCheckValue) {
    const char *digits = "123456789";
    EXPECT_EQ(CRC_Block(reinterpret_cast<const uint8_t *>(digits), 9), 0x29b1);
    // An empty block returns the starting value, and the null pointer is not read.
    EXPECT_EQ(CRC_Block(nullptr, 0), 0xffff);
}

// These values hold on a little-endian machine, where the big-endian helpers swap and the
// little-endian ones change nothing. Swapping twice restores the float.
TEST(ByteOrder, BigEndianHelpersSwap) {
    EXPECT_EQ(BigLong(0x01020304), 0x04030201);
    EXPECT_EQ(BigShort(0x0102), 0x0201);
    EXPECT_EQ(LittleLong(0x01020304), 0x01020304);
    EXPECT_EQ(BigFloat(BigFloat(1.5f)), 1.5f);
}
