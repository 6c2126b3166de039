// The real program playing the sample game: a level started from the
// command line, a walk by the movement buttons recorded as a demo, the demo
// played back and timed.
#include "testsupport.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The player's position in the first "entities" listing after a marker.
bool PlayerAfter(const std::string &log, const std::string &marker, float pos[3]) {
    size_t at = log.rfind(marker);
    if (at == std::string::npos)
        return false;
    at = log.find("  1:progs/player.mdl:", at);
    if (at == std::string::npos)
        return false;
    int frame;
    return sscanf(log.c_str() + at, "  1:progs/player.mdl:%d (%f,%f,%f)", &frame, &pos[0], &pos[1],
                  &pos[2]) == 4;
}

// The figures of a time demo: "%i frames %5.1f seconds %5.1f fps".
bool TimeDemoFigures(const std::string &log, int &frames, float &seconds, float &fps) {
    for (size_t at = log.find(" frames "); at != std::string::npos;
         at = log.find(" frames ", at + 1)) {
        size_t line = log.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        if (sscanf(log.c_str() + line, "%d frames %f seconds %f fps", &frames, &seconds, &fps) == 3)
            return true;
    }
    return false;
}

} // namespace

struct ClientE2E : ::testing::Test {
    tempdir_t base;
    void SetUp() override {
        std::filesystem::create_directories(base / "zu1");
        std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                   base / "zu1/pak0.pak");
        std::filesystem::copy_file(std::string(BRASK_TEST_DATA) + "/client/walk_start.cfg",
                                   base / "zu1/walk.cfg");
        // Waits long enough for the demo to end, then where everyone was.
        for (int tens : {4, 12}) {
            std::string text = "alias w10 \"wait;wait;wait;wait;wait;wait;wait;wait;wait;wait\"\n";
            for (int i = 0; i < tens; i++)
                text += "w10\n";
            Test_WriteFile(base / ("zu1/end" + std::to_string(tens) + ".cfg"),
                           text + "echo walk end\nentities\n");
        }
    }
    run_result_t Run(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"-basedir", base.path, "-window", "-nomouse", "+host_framerate", "0.1"});
        return Test_Run(Test_BraskBinary(), args, base.path);
    }
};

TEST_F(ClientE2E, AWalkThroughTheFirstLevelRecordedAndPlayedBack) {
    run_result_t r = Run(
        {"+bind", "w", "+bind", "SPACE", "+record", "walk", "start", "+exec", "walk.cfg", "+quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The game's own keys come from its default.cfg.
    EXPECT_NE(r.err.find("\"w\" = \"+forward\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"SPACE\" = \"+jump\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("recording to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Completed demo\n"), std::string::npos) << r.err;
    float start[3], end[3];
    ASSERT_TRUE(PlayerAfter(r.err, "walk start", start)) << r.err;
    ASSERT_TRUE(PlayerAfter(r.err, "walk end", end)) << r.err;
    EXPECT_EQ(start[0], -576) << "the level's spawn point";
    EXPECT_GT(end[0], 300) << "out in the yard";
    EXPECT_GT(end[1], 240);
    EXPECT_GT(end[2], 24) << "up the ramp";

    std::string demo = Test_ReadFile(base / "zu1/walk.dem");
    ASSERT_GT(demo.size(), 1000u);
    EXPECT_EQ(demo.substr(0, 3), "-1\n");

    // Played back, it ends where the walk ended; in frames three times as
    // long, three messages a frame.
    r = Run({"+host_framerate", "0.3", "+playdemo", "walk", "+exec", "end4.cfg", "+quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Playing demo from walk.dem.\n"), std::string::npos) << r.err;
    float played[3];
    ASSERT_TRUE(PlayerAfter(r.err, "walk end", played)) << r.err;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(played[i], end[i]) << i;

    // Timed: one message a frame, as fast as the program goes.
    r = Run({"+timedemo", "walk", "+exec", "end12.cfg", "+quit"});
    ASSERT_EQ(r.status, 0) << r.err;
    int frames;
    float seconds, fps;
    ASSERT_TRUE(TimeDemoFigures(r.err, frames, seconds, fps)) << r.err;
    EXPECT_GT(frames, 80);
    EXPECT_GT(fps, 0);
    ASSERT_TRUE(PlayerAfter(r.err, "walk end", played)) << r.err;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(played[i], end[i]) << i;
}
