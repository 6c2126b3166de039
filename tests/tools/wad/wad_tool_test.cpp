// brask-wad run as an author runs it: an archive built from pictures and raw
// lumps, listed, unpacked and built again byte for byte, and every refusal
// leaving no archive behind.
#include "toolfile.h"
#include "tooltest.h"
#include "wadarchive.h"

namespace {

// Drives the built program through its command line and judges it by exit status, printed text and
// the files it leaves. Wad runs it inside the test's scratch directory, so arguments are relative
// names, while the test's own file access goes through Path. Tests that use files under art/ call
// MakeArt first. Pic makes the picture fixtures: width, height, then width * height pixel bytes,
// so Pic(3, 5) is 8 + 15 = 23 bytes. Across the tests, status 1 means bad input and status 2 a
// malformed command line.
std::vector<uint8_t> Pic(int32_t width, int32_t height) {
    bytebuf_t b;
    b.put_i32(width);
    b.put_i32(height);
    for (int32_t i = 0; i < width * height; i++)
        b.put_u8(static_cast<uint8_t>(i * 13));
    return b.data;
}

// Used to follow the directory offset, which the archive header keeps at byte 8, to a record in
// the directory.
int32_t I32At(const std::vector<uint8_t> &b, size_t at) {
    bytereader_t r(b);
    r.seek(at);
    return r.i32();
}

class WadTool : public ToolTest {
  protected:
    // The working directory is the scratch directory, so messages quote the short relative names
    // and the tests can match them literally.
    toolrun_t Wad(const std::vector<std::string> &args) {
        return ToolTest_Run("brask-wad", args, dir);
    }
    // The kinds of lump a game's interface archive holds.
    void MakeArt() {
        // The values repeat every 251 bytes, which is not a multiple of 4 or 256, so data shifted
        // by an alignment step would not compare equal.
        std::vector<uint8_t> conchars(CONCHARS_SIZE);
        for (size_t i = 0; i < conchars.size(); i++)
            conchars[i] = static_cast<uint8_t>(i % 251);
        ToolTest_Write(Path("art/conchars.raw"), conchars);
        ToolTest_Write(Path("art/Disc.lmp"), Pic(24, 24));
        ToolTest_Write(Path("art/num_0.lmp"), Pic(3, 5)); // 23 bytes: the next lump is padded
        // A palette is recognised from the .pal ending. The .txt below has no such meaning and
        // becomes a raw lump.
        ToolTest_Write(Path("art/colours.pal"), std::vector<uint8_t>(WAD_PALETTE_SIZE, 4));
        ToolTest_Write(Path("art/note.txt"), std::string("not a picture"));
    }
};

TEST_F(WadTool, CreateListExtractRoundTrip) {
    MakeArt();
    // -n and -t apply only to the next file: num_0.lmp is given twice, first under its own name
    // and then as Backtile, and note.txt after it keeps its own name and type.
    toolrun_t r = Wad({"create", "-o", "gfx.wad", "art/conchars.raw", "art/Disc.lmp",
                       "art/num_0.lmp", "-n", "palette", "art/colours.pal", "-n", "Backtile", "-t",
                       "pic", "art/num_0.lmp", "art/note.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = Wad({"list", "gfx.wad"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Lumps are listed in the order given, not sorted, with their names folded to lower case.
    // Sizes are those of the data without padding: disc is 8 + 24 * 24 = 584 and num_0 stays 23.
    EXPECT_EQ(r.out, "conchars         raw          16384\n"
                     "disc             pic            584  24x24\n"
                     "num_0            pic             23  3x5\n"
                     "palette          palette        768\n"
                     "backtile         pic             23  3x5\n"
                     "note             raw             13\n");

    r = Wad({"extract", "gfx.wad", "-C", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // ToolTest_Files sorts its result, so this checks which files exist and not the archive order.
    // The extension carries the lump type: .lmp, .raw or .pal.
    EXPECT_EQ(ToolTest_Files(Path("out")),
              (std::vector<std::string>{"backtile.lmp", "conchars.raw", "disc.lmp", "note.raw",
                                        "num_0.lmp", "palette.pal"}));
    EXPECT_EQ(ToolTest_Read(Path("out/disc.lmp")), ToolTest_Read(Path("art/Disc.lmp")));
    EXPECT_EQ(ToolTest_Read(Path("out/conchars.raw")), ToolTest_Read(Path("art/conchars.raw")));

    // The extracted files, in the listed order, build the same bytes; so
    // does a list file of the original lumps, given relative to its folder.
    const std::vector<uint8_t> first = ToolTest_Read(Path("gfx.wad"));
    // No -n or -t is needed here, because the extracted file names already carry each lump's final
    // name and type. The order must match the listing, since lumps are laid out in argument order.
    r = Wad({"create", "-o", "again.wad", "out/conchars.raw", "out/disc.lmp", "out/num_0.lmp",
             "out/palette.pal", "out/backtile.lmp", "out/note.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Read(Path("again.wad")), first);
    // Covers what a list file may hold: comments on their own line or after a lump, several lumps
    // on one line, quoted names, options and blank lines.
    ToolTest_Write(Path("art/gfx.lumps"), std::string("# interface art\n"
                                                      "conchars.raw Disc.lmp\n"
                                                      "num_0.lmp\n"
                                                      "-n palette colours.pal  # the colours\n"
                                                      "-n Backtile -t pic \"num_0.lmp\"\n"
                                                      "\n"
                                                      "note.txt\n"));
    r = Wad({"create", "-o", "listed.wad", "-T", "art/gfx.lumps"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Read(Path("listed.wad")), first);

    // The lump is asked for in capitals and still found, and naming one lump keeps the others from
    // being extracted.
    r = Wad({"extract", "gfx.wad", "-C", "one", "DISC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Files(Path("one")), std::vector<std::string>{"disc.lmp"});
}

// Refusals while creating: each names the file and the problem and leaves
// neither the archive nor a temporary file.
TEST_F(WadTool, RefusalsLeaveNoOutput) {
    MakeArt();
    // The header still says 24 x 24, which needs 584 bytes, but dropping one pixel leaves 583.
    std::vector<uint8_t> short_pic = Pic(24, 24);
    short_pic.pop_back();
    ToolTest_Write(Path("art/short.lmp"), short_pic);
    // The dimensions are right for a character set, but the 8 header bytes make it 16392 bytes
    // instead of 16384.
    ToolTest_Write(Path("art/conchars.lmp"), Pic(128, 128));
    ToolTest_Write(Path("art/bad.lumps"), std::string("Disc.lmp\n-n x\n\"open\n"));
    const struct {
        const char *what;
        std::vector<std::string> lumps;
        const char *message;
    } cases[] = {
        {"short picture",
         {"art/short.lmp"},
         "art/short.lmp: error: picture \"short\": a 24 x 24 picture needs 584 bytes, there are "
         "583 (give -t raw if this file is not a picture)"},
        {"text as a picture", {"-t", "pic", "art/note.txt"}, "art/note.txt: error: picture"},
        {"character set with a header",
         {"art/conchars.lmp"},
         "art/conchars.lmp: error: lump \"conchars\" holds 16392 bytes, not the 16384"},
        {"short palette", {"-t", "palette", "art/note.txt"}, "palette \"note\" holds 13 bytes"},
        {"same name twice",
         {"art/Disc.lmp", "-n", "DISC", "art/num_0.lmp"},
         "art/num_0.lmp: error: lump \"disc\" is already made from art/Disc.lmp"},
        {"missing file", {"art/none.lmp"}, "art/none.lmp: No such file or directory"},
        {"bad name", {"-n", "a/b", "art/Disc.lmp"}, "lump \"a/b\": \"/\", \"\\\" and \":\""},
        {"list errors",
         {"-T", "art/bad.lumps"},
         "art/bad.lumps:2: error: -n or -t without a file after it"},
        {"list quote", {"-T", "art/bad.lumps"}, "art/bad.lumps:3: error: unterminated quote"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The archive goes into a folder that does not exist yet, so the check below also catches
        // a tool that creates the folder before it has accepted the input.
        std::vector<std::string> args = {"create", "-o", "out/gfx.wad"};
        args.insert(args.end(), c.lumps.begin(), c.lumps.end());
        toolrun_t r = Wad(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("out"))) << "output left behind";
    }
}

TEST_F(WadTool, NamesOfMoreThan15CharactersAreRefused) {
    MakeArt();
    // The name has 16 characters, one more than allowed. It is refused rather than cut short.
    toolrun_t r = Wad({"create", "-o", "gfx.wad", "-n", "inventory_slot_1", "art/Disc.lmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("art/Disc.lmp: error: lump name \"inventory_slot_1\" is longer than 15 "
                         "characters"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("gfx.wad")));

    r = Wad({"create", "-o", "gfx.wad", "-n", "INVENTORY_SLOT1", "art/Disc.lmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first 16 characters of the listing are the 15 of the name and one space, which shows
    // that the longest allowed name is stored whole and folded to lower case.
    EXPECT_EQ(Wad({"list", "gfx.wad"}).out.substr(0, 16), "inventory_slot1 ");
}

TEST_F(WadTool, DamagedArchiveNamedInTheMessage) {
    MakeArt();
    // Disc.lmp comes first so that its picture starts right after the 12-byte header, where the
    // patch below expects it.
    ASSERT_EQ(Wad({"create", "-o", "gfx.wad", "art/Disc.lmp", "art/conchars.raw"}).status, 0);
    std::vector<uint8_t> image = ToolTest_Read(Path("gfx.wad"));
    bytebuf_t b;
    b.data = image;
    // The claimed size becomes 8 + 24 * 1000 = 24008 bytes, while the directory still gives the
    // lump 584.
    b.patch_i32(12 + 4, 1000); // the picture's height
    ToolTest_Write(Path("damaged.wad"), b.data);
    const std::vector<std::vector<std::string>> runs = {{"list", "damaged.wad"},
                                                        {"extract", "damaged.wad", "-C", "out"}};
    for (const auto &args : runs) {
        toolrun_t r = Wad(args);
        EXPECT_EQ(r.status, 1) << args[0];
        // Nothing is printed for the good lump either: the archive is refused as a whole before
        // any listing starts.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("damaged.wad: error: lump 0 (\"disc\"): a 24 x 1000 picture needs "
                             "24008 bytes, there are 584"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out")));

    // A name that would leave the extraction folder is refused there.
    b.data = image;
    // Byte 8 of the header gives the directory offset, and the name field starts 16 bytes into a
    // record, so this is the first letter of lump 0's name.
    const size_t name_at = static_cast<size_t>(I32At(b.data, 8)) + 16;
    b.data[name_at] = '/';
    ToolTest_Write(Path("slash.wad"), b.data);
    toolrun_t r = Wad({"extract", "slash.wad", "-C", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("slash.wad: error: lump 0 \"/isc\" is not extracted"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out")));
}

TEST_F(WadTool, CommandLine) {
    toolrun_t r = Wad({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: brask-wad create -o OUT.wad"), std::string::npos);
    // These mistakes lie in the command line itself, so they give status 2 without any of the
    // named files having to exist.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } usage[] = {
        {{}, "usage:"},
        {{"build"}, "unknown command \"build\""},
        {{"create", "x.lmp"}, "create needs an output archive (-o OUT.wad)"},
        {{"create", "-o", "x.wad", "-n", "disc"}, "-n or -t without a file after it"},
        {{"create", "-o", "x.wad", "--bogus", "x.lmp"}, "unknown option \"--bogus\""},
        {{"create", "-o", "x.wad", "-t", "sound", "x.lmp"}, "unknown lump type \"sound\""},
        {{"list", "a.wad", "b.wad"}, "list takes one archive"},
        {{"extract"}, "extract needs an archive"},
    };
    for (const auto &c : usage) {
        r = Wad(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The command is well formed and only its input is missing, so the status is 1 and not 2.
    r = Wad({"extract", "none.wad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("none.wad: No such file or directory"), std::string::npos) << r.err;
}

} // namespace
