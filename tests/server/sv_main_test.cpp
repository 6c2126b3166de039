// The server with the sample game's first level and program: the level's
// spawn, a client connection signed on over the loopback driver with the
// client's replies played by the test, the datagrams it gets every frame,
// movement commands applied to the player, the commands a client may run,
// and the limits a level or a frame must stay within.
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "net/protocol.h"
#include "progs/progs.h"
#include "render/model.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/world.h"
#include "testlevel.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

static tempdir_t *base;

namespace {

// One message as the client received it.
struct received_t {
    int kind; // 1 reliable, 2 unreliable
    std::vector<uint8_t> bytes;
};

// The commands of a server message in order: their numbers, with fast
// entity updates as 128 and up.
std::vector<int> Commands(const std::vector<uint8_t> &bytes) {
    sizebuf_t save = net_message;
    std::memcpy(net_message.data, bytes.data(), bytes.size());
    net_message.cursize = static_cast<int>(bytes.size());
    MSG_BeginReading();
    std::vector<int> out;
    for (;;) {
        int cmd = MSG_ReadByte();
        if (cmd == -1)
            break;
        out.push_back(cmd);
        if (!Proto_ReadServerCommand(cmd, nullptr, nullptr)) {
            out.push_back(-1); // malformed from here on
            break;
        }
    }
    net_message.cursize = save.cursize;
    return out;
}

// The entity numbers of a datagram's fast updates, in order.
std::vector<int> UpdatedEntities(const std::vector<uint8_t> &bytes) {
    std::memcpy(net_message.data, bytes.data(), bytes.size());
    net_message.cursize = static_cast<int>(bytes.size());
    MSG_BeginReading();
    std::vector<int> out;
    for (int cmd; (cmd = MSG_ReadByte()) != -1;) {
        if (!(cmd & EU_SIGNAL)) {
            if (!Proto_ReadServerCommand(cmd, nullptr, nullptr))
                return {-1};
            continue;
        }
        int bits = cmd;
        if (bits & EU_MOREBITS)
            bits |= MSG_ReadByte() << 8;
        out.push_back(bits & EU_LONGENTITY ? MSG_ReadShort() : MSG_ReadByte());
        for (int bit : {EU_MODEL, EU_FRAME, EU_COLORMAP, EU_SKIN, EU_EFFECTS})
            if (bits & bit)
                MSG_ReadByte();
        for (int axis = 0; axis < 3; axis++) {
            if (bits & (EU_ORIGIN1 << axis))
                MSG_ReadCoord();
            if (bits & (axis == 0 ? EU_ANGLE1 : axis == 1 ? EU_ANGLE2 : EU_ANGLE3))
                MSG_ReadAngle();
        }
        if (msg_badread)
            return {-1};
    }
    return out;
}

bool Contains(const std::vector<int> &cmds, int cmd) {
    return std::find(cmds.begin(), cmds.end(), cmd) != cmds.end();
}

} // namespace

struct Server : ::testing::Test {
    bsocket_t *client = nullptr;

