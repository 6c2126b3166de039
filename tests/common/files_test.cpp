// The search path over packs and directories, the loaders, streams and
// writes, and the refusal of malformed packs and unsafe names.
#include "common/files.h"
#include "console/cmd.h"
#include "host/cache.h"
#include "host/hunk.h"
#include "testsupport.h"

#include <functional>
#include <gtest/gtest.h>

// Builds small game trees in a temporary directory and checks which file a name finds there, and
// how loads, scripts and writes behave when something is wrong. A test lays out its tree with Pack
// and Test_WriteFile before it calls Start, because the engine looks for packs and directories
// during COM_Init. Load then asks for files by name, and log keeps what the start printed. Calling
// Start again in a test begins a new engine on the same tree.
struct Files : ::testing::Test {
    tempdir_t base;

    // Death tests capture standard error themselves, so they start uncaptured.
    void Start(std::vector<std::string> args = {}, bool capture = true) {
        // The base directory goes first, so that a switch taking a list of words, such as -path,
        // keeps the test's own words after it.
        args.insert(args.begin(), {"-basedir", base.path});
        Test_StartEngine(args);
        if (capture)
            testing::internal::CaptureStderr();
        COM_Init(".");
        if (capture)
            log = testing::internal::GetCapturedStderr();
    }
    // Reads the data as a C string, relying on the zero that the loader puts after the file. A
    // failed load gives "<missing>", which tells it apart from an empty file.
    std::string Load(const char *name) {
        testing::internal::CaptureStderr();
        const char *data = reinterpret_cast<const char *>(COM_LoadHunkFile(name));
        testing::internal::GetCapturedStderr();
        return data ? std::string(data) : std::string("<missing>");
    }
    void Pack(const std::string &path, const std::vector<std::pair<std::string, std::string>> &f) {
        Test_WriteFile(base / path, Test_MakePack(f));
    }
    std::string log;
};

// The name gfx.wad exists in all three places and the others in one each, so the loads show both
// the order and the fall through to lower places: pak1, pak0, then loose files.
TEST_F(Files, HigherPacksOverrideLowerOnesAndLooseFiles) {
    Pack("zu1/pak0.pak", {{"gfx.wad", "pak0"}, {"only0.txt", "from pak0"}});
    Pack("zu1/pak1.pak", {{"gfx.wad", "pak1"}});
    Test_WriteFile(base / "zu1/gfx.wad", "loose");
    Test_WriteFile(base / "zu1/loose.txt", "loose file");
    Start();
    EXPECT_EQ(Load("gfx.wad"), "pak1");
    EXPECT_EQ(Load("only0.txt"), "from pak0");
    EXPECT_EQ(Load("loose.txt"), "loose file");
    EXPECT_EQ(Load("absent.txt"), "<missing>");
    // After a failed search the size is -1, not the size of the file loaded before.
    EXPECT_EQ(com_filesize, -1);
    EXPECT_NE(log.find("Added packfile " + base.path + "/zu1/pak1.pak (1 files)"),
              std::string::npos);
}

// Without pak1 the search for packs ends, so pak2 is not opened although it exists.
TEST_F(Files, PackNumberingStopsAtTheFirstGap) {
    Pack("zu1/pak0.pak", {{"a.txt", "0"}});
    Pack("zu1/pak2.pak", {{"a.txt", "2"}});
    Start();
    EXPECT_EQ(Load("a.txt"), "0");
}

// The mod directory is searched first, and what it lacks still comes from the base. It also
// becomes com_gamedir.
TEST_F(Files, GameDirectoryOverridesTheBase) {
    Pack("zu1/pak0.pak", {{"progs.dat", "base"}, {"maps/e1.bsp", "base map"}});
    Test_WriteFile(base / "mod/progs.dat", "mod");
    Start({"-game", "mod"});
    EXPECT_EQ(Load("progs.dat"), "mod");
    EXPECT_EQ(Load("maps/e1.bsp"), "base map");
    EXPECT_EQ(std::string(com_gamedir), base / "mod");
}

