// Demos: a walk recorded from a local game plays back to the same entity
// positions, at its own pace or as a time demo with its figures; the track
// line; the demo loop; names that may not leave the game directory; and
// damaged files, which end the game and no more.
#include "client/cl_demo.h"
#include "client/client.h"
#include "clienttest.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "host/host.h"
#include "net/net.h"
#include "render/gl_screen.h"
#include "server/server.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Where the player and the pacing entity were drawn, by server time.
struct sample_t {
    float player[3];
    float mover[3];
    // Compares the bytes of the floats with no tolerance, so playback has to reproduce the very
    // same values, not merely close ones.
    bool operator==(const sample_t &o) const {
        return !std::memcmp(player, o.player, sizeof(player)) &&
               !std::memcmp(mover, o.mover, sizeof(mover));
    }
};

struct demo_t {
    std::string track;                      // the first line
    std::vector<std::vector<uint8_t>> msgs; // the blocks' messages
};

// Splits a demo file into its track line and messages. Each block is a 16-byte header, whose first
// four bytes are the message length, followed by that many bytes; the other twelve header bytes
// are skipped. A file with no newline gives an empty result, and a block cut short ends the list
// but keeps the whole blocks before it.
demo_t ReadDemo(const std::string &path) {
    demo_t d;
    std::string f = Test_ReadFile(path);
    size_t nl = f.find('\n');
    if (nl == std::string::npos)
        return d;
    d.track = f.substr(0, nl);
    for (size_t at = nl + 1; at + 16 <= f.size();) {
        int32_t len;
        // Copied rather than read through a pointer, because a block can start at any offset and
        // so need not be aligned for an int32_t.
        std::memcpy(&len, &f[at], 4);
        at += 16;
        // The sign is tested first: cast to size_t, a negative length would become huge and the
        // sum could wrap round past the size check.
        if (len < 0 || at + static_cast<size_t>(len) > f.size())
            break;
        d.msgs.emplace_back(f.begin() + static_cast<long>(at),
                            f.begin() + static_cast<long>(at + static_cast<size_t>(len)));
        at += static_cast<size_t>(len);
    }
    return d;
}

} // namespace

// Shares one recording between the tests. RecordWalk fills recorded, keyed by the server time of
// the newest message, and sets mover; playback then samples the same entity number and looks its
// results up by the same kind of key.
struct ClientDemo : ClientTest {
    std::map<double, sample_t> recorded;
    int mover = 0;

    // Takes the positions as drawn, so it must be called after a frame has run. RecordWalk has to
    // set mover first, or entity 0 would be sampled.
    sample_t Sample() {
        sample_t s;
        VectorCopy(PlayerEntity()->origin, s.player);
        VectorCopy(cl_entities[mover].origin, s.mover);
        return s;
    }

    // Records a walk on the test level: forward, sideways, a jump, a turn.
    void RecordWalk(const char *name = "walk1") {
        std::string out = Command(std::string("record ") + name + " walk");
        // A failed ASSERT in this helper returns only from the helper; the calling test carries on
        // with whatever was recorded so far.
        ASSERT_TRUE(cls.demorecording) << out;
        out += SignOn();
        ASSERT_EQ(cls.signon, SIGNONS) << out;
        mover = MoverNumber();
        // Steps one frame at a time so that each frame's server time gets its own sample; a longer
        // step would leave gaps in recorded.
        auto Run = [&](int frames) {
            for (int i = 0; i < frames; i++) {
                Frames(1);
                recorded[cl.mtime[0]] = Sample();
            }
        };
        Run(10);
        // The key commands are given with 0 frames, so no frame goes by unsampled. The runs add up
        // to 10 + 30 + 20 + 5 + 20 + 5 = 90 frames, which the size checks in the tests rely on.
        Command("+forward", 0);
        Run(30);
        Command("-forward;+moveleft", 0);
        Run(20);
        Command("-moveleft;+jump", 0);
        Run(5);
        Command("-jump;+right", 0);
        Run(20);
        Command("-right", 0);
        Run(5);
        // Stopping comes before disconnecting, so the recording is closed by the command under
        // test and not as a side effect of leaving the game.
        out = Command("stop", 0);
        EXPECT_NE(out.find("Completed demo\n"), std::string::npos) << out;
        EXPECT_FALSE(cls.demorecording);
        Command("disconnect", 0);
        ASSERT_FALSE(sv.active);
    }
};

