// Runs of the real brask program: start-up through the start-up script,
// console commands from the command line, exit status and written files.
#include "testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

// Runs the built program through Test_Run and judges it by exit status, captured output and the
// files it leaves behind. Each test has its own temporary base directory, so no run sees another
// test's files. Engine fills that directory with generated game data and a small start-up script,
// while SampleGame and SampleServer copy in the pack the build made. Commands reach the program as
// plus-arguments, which take effect once the start-up script runs stuffcmds, so most runs end with
// +quit to make the process exit.
struct Engine : ::testing::Test {
    tempdir_t base;
    void SetUp() override {
        Test_WriteGameData(base / "zu1");
        Test_WriteFile(base / "zu1/brask.rc", "stuffcmds\n");
    }
    // The arguments are taken by value, so putting -basedir in front changes only this copy.
    run_result_t Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-basedir", base.path});
        return Test_Run(Test_BraskBinary(), args, base.path);
    }
};

TEST_F(Engine, RunsCommandLineCommandsAndQuits) {
    run_result_t r = Run({"+echo", "hello", "+quit"});
    EXPECT_EQ(r.status, 0) << r.err;
    // echo prints a space after each word, hence the one before the newline.
    EXPECT_NE(r.err.find("hello \n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("========Brask Initialized=========\n"), std::string::npos);
    EXPECT_NE(r.err.find("50.0 megabyte heap"), std::string::npos);
    EXPECT_TRUE(Test_FileExists(base / "zu1/config.cfg"));
}

TEST_F(Engine, HeapSizeComesFromTheCommandLine) {
    EXPECT_NE(Run({"-heapsize", "32", "+quit"}).err.find("32.0 megabyte heap"), std::string::npos);
    // 5.3 is below the 8 megabytes that -heapsize accepts, so the limits tested below belong to
    // that switch's value and not to the heap itself.
    EXPECT_NE(Run({"-minmemory", "+quit"}).err.find("5.3 megabyte heap"), std::string::npos);
    // 7 and 2048 lie just outside the two limits. 2048 megabytes is 2^31 bytes, one more than a
    // signed 32-bit integer can hold.
    for (const char *mb : {"1.9", "7", "2048", "-5"}) {
        run_result_t r = Run({"-heapsize", mb, "+quit"});
        EXPECT_EQ(r.status, 1) << mb;
        EXPECT_NE(r.err.find("Error: -heapsize must be between 8 and 2047 megabytes"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(Engine, FatalErrorsExitWithStatusOneAndWriteNoConfiguration) {
    std::filesystem::remove(base / "zu1/gfx.wad");
    run_result_t r = Run({"+quit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: W_LoadWadFile: couldn't load gfx.wad\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(Test_FileExists(base / "zu1/config.cfg"));

    // gfx.wad is still gone, so this run also shows that the switch conflict is reported before
    // the wad is loaded.
    r = Run({"-dedicated", "-listen", "+quit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Only one of -dedicated or -listen can be specified"),
              std::string::npos);
}

TEST_F(Engine, SlotCountSetsDeathmatch) {
    struct {
        std::vector<std::string> args;
        const char *deathmatch;
    } cases[] = {
        {{}, "0.000000"},
        {{"-dedicated"}, "1.000000"},
        {{"-dedicated", "0"}, "1.000000"},
        {{"-dedicated", "1"}, "0.000000"},
        {{"-listen", "4"}, "1.000000"},
    };
    for (auto c : cases) {
        std::vector<std::string> args = c.args;
        // A variable named without a value prints its current one. For plain -dedicated the word
        // after the switch is now +deathmatch, so no slot count is given.
        args.insert(args.end(), {"+deathmatch", "+quit"});
        run_result_t r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(std::string("\"deathmatch\" is \"") + c.deathmatch + "\""),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(Engine, ScriptsAndPacksFeedTheCommandBuffer) {
    // SetUp's loose brask.rc holds only stuffcmds, so greet exists only if the pack's copy is
    // found first. That copy runs autoexec.cfg before stuffcmds, so the alias is defined by the
    // time +greet runs.
    Test_WriteFile(base / "zu1/pak0.pak",
                   Test_MakePack({{"brask.rc", "exec autoexec.cfg\nstuffcmds\n"},
                                  {"autoexec.cfg", "alias greet \"echo from the pack\"\n"}}));
    run_result_t r = Run({"+greet", "+path", "+quit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("from the pack \n"), std::string::npos) << r.err;
    // The / binds tighter than +, so each base / "..." yields a full path with the rest of the
    // report line already attached. The pack must be listed before the directory that holds it.
    EXPECT_NE(
        r.err.find("Current search path:\n" + base / "zu1/pak0.pak (2 files)\n" + base / "zu1\n"),
        std::string::npos)
        << r.err;
}

// The sample game as the build makes it: the play command's own start.
TEST(SampleGame, StartsFromTheBuiltPack) {
    tempdir_t base;
    std::filesystem::create_directories(base / "zu1");
    // The pack is the only file in the game directory, so the start-up script and all other game
    // data must come out of it.
    std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                               base / "zu1/pak0.pak");
    run_result_t r = Test_Run(Test_BraskBinary(), {"-basedir", base.path, "+quit"}, base.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Added packfile " + base / "zu1/pak0.pak"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("execing brask.rc"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Video mode 640x480 initialized."), std::string::npos) << r.err;
}

TEST_F(Engine, HelpListsTheSwitchesAndAMissingGameDirectoryIsNamed) {
    for (const char *flag : {"-h", "--help"}) {
        // There is no +quit here: the help switch has to end the program by itself, with status 0
        // and its text in out, not err.
        run_result_t r = Run({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_NE(r.out.find("usage: brask"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("-basedir DIR"), std::string::npos) << r.out;
    }

    std::filesystem::remove_all(base / "zu1");
    run_result_t r = Run({"+quit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No game directory " + base.path + "/zu1:"), std::string::npos) << r.err;
}

// The sample game as the build packs it, run by the real program.
struct SampleServer : ::testing::Test {
    tempdir_t base;
    void SetUp() override {
        std::filesystem::create_directories(base / "zu1");
        std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                   base / "zu1/pak0.pak");
    }
    // Unlike Engine's Run, this passes no -basedir; the directory given to Test_Run is all that
    // leads the program to its game.
    run_result_t Run(std::vector<std::string> args) {
        return Test_Run(Test_BraskBinary(), args, base.path);
    }
};

TEST_F(SampleServer, ADedicatedServerRunsTheFirstLevel) {
    // A second of frames at a fixed length: the program's frame and physics
    // run, and the level stays up until the quit.
    std::vector<std::string> args = {"-dedicated", "+developer", "1",    "+host_framerate",
                                     "0.05",       "+map",       "start"};
    // Each wait holds the remaining commands back until the next frame, so 20 waits at 0.05
    // seconds make 1 second of game time before edictcount runs.
    for (int i = 0; i < 20; i++)
        args.push_back("+wait");
    args.push_back("+edictcount");
    args.push_back("+quit");
    run_result_t r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("SpawnServer: start\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Server spawned.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("num_edicts:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Host_Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No spawn function"), std::string::npos) << r.err;
}

TEST_F(SampleServer, ADedicatedRunReplaysFromItsRecording) {
    std::vector<std::string> args = {"-record", "-dedicated", "+host_framerate",
                                     "0.05",    "+map",       "start"};
    for (int i = 0; i < 10; i++)
        args.push_back("+wait");
    args.insert(args.end(), {"+edicts", "+quit"});
    run_result_t recorded = Run(args);
    // Without a good recording the replay would prove nothing, so these two checks stop the test.
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    ASSERT_TRUE(Test_FileExists(base / "brask.vcr"));

    // The replay starts from the same files: what the first run wrote goes.
    std::filesystem::remove(base / "zu1/config.cfg");
    std::filesystem::remove_all(base / "zu1/glbrask");
    // Only -playback is given: the dedicated mode, the map, the waits and the final quit must all
    // come from the recording.
    run_result_t replayed = Run({"-playback"});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    // The replay prints what the recorded run printed, from the level's
    // spawn through every entity's fields to the end.
    size_t from = recorded.err.find("========Brask Initialized=========");
    ASSERT_NE(from, std::string::npos);
    // Both outputs are cut at the same banner, so start-up lines before it may differ; after it a
    // single different byte fails the test.
    EXPECT_EQ(replayed.err.substr(replayed.err.find("========Brask Initialized=========")),
              recorded.err.substr(from));
}