// With -game the first element of the search path is the mod directory, so skipping it finds the
// base's program.
TEST_F(Files, ProghackSkipsTheFirstElementForTheProgram) {
    Test_WriteFile(base / "zu1/progs.dat", "base");
    Test_WriteFile(base / "mod/progs.dat", "mod");
    Start({"-game", "mod", "-proghack"});
    EXPECT_EQ(Load("progs.dat"), "base");
}

// Each file is missing from one more directory than the one before, so the three loads give the
// whole ranking: mirelo over tessan over base.
TEST_F(Files, ExpansionDirectoriesComeBetweenTheBaseAndTheGame) {
    Test_WriteFile(base / "zu1/a.txt", "base");
    Test_WriteFile(base / "zu1/b.txt", "base");
    Test_WriteFile(base / "zu1/c.txt", "base");
    Test_WriteFile(base / "tessan/a.txt", "tessan");
    Test_WriteFile(base / "tessan/b.txt", "tessan");
    Test_WriteFile(base / "mirelo/a.txt", "mirelo");
    Start({"-tessan", "-mirelo"});
    EXPECT_EQ(Load("a.txt"), "mirelo");
    EXPECT_EQ(Load("b.txt"), "tessan");
    EXPECT_EQ(Load("c.txt"), "base");
}

TEST_F(Files, LooseFilesAreCopiedToTheCacheDirectory) {
    tempdir_t cache;
    Test_WriteFile(base / "zu1/maps/m.txt", "level text");
    Start({"-cachedir", cache.path});
    EXPECT_EQ(Load("maps/m.txt"), "level text");
    // The copy's path is the cache directory followed by the file's full path: with cache /tmp/c
    // and base /tmp/b it is /tmp/c/tmp/b/zu1/maps/m.txt.
    std::string copy = cache.path + base.path + "/zu1/maps/m.txt";
    EXPECT_EQ(Test_ReadFile(copy), "level text");
    // From then on the copy is used.
    Test_WriteFile(copy, "cached text");
    // The copy now differs from the original, so the text shows which of the two was read.
    EXPECT_EQ(Load("maps/m.txt"), "cached text");
    Start({"-cachedir", "-none"});
    EXPECT_EQ(Load("maps/m.txt"), "level text") << "a switch after -cachedir means none";
}

TEST_F(Files, ExplicitPathReplacesTheSearchPath) {
    Test_WriteFile(base / "zu1/a.txt", "base");
    Pack("extra/pak0.pak", {{"a.txt", "listed pack"}});
    Test_WriteFile(base / "dir/b.txt", "listed dir");
    // The list ends at the next word that starts with a plus or minus, here +map. Later entries
    // are searched before earlier ones, so the pack comes ahead of the directory.
    Start({"-path", base / "dir", base / "extra/pak0.pak", "+map", "x"});
    EXPECT_EQ(Load("a.txt"), "listed pack");
    EXPECT_EQ(Load("b.txt"), "listed dir");
    // Replacing the search path leaves the game directory as it was.
    EXPECT_EQ(std::string(com_gamedir), base / "zu1");

    testing::internal::CaptureStderr();
    Cmd_ExecuteString("path", src_command);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Current search path:\n" +
                                                          base / "extra/pak0.pak" + " (1 files)\n" +
                                                          base / "dir" + "\n");
}

TEST_F(Files, NamesAreCaseSensitiveInPacks) {
    Pack("zu1/pak0.pak", {{"maps/level1.bsp", "x"}});
    Start();
    EXPECT_EQ(Load("MAPS/LEVEL1.BSP"), "<missing>");
    EXPECT_EQ(Load("maps/level1.bsp"), "x");
}

