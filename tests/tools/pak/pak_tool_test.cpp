// brask-pak run as an author runs it: packs made from a tree and unpacked
// again byte for byte, the same tree always giving the same pack, and every
// refusal leaving no pack behind.
#include "pakarchive.h"
#include "toolfile.h"
#include "tooltest.h"

namespace {

// The longest name a pack allows: "sound/" and 49 more characters.
const std::string long_name = "sound/" + std::string(49, 's');

class PakTool : public ToolTest {
  protected:
    // The tool runs with the test's own directory as its working directory, so the tests can pass
    // short relative names and then check the same files through Path(). Standard input is empty
    // unless a test gives some.
    toolrun_t Pak(const std::vector<std::string> &args, const std::string &input = "") {
        return ToolTest_Run("brask-pak", args, dir, input);
    }
    // A small game tree: nested folders, binary data with every byte value,
    // an empty file and a name of the longest length allowed.
    void MakeTree(const std::string &root) {
        // 7 shares no factor with 256, so each run of 256 bytes holds every value once, in a mixed
        // order: 0, 7, 14 and so on, with index 37 wrapping to 3. Three runs give the 768 bytes
        // that the listing shows for progs.dat.
        std::vector<uint8_t> all(256 * 3);
        for (size_t i = 0; i < all.size(); i++)
            all[i] = static_cast<uint8_t>(i * 7);
        ToolTest_Write(Path(root + "/progs.dat"), all);
        ToolTest_Write(Path(root + "/maps/e1.bsp"), std::string("level one\n"));
        ToolTest_Write(Path(root + "/gfx/empty.lmp"), std::string());
        ToolTest_Write(Path(root + "/" + long_name), std::string("s"));
        ToolTest_Write(Path(root + "/default.cfg"), std::string("bind w +forward\n"));
    }
};

TEST_F(PakTool, CreateListExtractRoundTrip) {
    MakeTree("stage");
    toolrun_t r = Pak({"create", "-o", "zu1/pak0.pak", "-C", "stage"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = Pak({"list", "zu1/pak0.pak"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each line is the size right-aligned in ten columns, two spaces and the name. The order is by
    // full name, not the order in which MakeTree wrote the files.
    EXPECT_EQ(r.out, "        16  default.cfg\n"
                     "         0  gfx/empty.lmp\n"
                     "        10  maps/e1.bsp\n"
                     "       768  progs.dat\n"
                     "         1  " +
                         long_name + "\n");

    r = Pak({"extract", "zu1/pak0.pak", "-C", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> files = ToolTest_Files(Path("stage"));
    // The count is checked on the source tree first; otherwise two empty listings would compare
    // equal and the loop below would check nothing.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(ToolTest_Files(Path("out")), files);
    for (const std::string &f : files)
        EXPECT_EQ(ToolTest_Read(Path("out/" + f)), ToolTest_Read(Path("stage/" + f))) << f;

    // Packing the extracted tree, or naming the files in a list, or as
    // operands, gives the very same bytes.
    const std::vector<uint8_t> first = ToolTest_Read(Path("zu1/pak0.pak"));
    ASSERT_EQ(Pak({"create", "-o", "again.pak", "-C", "out"}).status, 0);
    EXPECT_EQ(ToolTest_Read(Path("again.pak")), first);
    // The list mixes a comment, a line ending in CRLF, a blank line and the folder gfx, and its
    // names are not in sorted order. Getting the first pack's bytes again shows that none of this
    // reaches the archive: a carriage return kept in a name, for instance, would change the
    // directory.
    ToolTest_Write(Path("files.txt"), "# the whole game\nprogs.dat\r\n\nmaps/e1.bsp\ngfx\n"
                                      "default.cfg\n" +
                                          long_name + "\n");
    r = Pak({"create", "-o", "listed.pak", "-C", "stage", "-T", "files.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Read(Path("listed.pak")), first);
    // The trailing slash and the leading "./" must be gone before the names are stored, since the
    // archive's name rules refuse both "maps/" and "./progs.dat". The shuffled order must not
    // matter either.
    r = Pak({"create", "-o", "operands.pak", "-C", "stage", "sound/", "./maps", "progs.dat", "gfx",
             "default.cfg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Read(Path("operands.pak")), first);
}

TEST_F(PakTool, PackInsideItsOwnTreeStaysTheSame) {
    MakeTree("stage");
    // The pack does not exist yet when this run starts, so the first image holds just the five
    // files of the tree.
    ASSERT_EQ(Pak({"create", "-o", "stage/pak0.pak", "-C", "stage"}).status, 0);
    const std::vector<uint8_t> first = ToolTest_Read(Path("stage/pak0.pak"));
    // Now the old pack lies inside the tree being packed. If it were taken in as an entry, the new
    // pack would contain the previous one and grow with each run.
    toolrun_t r = Pak({"create", "-o", "stage/pak0.pak", "-C", "stage"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Leaving the file out is a warning, not an error: the run still ends with status 0, and the
    // message names the path that was skipped.
    EXPECT_NE(r.err.find("stage/pak0.pak: warning: this is the output pack; skipped"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ToolTest_Read(Path("stage/pak0.pak")), first);
}

TEST_F(PakTool, ExtractsNamedEntriesAndFolders) {
    MakeTree("stage");
    ASSERT_EQ(Pak({"create", "-o", "p.pak", "-C", "stage"}).status, 0);
    // An operand may be a folder, which selects what lies below it ("maps" gives maps/e1.bsp), or
    // the full name of one entry.
    toolrun_t r = Pak({"extract", "p.pak", "-C", "out", "maps", "progs.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ToolTest_Files(Path("out")), (std::vector<std::string>{"maps/e1.bsp", "progs.dat"}));

    // One unknown name and nothing at all is written.
    r = Pak({"extract", "p.pak", "-C", "out2", "progs.dat", "maps/e2.bsp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("p.pak: error: no entry named \"maps/e2.bsp\""), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out2")));
}

// Refusals while creating: each leaves neither the pack nor a temporary file.
TEST_F(PakTool, RefusalsLeaveNoOutput) {
    // Each case needs just part of the message, so the text can hold a list line number or a path
    // where that matters and leave the rest open.
    const struct {
        const char *what;
        std::vector<std::string> files; // created under stage/
        std::string list;               // given with -T when not empty
        const char *message;
    } cases[] = {
        {"name of 56 characters",
         {std::string(56, 'x')},
         "",
         "cannot be packed as \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\": the "
         "name is longer than 55 characters"},
        {"backslash", {"maps\\e1.bsp"}, "", "backslashes are not allowed"},
        {"colon", {"c:x"}, "", "stage/c:x: error: cannot be packed as \"c:x\": colons"},
        {"dots", {"a..b"}, "", "\"..\" is not allowed"},
        {"climbing list line", {"ok"}, "ok\n../outside\n", "files.txt:2: error: \"../outside\""},
        {"absolute list line", {"ok"}, "/etc/passwd\n", "files.txt:1: error: \"/etc/passwd\": "},
        {"missing listed file",
         {"ok"},
         "ok\nnot-there\n",
         "stage/not-there: error: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The tree starts empty for each case. A bad file left from the case before, such as the
        // 56-character name, would be refused again and hide the problem under test.
        std::filesystem::remove_all(Path("stage"));
        std::filesystem::create_directories(Path("stage"));
        // Backslash and colon are ordinary characters in POSIX file names, so these files can
        // really exist on disk and it is the packer that has to refuse them.
        for (const std::string &f : c.files)
            ToolTest_Write(Path("stage/" + f), std::string("data"));
        std::vector<std::string> args = {"create", "-o", "out/p.pak", "-C", "stage"};
        // Without a list the whole of stage is packed. With one, the message gives the line
        // counted from 1, so "../outside" after "ok" is reported as files.txt:2.
        if (!c.list.empty()) {
            ToolTest_Write(Path("files.txt"), c.list);
            args.insert(args.end(), {"-T", "files.txt"});
        }
        toolrun_t r = Pak(args);
        // Status 1 means the work itself failed; a wrong command line gives 2, as the CommandLine
        // test checks.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The output's folder did not exist before the run, so looking for it catches a pack, a
        // temporary file beside it and even an empty directory.
        EXPECT_FALSE(std::filesystem::exists(Path("out"))) << "output left behind";
    }
}

TEST_F(PakTool, EntryLimitOnTheCommandLine) {
    std::filesystem::create_directories(Path("stage"));
    // Empty files are enough, because the limit counts entries and not bytes.
    for (int i = 0; i < MAX_FILES_IN_PACK; i++) {
        const std::string name = std::to_string(i);
        ToolTest_Write(Path("stage/" + name), std::string());
    }
    toolrun_t r = Pak({"create", "-o", "full.pak", "-C", "stage"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With no data the directory follows the 12-byte header directly: 12 + 2048 * 64 = 131084
    // bytes.
    EXPECT_EQ(ToolTest_Read(Path("full.pak")).size(), 12u + 2048u * 64u);

    // One more file makes 2049. The output gets a new name, so the full pack from the accepted run
    // cannot be mistaken for a leftover.
    ToolTest_Write(Path("stage/one-more"), std::string());
    r = Pak({"create", "-o", "over.pak", "-C", "stage"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("over.pak: error: 2049 files, more than the 2048 a pack may hold"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("over.pak")));
}

// Builds a pack image by hand, for entries a correct packer never writes:
// the header, each entry's data in turn, then the directory.
std::vector<uint8_t> HandMadePack(const std::vector<std::pair<std::string, std::string>> &entries) {
    bytebuf_t b;
    b.put_bytes("PACK", 4);
    // The directory offset is not known until the data has been written, so a zero holds its place
    // at byte 4 and is patched below.
    b.put_i32(0);
    b.put_i32(static_cast<int32_t>(entries.size() * 64));
    std::vector<int32_t> positions;
    for (const auto &[name, data] : entries) {
        // The position is taken before the data is added. For "fine" holding "ok" and "../evil"
        // holding "evil" the positions are 12 and 14, and the directory starts at 18.
        positions.push_back(static_cast<int32_t>(b.size()));
        b.put_bytes(data.data(), data.size());
    }
    b.patch_i32(4, static_cast<int32_t>(b.size()));
    for (size_t i = 0; i < entries.size(); i++) {
        // Each entry is a name field of PAK_NAME_FIELD bytes, then offset and length as 32-bit
        // values, 64 bytes together. The names are not checked against the packer's rules here,
        // which is what lets the tests store bad ones.
        b.put_name(entries[i].first, PAK_NAME_FIELD);
        b.put_i32(positions[i]);
        b.put_i32(static_cast<int32_t>(entries[i].second.size()));
    }
    return b.data;
}

TEST_F(PakTool, ExtractNeverWritesOutsideItsDirectory) {
    const std::string absolute = "/tmp/brask-pak-test-evil";
    // A file left by an earlier run would make the check after the loop fail even when nothing was
    // written this time.
    std::filesystem::remove(absolute);
    const struct {
        std::string name;
        const char *message;
    } cases[] = {
        {"../evil", "entry \"../evil\" is not extracted: \"..\" is not allowed"},
        {"ok/../../evil", "\"..\" is not allowed"},
        {absolute, "absolute names are not allowed"},
        {"..\\evil", "backslashes"},
        {"c:evil", "colons"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The harmless entry comes first, so the listing below also shows that a bad name later in
        // the pack stops the earlier entries from being written.
        ToolTest_Write(Path("bad.pak"), HandMadePack({{"fine", "ok"}, {c.name, "evil"}}));
        // Extracting two levels down keeps the simple climbs in view: from out/inner both
        // "../evil" and "ok/../../evil" would land at out/evil, which the listing of dir would
        // show.
        toolrun_t r = Pak({"extract", "bad.pak", "-C", "out/inner"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The pack must be the one file left in the whole test directory, so neither "fine" nor an
        // escaped file may appear.
        EXPECT_EQ(ToolTest_Files(dir), std::vector<std::string>{"bad.pak"});
    }
    EXPECT_FALSE(std::filesystem::exists(absolute));
    EXPECT_FALSE(std::filesystem::exists(Path("../evil")));

    // "a" as a file and "a/b" below it cannot both be written.
    ToolTest_Write(Path("bad.pak"), HandMadePack({{"a", "1"}, {"a/b", "2"}}));
    // Each name is fine alone, so the clash can be found only by comparing entries with each
    // other, and it must be found before "a" is written.
    toolrun_t r = Pak({"extract", "bad.pak", "-C", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("entry \"a/b\" needs a directory where entry \"a\" is a file"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out")));

    // A repeated name: the first is the one the engine finds and the one
    // extracted.
    ToolTest_Write(Path("twice.pak"), HandMadePack({{"x", "first"}, {"x", "second"}}));
    // A repeated name is no reason to refuse the pack: the run succeeds with a warning. Entries
    // are counted from 0, so the second "x" is entry 1.
    r = Pak({"extract", "twice.pak", "-C", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("entry 1 repeats \"x\"; only the first is extracted"), std::string::npos)
        << r.err;
    EXPECT_EQ(ToolTest_ReadText(Path("out/x")), "first");
}

TEST_F(PakTool, DamagedPackNamedInTheMessage) {
    bytebuf_t b;
    b.data = HandMadePack({{"a", "data"}});
    // The directory starts at 16, after the 12-byte header and the 4 bytes of "data", and an
    // entry's length field lies 60 bytes into it. The data now claims 1000 bytes in a file of 16 +
    // 64 = 80.
    b.patch_i32(12 + 4 + 60, 1000);
    ToolTest_Write(Path("damaged.pak"), b.data);
    // Both commands must refuse the pack in the same words, although list would need nothing but
    // the directory.
    const std::vector<std::vector<std::string>> runs = {{"list", "damaged.pak"},
                                                        {"extract", "damaged.pak", "-C", "out"}};
    for (const auto &args : runs) {
        toolrun_t r = Pak(args);
        EXPECT_EQ(r.status, 1) << args[0];
        // Nothing is printed before the whole directory has been accepted, so a script never gets
        // half a listing.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("damaged.pak: error: entry 0 (\"a\"): data at offset 12, 1000 bytes, "
                             "lies outside the file (80 bytes)"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out")));

    toolrun_t r = Pak({"list", "missing.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.pak: No such file or directory"), std::string::npos) << r.err;
}

TEST_F(PakTool, CommandLine) {
    // Help that was asked for goes to standard output with status 0, while the mistakes below go
    // to standard error with status 2.
    toolrun_t r = Pak({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: brask-pak create -o OUT.pak [-C DIR]"), std::string::npos);

    const struct {
        std::vector<std::string> args;
        const char *message;
    } usage[] = {
        {{}, "usage:"},
        {{"pack"}, "unknown command \"pack\""},
        {{"create", "-C", "."}, "create needs an output pack (-o OUT.pak)"},
        {{"create", "-o"}, "-o needs a value"},
        {{"list", "--frobnicate", "x.pak"}, "unknown option \"--frobnicate\""},
        {{"list"}, "list takes one pack"},
        {{"list", "-C", "out", "p.pak"}, "-C is not an option of this command"},
    };
    // The packs named in these cases do not exist, yet the status is 2 and not 1: the arguments
    // are judged before any file is opened.
    for (const auto &c : usage) {
        r = Pak(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    // "-T -" reads the list from standard input; "--" ends the options.
    ToolTest_Write(Path("-odd"), std::string("odd"));
    ToolTest_Write(Path("plain"), std::string("plain"));
    // Names from the list and from the operands go into one pack. Without "--" the operand "-odd"
    // would be read as an option, and --output= is the long form of -o. No -C is given, so both
    // names are looked up in the working directory.
    r = Pak({"create", "--output=p.pak", "-T", "-", "--", "-odd"}, "plain\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = Pak({"list", "p.pak"});
    // "-odd" comes first because '-' sorts before 'p', not because of where it was given.
    EXPECT_EQ(r.out, "         3  -odd\n         5  plain\n");
}

} // namespace
