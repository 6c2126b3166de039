// 2D drawing and textures, on real frames read back from the screen:
// characters, WAD pictures in the scrap and on their own textures, the
// console background and its version text, fills and fades, and the uploads
// of images of every size.
#include "console/cmd.h"
#include "host/host.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "render/wad.h"
#include "videotest.h"

#include <GL/gl.h>
#include <cstring>
#include <filesystem>

using Draw = VideoTest;

constexpr int BACKGROUND = 200; // filled behind what a test draws

// Matches through the palette with the tolerance of Test_Near, so a negative answer means only
// that the pixel is some other colour, not that it is background.
static bool IsGlyph(const frame_t &f, int x, int y) {
    return Test_Near(f.at(x, y), Test_PaletteColor(Test_GlyphColor));
}

// Each glyph of the test font identifies itself: row 0 is solid, row 2 spells the cell number in
// bits, row 7 has only its leftmost pixel set, and the rest is index 0. A wrong cell, a shifted
// one or an opaque background therefore each fail a different check below.
TEST_F(Draw, EveryCellOfTheFontLandsWhereAsked) {
    StartVideo(320, 240);
    BeginFrame();
    // Fills the whole screen first, so that transparent glyph pixels show a known colour.
    Draw_Fill(0, 0, 320, 240, BACKGROUND);
    // Sixteen rows of sixteen, 16 pixels apart, so each cell stands alone.
    for (int n = 0; n < 256; n++)
        Draw_Character(16 + (n & 15) * 16, 8 + (n >> 4) * 14, n);
    // Only the bottom row of a character at y -7 is on the screen.
    Draw_Character(4, -7, 'A');
    frame_t f = EndFrame();
    Test_CompareWithReference(f, "font");

    for (int n = 0; n < 256; n++) {
        int x0 = 16 + (n & 15) * 16, y0 = 8 + (n >> 4) * 14;
        int code = 0;
        bool top = true, rest = false;
        for (int x = 0; x < 8; x++) {
            top = top && IsGlyph(f, x0 + x, y0);
            // The leftmost pixel is the highest bit. For cell 65 (0x41) the pixels at x 1 and x 7
            // are set, giving 0x40 | 0x01 = 65.
            code |= IsGlyph(f, x0 + x, y0 + 2) ? 0x80 >> x : 0;
            // Rows 0 and 2 are read above, and the first pixel of row 7 is a mark tested on its
            // own below, so these are the pixels that must let the background through.
            for (int y : {1, 3, 4, 5, 6, 7})
                if (y != 7 || x != 0)
                    rest = rest || !Test_Near(f.at(x0 + x, y0 + y), Test_PaletteColor(BACKGROUND));
        }
        // Cell 32 must leave no mark, so it skips the checks that expect a solid top row and a
        // readable code.
        if (n == ' ') {
            EXPECT_FALSE(IsGlyph(f, x0, y0)) << "the space is never drawn";
            continue;
        }
        EXPECT_TRUE(top) << "cell " << n;
        EXPECT_TRUE(IsGlyph(f, x0, y0 + 7)) << "cell " << n;
        EXPECT_EQ(code, n) << "cell " << n;
        EXPECT_FALSE(rest) << "index 0 of cell " << n << " is not transparent";
    }
    // With y -7, row 7 of the glyph falls on screen row 0. Its single set pixel is at x 4, and x 5
    // must stay background.
    EXPECT_TRUE(IsGlyph(f, 4, 0));
    EXPECT_FALSE(IsGlyph(f, 5, 0));
}