TEST_F(ClientDemo, AWalkPlaysBackToTheSamePositions) {
    RecordWalk();
    demo_t d = ReadDemo(*base / "zu1/walk1.dem");
    EXPECT_EQ(d.track, "-1");
    // The 90 sampled frames account for most of the messages; those of the sign-on and the closing
    // disconnect take the count above that.
    ASSERT_GT(d.msgs.size(), 90u);
    EXPECT_EQ(d.msgs.back(), std::vector<uint8_t>{svc_disconnect}) << "a stopped demo's end";
    ASSERT_GT(recorded.size(), 80u);

    // Played as fast as possible, one message a frame: every frame shows
    // the entities where the recording's frame of that time had them.
    std::string out = Command("timedemo walk1", 0);
    std::map<double, sample_t> played;
    int frames = 0;
    // The limit makes a demo that never ends fail the check below instead of hanging the test.
    for (; cls.demoplayback && frames < 1000; frames++) {
        out += Frames(1);
        // Sampling starts only when the sign-on is complete, as it did in RecordWalk; earlier
        // samples would upset the comparison of sizes.
        if (cls.signon == SIGNONS)
            played[cl.mtime[0]] = Sample();
    }
    EXPECT_FALSE(cls.demoplayback) << "the demo ends by itself";
    // Equal sizes, together with finding each recorded time below, prove that both runs saw
    // exactly the same set of times, with no extra frames in playback.
    EXPECT_EQ(played.size(), recorded.size());
    for (const auto &[time, s] : recorded) {
        ASSERT_TRUE(played.count(time)) << time;
        EXPECT_TRUE(played[time] == s) << "at server time " << time;
    }
    // The figures: the frames after the first, which loads the level.
    size_t at = out.find(" frames ");
    ASSERT_NE(at, std::string::npos) << out;
    // Steps back to the start of the line that holds the figures. With no newline before it the
    // search gives npos, and the scan starts at the beginning of the output.
    size_t line = out.rfind('\n', at);
    int figure = -1;
    float seconds, fps;
    ASSERT_EQ(sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1),
                     "%d frames %f seconds %f fps", &figure, &seconds, &fps),
              3)
        << out;
    // If the loop above ran 100 frames, for instance, the printed figure must be 98.
    EXPECT_EQ(figure, frames - 2) << "the frames after the first, less the one it stopped in\n"
                                  << out;
    EXPECT_FALSE(cls.timedemo);
}

TEST_F(ClientDemo, PlaybackKeepsTheRecordedPace) {
    RecordWalk();
    Command("playdemo walk1", 0);
    std::map<double, sample_t> seen;
    int frames = 0;
    for (; cls.demoplayback && frames < 1000; frames++) {
        Frames(1);
        if (cls.signon != SIGNONS)
            continue;
        // Messages come as the client's clock reaches them; in between the
        // entities are drawn on the way from one message to the next.
        EXPECT_GE(cl.time, cl.mtime[1] - 1e-6);
        EXPECT_LE(cl.time, cl.mtime[0] + 1e-6);
        sample_t s;
        // At normal pace the drawn origin lies between two messages, so it would not match the
        // recording. The position carried by the newest message is compared instead.
        VectorCopy(PlayerEntity()->msgorigins[0], s.player);
        VectorCopy(cl_entities[mover].msgorigins[0], s.mover);
        seen[cl.mtime[0]] = s;
    }
    EXPECT_FALSE(cls.demoplayback);
    // A frame whose clock passes two messages' times reads both; the frames
    // of the sign-on were not sampled in the recording.
    size_t matched = 0;
    for (const auto &[time, s] : seen) {
        if (!recorded.count(time))
            continue;
        matched++;
        EXPECT_TRUE(recorded[time] == s) << time;
    }
    // Allows for the times that were passed over when one frame read two messages: with 90
    // recorded samples at least 81 must be matched.
    EXPECT_GE(matched, recorded.size() * 9 / 10);
    // One message a recorded frame, read at the rate they were recorded.
    EXPECT_NEAR(frames, static_cast<int>(recorded.size()), 3);
}

TEST_F(ClientDemo, TheTrackLineIsForcedAndReadBack) {
    // The third argument of record is the track, which must end up as the first line of the file.
    std::string out = Command("record track5 walk 5");
    EXPECT_NE(out.find("Forcing CD track to 5\n"), std::string::npos) << out;
    SignOn();
    Command("stop;disconnect", 0);
    EXPECT_EQ(ReadDemo(*base / "zu1/track5.dem").track, "5");

    // The odd rows pin down how the line is read. A minus sign anywhere negates the whole number,
    // so "1-2" gives -12; an empty file counts as track 0; and a number too large stops at the int
    // maximum. The lowest int is written as a subtraction because 2147483648 itself does not fit
    // an int.
    struct {
        std::string line;
        int track;
    } cases[] = {{"5\n", 5},
                 {"-1\n", -1},
                 {"12\n", 12},
                 {"1-2\n", -12},
                 {"", 0},
                 {"-2147483648\n", -2147483647 - 1},
                 {"99999999999\n", 2147483647}};
    for (const auto &c : cases) {
        Test_WriteFile(*base / "zu1/t.dem", c.line);
        Command("playdemo t", 0);
        EXPECT_TRUE(cls.demoplayback) << c.line;
        EXPECT_EQ(cls.forcetrack, c.track) << c.line;
        // The file holds no blocks after the track line, so the first attempt to read a message
        // meets the end of the file.
        Frames(1);
        EXPECT_FALSE(cls.demoplayback) << "an empty demo stops at once";
    }

    // A first line longer than any track is no demo.
    Test_WriteFile(*base / "zu1/t.dem", std::string(40, '7') + "\n");
    // Set to a value other than -1 beforehand, so that the check below shows the refusal itself
    // took the client out of the demo loop.
    cls.demonum = 0;
    out = Command("playdemo t", 0);
    EXPECT_FALSE(cls.demoplayback);
    EXPECT_EQ(cls.demonum, -1);
    EXPECT_NE(out.find("ERROR: t.dem is not a demo.\n"), std::string::npos) << out;
}