TEST_F(Files, LoadedFilesAreTerminatedInEveryPool) {
    Pack("zu1/pak0.pak", {{"t.txt", "abc"}});
    Start();
    const unsigned char *p = COM_LoadHunkFile("t.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0);
    p = COM_LoadTempFile("t.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0);
    // Three characters and the terminator need four bytes, so this buffer just fits and the
    // three-byte one below does not.
    unsigned char small[4];
    EXPECT_EQ(COM_LoadStackFile("t.txt", small, sizeof(small)), small);
    EXPECT_EQ(small[3], 0);
    unsigned char tiny[3];
    EXPECT_NE(COM_LoadStackFile("t.txt", tiny, sizeof(tiny)), tiny) << "too small: temp hunk";
    // The handle must start out zeroed, since a null data pointer is what marks it as not loaded.
    cache_user_t cu = {};
    COM_LoadCacheFile("t.txt", &cu);
    ASSERT_NE(Cache_Check(&cu), nullptr);
    EXPECT_STREQ(static_cast<const char *>(cu.data), "abc");
}

TEST_F(Files, ExecRunsAScriptFromAPack) {
    Pack("zu1/pak0.pak", {{"run.cfg", "echo from the pack\n"}});
    Start();
    testing::internal::CaptureStderr();
    Cbuf_AddText("exec run.cfg\nexec nothing.cfg\n");
    Cbuf_Execute();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("execing run.cfg\n"), std::string::npos);
    // The echo command prints a blank after each word, hence the one before the newline.
    EXPECT_NE(out.find("from the pack \n"), std::string::npos);
    EXPECT_NE(out.find("couldn't exec nothing.cfg\n"), std::string::npos);
}

TEST_F(Files, AScriptsLastLineEndsWithTheScript) {
    // No newline at the end of the file: the line still ends there, and the
    // command after the "exec" runs on its own.
    Pack("zu1/pak0.pak", {{"bare.cfg", "echo last"}});
    Start();
    testing::internal::CaptureStderr();
    // If the script's text were joined to the rest of the buffer as it is, "echo last" and "echo
    // next" would run together into one line.
    Cbuf_AddText("exec bare.cfg;echo next\n");
    Cbuf_Execute();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("last \nnext \n"), std::string::npos) << out;
}

TEST_F(Files, ScriptsThatRunThemselvesAreStopped) {
    // A script's own last line, a line in its middle, two scripts that run
    // each other, and one that runs itself three times: each stops after
    // MAX_EXEC_DEPTH scripts deep (16) with the rest of every copy run, and
    // the wide one after MAX_EXEC_PER_PASS scripts (1024) in one pass.
    struct {
        const char *file, *text;
        int runs;            // "execing" lines
        int after;           // lines after an "exec" that still ran
        const char *stopped; // the message
    } cases[] = {
        {"config.cfg", "exec config.cfg\n", 16, 0,
         "exec config.cfg: scripts nested more than 16 deep; not run\n"},
        {"mid.cfg", "exec mid.cfg\necho after\n", 16, 16,
         "exec mid.cfg: scripts nested more than 16 deep; not run\n"},
        {"a.cfg", "exec b.cfg\n", 16, 0, "scripts nested more than 16 deep"},
        {"wide.cfg", "exec wide.cfg\nexec wide.cfg\nexec wide.cfg\n", 1024, 0,
         "exec wide.cfg: 1024 scripts run without a wait; command buffer cleared\n"},
    };
    // The table's texts become the packed scripts; b.cfg is there so that a.cfg and b.cfg can call
    // each other, with both counting toward the same depth.
    Pack("zu1/pak0.pak", {{"config.cfg", cases[0].text},
                          {"mid.cfg", cases[1].text},
                          {"a.cfg", cases[2].text},
                          {"b.cfg", "exec a.cfg\n"},
                          {"wide.cfg", cases[3].text},
                          {"one.cfg", "echo 1\n"}});
    Start();
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        Cbuf_AddText(va("exec %s\necho alive\n", c.file));
        Cbuf_Execute();
        std::string out = testing::internal::GetCapturedStderr();
        // Counts places in the printed text. The patterns with a blank before the newline match
        // what echo printed, not the script lines themselves.
        auto count = [&](const std::string &what) {
            int n = 0;
            for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
                n++;
            return n;
        };
        EXPECT_EQ(count("execing "), c.runs) << c.file;
        // In mid.cfg the seventeenth exec is refused, and then the sixteen waiting copies each run
        // their remaining line.
        EXPECT_EQ(count("after \n"), c.after) << c.file;
        EXPECT_NE(out.find(c.stopped), std::string::npos) << c.file;
        // The comparison gives 1 or 0: the line after the exec runs once, except for wide.cfg,
        // where clearing the buffer removes it too.
        EXPECT_EQ(count("alive \n"), c.runs < 1024) << c.file << ": the line after the exec";
        EXPECT_EQ(cmd_text.cursize, 0);
    }

    // Scripts run one after another do not nest, however many there are.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; i++)
        Cbuf_AddText(i % 2 ? "exec one.cfg\n" : "exec one.cfg;wait\n");
    // Each "wait" ends a pass. The even rounds add 20 of them, so 20 calls stop at a wait and the
    // 21st runs the last script.
    for (int i = 0; i < 21; i++)
        Cbuf_Execute();
    std::string out(1, '\n'); // so every printed line follows a newline
    out += testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("not run"), std::string::npos);
    int ones = 0;
    // The newline on both sides makes this match a whole line that holds just the 1.
    for (size_t at = out.find("\n1 \n"); at != std::string::npos; at = out.find("\n1 \n", at + 1))
        ones++;
    EXPECT_EQ(ones, 40);
}