TEST_F(Draw, WadPicturesInTheScrapAndOnTheirOwnTexturesAreDrawnWithTransparency) {
    // A small picture with a transparent middle column, a large one with a
    // transparent left half, and one too small to hold a texture record.
    std::vector<uint8_t> small(20 * 10, 90), large(80 * 70, 150);
    // Column 10 of 20 becomes index 255, the index that is drawn transparent.
    for (int y = 0; y < 10; y++)
        small[y * 20 + 10] = 255;
    for (int y = 0; y < 70; y++)
        for (int x = 0; x < 40; x++)
            large[y * 80 + x] = 255;
    std::vector<uint8_t> tiny = Test_MakePicPixels(2, 2, {1, 2, 3, 4});
    Test_WriteGameData(base / "zu1");
    // This WAD replaces the standard one, so it must also carry the lumps that startup looks up by
    // name. Without "disc", for example, StartVideo exits.
    std::vector<uint8_t> wad = Test_MakeWad({
        {"conchars", 'E', Test_Conchars()},
        {"disc", 'B', Test_MakePic(24, 24, 40)},
        {"backtile", 'B', Test_MakePic(64, 64, 41)},
        {"ram", 'B', Test_MakePic(32, 32, 42)},
        {"net", 'B', Test_MakePic(32, 32, 43)},
        {"turtle", 'B', Test_MakePic(32, 32, 44)},
        {"small", 'B', Test_MakePicPixels(20, 10, small)},
        {"large", 'B', Test_MakePicPixels(80, 70, large)},
        {"tiny", 'B', tiny},
        {"edge63", 'B', Test_MakePic(63, 63, 7)},
        {"wide64", 'B', Test_MakePic(64, 10, 7)},
        {"conchars2", 'E', Test_Conchars()},
    });
    // Has to come after Test_WriteGameData and before StartVideo, so that this is the WAD the
    // engine loads.
    Test_WriteFile(base / "zu1/gfx.wad", wad);
    StartVideo(320, 240);

    glpic_t *s = Draw_PicFromWad("small");
    glpic_t *l = Draw_PicFromWad("large");
    // W_GetLumpName gives a pointer into the loaded lump, so its bytes are copied before the
    // picture is made and compared afterwards at the same address.
    const auto *lump = static_cast<const uint8_t *>(W_GetLumpName("tiny"));
    std::vector<uint8_t> before(lump, lump + tiny.size());
    Draw_PicFromWad("tiny");
    EXPECT_EQ(std::vector<uint8_t>(lump, lump + tiny.size()), before) << "the lump was written to";
    // The lookup ignores case, and a second request returns the first handle instead of uploading
    // again.
    EXPECT_EQ(Draw_PicFromWad("SMALL"), s) << "one handle per lump";

    // Below 64 on both sides a picture shares a scrap; otherwise it gets its own.
    int scrap = Draw_PicFromWad("edge63")->texnum;
    EXPECT_EQ(s->texnum, scrap);
    // One side of 64 is enough to keep a picture out of the scrap, even though this one is only 10
    // high.
    EXPECT_NE(Draw_PicFromWad("wide64")->texnum, scrap);
    EXPECT_NE(l->texnum, scrap);
    // EXPECT_EXIT runs its statement in a child process, so the engine's exit does not end this
    // test or disturb the video state used below.
    EXPECT_EXIT(Draw_PicFromWad("conchars2"), ::testing::ExitedWithCode(1),
                "Draw_PicFromWad: conchars2 is not a picture");

    BeginFrame();
    Draw_Fill(0, 0, 320, 240, BACKGROUND);
    Draw_Pic(30, 40, s);
    Draw_Pic(150, 100, l);
    frame_t f = EndFrame();
    Test_CompareWithReference(f, "pictures");

    rgb_t bg = Test_PaletteColor(BACKGROUND);
    // The small picture covers x 30 to 49 and y 40 to 49. The points are its first and last
    // pixels, its transparent column at 30 + 10, and one pixel outside on either side.
    EXPECT_TRUE(Test_Near(f.at(30, 40), Test_PaletteColor(90)));
    EXPECT_TRUE(Test_Near(f.at(49, 49), Test_PaletteColor(90)));
    EXPECT_TRUE(Test_Near(f.at(40, 45), bg)) << "index 255 is transparent";
    EXPECT_TRUE(Test_Near(f.at(29, 40), bg));
    EXPECT_TRUE(Test_Near(f.at(50, 50), bg));
    // The large picture covers x 150 to 229 and y 100 to 169. Screen x 195 is column 45, in the
    // opaque half, while x 180 is column 30, in the transparent half.
    EXPECT_TRUE(Test_Near(f.at(229, 169), Test_PaletteColor(150)));
    EXPECT_TRUE(Test_Near(f.at(195, 130), Test_PaletteColor(150)));
    EXPECT_TRUE(Test_Near(f.at(180, 130), bg)) << "index 255 is transparent";
    EXPECT_TRUE(Test_Near(f.at(230, 130), bg));
}

