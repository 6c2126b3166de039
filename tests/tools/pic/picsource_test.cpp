// The two picture sources: the console font's glyph file and picture
// recipes. Small sources drawn and checked pixel by pixel, and mistakes
// reported at the line and column they stand on, with nothing drawn.
#include "picfont.h"
#include "picrecipe.h"
#include "toolpalette.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Feeds small font and recipe texts to the builders and checks single pixels, or the reported
// message when the text is wrong. The builders read files, so Font and Draw write the text into
// the test's scratch folder, run the builder with the game's colour names and hand back what it
// printed. They return true only when the builder succeeded and counted no error. A recipe that
// draws text needs a built font, so Font runs before Draw there, and the At helpers read pixels
// from either result.
struct PicSource : ::testing::Test {
    std::string dir;
    std::vector<std::string> names;
    void SetUp() override {
        const auto *t = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep the folders apart, so tests run at the same time do
        // not clear each other's files.
        dir = std::string(BRASK_BINARY_DIR) + "/test-scratch/" + t->test_suite_name() + "." +
              t->name();
        // TearDown leaves the folder of a failed test in place, so old files have to go before
        // this run starts.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        palette_t pal;
        Palette_GameTable(pal);
        names = pal.names;
    }
    void TearDown() override {
        if (!HasFailure())
            std::filesystem::remove_all(dir);
    }
    std::string Write(const std::string &name, const std::string &text) {
        // The unnamed stream closes at the end of this statement, so the text is written out
        // before a builder opens the returned path.
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    }
    // Builds a font, capturing what it reports.
    bool Font(const std::string &text, fontsheet_t &font, std::string &err) {
        diag_t d;
        testing::internal::CaptureStderr();
        bool ok = Font_Build(Write("font.txt", text), names, font, d);
        err = testing::internal::GetCapturedStderr();
        return ok && d.errors == 0;
    }
    bool Draw(const std::string &text, const fontsheet_t *font, std::vector<picture_t> &pics,
              std::string &err) {
        diag_t d;
        recipeenv_t env;
        env.names = names;
        env.font = font;
        testing::internal::CaptureStderr();
        bool ok = Recipe_Draw(Write("r.art", text), env, pics, d);
        err = testing::internal::GetCapturedStderr();
        return ok && d.errors == 0;
    }
};

uint8_t At(const fontsheet_t &f, int code, int x, int y) {
    // Font_Cell gives 64 pixels, eight rows of eight, so a pixel is found without knowing where
    // the cell sits in the sheet.
    uint8_t cell[64];
    Font_Cell(f, code, cell);
    return cell[y * 8 + x];
}

uint8_t At(const picture_t &p, int x, int y) {
    return p.pixels[size_t(y * p.width + x)];
}

// The three cells cover different rules. Cell 65 uses both keys and has ink in the bottom right
// corner, where a shadow would fall outside the cell; 10 is marked plain; 138 is 10 + 128 but
// given, so it must not be derived. The highlight line holds pairs of from and to: 15 becomes
// gold.13 and 2 becomes gold.1.
const char *const small_font = "key \"#\" 15\n"
                               "key + grey.9\n"
                               "shadow 2\n"
                               "highlight 15 gold.13 2 gold.1\n"
                               "cell 65  # A\n"
                               "#.......\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "+......#\n"
                               "cell 10 plain\n"
                               "########\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "cell 138\n"
                               ".+......\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n"
                               "........\n";

TEST_F(PicSource, FontCellsShadowsAndTheHighlightedHalf) {
    fontsheet_t f;
    std::string err;
    ASSERT_TRUE(Font(small_font, f, err)) << err;
    ASSERT_EQ(f.pixels.size(), 128u * 128u);
    // Cell 65 sits at column 1, row 4 of the sheet.
    EXPECT_EQ(f.pixels[size_t(4 * 8 * 128 + 1 * 8)], 15);
    EXPECT_EQ(At(f, 65, 0, 0), 15);
    EXPECT_EQ(At(f, 65, 1, 1), 2) << "the shadow below and right of the ink";
    EXPECT_EQ(At(f, 65, 0, 7), 9);
    EXPECT_EQ(At(f, 65, 7, 7), 15) << "ink at the edge casts no shadow past it";
    EXPECT_EQ(At(f, 10, 1, 1), 0) << "plain cells have no shadow";
    EXPECT_EQ(At(f, 66, 3, 3), 0) << "cells not given are clear";
    // 193 = 65 + 128 is made from 65 through the highlight pairs; 138 is
    // given, so not made from 10.
    const int gold13 = 178, gold1 = 190;
    // Cell 65 has ink 15 here, which the first pair turns into gold.13. The pixel checked next is
    // its shadow, 2, and takes the second pair, so the shadow is highlighted as well as the ink.
    EXPECT_EQ(At(f, 193, 0, 0), gold13);
    EXPECT_EQ(At(f, 193, 1, 1), gold1);
    EXPECT_EQ(At(f, 193, 0, 7), 9) << "colours without a pair are kept";
    EXPECT_EQ(At(f, 138, 1, 0), 9);
    // Cell 10 has ink at this spot, so a cell 138 made from it would hold 178 here instead of 0.
    EXPECT_EQ(At(f, 138, 3, 0), 0);
    // given marks the cells written in the source, so the derived 193 is not among them.
    EXPECT_TRUE(f.given[65] && f.given[138] && !f.given[193]);
    EXPECT_EQ(f.shadow, 2);
}

