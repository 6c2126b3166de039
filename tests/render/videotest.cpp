// Headless frames: the engine's client start over a small game directory,
// frames read from the SDL screen surface, and reference pictures as PNG.
#include "videotest.h"

#include "client/client.h"
#include "common/files.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/host.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "render/wad.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <png.h>

// Starts the engine's client over a small game directory, lets a test draw, and turns the 16-bit
// screen surface into 8-bit RGB frames that can be read as text or compared with stored pictures.
// StartVideo or StartVideoWith must come before drawing; BeginFrame and EndFrame then bracket a
// test's own 2D calls, while UpdateScreen has the engine draw. Both ways end in Test_ReadFrame,
// whose result goes on to Test_ReadText or Test_CompareWithReference.
rgb_t Test_PaletteColor(int index) {
    std::vector<uint8_t> pal = Test_Palette();
    return {pal[index * 3], pal[index * 3 + 1], pal[index * 3 + 2]};
}

// Channels are judged one by one and the limit itself passes. At the default 12, one step of a
// 5-bit channel (8 or 9 after widening) is near, two (16 or 17) are not.
bool Test_Near(rgb_t a, rgb_t b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

void VideoTest::SetUp() {
    // The GL runs threads of its own, which a forked death test would lose:
    // death tests start the test program afresh instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
}

void VideoTest::StartVideo(int width, int height, const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-window", "-width", std::to_string(width), "-height",
                                    std::to_string(height)};
    all.insert(all.end(), args.begin(), args.end());
    StartVideoWith(all);
}

void VideoTest::StartVideoWith(const std::vector<std::string> &args) {
    if (SDL_WasInit(SDL_INIT_VIDEO))
        VID_Shutdown();
    // The palette alone decides: once it exists, the directory counts as the test's own and
    // nothing is written into it.
    if (!Test_FileExists(base / "zu1/gfx/palette.lmp"))
        Test_WriteGameData(base / "zu1");
    std::vector<std::string> all = {"-basedir", base.path};
    all.insert(all.end(), args.begin(), args.end());
    Test_StartEngine(all);
    cls.state = ca_disconnected; // a client: the console keeps its text
    COM_Init(".");
    W_LoadWadFile("gfx.wad");
    Key_Init();
    Con_Init();
    host_basepal = COM_LoadHunkFile("gfx/palette.lmp");
    host_colormap = COM_LoadHunkFile("gfx/colormap.lmp");
    VID_Init(host_basepal);
    Draw_Init();
    SCR_Init();
    // A fixed clock and blank client state keep a frame independent of the wall clock and of what
    // an earlier test left behind.
    realtime = 10;
    host_frametime = 0.1;
    cls.signon = 0;
    cl = {};
    key_dest = key_game;
    Con_ClearNotify();
}

void VideoTest::TearDown() {
    VID_Shutdown();
}

void VideoTest::BeginFrame() {
    GL_BeginRendering(&glx, &gly, &glwidth, &glheight);
    GL_Set2D();
}

frame_t Test_ReadFrame() {
    frame_t f;
    SDL_Surface *s = SDL_GetVideoSurface();
    // Without a screen surface the frame stays 0 x 0 with no pixels, and at() has nothing to
    // index.
    if (!s)
        return f;
    f.width = s->w;
    f.height = s->h;
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y++) {
        // Rows start pitch bytes apart, which can exceed two bytes a pixel, so the step is taken
        // in bytes before the cast.
        const auto *row = reinterpret_cast<const uint16_t *>(
            static_cast<const uint8_t *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; x++) {
            unsigned p = row[x];
            unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            // The top bits are repeated in the freed low bits to keep full scale: 31 gives 248 | 7
            // = 255, where a plain shift would stop at 248.
            f.rgb.push_back(static_cast<uint8_t>((r << 3) | (r >> 2)));
            f.rgb.push_back(static_cast<uint8_t>((g << 2) | (g >> 4)));
            f.rgb.push_back(static_cast<uint8_t>((b << 3) | (b >> 2)));
        }
    }
    SDL_UnlockSurface(s);
    return f;
}

frame_t VideoTest::EndFrame() {
    GL_EndRendering();
    return Test_ReadFrame();
}

frame_t VideoTest::UpdateScreen() {
    SCR_UpdateScreen();
    return Test_ReadFrame();
}

std::string Test_ReadText(const frame_t &frame, int x, int y, int n) {
    rgb_t glyph = Test_PaletteColor(Test_GlyphColor);
    std::string text;
    for (int i = 0; i < n; i++) {
        int x0 = x + 8 * i;
        bool top = true;
        int code = 0;
        for (int j = 0; j < 8; j++) {
            top = top && Test_Near(frame.at(x0 + j, y), glyph);
            // The leftmost pixel is the highest bit: for 'A', 0x41, pixels 1 and 7 are lit and
            // give 0x40 | 0x01.
            if (Test_Near(frame.at(x0 + j, y + 2), glyph))
                code |= 0x80 >> j;
        }
        // An undrawn cell would otherwise yield code 0 and put a NUL in the text.
        text += top ? static_cast<char>(code) : ' ';
    }
    return text;
}

bool Test_WritePNG(const std::string &path, const frame_t &frame) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so the structures and the open file must exist
    // by now for the cleanup to release them.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; y++)
        png_write_row(png, &frame.rgb[static_cast<size_t>(y) * frame.width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only at the close, so its result decides whether the
    // picture was really written.
    return fclose(f) == 0;
}

bool Test_ReadPNG(const std::string &path, frame_t &frame) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // These conversions bring other PNG kinds to the three bytes a pixel that the buffer below
    // assumes; png_read_update_info must follow them and precede the first row.
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    frame.width = static_cast<int>(png_get_image_width(png, info));
    frame.height = static_cast<int>(png_get_image_height(png, info));
    frame.rgb.assign(static_cast<size_t>(frame.width) * frame.height * 3, 0);
    for (int y = 0; y < frame.height; y++)
        png_read_row(png, &frame.rgb[static_cast<size_t>(y) * frame.width * 3], nullptr);
    // Reading on to the end chunk makes a file cut short after its last row fail too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

void Test_CompareWithReference(const frame_t &frame, const std::string &name) {
    std::string ref = std::string(BRASK_TEST_DATA) + "/render/" + name + ".png";
    if (std::getenv("BRASK_UPDATE_REFERENCES")) {
        EXPECT_TRUE(Test_WritePNG(ref, frame)) << ref;
        return;
    }
    frame_t want;
    ASSERT_TRUE(Test_ReadPNG(ref, want)) << "no reference picture " << ref;
    // The loop below uses one pair of coordinates for both pictures, so their sizes must match
    // first.
    ASSERT_EQ(want.width, frame.width) << name;
    ASSERT_EQ(want.height, frame.height) << name;

    // Other builds of the GL may round a colour or an edge differently: a
    // few pixels may be off, none far off in many.
    int off = 0;
    for (int y = 0; y < frame.height; y++)
        for (int x = 0; x < frame.width; x++)
            if (!Test_Near(frame.at(x, y), want.at(x, y), 16))
                off++;
    // One pixel in 500, rounded down: 320 x 240 gives 76800 / 500 = 153, so 154 bad pixels fail. A
    // frame under 500 pixels allows none.
    int allowed = frame.width * frame.height / 500;
    if (off > allowed) {
        std::string actual = name + ".actual.png";
        Test_WritePNG(actual, frame);
        ADD_FAILURE() << name << ": " << off << " pixels differ from " << ref << " (at most "
                      << allowed << " may); the frame is in "
                      << std::filesystem::absolute(actual).string();
    }
}
