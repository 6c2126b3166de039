// Run recording and playback: a recorded run replays the same calls with the
// same results, the file holds what it should, a replay out of step stops,
// and damaged recordings are refused with a clear error.
#include "common/common.h"
#include "host/host.h"
#include "net/net_vcr.h"
#include "nettest.h"
#include "testsupport.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// FNV-1a over everything the calls gave back.
struct hash_t {
    // The starting value and the multiplier below are the standard 64-bit FNV constants.
    uint64_t h = 0xcbf29ce484222325ull;
    void Bytes(const void *data, size_t n) {
        for (size_t i = 0; i < n; i++) {
            // The byte goes in before the multiplication; the other order would be plain FNV-1 and
            // give another fingerprint.
            h ^= static_cast<const uint8_t *>(data)[i];
            h *= 0x100000001b3ull;
        }
    }
    // Hashes the four bytes as they lie in memory, so the result depends on the byte order of the
    // host.
    void Int(int32_t v) { Bytes(&v, sizeof(v)); }
    // The length goes in first, so "ab" then "c" hashes differently from "a" then "bc".
    void Message() {
        Int(net_message.cursize);
        Bytes(net_message.data, static_cast<size_t>(net_message.cursize));
    }
};

struct scenario_t {
    uint64_t hash;
    int dropped;  // datagrams the server's sends were refused
    int received; // datagrams the client read
};

// A client connects and signs on with a reliable exchange; the server sends
// a reliable message whenever it may and a full datagram every frame. The
// client stalls for a few frames, so datagrams are refused, then reads one
// message, so the next reliable one pushes queued datagrams out; then the
// client leaves and the server's sends fail.
scenario_t Scenario() {
    hash_t h;
    scenario_t result = {};
    bsocket_t *client = nullptr, *server = nullptr;
    // Hashes whether a connection came back, then its address, and hands the pointer on so the
    // call can wrap an assignment.
    auto connected = [&](bsocket_t *s) {
        h.Int(s != nullptr);
        if (s)
            h.Bytes(s->address, std::strlen(s->address));
        return s;
    };
    // The message is hashed just for a positive result, since otherwise net_message holds nothing
    // new. Result 2 marks a datagram.
    auto read = [&](bsocket_t *s) {
        int r = NET_GetMessage(s);
        h.Int(r);
        if (r > 0)
            h.Message();
        if (r == 2 && s == client)
            result.received++;
        return r;
    };

    for (int frame = 0; frame < 24; frame++) {
        // Playback compares times with the recorded ones, so both runs must compute them by this
        // same expression.
        host_time = 1.0 + frame * 0.05;
        if (frame == 1)
            client = connected(NET_Connect("local"));
        // Frame 0 asks before any client exists, which puts a connect record without a connection
        // in the recording. The client connects in frame 1 and is accepted in that same frame.
        if (!server)
            server = connected(NET_CheckNewConnections());
        if (!server)
            continue;

        if (frame == 2) {
            test_message_t prespawn("\x04prespawn");
            h.Int(NET_SendMessage(client, &prespawn.buf));
        }
        // Drains the queue. Both 0, for nothing waiting, and a negative result end the loop.
        while (read(server) > 0) {
        }

        if (frame < 20) {
            h.Int(NET_CanSendMessage(server));
            // The size grows with the frame, from 900 bytes in frame 1 to 8100 in frame 19, which
            // stays below NET_MAXMESSAGE.
            test_message_t reliable(static_cast<size_t>(500 + 400 * frame),
                                    static_cast<uint8_t>(frame));
            // This second query is a call of its own, so it has to stay for a replay to keep step
            // with the recording.
            if (NET_CanSendMessage(server))
                h.Int(NET_SendMessage(server, &reliable.buf));
            // The fill byte tells which frame a datagram came from, so a lost or reordered one
            // changes the hash.
            test_message_t datagram(NET_MAXDATAGRAM, static_cast<uint8_t>(0x80 + frame));
            int r = NET_SendUnreliableMessage(server, &datagram.buf);
            h.Int(r);
            result.dropped += r == 0;
        }

        // Frames 6 to 11 leave the client's queue unread. Frame 12 takes a single message, and
        // draining resumes in frame 13.
        bool stalled = frame >= 6 && frame < 12;
        if (client && !stalled) {
            if (frame == 12)
                read(client);
            else
                while (read(client) > 0) {
                }
            test_message_t move("\x03move" + std::to_string(frame));
            h.Int(NET_SendUnreliableMessage(client, &move.buf));
        }
        // In frame 20 the client still reads and sends before it closes. Clearing the pointer
        // keeps the later frames from using it.
        if (frame == 20) {
            NET_Close(client);
            client = nullptr;
        }
        // The results of sending to a departed client are hashed too, so the failures are part of
        // the fingerprint.
        if (frame > 20) {
            h.Int(NET_CanSendMessage(server));
            test_message_t late("late");
            h.Int(NET_SendMessage(server, &late.buf));
        }
    }
    result.hash = h.h;
    return result;
}