TEST_F(PicSource, FontMistakesAreReportedWhereTheyStand) {
    // Eight rows of 9 bytes each, newline included, so substr(9) drops one row and leaves seven to
    // follow a faulty one.
    const std::string rows8 = "........\n........\n........\n........\n"
                              "........\n........\n........\n........\n";
    const struct {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"unknown pixel", "cell 1\nx.......\n" + rows8.substr(9),
         "font.txt:2:1: error: pixel "
         "character 'x' has no key"},
        {"short row", "cell 1\n.......\n" + rows8.substr(9),
         "font.txt:2:1: error: a cell row is 8"},
        {"cell past 255", "cell 256\n" + rows8, "font.txt:1:1: error: usage: cell NUMBER"},
        {"cell twice", "cell 3\n" + rows8 + "cell 3\n" + rows8,
         "font.txt:10:1: error: cell 3 is already given on line 1"},
        {"file ends in a cell", "cell 3\n........\n", "error: the file ends inside a cell"},
        {"bad colour", "key x purple.3\n", "font.txt:1:7: error: \"purple.3\" is not a colour"},
        {"unknown statement", "glyph 3\n", "font.txt:1:1: error: unknown statement \"glyph\""},
        {"odd highlight", "highlight 1 2 3\n", "font.txt:1:1: error: usage: highlight"},
    };
    for (const auto &c : cases) {
        fontsheet_t f;
        std::string err;
        EXPECT_FALSE(Font(c.text, f, err)) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        // A bad row reports once, and the cell's other rows are not read as
        // statements.
        EXPECT_EQ(err.find("unknown statement \"........\""), std::string::npos) << err;
    }
}

TEST_F(PicSource, RecipesDrawWhatTheySay) {
    fontsheet_t font;
    std::string err;
    ASSERT_TRUE(Font(small_font, font, err)) << err;
    std::vector<picture_t> pics;
    // Statements apply in order to the picture begun last. The rect from -2 with size 4 reaches x
    // = 1 after clipping; the box spans x 10 to 15 and y 0 to 3; dot at scale 2 covers x 4 to 7
    // and y 4 to 5, its clear half at 6 and 7. remap stands last and changes pixels already drawn.
    // q takes three pixels of p, from x 13 in row 11, the last being the line's end at 15.
    ASSERT_TRUE(Draw("key o grey.4\n"
                     "part dot 2 1\n"
                     "pixels 0 0\n"
                     "o.\n"
                     "end\n"
                     "picture p 16 12\n"
                     "fill 3\n"
                     "rect -2 -2 4 4 grey.9   # clipped at the corner\n"
                     "box 10 0 6 4 7\n"
                     "vgrad 0 6 1 5 20 24\n"
                     "line 15 11 11 7 8\n"
                     "draw dot 4 4 scale 2\n"
                     "text 6 0 15 \"A\" shadow 1\n"
                     "remap 20-22 66-64\n"
                     "picture q 3 1\n"
                     "draw p -13 -11\n",
                     &font, pics, err))
        << err;
    // Parts are returned too, in source order with the pictures, so whoever writes files has to
    // look at the part flag.
    ASSERT_EQ(pics.size(), 3u);
    EXPECT_TRUE(pics[0].part);
    const picture_t &p = pics[1];
    EXPECT_EQ(p.name, "p");
    EXPECT_EQ(At(p, 0, 0), 9);
    EXPECT_EQ(At(p, 1, 1), 9);
    // The rect ends at column and row 1, so the fill still shows here.
    EXPECT_EQ(At(p, 2, 2), 3);
    EXPECT_EQ(At(p, 10, 0), 7);
    EXPECT_EQ(At(p, 12, 2), 3) << "a box is only its outline";
    EXPECT_EQ(At(p, 15, 3), 7);
    // The gradient 20..24 over five rows, then remapped: 20 -> 66, 21 -> 65,
    // 22 -> 64, and 23 and 24 as they were.
    EXPECT_EQ(At(p, 0, 6), 66);
    EXPECT_EQ(At(p, 0, 7), 65);
    EXPECT_EQ(At(p, 0, 8), 64);
    EXPECT_EQ(At(p, 0, 9), 23);
    EXPECT_EQ(At(p, 0, 10), 24);
    for (int k = 0; k <= 4; k++)
        EXPECT_EQ(At(p, 11 + k, 7 + k), 8) << "the line's pixel " << k;
    // The part at double size: its clear pixel keeps what was below.
    EXPECT_EQ(At(p, 4, 4), 4);
    EXPECT_EQ(At(p, 5, 5), 4);
    EXPECT_EQ(At(p, 6, 4), 3);
    // The font's ink in the text's colour and the recipe's shadow; the
    // font's own shadow pixels are not drawn.
    EXPECT_EQ(At(p, 6, 0), 15);
    // The font's own shadow at this spot has colour 2, so a 1 can come only from the shadow the
    // recipe asked for.
    EXPECT_EQ(At(p, 7, 1), 1);
    EXPECT_EQ(At(p, 6, 7), 15) << "the shade row of the glyph is ink too";
    // A picture drawn partly outside another is clipped.
    EXPECT_EQ(pics[2].pixels, (std::vector<uint8_t>{3, 3, 8}));
}