TEST_F(Draw, ConsoleBackgroundCarriesTheVersionTextWhenItHasRoom) {
    // A background of one colour. The picture is made 512 x 256 for its
    // texture and drawn over a screen of that size, so each screen pixel
    // shows one source pixel.
    Test_WriteGameData(base / "zu1");
    Test_WriteFile(base / "zu1/gfx/conback.lmp", Test_MakePic(320, 200, 4));
    StartVideo(512, 256);
    BeginFrame();
    // The full screen height is above the three-quarter mark below which the background turns
    // translucent, so the colours can be compared exactly as they are in the picture.
    Draw_ConsoleBackground(256);
    frame_t f = EndFrame();

    // "(GL 1.00) 1.09": 14 characters ending 11 pixels from the right edge,
    // rows 186 to 193 of the picture, glyph pixels moved 96 along the palette.
    std::vector<uint8_t> src(320 * 200, 4);
    const char *text = "(GL 1.00) 1.09";
    const int text_colour = Test_GlyphColor + 96;
    for (int i = 0; i < 14; i++) {
        // The first character starts at 320 - 11 - 112 = 197 and the last at 301, so the text ends
        // at column 308 and leaves 11 columns free.
        int x0 = 320 - 11 - 14 * 8 + 8 * i;
        for (int x = 0; x < 8; x++) {
            src[186 * 320 + x0 + x] = text_colour;
            // Repeats the font's own pattern: solid row 186, the character code in row 188, one
            // pixel in row 193. 'G' is 0x47, so it sets x 1, 5, 6 and 7. The two spaces get their
            // glyphs here too, unlike with Draw_Character.
            if (text[i] & (0x80 >> x))
                src[188 * 320 + x0 + x] = text_colour;
        }
        src[193 * 320 + x0] = text_colour;
    }
    // Mismatches are counted and reported once, since a shifted picture could otherwise print a
    // failure for many of the 131072 pixels.
    int wrong = 0;
    for (int v = 0; v < 256; v++)
        for (int u = 0; u < 512; u++) {
            // Columns are sampled at their centres, rows from their tops.
            int sx = static_cast<int>((u + 0.5) * 320 / 512), sy = v * 200 / 256;
            // For example, screen columns 0 and 1 both show source column 0, column 2 shows source
            // column 1, and the text's first row, 186, first appears on screen row 239.
            if (!Test_Near(f.at(u, v), Test_PaletteColor(src[sy * 320 + sx])))
                wrong++;
        }
    EXPECT_EQ(wrong, 0);
}

// At 64 x 40 the picture has neither the 112 columns nor the 194 rows that the version text needs,
// so the whole screen must keep the one colour.
TEST_F(Draw, SmallConsoleBackgroundIsDrawnWithoutTheText) {
    Test_WriteGameData(base / "zu1");
    Test_WriteFile(base / "zu1/gfx/conback.lmp", Test_MakePic(64, 40, 4));
    StartVideo(320, 200);
    BeginFrame();
    Draw_ConsoleBackground(200);
    frame_t f = EndFrame();
    // The picture is enlarged five times each way, so a step of three still meets any stray source
    // pixel.
    for (int y = 0; y < 200; y += 3)
        for (int x = 0; x < 320; x += 3)
            ASSERT_TRUE(Test_Near(f.at(x, y), Test_PaletteColor(4))) << x << "," << y;
}

TEST_F(Draw, FadedScreenDarkensWhatIsBelow) {
    StartVideo(320, 240);
    BeginFrame();
    Draw_Fill(0, 0, 320, 240, 255);    // (252, 252, 255)
    Draw_Fill(100, 100, 50, 50, 0xe0); // red
    Draw_FadeScreen();
    Draw_Character(8, 8, 'X'); // drawing goes on as before
    frame_t f = EndFrame();
    Test_CompareWithReference(f, "faded");
    // A fifth of the brightness is left: 252 * 0.2 is about 50 and 255 * 0.2 is 51. The character
    // was drawn after the fade, so it must keep its full colour, which shows that the blending
    // state was put back.
    EXPECT_TRUE(Test_Near(f.at(10, 100), {50, 50, 51}));
    EXPECT_TRUE(Test_Near(f.at(120, 120), {51, 0, 0}));
    EXPECT_TRUE(IsGlyph(f, 8, 8));
}