    static void SetUpTestSuite() {
        base = new tempdir_t;
        std::filesystem::create_directories(*base / "zu1");
        std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                   *base / "zu1/pak0.pak");
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }

    void Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"-basedir", base->path});
        testing::internal::CaptureStderr();
        Test_StartServer(args);
        testing::internal::GetCapturedStderr();
    }
    void SetUp() override { Start(); }

    // Runs the level spawn and returns what it printed.
    std::string Spawn(const char *level = "start") {
        testing::internal::CaptureStderr();
        try {
            SpawnServer(level);
        } catch (const host_abort_t &) {
        }
        return testing::internal::GetCapturedStderr();
    }

    // One server frame as the host runs it.
    static void Frame(double dt = 1.0 / 72) {
        host_frametime = dt;
        realtime += dt;
        pr_global_struct->frame_time = static_cast<float>(dt);
        SV_ClearDatagram();
        Host_CheckForNewClients();
        SV_RunClients();
        if (!sv.paused)
            SV_Physics();
        SV_SendClientMessages();
    }

    std::vector<received_t> Receive() {
        std::vector<received_t> out;
        for (;;) {
            int r = NET_GetMessage(client);
            if (r <= 0)
                break;
            out.push_back({r, std::vector<uint8_t>(net_message.data,
                                                   net_message.data + net_message.cursize)});
        }
        return out;
    }

    void SendCommand(const std::string &text) {
        uint8_t data[1024];
        sizebuf_t msg = {};
        msg.data = data;
        msg.maxsize = sizeof(data);
        MSG_WriteByte(&msg, clc_stringcmd);
        MSG_WriteString(&msg, text.c_str());
        ASSERT_TRUE(NET_CanSendMessage(client));
        ASSERT_EQ(NET_SendMessage(client, &msg), 1);
    }

    void SendMove(float forward, float side = 0, int buttons = 0, int impulse = 0) {
        uint8_t data[64];
        sizebuf_t msg = {};
        msg.data = data;
        msg.maxsize = sizeof(data);
        MSG_WriteByte(&msg, clc_move);
        MSG_WriteFloat(&msg, static_cast<float>(sv.time));
        for (int i = 0; i < 3; i++)
            MSG_WriteAngle(&msg, 0);
        MSG_WriteShort(&msg, static_cast<int>(forward));
        MSG_WriteShort(&msg, static_cast<int>(side));
        MSG_WriteShort(&msg, 0);
        MSG_WriteByte(&msg, buttons);
        MSG_WriteByte(&msg, impulse);
        ASSERT_EQ(NET_SendUnreliableMessage(client, &msg), 1);
    }

    // Connects and answers every sign-on stage as a client does; returns the
    // commands of the reliable message that brought each stage.
    std::vector<std::vector<int>> SignOn() {
        std::vector<std::vector<int>> stages;
        client = NET_Connect("local");
        EXPECT_NE(client, nullptr);
        for (int stage = 1; stage <= 3; stage++) {
            Frame();
            std::vector<int> cmds;
            for (const received_t &m : Receive())
                if (m.kind == 1)
                    cmds = Commands(m.bytes);
            stages.push_back(cmds);
            // The client's replies, one reliable message a frame.
            if (stage == 1) {
                SendCommand("prespawn");
            } else if (stage == 2) {
                for (const char *reply : {"name \"tester\"\n", "color 3 4\n"}) {
                    SendCommand(reply);
                    Frame();
                    Receive();
                }
                SendCommand("spawn ");
            } else {
                SendCommand("begin");
            }
        }
        Frame();
        return stages;
    }

    edict_t *Player() { return svs.clients[0].edict; }
};

TEST_F(Server, SpawnsTheLevelWithItsPrecachesAndBaselines) {
    Cvar_Set("developer", "1");
    std::string log = Spawn();
    ASSERT_TRUE(sv.active) << log;
    EXPECT_NE(log.find("SpawnServer: start\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Server spawned.\n"), std::string::npos) << log;

    EXPECT_STREQ(sv.model_precache[0], "");
    EXPECT_STREQ(sv.model_precache[1], "maps/start.bsp");
    for (int i = 1; i < sv.worldmodel->numsubmodels; i++) {
        char name[16];
        snprintf(name, sizeof(name), "*%i", i);
        EXPECT_STREQ(sv.model_precache[i + 1], name);
    }
    EXPECT_STREQ(sv.model_precache[sv.worldmodel->numsubmodels + 1], "progs/player.mdl");
    EXPECT_STREQ(sv.sound_precache[0], "");
    EXPECT_DOUBLE_EQ(sv.time, 1.2) << "two physics frames of 0.1 seconds";

    // The world and the client's entity have baselines; the level's lights
    // removed themselves and have none.
    std::vector<uint8_t> signon(sv.signon.data, sv.signon.data + sv.signon.cursize);
    std::vector<int> cmds = Commands(signon);
    ASSERT_FALSE(Contains(cmds, -1));
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), svc_spawnbaseline), 2);
    EXPECT_EQ(EDICT_NUM(1)->baseline.colormap, 1);
    EXPECT_EQ(EDICT_NUM(1)->baseline.modelindex, SV_ModelIndex("progs/player.mdl"));

    // A missing level leaves no server running.
    log = Spawn("nosuchlevel");
    EXPECT_FALSE(sv.active);
    EXPECT_NE(log.find("Couldn't spawn server maps/nosuchlevel.bsp\n"), std::string::npos) << log;
}