TEST_F(Files, NamesThatLeaveTheGameTreeAreRefused) {
    // The file really exists outside the game directory, so a missing result comes from the
    // refusal and not from an empty place.
    Test_WriteFile(base / "secret.txt", "outside");
    Test_WriteFile(base / "zu1/ok.txt", "inside");
    Start();
    for (const char *name :
         {"../secret.txt", "/etc/passwd", "\\x", "c:x", "a\\b", "maps/../../secret.txt"})
        EXPECT_EQ(Load(name), "<missing>") << name;
    // A name of 64 characters is already too long.
    std::string longname(64, 'a');
    EXPECT_EQ(Load(longname.c_str()), "<missing>");
    // An ordinary name still loads after the refusals.
    EXPECT_EQ(Load("ok.txt"), "inside");
}

TEST_F(Files, AStreamInsideAPackEndsWithItsFile) {
    Pack("zu1/pak0.pak", {{"demo.dem", "12345"}, {"next.txt", "NEXTFILE"}});
    Start();
    FILE *f = nullptr;
    testing::internal::CaptureStderr();
    // The return value is the length of the entry, not of the pack.
    EXPECT_EQ(COM_FOpenFile("demo.dem", &f), 5);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(f, nullptr);
    char buf[64];
    // Asks for more than the entry holds. The stream must report its end after five bytes and not
    // run on into the rest of the pack.
    size_t n = fread(buf, 1, sizeof(buf), f);
    EXPECT_EQ(std::string(buf, n), "12345");
    EXPECT_TRUE(feof(f));
    // Positions count from the start of the entry, so offset 2 is the third character, and seeking
    // back clears the end of file.
    fseek(f, 2, SEEK_SET);
    EXPECT_EQ(fgetc(f), '3');
    fclose(f);
}