TEST_F(PicSource, RecipeMistakesAreReportedWhereTheyStand) {
    // The expected text includes file, line and column, so the place is checked together with the
    // wording. In "remap 1-3 5-6", for example, column 11 is where the second range starts, two
    // colours against three.
    const struct {
        const char *what;
        const char *text;
        const char *message;
    } cases[] = {
        {"shape before a picture", "fill 3\n",
         "r.art:1:1: error: \"fill\" before the first picture"},
        {"bad size", "picture p 0 4\n", "r.art:1:11: error: \"0\" is not a whole number from 1"},
        {"bad name", "picture Big 4 4\n", "r.art:1:9: error: picture name \"Big\" must be"},
        {"twice", "picture p 1 1\npicture p 1 1\n",
         "r.art:2:9: error: picture \"p\" is already drawn at"},
        {"wrong count", "picture p 4 4\nrect 0 0 2 2\n", "r.art:2:1: error: usage: rect X Y W H"},
        {"bad colour", "picture p 4 4\nfill sky.16\n",
         "r.art:2:6: error: \"sky.16\" is not a colour"},
        {"unknown", "picture p 4 4\nspray 1\n", "r.art:2:1: error: unknown statement \"spray\""},
        {"draw before drawn", "picture p 4 4\ndraw q 0 0\npicture q 1 1\n",
         "r.art:2:6: error: no picture or part \"q\" is drawn before this"},
        {"remap lengths", "picture p 4 4\nremap 1-3 5-6\n", "r.art:2:11: error: the ranges are"},
        {"pixels without end", "picture p 4 4\npixels 0 0\n..\n",
         "r.art:2: error: pixel rows without \"end\""},
        {"pixel without a key", "picture p 4 4\npixels 0 0\n.zz\nend\n",
         "r.art:3:2: error: pixel character 'z' has no key"},
        {"text without a font", "picture p 4 4\ntext 0 0 1 \"A\"\n",
         "r.art:2:1: error: text needs the font"},
        {"open quote", "picture p 4 4\ntext 0 0 1 \"A\n",
         "r.art:2:12: error: missing closing quote"},
    };
    for (const auto &c : cases) {
        std::vector<picture_t> pics;
        std::string err;
        // No font is passed, which the "text without a font" case needs. The open quote is still
        // reported as a quote, so that mistake is found before the font is asked for.
        EXPECT_FALSE(Draw(c.text, nullptr, pics, err)) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    // One report per unknown character, not one per pixel.
    std::vector<picture_t> pics;
    std::string err;
    EXPECT_FALSE(Draw("picture p 4 4\npixels 0 0\nzzzz\nzzzz\nend\n", nullptr, pics, err));
    // The inner search finds the first "error" and the outer one starts just past it, so a second
    // report for the eight z pixels would be found.
    EXPECT_EQ(err.find("error", err.find("error") + 1), std::string::npos) << err;
}

} // namespace