TEST_F(ClientDemo, DamagedBlocksEndTheGame) {
    // The lengths lie just outside both ends of the accepted range, with the lowest int as the
    // extreme. The second text spells out 8001, so it has to change along with MAX_MSGLEN.
    struct {
        int32_t length;
        const char *message;
    } cases[] = {{-1, "bad demo message: -1 bytes"},
                 {MAX_MSGLEN + 1, "bad demo message: 8001 bytes"},
                 {-2147483647 - 1, "bad demo message: -2147483648 bytes"}};
    for (const auto &c : cases) {
        std::string f = "-1\n";
        f.append(reinterpret_cast<const char *>(&c.length), 4);
        // Fills the rest of the 16-byte header with zeros. The 100 bytes after it make sure that
        // the length is what gets refused, not a file that ends too soon.
        f.append(12, '\0');
        f.append(100, '\1');
        Test_WriteFile(*base / "zu1/bad.dem", f);
        Command("playdemo bad", 0);
        // Playback does begin, since the track line is good; the bad length is met only when a
        // frame reads the first block.
        ASSERT_TRUE(cls.demoplayback);
        std::string out = Frames(1);
        EXPECT_NE(out.find(std::string("Host_Error: ") + c.message), std::string::npos) << out;
        EXPECT_FALSE(cls.demoplayback);
        EXPECT_EQ(cls.demofile, nullptr);
        EXPECT_EQ(cls.state, ca_disconnected);
    }

    // A block cut short is the end of the demo: playback stops quietly.
    std::string f = "-1\n";
    int32_t len = 50;
    f.append(reinterpret_cast<const char *>(&len), 4);
    f.append(12, '\0');
    // The header promises 50 bytes but only 10 follow. The length itself is valid, so this takes
    // the end-of-file path and not the error path.
    f.append(10, '\1');
    Test_WriteFile(*base / "zu1/short.dem", f);
    Command("playdemo short", 0);
    std::string out = Frames(1);
    EXPECT_FALSE(cls.demoplayback);
    EXPECT_EQ(out.find("Host_Error"), std::string::npos) << out;
}

TEST_F(ClientDemo, RecordingStaysInTheGameDirectoryWithItsOwnExtension) {
    // Stands in the way of "record keep.pak": its contents are checked after the loop, to show
    // that recording wrote to keep.pak.dem beside it and did not overwrite the pack.
    Test_WriteFile(*base / "zu1/keep.pak", "a pack");
    struct {
        const char *line;
        const char *message; // printed, or nullptr
        const char *file;    // written, or nullptr
    } cases[] = {
        {"record keep.pak", "recording to ", "zu1/keep.pak.dem"},
        {"record plain", "recording to ", "zu1/plain.dem"},
        {"record named.DEM", "recording to ", "zu1/named.DEM"},
        {"record ../escape", "Relative pathnames are not allowed.\n", nullptr},
        {"record /tmp/escape", "it must be a path inside the game directory", nullptr},
        {"record \"c:escape\"", "it must be a path inside the game directory", nullptr},
        {"record", "record <demoname> [<map> [cd track]]\n", nullptr},
        {"record a b c d", "record <demoname> [<map> [cd track]]\n", nullptr},
    };
    for (const auto &c : cases) {
        std::string out = Command(c.line, 0);
        EXPECT_NE(out.find(c.message), std::string::npos) << c.line << "\n" << out;
        if (c.file) {
            EXPECT_TRUE(cls.demorecording) << c.line;
            EXPECT_TRUE(Test_FileExists(*base / c.file)) << c.line;
            // Closes this row's recording, so that the next row's check of demorecording cannot
            // pass or fail on account of this one.
            Command("stop", 0);
        } else {
            EXPECT_FALSE(cls.demorecording) << c.line;
        }
    }
    EXPECT_EQ(Test_ReadFile(*base / "zu1/keep.pak"), "a pack");
    EXPECT_FALSE(Test_FileExists("/tmp/escape.dem"));

    // A second recording finishes the first.
    Command("record one", 0);
    std::string out = Command("record two", 0);
    EXPECT_NE(out.find("Completed demo\n"), std::string::npos) << out;
    // No connection was made while this demo was open, so its single message is the disconnect
    // that ends a stopped demo.
    EXPECT_EQ(ReadDemo(*base / "zu1/one.dem").msgs.size(), 1u);
    Command("stop", 0);

    // Recording starts before connecting, not during a game.
    Map();
    out = Command("record late", 0);
    EXPECT_NE(out.find("Can not record - already connected to server\n"), std::string::npos);
    EXPECT_FALSE(cls.demorecording);

    out = Command("stop", 0);
    EXPECT_NE(out.find("Not recording a demo.\n"), std::string::npos) << out;
    out = Command("playdemo nosuchdemo", 0);
    // The name is announced, with its extension added, before the file is opened, so this line
    // appears even though opening fails.
    EXPECT_NE(out.find("Playing demo from nosuchdemo.dem.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: couldn't open.\n"), std::string::npos) << out;
    out = Command("playdemo", 0);
    EXPECT_NE(out.find("play <demoname> : plays a demo\n"), std::string::npos) << out;
    out = Command("timedemo", 0);
    EXPECT_NE(out.find("timedemo <demoname> : gets demo speeds\n"), std::string::npos) << out;
    out = Command("timedemo nosuchdemo", 0);
    EXPECT_FALSE(cls.timedemo) << "no demo, no time demo";
}