TEST_F(Draw, ConsoleBackgroundFadesInAsTheConsoleComesDown) {
    Test_WriteGameData(base / "zu1");
    Test_WriteFile(base / "zu1/gfx/conback.lmp", Test_MakePic(320, 200, 255));
    StartVideo(320, 200);
    // Below three quarters of the screen it is translucent, in proportion.
    BeginFrame();
    Draw_Fill(0, 0, 320, 200, 0);
    Draw_ConsoleBackground(75); // alpha 1.2 * 75 / 150 = 0.6
    frame_t f = EndFrame();
    // Index 255 is an ordinary colour in the console background, not a hole. Over black at alpha
    // 0.6, (252, 252, 255) becomes about (151, 151, 153).
    EXPECT_TRUE(Test_Near(f.at(10, 70), {151, 151, 153}));
    EXPECT_TRUE(Test_Near(f.at(10, 80), {0, 0, 0})) << "the background ends at the console's foot";
}

//
// Uploads
//

static int TextureLevels(int *w0, int *h0) {
    // Queries go to the texture currently bound, so the caller must call GL_Bind first.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h0);
    int levels = 0;
    for (int l = 0; l < 16; l++) {
        int w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_WIDTH, &w);
        // OpenGL reports width 0 for a level that was never defined, which marks the end of the
        // chain.
        if (!w)
            break;
        levels++;
    }
    return levels;
}

TEST_F(Draw, TexturesOfEverySizeAreResampledAndMipmapped) {
    StartVideo(64, 64);
    // Sizes round up to powers of two, 3 x 5 to 4 x 8, and the levels run down to 1 x 1. The
    // larger side decides how many: 8, 4, 2, 1 makes four.
    struct {
        int width, height;
        int scaled_width, scaled_height, levels;
    } cases[] = {
        {1, 1, 1, 1, 1}, {1, 64, 1, 64, 7}, {64, 1, 64, 1, 7},
        {3, 5, 4, 8, 4}, {2, 3, 2, 4, 3},   {320, 200, 512, 256, 10},
    };
    for (auto c : cases) {
        // Green on the left, red on the right: every texel of every level is
        // a blend of the two, so no level holds anything from outside the
        // image.
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                pixels[y * c.width + x] = x < c.width / 2 ? 0x1c : 0xe0;
        int tex = GL_LoadTexture("test", c.width, c.height, pixels.data(), true, true);
        GL_Bind(tex);
        int w0, h0;
        EXPECT_EQ(TextureLevels(&w0, &h0), c.levels) << c.width << "x" << c.height;
        EXPECT_EQ(w0, c.scaled_width);
        EXPECT_EQ(h0, c.scaled_height);
        for (int level = 0; level < c.levels; level++) {
            // The shorter side stops at 1 while the longer one goes on halving: level 3 of a 1 x
            // 64 texture is 1 x 8.
            int w = std::max(1, w0 >> level), h = std::max(1, h0 >> level);
            std::vector<uint8_t> texels(static_cast<size_t>(w) * h * 4);
            glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            for (size_t i = 0; i < texels.size(); i += 4) {
                // In a blend of pure red and pure green the two channels add up to about 255. The
                // lower limit leaves room for rounding, while blue or missing alpha would reveal a
                // foreign texel.
                int rg = texels[i] + texels[i + 1];
                ASSERT_TRUE(rg >= 230 && rg <= 255 && texels[i + 2] == 0 && texels[i + 3] == 255)
                    << c.width << "x" << c.height << " level " << level << " texel " << i / 4;
            }
        }
    }
}

