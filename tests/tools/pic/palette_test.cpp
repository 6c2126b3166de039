// The game's palette against every rule the engine and the game's art rely
// on, the colour map computed from it, and palette tables read from text.
#include "toolpalette.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Perceived brightness, in thousandths.
int Brightness(const uint8_t *pal, int i) {
    return 299 * pal[i * 3] + 587 * pal[i * 3 + 1] + 114 * pal[i * 3 + 2];
}

TEST(GamePalette, KeepsTheRulesTheEngineRelieson) {
    const uint8_t *pal = Palette_Game();
    // No two entries alike, so nearest-colour matches are never ambiguous.
    std::set<uint32_t> seen;
    for (int i = 0; i < PALETTE_COLOURS; i++)
        EXPECT_TRUE(seen.insert(pal[i * 3] << 16 | pal[i * 3 + 1] << 8 | pal[i * 3 + 2]).second)
            << "colour " << i << " repeats";
    // 0 is black: the clear colour of the font and the sky's near layer.
    EXPECT_EQ(pal[0] + pal[1] + pal[2], 0);

    // The player colour rows: the engine maps a skin's 16-31 and 96-111 to
    // row c, reversed for c >= 8, so rows 0-7 must run dark to light and
    // rows 8-13 light to dark for every choice to shade the same way.
    for (int row = 0; row < 14; row++) {
        for (int k = 0; k < 15; k++) {
            const int a = row * 16 + k, b = a + 1;
            if (row < 8)
                EXPECT_LT(Brightness(pal, a), Brightness(pal, b)) << "row " << row << " at " << a;
            else
                EXPECT_GT(Brightness(pal, a), Brightness(pal, b)) << "row " << row << " at " << a;
        }
    }
}

TEST(GamePalette, ParticleRampsLookLikeWhatTheyDraw) {
    const uint8_t *pal = Palette_Game();
    auto r = [&](int i) { return pal[i * 3]; };
    auto g = [&](int i) { return pal[i * 3 + 1]; };
    auto b = [&](int i) { return pal[i * 3 + 2]; };
    // Sparks and explosions fade along these, brightest first.
    const std::vector<std::vector<int>> fading = {
        {111, 109, 107, 105, 103, 101, 99, 97},
        {111, 110, 109, 108, 107, 106, 104, 102},
        {109, 107, 6, 5, 4, 3},
    };
    for (const auto &ramp : fading) {
        for (size_t k = 0; k + 1 < ramp.size(); k++)
            EXPECT_GT(Brightness(pal, ramp[k]), Brightness(pal, ramp[k + 1])) << ramp[k];
    }
    for (int i = 97; i <= 111; i++) // fire: red over green over blue
        EXPECT_TRUE(r(i) >= g(i) && g(i) >= b(i)) << i;
    for (int i = 3; i <= 15; i++) // smoke, puffs, teleport and point-file dots: greys
        EXPECT_TRUE(r(i) == g(i) && g(i) == b(i)) << i;
    for (int i = 66; i <= 71; i++) // blood and blob explosions
        EXPECT_TRUE(r(i) > 2 * g(i) && r(i) > 2 * b(i)) << i;
    for (int i = 150; i <= 155; i++) // the violet trail and blobs
        EXPECT_TRUE(b(i) > g(i) && r(i) > g(i)) << i;
    for (int i = 224; i <= 231; i++) // lava splashes
        EXPECT_TRUE(r(i) > g(i) && g(i) >= b(i)) << i;
}

TEST(Colormap, SixtyFourLevelsDarkeningToBlack) {
    const uint8_t *pal = Palette_Game();
    std::vector<uint8_t> map;
    Palette_Colormap(pal, map);
    ASSERT_EQ(map.size(), size_t(COLORMAP_BYTES));
    ASSERT_EQ(map.size(), 64u * 256u);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(map[c], c) << "full light keeps every colour";
        for (int level = 1; level < 64; level++) {
            const int here = map[level * 256 + c];
            if (c == 255) {
                EXPECT_EQ(here, 255) << "the clear colour stays clear at level " << level;
                continue;
            }
            EXPECT_NE(here, 255);
            // The nearest colour to the colour at (64 - level) / 64 of its light.
            const int want = Brightness(pal, c) * (64 - level) / 64;
            EXPECT_NEAR(Brightness(pal, here), want, 30000) << "colour " << c << " level " << level;
        }
        if (c != 255) {
            EXPECT_LT(Brightness(pal, map[63 * 256 + c]), 12000) << "colour " << c;
        }
    }
    EXPECT_EQ(map[40 * 256 + 0], 0) << "black stays black";
    // Half light: white (15) becomes the grey of half its brightness.
    EXPECT_EQ(map[32 * 256 + 15], 7);
}

TEST(PaletteTable, ReadsTheTableAndRefusesDamagedOnes) {
    std::string good;
    for (int i = 0; i < 256; i++)
        good += std::to_string(i) + " " + std::to_string(i) + " 0 " + std::to_string(255 - i) +
                (i == 5 ? "  warm.5  # named\n" : "\n");
    palette_t pal;
    diag_t d;
    ASSERT_TRUE(Palette_ParseText("# a palette\n\n" + good, "p.txt", pal, d));
    EXPECT_EQ(pal.rgb[7 * 3], 7);
    EXPECT_EQ(pal.rgb[7 * 3 + 2], 248);
    EXPECT_EQ(Palette_FindName(pal, "warm.5"), 5);
    EXPECT_EQ(Palette_FindName(pal, "cold"), -1);

    const struct {
        const char *what;
        std::string text;
    } bad[] = {
        {"too few", "0 0 0 0\n1 1 1 1\n"},       {"out of order", "0 0 0 0\n2 0 0 0\n"},
        {"value above 255", "0 256 0 0\n"},      {"missing blue", "0 1 2\n"},
        {"bad name", "0 1 2 3 9lives\n"},        {"repeated name", "0 1 2 3 a\n1 1 2 3 a\n"},
        {"more than 256", good + "256 0 0 0\n"},
    };
    for (const auto &c : bad) {
        diag_t bd;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Palette_ParseText(c.text, "p.txt", pal, bd)) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("p.txt:"), std::string::npos) << c.what << ": " << err;
    }
}

} // namespace