TEST_F(ClientDemo, TheDemoLoopPlaysItsListOverAndOver) {
    RecordWalk();
    // Two entries are enough to test the wrap: after the second the next slot is empty, and play
    // must go back to the first.
    COM_strlcpy(cls.demos[0], "walk1", MAX_DEMONAME);
    COM_strlcpy(cls.demos[1], "walk1", MAX_DEMONAME);
    cls.demonum = 0;
    CL_NextDemo();
    int started = 0;
    // A fourth start needs three demos played to their end, at about 90 frames each, which leaves
    // ample room within 1000 frames.
    for (int i = 0; i < 1000 && started < 4; i++)
        if (Frames(1).find("Playing demo from walk1.dem.\n") != std::string::npos)
            started++;
    EXPECT_EQ(started, 4) << "two demos, twice";
    EXPECT_NE(cls.demonum, -1);

    // Connecting to a server leaves the loop.
    Map();
    EXPECT_EQ(cls.demonum, -1);
    EXPECT_FALSE(cls.demoplayback);

    std::memset(cls.demos, 0, sizeof(cls.demos));
    // Points into the emptied list, so neither this slot nor the start of the list has a demo to
    // offer. The output is captured by hand because CL_NextDemo is called directly and not through
    // Command.
    cls.demonum = 3;
    testing::internal::CaptureStderr();
    CL_NextDemo();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("No demos listed with startdemos\n"), std::string::npos);
    EXPECT_EQ(cls.demonum, -1);
    EXPECT_FALSE(scr_disabled_for_loading) << "no demo follows: the screen goes on";
}

TEST_F(ClientDemo, ServerKeepalivesAreNotRecorded) {
    Command("record alive", 0);
    ConnectWithoutServer();
    // The test plays the server itself: it accepts the waiting connection and sends on that end
    // exactly the bytes it wants the client to read.
    bsocket_t *server = NET_CheckNewConnections();
    ASSERT_NE(server, nullptr);
    uint8_t data[4];
    sizebuf_t nop = {};
    nop.data = data;
    nop.maxsize = sizeof(data);
    MSG_WriteByte(&nop, svc_nop);
    ASSERT_EQ(NET_SendUnreliableMessage(server, &nop), 1);
    // The buffer is not cleared after the first send, so this adds a second byte. The client is
    // thus sent a message of one nop, then a message of two.
    MSG_WriteByte(&nop, svc_nop);
    ASSERT_EQ(NET_SendUnreliableMessage(server, &nop), 1);

    testing::internal::CaptureStderr();
    // This one call takes both messages off the connection: it reports and drops the single nop,
    // then goes on to return the longer one. That is why the next call finds nothing.
    EXPECT_EQ(CL_GetMessage(), 2) << "two nops are a message";
    EXPECT_EQ(CL_GetMessage(), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("<-- server to client keepalive\n"), std::string::npos) << out;
    CL_StopRecording();
    demo_t d = ReadDemo(*base / "zu1/alive.dem");
    // The two messages are the pair of nops and the disconnect written on stopping; a recorded
    // keepalive would have made three.
    ASSERT_EQ(d.msgs.size(), 2u);
    EXPECT_EQ(d.msgs[0].size(), 2u);
}