TEST_F(Draw, UploadRules) {
    StartVideo(64, 64);
    std::vector<uint8_t> opaque(24 * 24, 7);

    // Alpha asked for: index 255 has alpha 0; with no index 255 the image is
    // uploaded with three components.
    std::vector<uint8_t> holed = opaque;
    holed[0] = 255;
    GL_Bind(GL_LoadTexture("holed", 24, 24, holed.data(), false, true));
    // Without picmip, 24 x 24 is resampled to 32 x 32, so the buffer must have the scaled size.
    // Byte 3 is the alpha of the first texel, where the hole is.
    std::vector<uint8_t> texels(32 * 32 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(texels[3], 0);
    EXPECT_EQ(texels[32 * 32 * 4 - 1], 255);
    GL_Bind(GL_LoadTexture("opaque", 24, 24, opaque.data(), false, true));
    int format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // The component count 3 is the old way to ask for GL_RGB, and either value may be reported
    // back.
    EXPECT_TRUE(format == 3 || format == GL_RGB) << format;

    // "gl_picmip" shrinks pictures too: 24 x 24 is made 32 x 32, then 16 x 16.
    Cvar_Set("gl_picmip", "1");
    GL_Bind(GL_LoadPicTexture(24, 24, opaque.data()));
    int w = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 16);
    // Shifting 32 right by 20 would give 0, which is no valid texture size, so the result must be
    // held at 1.
    Cvar_Set("gl_picmip", "20");
    GL_Bind(GL_LoadPicTexture(24, 24, opaque.data()));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 1) << "never below one texel";
    // Restored so that the loads below are not shrunk.
    Cvar_Set("gl_picmip", "0");

    // Every load is a new texture.
    int a = GL_LoadTexture("same", 24, 24, opaque.data(), false, false);
    // Neither the same name nor the same pixels make a load reuse an earlier texture.
    EXPECT_NE(GL_LoadTexture("same", 24, 24, opaque.data(), false, false), a);

    std::vector<uint8_t> odd(3 * 5, 7);
    // 3 x 5 is 15 pixels, not a multiple of four, which the path without alpha refuses. The same
    // image with alpha goes through on the next call.
    EXPECT_EXIT(GL_LoadTexture("odd", 3, 5, odd.data(), false, false), ::testing::ExitedWithCode(1),
                "GL_Upload8: s&3");
    GL_LoadTexture("odd", 3, 5, odd.data(), false, true);

    // Too large to convert: refused by name before anything is touched.
    std::vector<uint8_t> huge(2048 * 1024, 7);
    EXPECT_EXIT(GL_LoadTexture("huge", 2048, 1024, huge.data(), false, true),
                ::testing::ExitedWithCode(1), "GL_LoadTexture: huge is 2048 x 1024");
    // Half as many pixels as "huge", stopped with a different message. Only the first half of the
    // buffer belongs to this image.
    EXPECT_EXIT(GL_LoadTexture("wide", 1024, 1024, huge.data(), false, true),
                ::testing::ExitedWithCode(1), "GL_LoadTexture: too big");
}

TEST_F(Draw, TextureModeCommand) {
    StartVideo(64, 64);
    // Capturing starts after StartVideo, because the text is compared whole and startup messages
    // would spoil it.
    testing::internal::CaptureStderr();
    Cmd_ExecuteString("gl_texturemode", src_command);
    Cmd_ExecuteString("gl_texturemode gl_nearest_mipmap_linear", src_command);
    Cmd_ExecuteString("gl_texturemode", src_command);
    Cmd_ExecuteString("gl_texturemode GL_FAST", src_command);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GL_LINEAR_MIPMAP_NEAREST\nGL_NEAREST_MIPMAP_LINEAR\nbad filter name\n");
    // The filters still match the last good name, so the rejected GL_FAST changed nothing. The
    // lower-case name was accepted and also set the magnifying filter.
    EXPECT_EQ(gl_filter_min, GL_NEAREST_MIPMAP_LINEAR);
    EXPECT_EQ(gl_filter_max, GL_NEAREST);
}

//
// Pictures from files
//