TEST_F(Files, AShortPackEntryIsNotLoaded) {
    // The directory claims more bytes than the file has once the pack is cut
    // after loading; the load fails instead of returning stale bytes.
    Pack("zu1/pak0.pak", {{"big.txt", std::string(100000, 'b')}});
    Start();
    std::string pak = Test_ReadFile(base / "zu1/pak0.pak");
    // The engine keeps the directory it read at the start, so it still expects 100000 bytes. The
    // data begins after the 12-byte header, which leaves 1000 - 12 = 988 to read.
    Test_WriteFile(base / "zu1/pak0.pak", pak.substr(0, 1000));
    int mark = Hunk_LowMark();
    testing::internal::CaptureStderr();
    EXPECT_EQ(COM_LoadHunkFile("big.txt"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("big.txt: read 988 of 100000 bytes"),
              std::string::npos);
    EXPECT_EQ(Hunk_LowMark(), mark) << "the buffer is released";
}

TEST_F(Files, WritesAreWholeOrReported) {
    // Writing this file creates the game directory that the writes below go to.
    Test_WriteFile(base / "zu1/placeholder", "");
    Start();
    EXPECT_TRUE(COM_WriteFile("out.dat", "data", 4));
    EXPECT_EQ(Test_ReadFile(base / "zu1/out.dat"), "data");
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(Test_FileExists(base / "zu1/out.dat.tmp"));

    testing::internal::CaptureStderr();
    // COM_WriteFile does not create a missing directory; it prints a message and returns false.
    EXPECT_FALSE(COM_WriteFile("nodir/out.dat", "data", 4));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("couldn't write"), std::string::npos);
}

// Malformed packs end the program at start, naming the pack.
TEST_F(Files, MalformedPacksAreRefused) {
    auto good = Test_MakePack({{"a.txt", "hello"}});
    // Overwrites four bytes at an offset. In the header, offset 4 holds the directory's position
    // and offset 8 its length in bytes.
    auto put = [](std::vector<uint8_t> &v, size_t at, int32_t x) { std::memcpy(&v[at], &x, 4); };
    // The directory is one 64-byte entry at the end of the pack: 56 bytes of name, then the
    // position at 56 and the length at 60.
    const size_t dir = good.size() - 64;

    struct {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *message;
    } cases[] = {
        {"bad id", [](auto &v) { v[0] = 'X'; }, "is not a packfile"},
        {"too short", [](auto &v) { v.resize(6); }, "is not a packfile"},
        {"2049 entries", [&](auto &v) { put(v, 8, 2049 * 64); }, "has 2049 files"},
        {"negative dirlen", [&](auto &v) { put(v, 8, -64); }, "has a bad directory"},
        {"ragged dirlen", [&](auto &v) { put(v, 8, 65); }, "has a bad directory"},
        {"directory past the end", [&](auto &v) { put(v, 4, 1000); }, "has a bad directory"},
        {"entry past the end", [&](auto &v) { put(v, dir + 60, 1000); }, "lies outside the file"},
        {"negative length", [&](auto &v) { put(v, dir + 60, -1); }, "lies outside the file"},
        {"negative position", [&](auto &v) { put(v, dir + 56, -8); }, "lies outside the file"},
    };
    for (const auto &c : cases) {
        // Each case damages its own copy, so one kind of damage cannot hide another.
        auto pak = good;
        c.damage(pak);
        Test_WriteFile(base / "zu1/pak0.pak", pak);
        // The start runs in a child process, since a refused pack ends the program. The exit code
        // must be 1 and the printed text must contain the message.
        EXPECT_EXIT(Start({}, false), ::testing::ExitedWithCode(1), c.message) << c.what;
    }
}

TEST_F(Files, PackNamesNeedNoTerminator) {
    auto pak = Test_MakePack({{"a.txt", "x"}});
    // Fills the whole 56-byte name field and leaves no zero in it. The engine keeps the first 55
    // characters and ends the name itself.
    std::memset(&pak[pak.size() - 64], 'n', 56);
    Test_WriteFile(base / "zu1/pak0.pak", pak);
    Start();
    EXPECT_EQ(Load(std::string(55, 'n').c_str()), "x");
}

TEST_F(Files, APackWith2048EntriesLoads) {
    std::vector<std::pair<std::string, std::string>> entries;
    // This is the largest directory accepted, as 2049 entries are refused above. Loading the last
    // name shows that the directory was read to its end.
    for (int i = 0; i < 2048; i++)
        entries.push_back({std::string("f").append(std::to_string(i)), "x"});
    Pack("zu1/pak0.pak", entries);
    Start();
    EXPECT_EQ(Load("f2047"), "x");
}
