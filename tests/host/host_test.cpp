// The host in one process: start-up, the frame's time filter, the early-end
// paths and the configuration file. The host starts once per process, as it
// does in the program.
#include "client/client.h"
#include "common/files.h"
#include "console/cmd.h"
#include "host/host.h"
#include "testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

static tempdir_t *basedir;
static cvar_t cv_archived = {"zz_saved", "default", true};

struct Host : ::testing::Test {
    static void SetUpTestSuite() {
        if (host_initialized)
            return;
        // The video layer runs threads of its own, which a forked death test
        // would lose: death tests start the program afresh instead.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        basedir = new tempdir_t;
        Test_WriteGameData(*basedir / "zu1");
        Test_WriteFile(*basedir / "zu1/brask.rc", "echo rc ran\n");
        // A small window keeps the frames the tests run cheap to draw.
        static std::vector<const char *> argv = {
            "brask", "-basedir", basedir->path.c_str(), "-window", "-width", "64", "-height", "32"};
        COM_InitArgv(static_cast<int>(argv.size()), argv.data());
        static std::vector<uint8_t> block(16 << 20);
        hostparms_t parms = {};
        parms.basedir = ".";
        parms.cachedir = "";
        parms.argc = com_argc;
        parms.argv = com_argv;
        parms.membase = block.data();
        parms.memsize = static_cast<int>(block.size());
        testing::internal::CaptureStderr();
        Host_Init(parms);
        testing::internal::GetCapturedStderr();
        Cvar_RegisterVariable(&cv_archived);
    }
    static std::string Frame(float time) {
        testing::internal::CaptureStderr();
        Host_Frame(time);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Host, StartsWithOneSlotAndRunsTheStartupScriptInTheFirstFrame) {
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(deathmatch.value, 0);
    EXPECT_GT(host_hunklevel, 0);
    EXPECT_EQ(host_time, 1.0);
    std::string out = Frame(0.1f);
    EXPECT_NE(out.find("execing brask.rc"), std::string::npos);
    EXPECT_NE(out.find("rc ran"), std::string::npos);
}

TEST_F(Host, TheTimeFilterCapsAndClampsFrames) {
    Frame(0.1f);
    int frames = host_framecount;
    double before = realtime;

    // Faster than 72 a second: refused, but the time still accumulates.
    Frame(0.005f);
    EXPECT_EQ(host_framecount, frames);
    Frame(0.01f);
    EXPECT_EQ(host_framecount, frames + 1);
    EXPECT_NEAR(host_frametime, 0.015, 1e-6);
    EXPECT_NEAR(realtime - before, 0.015, 1e-6);

    // A long stall is one frame of 0.1 seconds; a fixed rate wins over both.
    Frame(2.0f);
    EXPECT_DOUBLE_EQ(host_frametime, 0.1);
    Cvar_Set("host_framerate", "0.5");
    Frame(0.02f);
    EXPECT_DOUBLE_EQ(host_frametime, 0.5);
    Cvar_Set("host_framerate", "0");

    // The game clock advances by the clamped length.
    double t = host_time;
    Frame(0.05f);
    EXPECT_NEAR(host_time - t, 0.05, 1e-6);
}

TEST_F(Host, ServerProfilePrintsEveryThousandFrames) {
    Frame(0.1f);
    Cvar_Set("serverprofile", "1");
    std::string out;
    for (int i = 0; i < 999; i++)
        out += Frame(0.02f);
    EXPECT_EQ(out.find("serverprofile"), std::string::npos);
    out = Frame(0.02f);
    EXPECT_NE(out.find("serverprofile:  0 clients "), std::string::npos) << out;
    Cvar_Set("serverprofile", "0");
}

TEST_F(Host, FramesRunPendingCommands) {
    Frame(0.1f);
    Cbuf_AddText("echo from the buffer;wait;echo next frame\n");
    EXPECT_EQ(Frame(0.1f), "from the buffer \n");
    EXPECT_EQ(Frame(0.1f), "next frame \n");
}

TEST_F(Host, ErrorsUnwindToTheFrameAndLeaveTheHostUsable) {
    Frame(0.1f);
    testing::internal::CaptureStderr();
    EXPECT_THROW(Host_Error("bad %s", "thing"), host_abort_t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Host_Error: bad thing\n");
    EXPECT_EQ(cls.demonum, -1);
    // The in-error flag is cleared: a second error is not "recursive".
    testing::internal::CaptureStderr();
    EXPECT_THROW(Host_Error("again"), host_abort_t);
    testing::internal::GetCapturedStderr();
    EXPECT_THROW(Host_EndGame("over"), host_abort_t);
    EXPECT_EQ(Frame(0.1f), "");

    EXPECT_EXIT(
        {
            cls.state = ca_dedicated;
            Host_Error("on a dedicated server");
        },
        ::testing::ExitedWithCode(1), "Error: Host_Error: on a dedicated server");
}

TEST_F(Host, ConfigurationHoldsArchivedVariablesAndIsWrittenWhole) {
    std::string cfg = *basedir / "zu1/config.cfg";
    Cvar_Set("zz_saved", "my value");
    Host_WriteConfiguration();
    EXPECT_NE(Test_ReadFile(cfg).find("zz_saved \"my value\"\n"), std::string::npos);
    EXPECT_FALSE(Test_FileExists(cfg + ".tmp"));

    // A write that fails part-way (a full disk) keeps the old file.
    std::string before = Test_ReadFile(cfg);
    std::filesystem::create_symlink("/dev/full", cfg + ".tmp");
    Cvar_Set("zz_saved", "lost");
    testing::internal::CaptureStderr();
    Host_WriteConfiguration();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't write config.cfg.\n");
    EXPECT_EQ(Test_ReadFile(cfg), before);
    EXPECT_FALSE(std::filesystem::is_symlink(cfg + ".tmp"));
}

TEST_F(Host, CommandsCannotBeAddedAfterStartUp) {
    EXPECT_EXIT(Cmd_AddCommand("late", [] {}), ::testing::ExitedWithCode(1),
                "Cmd_AddCommand after host_initialized");
}