// The scenario's fingerprint. It changes only when what the loopback driver
// delivers, drops or refuses changes; say why in the commit that changes it.
constexpr uint64_t SCENARIO_HASH = 4552735380961845219ull;

// Pieces of a recording file, little-endian.
struct vcr_file_t {
    // The builders check nothing, so that damaged files can be made with them, and they return the
    // object so that calls can be chained.
    std::vector<uint8_t> b;
    // The conversion to unsigned gives negative numbers a fixed byte pattern: -4 is stored as fc
    // ff ff ff.
    vcr_file_t &Long(int32_t v) {
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    vcr_file_t &Raw(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // The stored length counts the terminating zero, so "-game" is written as 6, five characters
    // and a zero.
    vcr_file_t &Arg(const std::string &s) {
        return Long(static_cast<int32_t>(s.size() + 1)).Raw(s).Raw(std::string(1, '\0'));
    }
    vcr_file_t &Header(std::vector<std::string> args = {"-playback"}) {
        Raw("1RCV").Long(static_cast<int32_t>(args.size()));
        for (const auto &a : args)
            Arg(a);
        return *this;
    }
    // The start of a record is 16 bytes: the time as a double, the operation and the connection
    // identifier. Results and bodies follow through further calls.
    vcr_file_t &Record(double time, int op, int session) {
        uint64_t u = std::bit_cast<uint64_t>(time);
        for (int i = 0; i < 8; i++)
            b.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return Long(op).Long(session);
    }
    // Identifier 0 means that no connection came, and no address follows. Otherwise the address is
    // padded with zeros to NET_NAMELEN; it must not be longer, since the subtraction is unsigned.
    vcr_file_t &Connect(int session, const std::string &address = "LOCAL") {
        Record(1.0, VCR_OP_CONNECT, session);
        if (session)
            Raw(address).Raw(std::string(NET_NAMELEN - address.size(), '\0'));
        return *this;
    }
};

} // namespace

// dir has to be declared before path, which is built from it.
struct Vcr : ::testing::Test {
    tempdir_t dir;
    std::string path = dir / "brask.vcr";
    void Write(const vcr_file_t &f) { Test_WriteFile(path, f.b); }
    void Replay() {
        NetTest_StartPlayback(path);
        NetTest_ReplayRecording();
    }
};

TEST_F(Vcr, ARecordedRunReplaysTheSameCallsWithTheSameResults) {
    const char *argv[] = {"brask", "-record", "-game", "x"};
    // Recording starts before the network layer so that NET_Init finds it active. This call takes
    // the program name in argv, while NetTest_Start gets the switches without it.
    VCR_StartRecording(path.c_str(), 4, argv);
    NetTest_Start({"-record", "-game", "x"});
    scenario_t live = Scenario();
    // The shutdown closes the file, which has to happen before the playback below opens it.
    EXPECT_EQ(NetTest_Output(NET_Shutdown), "Closing vcrfile.\n");
    EXPECT_EQ(live.hash, SCENARIO_HASH);
    EXPECT_EQ(live.dropped, 2) << "a full queue, then a reliable message's room";
    // The server sends datagrams in frames 1 to 19, which makes 19. Two are refused and three are
    // pushed out, so 14 arrive.
    EXPECT_EQ(live.received, 19 - 2 - 3) << "three datagrams made room";

    NetTest_StartPlayback(path);
    // The program name plus three recorded arguments, with "-playback" standing where "-record"
    // was.
    EXPECT_EQ(com_argc, 4);
    EXPECT_STREQ(com_argv[1], "-playback");
    EXPECT_STREQ(com_argv[3], "x");
    EXPECT_TRUE(VCR_IsPlayingBack());
    scenario_t replayed = Scenario();
    EXPECT_EQ(replayed.hash, live.hash);
    EXPECT_EQ(replayed.received, live.received);
    EXPECT_EQ(VCR_NextRecord(), nullptr) << "every record was used";

    // The call after the last record ends the program.
    EXPECT_EXIT(NET_CheckNewConnections(), ::testing::ExitedWithCode(0),
                "=== END OF PLAYBACK===\n");
}

TEST_F(Vcr, TheFileHoldsTheArgumentsAndOneRecordPerCall) {
    const char *argv[] = {"brask", "-record", "+map", "start"};
    VCR_StartRecording(path.c_str(), 4, argv);
    NetTest_Start({"-record"});
    // Differs from the 1.0 that NetTest_Start sets, so the records show that the time is taken at
    // the call.
    host_time = 2.5;
    NET_CheckNewConnections();
    bsocket_t *client = NET_Connect("local");
    NET_GetMessage(client);
    NetTest_Output(NET_Shutdown);

    vcr_file_t want;
    // The program name is not stored, so four arguments become three.
    want.Header({"-playback", "+map", "start"});
    want.Record(2.5, VCR_OP_CONNECT, 0);
    want.Record(2.5, VCR_OP_CONNECT, NET_SocketNumber(client)).Raw("localhost");
    // "localhost" has nine characters; zeros fill the rest of the fixed address field.
    want.Raw(std::string(NET_NAMELEN - 9, '\0'));
    // A result of 0 ends the record: no length or body follows.
    want.Record(2.5, VCR_OP_GETMESSAGE, NET_SocketNumber(client)).Long(0);
    std::string file = Test_ReadFile(path);
    EXPECT_EQ(file, std::string(want.b.begin(), want.b.end()));
}

TEST_F(Vcr, AReplayOutOfStepStops) {
    const char *argv[] = {"brask", "-record"};
    VCR_StartRecording(path.c_str(), 2, argv);
    NetTest_Start({"-record"});
    bsocket_t *client, *server;
    NetTest_ConnectLocal(&client, &server);
    NET_GetMessage(server);
    NetTest_Output(NET_Shutdown);

    // The recording holds three calls at time 1.0: the client's connect, the server's accept and a
    // read on the server's side. Each case below departs from that sequence at one point.
    struct {
        const char *what;
        void (*calls)();
    } cases[] = {
        {"another time",
         [] {
             host_time = 1.5;
             NET_Connect("local");
         }},
        {"another call",
         [] {
             // The connect matches, but the next record is the accept, not a send query.
             bsocket_t *c = NET_Connect("local");
             NET_CanSendMessage(c);
         }},
        {"another connection",
         [] {
             // The first two calls match. The third is the right operation, but on the client's
             // connection where the server's was recorded.
             bsocket_t *c = NET_Connect("local");
             NET_CheckNewConnections();
             NET_GetMessage(c);
         }},
    };
    for (const auto &c : cases) {
        // The body runs in a child process, so the exit does not end the test program and the next
        // case starts afresh.
        EXPECT_EXIT(
            {
                NetTest_StartPlayback(path);
                c.calls();
            },
            ::testing::ExitedWithCode(1), "Error: VCR missmatch")
            << c.what;
    }
}

TEST_F(Vcr, DamagedRecordingsAreRefused) {
    // With its terminating zero this argument is one byte over the limit, hence the 1025 in the
    // expected error.
    std::string big(VCR_MAX_ARGLENGTH, 'a');
    // Opens connection 5, then adds a read with the given identifier and result. Cases with a
    // positive result append the length and the body themselves.
    auto get = [](int session, int result) {
        vcr_file_t f;
        f.Header().Connect(5).Record(1.0, VCR_OP_GETMESSAGE, session).Long(result);
        return f;
    };
    struct {
        const char *what;
        vcr_file_t file;
        const char *error;
    } cases[] = {
        {"signature", vcr_file_t().Raw("VCR1").Long(0), "Invalid signature in vcr file"},
        {"empty", vcr_file_t(), "Invalid signature in vcr file"},
        {"50 arguments", vcr_file_t().Raw("1RCV").Long(50), "Invalid vcr file: 50 arguments"},
        {"negative count", vcr_file_t().Raw("1RCV").Long(-1), "Invalid vcr file: -1 arguments"},
        {"missing argument", vcr_file_t().Raw("1RCV").Long(2).Arg("-playback"),
         "Invalid vcr file: the header ends inside the arguments"},
        {"empty argument", vcr_file_t().Raw("1RCV").Long(1).Long(0),
         "Invalid vcr file: argument 1 is 0 bytes long"},
        {"long argument", vcr_file_t().Raw("1RCV").Long(1).Arg(big),
         "Invalid vcr file: argument 1 is 1025 bytes long"},
        {"unterminated argument", vcr_file_t().Raw("1RCV").Long(1).Long(3).Raw("abc"),
         "Invalid vcr file: argument 1 is not terminated"},
        {"no -playback", vcr_file_t().Header({"-game", "x"}),
         "Invalid vcr file: its arguments lack -playback"},
        {"-record", vcr_file_t().Header({"-playback", "-record"}),
         "Invalid vcr file: its arguments ask for a recording"},
        {"operation 0", vcr_file_t().Header().Record(1.0, 0, 0), "VCR_ReadNext: bad op"},
        {"operation 5", vcr_file_t().Header().Connect(0).Record(1.0, 5, 0), "VCR_ReadNext: bad op"},
        {"cut header", vcr_file_t().Header().Connect(0).Long(0).Long(0),
         "Invalid vcr file: the last record is cut short"},
        {"cut address", vcr_file_t().Header().Record(1.0, VCR_OP_CONNECT, 5).Raw("LOC"),
         "Invalid vcr file: a connect record ends inside its address"},
        {"result 3", get(5, 3), "Invalid vcr file: result 3 of operation 2"},
        {"message too long", get(5, 1).Long(NET_MAXMESSAGE + 1),
         "Invalid vcr file: a message of 8193 bytes"},
        {"negative length", get(5, 2).Long(-4), "Invalid vcr file: a message of -4 bytes"},
        {"cut message", get(5, 1).Long(10).Raw("abc"),
         "Invalid vcr file: a record ends inside its message"},
        {"cut result", vcr_file_t().Header().Connect(5).Record(1.0, VCR_OP_CANSENDMESSAGE, 5),
         "Invalid vcr file: a record ends before its result"},
        // Connection identifiers: none, one already open, one never opened.
        {"identifier 0", get(0, 0), "VCR missmatch"},
        {"duplicate", vcr_file_t().Header().Connect(5).Connect(5), "VCR missmatch"},
        {"unknown", get(6, 0), "VCR missmatch"},
    };
    for (const auto &c : cases) {
        Write(c.file);
        // Replay both opens the file and walks its records, so errors in the header and errors met
        // at a later record are caught by the same call.
        EXPECT_EXIT(Replay(), ::testing::ExitedWithCode(1), "Error: " + std::string(c.error))
            << c.what;
    }

    std::filesystem::remove(path);
    EXPECT_EXIT(Replay(), ::testing::ExitedWithCode(1), "Error: playback file not found");
}

TEST_F(Vcr, RecordedConnectionsAndMessagesAreTakenAsTheyStand) {
    vcr_file_t f;
    // The second address fills its field completely and leaves no room for a terminating zero. Its
    // identifier is negative, which is allowed, as 0 alone means no connection.
    f.Header().Connect(0).Connect(-7, std::string(NET_NAMELEN, 'A'));
    f.Record(1.0, VCR_OP_GETMESSAGE, -7)
        .Long(2)
        .Long(NET_MAXMESSAGE)
        .Raw(std::string(NET_MAXMESSAGE, 'm'));
    // A negative result, like 0, has no length or body after it.
    f.Record(1.0, VCR_OP_GETMESSAGE, -7).Long(-1);
    Write(f);

    NetTest_StartPlayback(path);
    // The calls must follow the order of the records: the empty connect first, then the one that
    // yields a connection.
    EXPECT_EQ(NET_CheckNewConnections(), nullptr);
    bsocket_t *sock = NET_CheckNewConnections();
    ASSERT_NE(sock, nullptr);
    // One character is given up so that the address in the socket ends with a zero.
    EXPECT_EQ(std::string(sock->address), std::string(NET_NAMELEN - 1, 'A'));
    EXPECT_EQ(NET_GetMessage(sock), 2);
    EXPECT_EQ(NetTest_Received(), std::string(NET_MAXMESSAGE, 'm'));
    EXPECT_EQ(NET_GetMessage(sock), -1);
    EXPECT_EQ(net_message.cursize, NET_MAXMESSAGE) << "no body, net_message untouched";
}

// The real program: the recorded switches come back at playback.
TEST_F(Vcr, TheProgramReplaysItsRecordedArguments) {
    Test_WriteGameData(dir / "zu1");
    // The commands given with a plus sign run when this script executes stuffcmds; without it
    // neither the echo nor the quit would happen.
    Test_WriteFile(dir / "zu1/brask.rc", "stuffcmds\n");
    run_result_t r = Test_Run(
        Test_BraskBinary(),
        {"-record", "-basedir", dir.path, "+echo", "from the recording", "+quit"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Closing vcrfile.\n"), std::string::npos) << r.err;

    // Neither the echo nor the base directory is given this time, so the text found below must
    // come from the recorded arguments.
    r = Test_Run(Test_BraskBinary(), {"-playback"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("from the recording \n"), std::string::npos) << r.err;

    // Extra switches would compete with the recorded list, so the program refuses them and exits
    // with status 1.
    r = Test_Run(Test_BraskBinary(), {"-playback", "-game", "x"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: No other parameters allowed with -playback"), std::string::npos)
        << r.err;
}