TEST_F(Server, SignsAClientOnStageByStage) {
    Spawn();
    std::vector<std::vector<int>> stages = SignOn();
    ASSERT_EQ(stages.size(), 3u);

    const std::vector<int> stage1 = {svc_print, svc_serverinfo, svc_cdtrack, svc_setview,
                                     svc_signonnum};
    EXPECT_EQ(stages[0], stage1);
    EXPECT_EQ(stages[1].back(), svc_signonnum);
    EXPECT_TRUE(Contains(stages[1], svc_spawnbaseline));
    EXPECT_FALSE(Contains(stages[1], -1));

    const std::vector<int> &stage3 = stages[2];
    ASSERT_FALSE(Contains(stage3, -1));
    EXPECT_EQ(stage3.front(), svc_time);
    EXPECT_EQ(std::count(stage3.begin(), stage3.end(), svc_lightstyle), MAX_LIGHTSTYLES);
    EXPECT_EQ(std::count(stage3.begin(), stage3.end(), svc_updatestat), 4);
    EXPECT_TRUE(Contains(stage3, svc_setangle));
    EXPECT_TRUE(Contains(stage3, svc_clientdata));
    EXPECT_EQ(stage3.back(), svc_signonnum);

    // Spawned: the player stands at the level's spawn point with the name
    // and colours the client sent, and every frame brings a datagram.
    EXPECT_TRUE(svs.clients[0].spawned);
    EXPECT_FLOAT_EQ(Player()->v.origin[0], -576);
    EXPECT_STREQ(svs.clients[0].name, "tester");
    EXPECT_STREQ(PR_GetString(Player()->v.netname), "tester");
    EXPECT_EQ(svs.clients[0].colors, 3 * 16 + 4);
    EXPECT_EQ(Player()->v.team, 4 + 1) << "the bottom colour's team";
    EXPECT_EQ(Player()->v.colormap, 1);
    Frame();
    std::vector<received_t> got = Receive();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, 2);
    std::vector<int> datagram = Commands(got.back().bytes);
    ASSERT_GE(datagram.size(), 3u);
    EXPECT_EQ(datagram[0], svc_time);
    EXPECT_EQ(datagram[1], svc_clientdata);
    EXPECT_GE(datagram[2], 128) << "the player's own entity update";
    EXPECT_FALSE(Contains(datagram, -1));
}

TEST_F(Server, SendsOnlyTheEntitiesTheClientMaySee) {
    Spawn();
    SignOn();

    // Two player-model entities: one in the hall with the player, one in
    // the yard round the corner.
    auto Place = [](float x, float y, float z) {
        edict_t *e = ED_Alloc();
        e->v.model = PR_SetString("progs/player.mdl");
        e->v.modelindex = static_cast<float>(SV_ModelIndex("progs/player.mdl"));
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = z;
        SV_LinkEdict(e, false);
        return NUM_FOR_EDICT(e);
    };
    int hall = Place(-200, 0, 64);
    int yard = Place(528, 192, 100);

    Receive();
    Frame();
    std::vector<received_t> got = Receive();
    ASSERT_FALSE(got.empty());
    std::vector<int> seen = UpdatedEntities(got.back().bytes);
    EXPECT_TRUE(Contains(seen, 1)) << "the client's own entity";
    EXPECT_TRUE(Contains(seen, hall));
    EXPECT_FALSE(Contains(seen, yard));
}

TEST_F(Server, MovementCommandsMoveThePlayer) {
    Spawn();
    SignOn();
    // The spawn point puts the player a unit above the floor: it lands.
    for (int i = 0; i < 10; i++)
        Frame();
    Receive();
    ASSERT_TRUE(static_cast<int>(Player()->v.flags) & FL_ONGROUND);

    // Walking forward along +x (yaw 0) for half a second: the player speeds
    // up toward the walking speed it asked for and covers ground.
    float x0 = Player()->v.origin[0];
    for (int i = 0; i < 36; i++) {
        SendMove(200);
        Frame();
        Receive();
    }
    EXPECT_GT(Player()->v.origin[0], x0 + 40);
    EXPECT_NEAR(Player()->v.velocity[0], 200, 1);

    // Released, it slows by friction: from above the stop speed, each frame
    // takes frametime * speed * friction off.
    float v0 = Player()->v.velocity[0];
    SendMove(0);
    Frame();
    EXPECT_NEAR(Player()->v.velocity[0], v0 - (1.0f / 72) * v0 * 4, 0.01);

    // The jump button reaches the program, which jumps.
    SendMove(0, 0, BUTTON_JUMP);
    Frame();
    EXPECT_GT(Player()->v.velocity[2], 0);
    EXPECT_FALSE(static_cast<int>(Player()->v.flags) & FL_ONGROUND);

    // An impulse stays until the program clears it; a zero does not clear it.
    SendMove(0, 0, 0, 7);
    Frame();
    SendMove(0, 0, 0, 0);
    Frame();
    EXPECT_EQ(Player()->v.impulse, 7);
}

