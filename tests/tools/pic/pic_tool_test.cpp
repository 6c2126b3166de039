// The picture builder run as an author runs it, and every tool's way in for
// PNG pictures: brask-pic's conversions, palette, colour map and recipes,
// brask-wad's PNG lumps and brask-level's PNG textures, each in the game's
// palette, each refusing without touching an older output.
#include "toolfile.h"
#include "toolpalette.h"
#include "toolpng.h"
#include "tooltest.h"

#include <png.h>

namespace {

// Builds small picture files in a scratch folder, runs the tools on them and compares exit status,
// printed text and output bytes with known values. The pictures start as palette indices:
// GameColours turns indices into true colour and WriteIndexed stores them as they are, so an
// expected result can be written as plain index numbers. Steps within a test build on one another,
// since later runs read or overwrite what earlier ones wrote. Where bad input must be refused, the
// tests look at the output file as well as the message.
class PicTool : public ToolTest {
  protected:
    toolrun_t Tool(const char *tool, const std::vector<std::string> &args) {
        return ToolTest_Run(tool, args, dir);
    }
    toolrun_t Pic(const std::vector<std::string> &args) { return Tool("brask-pic", args); }

    void WriteRgba(const std::string &name, int w, int h, const std::vector<uint8_t> &rgba) {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        png_image img;
        // libpng's simplified interface wants this structure cleared and its version set before it
        // is used.
        std::memset(&img, 0, sizeof(img));
        img.version = PNG_IMAGE_VERSION;
        img.width = png_uint_32(w);
        img.height = png_uint_32(h);
        img.format = PNG_FORMAT_RGBA;
        // A row stride of 0 tells libpng that the rows are packed without gaps, so rgba has to
        // hold w * h * 4 bytes.
        ASSERT_TRUE(png_image_write_to_file(&img, Path(name).c_str(), 0, rgba.data(), 0, nullptr))
            << img.message;
    }
    // An indexed PNG in the game's palette, or a grey ramp.
    void WriteIndexed(const std::string &name, int w, int h, const std::vector<uint8_t> &px,
                      bool grey = false) {
        std::vector<uint8_t> pal(Palette_Game(), Palette_Game() + 768);
        if (grey) {
            // Bytes 3n to 3n + 2 become n, so entry 100 is 100 100 100, the colour quoted in the
            // palette warning below.
            for (int i = 0; i < 768; i++)
                pal[size_t(i)] = uint8_t(i / 3);
        }
        std::vector<uint8_t> file;
        std::string err;
        ASSERT_TRUE(Png_EncodeIndexed(w, h, px.data(), pal.data(), false, file, err)) << err;
        ToolTest_Write(Path(name), file);
    }
    // The RGBA of game colours, one pixel each.
    static std::vector<uint8_t> GameColours(const std::vector<int> &indices, uint8_t alpha = 255) {
        // The tools have to find an index again from its colour alone, which works because no two
        // entries of the game's palette are alike. Alpha is the same for the whole list; a test
        // that needs a mix changes it afterwards.
        std::vector<uint8_t> rgba;
        for (int c : indices)
            rgba.insert(rgba.end(), {Palette_Game()[c * 3], Palette_Game()[c * 3 + 1],
                                     Palette_Game()[c * 3 + 2], alpha});
        return rgba;
    }
    static std::vector<uint8_t> Lmp(int w, int h, const std::vector<uint8_t> &px) {
        // Width and height take four bytes each, then comes one byte per pixel, so a 3 x 2 picture
        // is 8 + 6 = 14 bytes. The tests skip those first 8 bytes to reach the pixels.
        bytebuf_t b;
        b.put_i32(w);
        b.put_i32(h);
        b.put_bytes(px.data(), px.size());
        return b.data;
    }
};

TEST_F(PicTool, ConvertsBetweenPngPicturesAndIndices) {
    // Four game colours and a clear pixel, as true colour.
    std::vector<uint8_t> rgba = GameColours({0, 37, 200, 254});
    // Alpha 0 makes this the clear pixel, expected as index 255 whatever its colour; the colour
    // counts only in the --opaque run at the end.
    rgba.insert(rgba.end(), {10, 20, 30, 0});
    rgba.resize(6 * 4, 255); // the sixth pixel white: the game's lightest grey
    WriteRgba("art.png", 3, 2, rgba);
    // Nothing here has made the out folder, so the tool must create it. The ending of the output's
    // name decides the format: .lmp here, .raw and .png further down.
    toolrun_t r = Pic({"convert", "-o", "out/art.lmp", "art.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "brask-pic: wrote out/art.lmp (3 x 2)\n");
    const std::vector<uint8_t> lmp = Lmp(3, 2, {0, 37, 200, 254, 255, 15});
    EXPECT_EQ(ToolTest_Read(Path("out/art.lmp")), lmp);

    ASSERT_EQ(Pic({"convert", "-q", "-o", "art.raw", "art.png"}).status, 0);
    EXPECT_EQ(ToolTest_Read(Path("art.raw")), std::vector<uint8_t>(lmp.begin() + 8, lmp.end()));

    // To an indexed PNG in the game's palette, and back to the same picture.
    ASSERT_EQ(Pic({"convert", "-q", "-o", "look.png", "out/art.lmp"}).status, 0);
    pngimage_t img;
    std::string err;
    ASSERT_TRUE(Png_Read(Path("look.png"), img, err)) << err;
    EXPECT_TRUE(img.indexed);
    EXPECT_EQ(img.pixels, std::vector<uint8_t>(lmp.begin() + 8, lmp.end()));
    // With --werror a palette warning would fail the run, so status 0 also shows that the PNG
    // written above carries the game's own palette.
    r = Pic({"convert", "-q", "--werror", "-o", "again.lmp", "look.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Read(Path("again.lmp")), lmp);

    // --opaque keeps the clear pixel's colour.
    ASSERT_EQ(Pic({"convert", "-q", "--opaque", "-o", "opaque.raw", "art.png"}).status, 0);
    // Pixel 4 is the clear one, colour 10 20 30. It must now get a real colour; the test leaves
    // open which one.
    EXPECT_NE(ToolTest_Read(Path("opaque.raw"))[4], 255);
}

TEST_F(PicTool, IndexedPicturesInAnotherPaletteWarnOrAreRemapped) {
    // Index 0 is black in both the grey ramp and the game's palette, so of the two indices used
    // only 100 differs, hence the count of 1 in the warning.
    WriteIndexed("grey.png", 2, 1, {0, 100}, true);
    toolrun_t r = Pic({"convert", "-o", "grey.lmp", "grey.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("grey.png: warning: its palette differs from the game's in 1 of the "
                         "colours it uses (index 100 is 100 100 100 there"),
              std::string::npos)
        << r.err;
    // The indices are copied as they stand despite the warning, even though 100 is another colour
    // in the game.
    EXPECT_EQ(ToolTest_Read(Path("grey.lmp")), Lmp(2, 1, {0, 100}));

    // As an error, nothing is written and an older output stays.
    ToolTest_Write(Path("grey.lmp"), std::string("older"));
    // The output already holds "older", so a tool that emptied it before checking the input would
    // be caught by the text read back below.
    r = Pic({"convert", "--werror", "-o", "grey.lmp", "grey.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("brask-pic: 1 error; grey.lmp not written"), std::string::npos) << r.err;
    EXPECT_EQ(ToolTest_ReadText(Path("grey.lmp")), "older");

    // --remap matches the colours: grey 100 is nearest the game's grey 6.
    ASSERT_EQ(Pic({"convert", "-q", "--remap", "-o", "remapped.raw", "grey.png"}).status, 0);
    EXPECT_EQ(ToolTest_Read(Path("remapped.raw")), (std::vector<uint8_t>{0, 6}));
}

TEST_F(PicTool, PaletteAndColourMap) {
    ASSERT_EQ(Pic({"palette", "-q", "-o", "palette.lmp"}).status, 0);
    const std::vector<uint8_t> pal = ToolTest_Read(Path("palette.lmp"));
    EXPECT_EQ(pal, std::vector<uint8_t>(Palette_Game(), Palette_Game() + 768));
    // Out as a text table and back: the same bytes.
    ASSERT_EQ(Pic({"palette", "-q", "-o", "pal.txt", "palette.lmp"}).status, 0);
    ASSERT_EQ(Pic({"palette", "-q", "-o", "again.lmp", "pal.txt"}).status, 0);
    EXPECT_EQ(ToolTest_Read(Path("again.lmp")), pal);

    ASSERT_EQ(Pic({"colormap", "-q", "--palette", "pal.txt", "-o", "colormap.lmp"}).status, 0);
    std::vector<uint8_t> want;
    Palette_Colormap(Palette_Game(), want);
    EXPECT_EQ(ToolTest_Read(Path("colormap.lmp")), want);

    // One byte short of 256 colours at 3 bytes each.
    ToolTest_Write(Path("short.pal"), std::string(767, 'x'));
    toolrun_t r = Pic({"colormap", "--palette", "short.pal", "-o", "bad.lmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("short.pal: error: a palette is 768 bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("bad.lmp")));
}

TEST_F(PicTool, DrawsRecipesIntoAFolderAllOrNothing) {
    // Cell 33 is "!" in ASCII, with a single ink pixel at its top left. The key gives that ink
    // colour 15, but the text statement below draws it in its own colour 3.
    ToolTest_Write(Path("font.txt"), std::string("key \"#\" 15\ncell 33\n#.......\n........\n"
                                                 "........\n........\n........\n........\n"
                                                 "........\n........\n"));
    // base is a part: it can be drawn into a picture but gets no file of its own, so the run
    // reports three pictures and out holds no base.lmp.
    ToolTest_Write(Path("a.art"), std::string("part base 2 2\nfill 7\n"
                                              "picture one 2 2\ndraw base 0 0\n"
                                              "picture two 8 8\ntext 0 0 3 \"!\"\n"));
    ToolTest_Write(Path("b.art"), std::string("picture three 1 1\nfill 9\n"));
    toolrun_t r = Pic({"draw", "-C", "out", "--font", "font.txt", "a.art", "b.art"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "brask-pic: drew 3 pictures into out\n");
    EXPECT_EQ(ToolTest_Files(Path("out")),
              (std::vector<std::string>{"one.lmp", "three.lmp", "two.lmp"}));
    EXPECT_EQ(ToolTest_Read(Path("out/one.lmp")), Lmp(2, 2, {7, 7, 7, 7}));
    EXPECT_EQ(ToolTest_Read(Path("out/two.lmp"))[8], 3);
    // The same recipes always give the same bytes.
    ASSERT_EQ(Pic({"draw", "-q", "-C", "again", "--font", "font.txt", "a.art", "b.art"}).status, 0);
    for (const char *f : {"one.lmp", "two.lmp", "three.lmp"})
        EXPECT_EQ(ToolTest_Read(Path(std::string("again/") + f)),
                  ToolTest_Read(Path(std::string("out/") + f)));

    // A mistake in any recipe and not one picture is written.
    ToolTest_Write(Path("b.art"), std::string("picture three 1 1\nfill 900\n"));
    // a.art is still valid but now fills with 1. It stands before the faulty b.art on the command
    // line, so writing pictures one by one would turn the 7s in one.lmp into 1s.
    ToolTest_Write(Path("a.art"), std::string("picture one 2 2\nfill 1\n"));
    r = Pic({"draw", "-C", "out", "--font", "font.txt", "a.art", "b.art"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.art:2:6: error: \"900\" is not a colour"), std::string::npos) << r.err;
    EXPECT_EQ(ToolTest_Read(Path("out/one.lmp")), Lmp(2, 2, {7, 7, 7, 7}));
}

TEST_F(PicTool, CommandLine) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } usage[] = {
        {{}, "usage: brask-pic convert"},
        {{"paint"}, "unknown command \"paint\""},
        {{"convert", "a.png"}, "convert takes one picture and -o OUT"},
        {{"draw", "-o", "x", "a.art"}, "-o is not an option of this command"},
        {{"convert", "--dither"}, "convert takes one picture"},
        {{"palette", "-o"}, "-o needs a value (FILE)"},
    };
    for (const auto &c : usage) {
        toolrun_t r = Pic(c.args);
        // Status 2 means a wrong command line, as against 1 for errors in the input.
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    toolrun_t r = Pic({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--dither"), std::string::npos);
    EXPECT_NE(r.out.find("exit status: 0 success, 1 errors in the input"), std::string::npos);
}

TEST_F(PicTool, WadLumpsFromPngPictures) {
    WriteRgba("disc.png", 2, 2, GameColours({3, 4, 5, 6}));
    // The character set: clear pixels become 0, the font's clear colour.
    std::vector<uint8_t> chars = GameColours(std::vector<int>(128 * 128, 15), 0);
    // Byte i * 4 + 3 is a pixel's alpha. Making pixels 0 to 3 opaque puts the border between ink
    // and clear at pixel 4, which is why raw[0] and raw[4] are checked below.
    for (int i = 0; i < 4; i++)
        chars[size_t(i) * 4 + 3] = 255;
    WriteRgba("conchars.png", 128, 128, chars);
    WriteIndexed("face1.png", 2, 1, {40, 41});
    toolrun_t r = Tool("brask-wad", {"create", "--werror", "-o", "gfx.wad", "disc.png",
                                     "conchars.png", "face1.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("brask-wad: wrote gfx.wad (3 lumps"), 0u) << r.out;
    r = Tool("brask-wad", {"list", "gfx.wad"});
    // A pic lump's size includes 8 bytes of width and height: 8 + 4 = 12 and 8 + 2 = 10. conchars
    // is stored raw, 128 * 128 = 16384 bytes with no header.
    EXPECT_EQ(r.out, "disc             pic             12  2x2\n"
                     "conchars         raw          16384\n"
                     "face1            pic             10  2x1\n");
    ASSERT_EQ(Tool("brask-wad", {"extract", "-q", "gfx.wad", "-C", "out"}).status, 0);
    EXPECT_EQ(ToolTest_Read(Path("out/disc.lmp")), Lmp(2, 2, {3, 4, 5, 6}));
    const std::vector<uint8_t> raw = ToolTest_Read(Path("out/conchars.raw"));
    ASSERT_EQ(raw.size(), 16384u);
    EXPECT_EQ(raw[0], 15);
    EXPECT_EQ(raw[4], 0);

    // A character set of the wrong size, and a PNG that is no PNG.
    WriteRgba("small/conchars.png", 64, 64, std::vector<uint8_t>(64 * 64 * 4, 255));
    ToolTest_Write(Path("fake.png"), std::string("GIF89a"));
    for (const char *bad : {"small/conchars.png", "fake.png"}) {
        r = Tool("brask-wad", {"create", "-o", "bad.wad", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find(std::string(bad) + ": error:"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("bad.wad")));
    }
}

// The pixels of a level texture, from the level's textures lump.
std::vector<uint8_t> LevelTexture(const std::vector<uint8_t> &bsp, const std::string &name) {
    bytereader_t r(bsp);
    // Skips the 4-byte version and two 8-byte entries of offset and length, so reading starts at
    // byte 20, the third entry.
    r.seek(4 + 2 * 8);
    const int32_t ofs = r.i32();
    r.seek(size_t(ofs));
    const int32_t count = r.i32();
    for (int32_t i = 0; i < count; i++) {
        // After the count comes a table of 4-byte offsets. They count from the start of the lump,
        // not of the file, hence ofs is added below.
        r.seek(size_t(ofs) + 4 + size_t(i) * 4);
        const int32_t at = ofs + r.i32();
        r.seek(size_t(at));
        const std::string n = r.name(16);
        const uint32_t w = r.u32(), h = r.u32();
        if (n != name || !r.ok())
            continue;
        // The header takes 40 bytes: 16 of name, 8 of size and 16 more that are skipped. The w * h
        // bytes after it are the full-size picture, 256 for a 16 x 16 texture.
        return std::vector<uint8_t>(bsp.begin() + at + 40, bsp.begin() + at + 40 + w * h);
    }
    return {};
}

TEST_F(PicTool, LevelTexturesFromAnyPng) {
    const std::string room = ToolTest_ReadText(std::string(BRASK_TEST_DATA) + "/level/box.map");
    ToolTest_Write(Path("box.map"), room);
    ASSERT_EQ(Tool("brask-level", {"--make-test-wad", "test.wad"}).status, 0);
    // The floor in true colour, the ceiling indexed in the game's palette,
    // the walls indexed in a grey ramp.
    std::vector<int> floor(16 * 16);
    for (size_t i = 0; i < floor.size(); i++)
        floor[i] = i % 2 ? 100 : 170;
    WriteRgba("tex/floor1.png", 16, 16, GameColours(floor));
    WriteIndexed("tex/ceil1.png", 16, 16, std::vector<uint8_t>(256, 33));
    WriteIndexed("tex/wall1.png", 16, 16, std::vector<uint8_t>(256, 77), true);
    toolrun_t r =
        Tool("brask-level", {"-q", "--no-vis", "--no-light", "-t", "tex", "box.map", "box.bsp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tex/wall1.png: warning: its palette differs from the game's"),
              std::string::npos)
        << r.err;
    const std::vector<uint8_t> bsp = ToolTest_Read(Path("box.bsp"));
    const std::vector<uint8_t> f = LevelTexture(bsp, "floor1");
    // A missing texture comes back empty, and the loop below would then run zero times and prove
    // nothing.
    ASSERT_EQ(f.size(), 256u);
    for (size_t i = 0; i < f.size(); i++)
        EXPECT_EQ(f[i], floor[i]) << i;
    EXPECT_EQ(LevelTexture(bsp, "ceil1"), std::vector<uint8_t>(256, 33));
    // The walls keep index 77, although it stood for grey 77 in their own palette: the warning
    // does not bring a remapping with it.
    EXPECT_EQ(LevelTexture(bsp, "wall1"), std::vector<uint8_t>(256, 77));
}

} // namespace
