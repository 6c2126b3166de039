// The client tests' game, engine start and frames.
#include "clienttest.h"

#include "client/cl_input.h"
#include "client/cl_parse.h"
#include "client/client.h"
#include "client/view.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testlevel.h"

#include <cstring>

// Sets up a playable engine for the client tests and drives it by frames, console text or
// hand-made messages. The suite builds one game directory, shared through base, and each test
// starts a fresh engine on it. Map queues its command through Command, which runs a frame, and
// SignOn then adds frames one at a time. Messages built with test_msg_t skip the server:
// Test_Parse copies them into net_message and has the client parse them.
tempdir_t *ClientTest::base;

void ClientTest::SetUpTestSuite() {
    base = new tempdir_t;
    ASSERT_TRUE(Test_BuildGame(base->path, std::string(BRASK_TEST_DATA) + "/client/walk.map",
                               {std::string(BRASK_TEST_DATA) + "/client/client.bgc"}));
}

void ClientTest::TearDownTestSuite() {
    delete base;
    base = nullptr;
}

void ClientTest::Start(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"-basedir", base->path};
    all.insert(all.end(), args.begin(), args.end());
    testing::internal::CaptureStderr();
    Test_StartServer(all);
    Chase_Init();
    CL_Init();
    // The buttons are globals that outlive a test, so a key left down by one would still act in
    // the next.
    for (kbutton_t *b : {&in_mlook, &in_klook, &in_left, &in_right, &in_forward, &in_back,
                         &in_lookup, &in_lookdown, &in_moveleft, &in_moveright, &in_strafe,
                         &in_speed, &in_use, &in_jump, &in_attack, &in_up, &in_down})
        *b = {};
    in_impulse = 0;
    cls.demonum = -1;
    Cvar_SetValue("host_framerate", static_cast<float>(CLIENT_TEST_FRAME));
    // Every new level frees the memory back to here, as after the host's
    // start.
    host_hunklevel = Hunk_LowMark();
    testing::internal::GetCapturedStderr();
}

void ClientTest::ConnectWithoutServer(int maxclients) {
    cls.netcon = NET_Connect("local");
    ASSERT_NE(cls.netcon, nullptr);
    cls.state = ca_connected;
    test_msg_t info;
    // The order is the one the client reads: protocol, player limit, game type, title, the models
    // with the level first, then the sounds.
    info.Byte(svc_serverinfo).Long(PROTOCOL_VERSION).Byte(maxclients).Byte(GAME_COOP);
    info.String("test").String("maps/walk.bsp").String("progs/player.mdl").String("");
    info.String("misc/h2ohit1.wav").String("");
    parse_result_t r = Test_Parse(info.bytes);
    ASSERT_FALSE(r.ended) << r.out;
}

// Google Test allows one stderr capture at a time, so callers must not hold one of their own.
std::string ClientTest::Frames(int n) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; i++)
        Host_Frame(static_cast<float>(CLIENT_TEST_FRAME));
    return testing::internal::GetCapturedStderr();
}

std::string ClientTest::Command(const std::string &text, int frames) {
    Cbuf_AddText((text + "\n").c_str());
    if (frames)
        return Frames(frames);
    // Now, as a frame would start.
    testing::internal::CaptureStderr();
    // No frame surrounds this call, so an abort is caught here; if it escaped, the capture would
    // stay open.
    try {
        Cbuf_Execute();
    } catch (const host_abort_t &) {
    }
    return testing::internal::GetCapturedStderr();
}

// Running out of frames is not reported: a caller that depends on the sign-on checks cls.signon.
std::string ClientTest::SignOn(int n) {
    std::string out;
    for (int i = 0; i < n && cls.signon != SIGNONS; i++)
        out += Frames(1);
    return out;
}

std::string ClientTest::Map(const char *level) {
    std::string out = Command(std::string("map ") + level);
    return out + SignOn();
}

entity_t *ClientTest::PlayerEntity() {
    return &cl_entities[cl.viewentity];
}

int ClientTest::MoverNumber() {
    // Edict 0 is the world, so the search starts at 1 and 0 can stand for failure.
    for (int i = 1; i < sv.num_edicts; i++)
        if (!strcmp(PR_GetString(EDICT_NUM(i)->v.classname), "mover"))
            return i;
    ADD_FAILURE() << "no mover";
    return 0;
}

test_msg_t &test_msg_t::Byte(int b) {
    bytes.push_back(static_cast<uint8_t>(b));
    return *this;
}

// Low byte first: 0x1234 is appended as 34 12.
test_msg_t &test_msg_t::Short(int s) {
    Byte(s & 0xff);
    return Byte((s >> 8) & 0xff);
}

test_msg_t &test_msg_t::Long(int l) {
    Short(l & 0xffff);
    return Short((l >> 16) & 0xffff);
}

test_msg_t &test_msg_t::Float(float f) {
    int32_t i;
    // Copies the bits, not the value: 1.0f is sent as 00 00 80 3f.
    std::memcpy(&i, &f, 4);
    return Long(i);
}

test_msg_t &test_msg_t::String(const std::string &s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return Byte(0);
}

parse_result_t Test_Parse(const std::vector<uint8_t> &bytes) {
    parse_result_t r;
    // The bytes must fit in net_message's buffer.
    std::memcpy(net_message.data, bytes.data(), bytes.size());
    net_message.cursize = static_cast<int>(bytes.size());
    testing::internal::CaptureStderr();
    try {
        CL_ParseServerMessage();
    } catch (const host_abort_t &) {
        r.ended = true;
    }
    r.out = testing::internal::GetCapturedStderr();
    return r;
}