TEST_F(Server, ClientsRunOnlyTheCommandsTheyMay) {
    Spawn();
    SignOn();
    Cvar_Set("developer", "1");

    // A line must start with an allowed word, whole: "pausable" is not
    // "pause", and a client cannot start levels.
    testing::internal::CaptureStderr();
    SendCommand("pausable 0");
    Frame();
    SendCommand("map start");
    Frame();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(Cvar_VariableString("pausable"), "1");
    std::string who = svs.clients[0].name;
    EXPECT_NE(log.find(who + " tried to pausable 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find(who + " tried to map start\n"), std::string::npos) << log;

    // An allowed word reaches registered commands only, never an alias of
    // this console.
    Cmd_ExecuteString("alias begin \"echo alias ran\"", src_command);
    testing::internal::CaptureStderr();
    SendCommand("prespawn");
    Frame();
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("prespawn not valid -- allready spawned\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("alias ran"), std::string::npos) << log;
}

TEST_F(Server, ADroppedClientFreesItsSlot) {
    Spawn();
    SignOn();
    ASSERT_TRUE(svs.clients[0].active);
    uint8_t data[4];
    sizebuf_t msg = {};
    msg.data = data;
    msg.maxsize = sizeof(data);
    MSG_WriteByte(&msg, clc_disconnect);
    NET_SendMessage(client, &msg);
    std::string who = svs.clients[0].name;
    testing::internal::CaptureStderr();
    Frame();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(svs.clients[0].active);
    EXPECT_EQ(svs.clients[0].netconnection, nullptr);
    EXPECT_EQ(net_activeconnections, 0);
    EXPECT_NE(log.find("Client " + who + " removed\n"), std::string::npos) << log;
}

TEST_F(Server, AFullDatagramStaysWellFormed) {
    Spawn();
    SignOn();

    // Every free slot filled with a visible entity whose every field differs
    // from its baseline: far more than one datagram holds.
    vec3_t at;
    VectorCopy(Player()->v.origin, at);
    while (sv.num_edicts < MAX_EDICTS) {
        edict_t *e = ED_Alloc();
        e->v.model = PR_SetString("progs/player.mdl");
        e->v.modelindex = static_cast<float>(SV_ModelIndex("progs/player.mdl"));
        e->v.frame = 1;
        e->v.skin = 1;
        e->v.colormap = 1;
        e->v.effects = EF_DIMLIGHT;
        for (int i = 0; i < 3; i++) {
            e->v.origin[i] = at[i] + 1;
            e->v.angles[i] = 30;
        }
        SV_LinkEdict(e, false);
    }
    Receive();
    testing::internal::CaptureStderr();
    Frame();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("packet overflow\n"), std::string::npos);
    std::vector<received_t> got = Receive();
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.back().bytes.size(), static_cast<size_t>(MAX_DATAGRAM));
    EXPECT_FALSE(Contains(Commands(got.back().bytes), -1));
}

TEST_F(Server, TheWeaponByteIsAlwaysWritten) {
    // With an expansion switch the weapon is sent as the number of its
    // lowest bit; a weapon with no bit still takes exactly one byte.
    Start({"-mirelo"});
    Spawn();
    SignOn();
    for (int weapon : {0, 1, 64}) {
        Player()->v.weapon = static_cast<float>(weapon);
        uint8_t data[256];
        sizebuf_t msg = {};
        msg.data = data;
        msg.maxsize = sizeof(data);
        SV_WriteClientdataToMessage(Player(), &msg);
        std::vector<int> cmds = Commands(std::vector<uint8_t>(data, data + msg.cursize));
        ASSERT_FALSE(Contains(cmds, -1)) << weapon;
        EXPECT_EQ(data[msg.cursize - 1], weapon == 64 ? 6 : 0) << weapon;
    }
}

// Levels past what one client message or the precache list can carry.
struct ServerLimits : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        // A room with a crate for each inline model slot and one more.
        std::string map = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"test.wad\"\n";
        auto Box = [&map](int x0, int y0, int z0, int x1, int y1, int z1) {
            char b[1024];
            snprintf(b, sizeof(b),
                     "{\n( %d %d %d ) ( %d %d %d ) ( %d %d %d ) floor1 0 0 0 1 1\n"
                     "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) floor1 0 0 0 1 1\n"
                     "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) floor1 0 0 0 1 1\n"
                     "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) floor1 0 0 0 1 1\n"
                     "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) floor1 0 0 0 1 1\n"
                     "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) floor1 0 0 0 1 1\n}\n",
                     x0, y0, z0, x0, y1, z0, x0, y0, z1, x1, y0, z0, x1, y0, z1, x1, y1, z0, x0, y0,
                     z0, x0, y0, z1, x1, y0, z0, x0, y1, z0, x1, y1, z0, x0, y1, z1, x0, y0, z0, x1,
                     y0, z0, x0, y1, z0, x0, y0, z1, x0, y1, z1, x1, y0, z1);
            map += b;
        };
        const int r = 1024, t = 16, h = 128;
        Box(-r - t, -r - t, -t, r + t, r + t, 0);
        Box(-r - t, -r - t, h, r + t, r + t, h + t);
        Box(-r - t, -r - t, 0, -r, r + t, h);
        Box(r, -r - t, 0, r + t, r + t, h);
        Box(-r, -r - t, 0, r, -r, h);
        Box(-r, r, 0, r, r + t, h);
        map += "}\n{\n\"classname\" \"info_null\"\n\"origin\" \"0 0 64\"\n}\n";
        for (int i = 0; i < MAX_MODELS; i++) {
            int x = -960 + (i % 16) * 120, y = -960 + (i / 16) * 120;
            map += "{\n\"classname\" \"func_wall\"\n";
            Box(x, y, 0, x + 8, y + 8, 8);
            map += "}\n";
        }
        Test_WriteFile(*base / "crates.map", map);
        ASSERT_TRUE(Test_BuildGame(base->path, *base / "crates.map",
                                   {std::string(BRASK_TEST_DATA) + "/server/limits.bgc"}));
        std::filesystem::copy_file(std::string(BRASK_TEST_DATA) + "/world/room.map",
                                   *base / "room.map");
        ASSERT_TRUE(Test_CompileLevel(*base / "room.map", *base / "zu1/maps/room.bsp"));
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }
    void SetUp() override {
        testing::internal::CaptureStderr();
        Test_StartServer({"-basedir", base->path});
        testing::internal::GetCapturedStderr();
    }
    static std::string Spawn(const char *level) {
        testing::internal::CaptureStderr();
        try {
            SpawnServer(level);
        } catch (const host_abort_t &) {
        }
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(ServerLimits, ALevelWithMoreInlineModelsThanPrecacheSlotsIsRefused) {
    std::string log = Spawn("crates");
    EXPECT_FALSE(sv.active);
    EXPECT_NE(log.find("Host_Error: level crates has 257 inline models; at most 255 fit"),
              std::string::npos)
        << log;
}

TEST_F(ServerLimits, SignOnDataMustFitOneClientMessage) {
    // Each static entity takes 13 bytes of the sign-on data. A few hundred
    // fit; a thousand do not, and the level says so instead of dropping
    // every client that tries to enter it.
    Cvar_SetValue("temp1", 200);
    std::string log = Spawn("room");
    ASSERT_TRUE(sv.active) << log;
    EXPECT_LE(sv.signon.cursize, MAX_MSGLEN - 2);

    Cvar_SetValue("temp1", 1000);
    log = Spawn("room");
    EXPECT_FALSE(sv.active);
    EXPECT_NE(log.find("Host_Error: level room needs more than "), std::string::npos) << log;
}

TEST_F(ServerLimits, ALevelThatSpawnsWithProblemsNamesItself) {
    // The door has no spawn function in this program: it is left out, and
    // the console says where.
    Cvar_SetValue("temp1", 0);
    std::string log = Spawn("room");
    ASSERT_TRUE(sv.active) << log;
    EXPECT_NE(log.find("No spawn function for:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(in level room)\n"), std::string::npos) << log;

    // A model the game does not have, and an error in a spawn function,
    // stop the level (not the engine) and name it.
    Cvar_SetValue("temp1", -1);
    log = Spawn("room");
    EXPECT_FALSE(sv.active);
    EXPECT_NE(log.find("progs/nosuchmodel.mdl not found (level room)"), std::string::npos) << log;
    EXPECT_NE(log.find("while spawning level room\n"), std::string::npos) << log;
    Cvar_SetValue("temp1", -2);
    log = Spawn("room");
    EXPECT_FALSE(sv.active);
    EXPECT_NE(log.find("this level is broken"), std::string::npos) << log;
    EXPECT_NE(log.find("while spawning level room\n"), std::string::npos) << log;
}