TEST_F(Draw, CachedPicturesAreLoadedOnceAndCheckedWhole) {
    Test_WriteGameData(base / "zu1");
    std::vector<uint8_t> cut = Test_MakePic(10, 10, 1);
    // The header still says 10 x 10, which needs 100 bytes of pixels alone, so the file is cut
    // short inside them.
    cut.resize(50);
    Test_WriteFile(base / "zu1/gfx/short.lmp", cut);
    // One file more than the cache has room for, so that the loop further down stops on the full
    // cache and not on a missing file.
    for (int i = 0; i <= MAX_CACHED_PICS; i++)
        Test_WriteFile(base / ("zu1/gfx/p" + std::to_string(i) + ".lmp"), Test_MakePic(1, 1, 1));
    StartVideo(320, 200);
    glpic_t *p = Draw_CachePic("gfx/pause.lmp");
    EXPECT_EQ(p->width, 128);
    EXPECT_EQ(p->height, 24);
    // The same pointer shows that the second request came from the cache.
    EXPECT_EQ(Draw_CachePic("gfx/pause.lmp"), p);

    EXPECT_EXIT(Draw_CachePic("gfx/missing.lmp"), ::testing::ExitedWithCode(1),
                "Draw_CachePic: failed to load gfx/missing.lmp");
    EXPECT_EXIT(Draw_CachePic("gfx/short.lmp"), ::testing::ExitedWithCode(1),
                "gfx/short.lmp is not a picture: 10 x 10 in 50 bytes");
    EXPECT_EXIT(
        {
            for (int i = 0; i <= MAX_CACHED_PICS; i++)
                Draw_CachePic(("gfx/p" + std::to_string(i) + ".lmp").c_str());
        },
        ::testing::ExitedWithCode(1), "menu_numcachepics == MAX_CACHED_PICS");

    // The picture is 128 wide, so at x 300 it would reach 428 on a 320 screen. It is refused, not
    // clipped.
    EXPECT_EXIT(Draw_TransPic(300, 0, p), ::testing::ExitedWithCode(1),
                "Draw_TransPic: bad coordinates");
}

TEST_F(Draw, PlayerPictureIsTranslatedAndAnOversizedOneRefused) {
    Test_WriteGameData(base / "zu1");
    std::vector<uint8_t> player(32 * 32, 16);
    // The upper 16 rows are transparent and the lower 16 hold index 16, the one entry that the
    // table below changes.
    for (int i = 0; i < 32 * 16; i++)
        player[i] = 255;
    Test_WriteFile(base / "zu1/gfx/menuplyr.lmp", Test_MakePicPixels(32, 32, player));
    StartVideo(320, 200);

    uint8_t translation[256];
    for (int i = 0; i < 256; i++)
        translation[i] = static_cast<uint8_t>(i);
    translation[16] = 0xe0;
    glpic_t *p = Draw_CachePic("gfx/menuplyr.lmp");
    BeginFrame();
    Draw_Fill(0, 0, 320, 200, BACKGROUND);
    Draw_TransPicTranslate(100, 50, p, translation);
    frame_t f = EndFrame();
    // Screen row 60 is picture row 10, in the transparent half. Row 75 is picture row 25, where
    // index 16 has become 0xe0.
    EXPECT_TRUE(Test_Near(f.at(115, 60), Test_PaletteColor(BACKGROUND)));
    EXPECT_TRUE(Test_Near(f.at(115, 75), Test_PaletteColor(0xe0)));

    // More pixels than the copy holds: said so, and nothing is drawn from it.
    Test_WriteFile(base / "zu1/gfx/menuplyr.lmp", Test_MakePic(65, 64, 16));
    // Draw_CachePic hands back pictures it already holds, so video is started again to have the
    // replaced file read.
    StartVideo(320, 200);
    testing::internal::CaptureStderr();
    p = Draw_CachePic("gfx/menuplyr.lmp");
    // The size is reported when the picture is loaded, before any attempt to draw it.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("gfx/menuplyr.lmp is 65 x 64"),
              std::string::npos);
    BeginFrame();
    Draw_Fill(0, 0, 320, 200, BACKGROUND);
    Draw_TransPicTranslate(100, 50, p, translation);
    f = EndFrame();
    // This point is column 30, row 30 of the picture, so it would have changed had anything been
    // drawn.
    EXPECT_TRUE(Test_Near(f.at(130, 80), Test_PaletteColor(BACKGROUND)));
}

TEST_F(Draw, MissingPicturesStopWithTheirNames) {
    Test_WriteGameData(base / "zu1");
    std::filesystem::remove(base / "zu1/gfx/conback.lmp");
    EXPECT_EXIT(StartVideo(), ::testing::ExitedWithCode(1), "Couldn't load gfx/conback.lmp");
    // Puts conback.lmp back, so that the second failure can come only from the WAD, which now
    // holds nothing but the font.
    Test_WriteGameData(base / "zu1");
    Test_WriteFile(base / "zu1/gfx.wad", Test_MakeWad({{"conchars", 'E', Test_Conchars()}}));
    EXPECT_EXIT(StartVideo(), ::testing::ExitedWithCode(1), "W_GetLumpinfo: disc not found");
}
