// The one picture conversion of every tool, and the PNG pictures it reads
// and writes: known colours land on known indices, clear pixels on the clear
// index, indexed pictures keep their indices and say when their palette
// differs, and a picture written and read back is the same.
#include "toolconvert.h"
#include "toolpalette.h"
#include "toolpng.h"

#include <gtest/gtest.h>

namespace {

pngimage_t Rgba(int w, int h, const std::vector<uint8_t> &rgba) {
    pngimage_t img;
    img.width = w;
    img.height = h;
    img.pixels = rgba;
    return img;
}

TEST(Convert, TrueColourTakesTheNearestColour) {
    const uint8_t *game = Palette_Game();
    // Palette i is (i, 255 - i, 0).
    uint8_t pal[768] = {};
    for (int i = 0; i < 256; i++) {
        pal[i * 3] = static_cast<uint8_t>(i);
        pal[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    }
    const struct {
        uint8_t rgba[4];
        int want;
    } cases[] = {
        {{10, 245, 0, 255}, 10},   // exact
        {{200, 55, 3, 255}, 200},  // off a little
        {{255, 0, 0, 255}, 254},   // the nearest would be 255, which is never chosen
        {{255, 255, 3, 255}, 127}, // equally near 127 and 128: the lower
        {{40, 215, 0, 0}, 255},    // clear
        {{40, 215, 0, 127}, 255},  // less than half opaque
        {{40, 215, 0, 128}, 40},   // half opaque
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        convertreport_t rep;
        convertopts_t opt;
        opt.palette = pal;
        Convert_ToIndices(Rgba(1, 1, std::vector<uint8_t>(c.rgba, c.rgba + 4)), opt, out, rep);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.want) << int(c.rgba[0]) << " " << int(c.rgba[1]) << " "
                                  << int(c.rgba[3]);
    }

    // The game's palette is the default: each of its colours is itself,
    // except 255, the clear colour, which an opaque pixel never takes.
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; i++)
        all.insert(all.end(), {game[i * 3], game[i * 3 + 1], game[i * 3 + 2], 255});
    std::vector<uint8_t> out;
    convertreport_t rep;
    Convert_ToIndices(Rgba(16, 16, all), convertopts_t{}, out, rep);
    for (int i = 0; i < 255; i++)
        EXPECT_EQ(out[size_t(i)], i);
    EXPECT_NE(out[255], 255);

    // Opaque conversions keep a clear pixel's colour and count it.
    convertopts_t opaque;
    opaque.transparency = false;
    Convert_ToIndices(Rgba(1, 1, {game[30], game[31], game[32], 0}), opaque, out, rep);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(rep.clear_pixels, 1);
}

TEST(Convert, IndexedPicturesKeepTheirIndices) {
    pngimage_t img;
    img.width = 4;
    img.height = 1;
    img.indexed = true;
    img.pixels = {0, 17, 200, 17};
    img.palette.assign(Palette_Game(), Palette_Game() + 768);
    std::vector<uint8_t> out;
    convertreport_t rep;
    Convert_ToIndices(img, convertopts_t{}, out, rep);
    EXPECT_EQ(out, img.pixels);
    EXPECT_EQ(rep.palette_differences, 0);

    // Another colour at a used index, and an index past a short palette.
    img.palette[17 * 3] ^= 1;
    Convert_ToIndices(img, convertopts_t{}, out, rep);
    EXPECT_EQ(out, img.pixels);
    EXPECT_EQ(rep.palette_differences, 1);
    EXPECT_EQ(rep.first_difference, 17);
    const std::string text = Convert_DifferenceText(img, convertopts_t{}, rep, "the game's");
    EXPECT_NE(text.find("in 1 of the colours it uses (index 17 is"), std::string::npos) << text;
    img.palette.resize(100 * 3);
    Convert_ToIndices(img, convertopts_t{}, out, rep);
    EXPECT_EQ(rep.palette_differences, 2);

    // With remap the colours are matched instead: the changed 17 moves.
    convertopts_t remap;
    remap.remap_indexed = true;
    img.palette.assign(Palette_Game(), Palette_Game() + 768);
    for (int c = 0; c < 3; c++)
        img.palette[17 * 3 + size_t(c)] = Palette_Game()[40 * 3 + c];
    Convert_ToIndices(img, remap, out, rep);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 40, 200, 40}));

    // A clear entry of its palette makes a pixel clear.
    img.alpha = {255, 0};
    img.pixels = {1, 0, 1};
    img.width = 3;
    Convert_ToIndices(img, convertopts_t{}, out, rep);
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 0, 255}));
}

TEST(Convert, DitheringMixesTheTwoNearestColours) {
    // Halfway between the two lightest greys (14 and 15): plain matching
    // takes one of them everywhere, dithering both in about equal parts.
    const uint8_t *game = Palette_Game();
    const int mid = (game[14 * 3] + game[15 * 3]) / 2;
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 64 * 8; i++)
        rgba.insert(rgba.end(), {uint8_t(mid), uint8_t(mid), uint8_t(mid), 255});
    std::vector<uint8_t> plain, dithered, again;
    convertreport_t rep;
    Convert_ToIndices(Rgba(64, 8, rgba), convertopts_t{}, plain, rep);
    convertopts_t opt;
    opt.dither = true;
    Convert_ToIndices(Rgba(64, 8, rgba), opt, dithered, rep);
    Convert_ToIndices(Rgba(64, 8, rgba), opt, again, rep);
    EXPECT_EQ(dithered, again) << "the same picture always dithers the same";
    int light = 0;
    for (uint8_t px : dithered) {
        ASSERT_TRUE(px == 14 || px == 15) << int(px);
        light += px == 15;
    }
    EXPECT_NEAR(light, 256, 40);
    for (uint8_t px : plain)
        EXPECT_EQ(px, plain[0]);
}

TEST(Png, IndexedPicturesRoundTripAndDamagedFilesAreRefused) {
    std::vector<uint8_t> px(7 * 3);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<uint8_t>(i * 37);
    px[4] = 255;
    std::vector<uint8_t> file, again;
    std::string err;
    ASSERT_TRUE(Png_EncodeIndexed(7, 3, px.data(), Palette_Game(), true, file, err)) << err;
    ASSERT_TRUE(Png_EncodeIndexed(7, 3, px.data(), Palette_Game(), true, again, err)) << err;
    EXPECT_EQ(file, again);
    pngimage_t img;
    ASSERT_TRUE(Png_Decode(file.data(), file.size(), img, err)) << err;
    EXPECT_TRUE(img.indexed);
    EXPECT_EQ(img.width, 7);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(img.pixels, px);
    ASSERT_EQ(img.palette.size(), 768u);
    EXPECT_TRUE(std::equal(img.palette.begin(), img.palette.end(), Palette_Game()));
    ASSERT_EQ(img.alpha.size(), 256u);
    EXPECT_EQ(img.alpha[255], 0);
    EXPECT_EQ(img.alpha[254], 255);

    // Cut short anywhere, or not a PNG at all: refused, never read past.
    for (size_t cut : {size_t(0), size_t(7), size_t(8), size_t(33), file.size() / 2,
                       file.size() - 13, file.size() - 1}) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(cut));
        EXPECT_FALSE(Png_Decode(part.data(), part.size(), img, err)) << cut;
        EXPECT_FALSE(err.empty());
    }
    EXPECT_FALSE(Png_EncodeIndexed(0, 3, px.data(), Palette_Game(), false, file, err));
}

} // namespace
