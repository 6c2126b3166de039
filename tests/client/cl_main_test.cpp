// The client's connection and frame against a local server: the sign-on
// through every stage and what the client keeps of the level, walking and
// jumping by the buttons, impulses, interpolation between two updates, the
// lights of entity effects, the commands queued for the server, and leaving
// and joining again.
#include "client/cl_input.h"
#include "client/client.h"
#include "clienttest.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "render/model.h"
#include "server/server.h"
#include "testlevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using ClientMain = ClientTest;

TEST_F(ClientMain, SignsOnThroughEveryStage) {
    Cvar_Set("developer", "1");
    std::string out = Map();
    ASSERT_EQ(cls.signon, SIGNONS) << out;
    size_t at = 0;
    for (const char *stage :
         {"CL_EstablishConnection: connected to local\n", "Serverinfo packet received.\n",
          "CL_SignonReply: 1\n", "CL_SignonReply: 2\n", "CL_SignonReply: 3\n",
          "CL_SignonReply: 4\n"}) {
        size_t next = out.find(stage, at);
        ASSERT_NE(next, std::string::npos) << stage << out;
        at = next;
    }
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_TRUE(svs.clients[0].spawned);

    // The level as the server described it.
    EXPECT_EQ(cl.maxclients, 1);
    EXPECT_EQ(cl.gametype, GAME_COOP);
    EXPECT_STREQ(cl.levelname, "The Test Room");
    EXPECT_STREQ(cl.model_name[1], "maps/walk.bsp");
    ASSERT_NE(cl.worldmodel, nullptr);
    EXPECT_EQ(cl.worldmodel, cl.modelprecache[1]);
    EXPECT_EQ(cl.worldmodel->type, mod_brush);
    EXPECT_EQ(cl_entities[0].model, cl.worldmodel);
    EXPECT_STREQ(cl.sound_name[1], "demon/dland2.wav");
    EXPECT_STREQ(cl.sound_name[2], "misc/h2ohit1.wav");

    // The player's own entity, seen through it.
    EXPECT_EQ(cl.viewentity, 1);
    ASSERT_NE(PlayerEntity()->model, nullptr);
    EXPECT_STREQ(PlayerEntity()->model->name, "progs/player.mdl");
    EXPECT_EQ(cl.stats[STAT_HEALTH], 100);
    EXPECT_EQ(cl_numvisedicts, 1) << "the mover only: the view's own entity is not drawn";

    // Scenery, its sound and the light styles from the sign-on data.
    ASSERT_EQ(cl.numstatics, 1);
    EXPECT_EQ(cl_static_entities[0].origin[0], 128);
    EXPECT_EQ(cl_static_entities[0].model, PlayerEntity()->model);
    ASSERT_EQ(cl.num_staticsounds, 1);
    EXPECT_EQ(cl_static_sounds[0].sound, 2);
    EXPECT_EQ(cl_static_sounds[0].volume, 127);
    EXPECT_EQ(cl_static_sounds[0].attenuation, 3 * 64);
    EXPECT_STREQ(cl_lightstyle[1].map, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(cl_lightstyle[1].length, 26);
    EXPECT_EQ(cl_lightstyle[5].length, 0);

    // With the server in this process nothing is interpolated: the client is
    // always at the newest message.
    Frames(3);
    EXPECT_EQ(cl.time, cl.mtime[0]);
    EXPECT_FLOAT_EQ(static_cast<float>(cl.mtime[0]), static_cast<float>(sv.time));
}

TEST_F(ClientMain, TheFirstTwoMovesOfALevelAreNotSent) {
    Map();
    Frames(10);
    // The server counts a ping sample for each move it reads.
    EXPECT_EQ(svs.clients[0].num_pings, cl.movemessages - 2);
    EXPECT_GT(cl.movemessages, 2);
}

// The server's ground movement for one frame: friction, then acceleration
// toward the wished speed.
static double GroundSpeed(double v, double wish, double dt) {
    if (v > 0) {
        double control = std::max(v, static_cast<double>(sv_stopspeed.value));
        v = std::max(0.0, v - dt * control * sv_friction.value);
    }
    double add = wish - v;
    if (add > 0)
        v += std::min(add, sv_accelerate.value * dt * wish);
    return v;
}

TEST_F(ClientMain, ForwardHeldForASecondWalksAsTheSpeedsGive) {
    Map();
    for (int i = 0; i < 50 && !cl.onground; i++)
        Frames(1);
    ASSERT_TRUE(cl.onground) << "the player lands on the floor";
    Frames(5);
    float x0 = PlayerEntity()->origin[0];
    float y0 = PlayerEntity()->origin[1];

    // Pressed during the first frame, the key counts half of it; then whole
    // frames. The server speeds the player up toward the forward speed.
    double v = 0, x = 0;
    const int frames = static_cast<int>(std::lround(1.0 / CLIENT_TEST_FRAME));
    for (int i = 0; i < frames; i++) {
        double wish = cl_forwardspeed.value * (i == 0 ? 0.5 : 1.0);
        v = GroundSpeed(v, wish, CLIENT_TEST_FRAME);
        x += v * CLIENT_TEST_FRAME;
    }
    Command("+forward");
    Frames(frames - 1);
    EXPECT_NEAR(PlayerEntity()->origin[0] - x0, x, 0.5);
    EXPECT_NEAR(PlayerEntity()->origin[1], y0, 0.01);
    EXPECT_NEAR(cl.velocity[0], 200, 16) << "the client data's velocity, in steps of 16";

    // "+speed" doubles it (within the server's top speed).
    Command("+speed");
    Frames(25);
    EXPECT_NEAR(svs.clients[0].edict->v.velocity[0], 320, 1) << "capped at sv_maxspeed";
    Command("-speed");
    Command("-forward");
    Frames(25);
    EXPECT_NEAR(svs.clients[0].edict->v.velocity[0], 0, 0.01);
}

TEST_F(ClientMain, JumpLeavesTheFloorAndLandsAgain) {
    Map();
    for (int i = 0; i < 50 && !cl.onground; i++)
        Frames(1);
    ASSERT_TRUE(cl.onground);
    float z0 = PlayerEntity()->origin[2];

    Command("+jump", 5);
    EXPECT_FALSE(cl.onground);
    EXPECT_GT(PlayerEntity()->origin[2], z0 + 10);
    Command("-jump");
    float peak = 0;
    for (int i = 0; i < 100 && !cl.onground; i++) {
        Frames(1);
        peak = std::max(peak, PlayerEntity()->origin[2] - z0);
    }
    EXPECT_TRUE(cl.onground);
    // 270 units a second up against 800 of gravity: about 45 units high.
    EXPECT_NEAR(peak, 270.0 * 270.0 / (2 * 800), 3);
    EXPECT_NEAR(PlayerEntity()->origin[2], z0, 0.2);
}

TEST_F(ClientMain, AnImpulseReachesTheProgramOnce) {
    Map();
    Frames(3);
    Command("impulse 7", 5);
    EXPECT_EQ(Test_Global("last_impulse"), 7);
    EXPECT_EQ(Test_Global("impulses"), 1);
    EXPECT_EQ(in_impulse, 0);
}

// A client with the test level loaded and no server: updates are made by
// the test, so interpolation shows.
struct ClientLerp : ClientTest {
    void SetUp() override {
        ClientTest::SetUp();
        ConnectWithoutServer();
    }
    // A message at server time t with entity 5 at (x, 0, 0), or without it.
    static void Update(double t, float x, bool with = true, float yaw = 0) {
        test_msg_t m;
        m.Byte(svc_time).Float(static_cast<float>(t));
        if (with)
            m.Byte(EU_SIGNAL | EU_MOREBITS | EU_ORIGIN1 | EU_ANGLE2)
                .Byte(EU_MODEL >> 8)
                .Byte(5)
                .Byte(2)
                .Coord(x)
                .Angle(yaw);
        ASSERT_FALSE(Test_Parse(m.bytes).ended);
    }
    static float At(double time) {
        cl.time = time;
        CL_RelinkEntities();
        return cl_entities[5].origin[0];
    }
};

TEST_F(ClientLerp, EntitiesMoveBetweenTheLastTwoUpdates) {
    Update(1.0, 0);
    Update(1.05, 10);
    EXPECT_NEAR(At(1.025), 5, 1e-4) << "halfway in time, halfway in space";
    EXPECT_NEAR(At(1.05), 10, 1e-4);
    EXPECT_NEAR(At(1.0), 0, 1e-4);
    // A little past either end holds the end; far past moves the clock.
    EXPECT_NEAR(At(1.06), 10, 1e-4);
    EXPECT_NEAR(cl.time, 1.05, 1e-6);
    EXPECT_NEAR(At(0.9), 0, 1e-4);
    EXPECT_NEAR(cl.time, 1.0, 1e-6);
    EXPECT_EQ(cl_numvisedicts, 1);

    // A gap of 0.3 seconds counts as the last tenth of one.
    Update(1.35, 20);
    EXPECT_NEAR(At(1.30), 15, 1e-3);
    EXPECT_NEAR(cl.mtime[1], 1.25, 1e-6);

    // More than 100 units at once is a teleport: no sliding there.
    Update(1.40, 200);
    EXPECT_NEAR(At(1.375), 200, 1e-4);

    // "cl_nolerp" jumps to the newest message.
    Update(1.45, 210);
    Cvar_Set("cl_nolerp", "1");
    EXPECT_NEAR(At(1.425), 210, 1e-4);
    Cvar_Set("cl_nolerp", "0");
}

TEST_F(ClientLerp, AnglesTurnTheShortWayRound) {
    // 168.75 to -168.75 as the messages carry them: through 180, not 0.
    Update(1.0, 0, true, 170);
    Update(1.1, 0, true, -170);
    At(1.05);
    EXPECT_NEAR(std::fabs(cl_entities[5].angles[1]), 180, 1e-3);
}

TEST_F(ClientLerp, AnEntityMissingFromAMessageIsNotInterpolatedWhenItReturns) {
    Update(1.0, 0);
    Update(1.05, 10, false);
    At(1.05);
    EXPECT_EQ(cl_entities[5].model, nullptr) << "not in the last message: not drawn";
    EXPECT_EQ(cl_numvisedicts, 0);
    Update(1.10, 20);
    EXPECT_NEAR(At(1.075), 20, 1e-4);
    Update(1.15, 30);
    EXPECT_NEAR(At(1.125), 25, 1e-3) << "interpolated again from the next message on";
}

TEST_F(ClientLerp, EffectsLightTheirEntity) {
    // A muzzle flash on entity 5: its own light, reused by the next flash.
    Update(1.0, 0);
    test_msg_t m;
    m.Byte(svc_time).Float(1.05f);
    m.Byte(EU_SIGNAL | EU_MOREBITS)
        .Byte((EU_MODEL | EU_EFFECTS) >> 8)
        .Byte(5)
        .Byte(2)
        .Byte(EF_MUZZLEFLASH | EF_DIMLIGHT);
    ASSERT_FALSE(Test_Parse(m.bytes).ended);
    At(1.05);
    At(1.05);
    int keyed = static_cast<int>(std::count_if(std::begin(cl_dlights), std::end(cl_dlights),
                                               [](const dlight_t &d) { return d.key == 5; }));
    EXPECT_EQ(keyed, 1) << "both effects and both frames share the entity's light";

    // Unkeyed lights take dead ones, and light 0 when none is dead.
    for (int i = 0; i < MAX_DLIGHTS + 1; i++) {
        dlight_t *dl = CL_AllocDlight(0);
        dl->die = static_cast<float>(cl.time) + 10;
        dl->radius = static_cast<float>(i);
    }
    EXPECT_EQ(cl_dlights[0].radius, MAX_DLIGHTS);

    // A light shrinks by its decay while it lives.
    dlight_t *dl = CL_AllocDlight(9);
    dl->radius = 100;
    dl->decay = 300;
    dl->die = static_cast<float>(cl.time) + 1;
    cl.oldtime = cl.time;
    cl.time += 0.1;
    CL_DecayLights();
    EXPECT_FLOAT_EQ(dl->radius, 70);
    cl.oldtime = cl.time;
    cl.time += 0.5;
    CL_DecayLights();
    EXPECT_EQ(dl->radius, 0);
}

TEST_F(ClientMain, DisconnectLeavesAndShutsTheLocalServerDown) {
    Map();
    Frames(3);
    Cvar_Set("developer", "1");
    std::string out = Command("disconnect");
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_EQ(cls.signon, 0);
    EXPECT_FALSE(sv.active);
    EXPECT_EQ(cls.netcon, nullptr);
    EXPECT_NE(out.find("Sending clc_disconnect\n"), std::string::npos) << out;

    // Commands for the server are refused while not connected.
    out = Command("cmd kill");
    EXPECT_NE(out.find("Can't \"cmd\", not connected\n"), std::string::npos) << out;
}

TEST_F(ClientMain, ANewLevelSignsTheClientOnAgain) {
    Map();
    Frames(3);
    EXPECT_EQ(cls.signon, SIGNONS);

    // The server changing level tells its clients to reconnect, then sends
    // the new level's information.
    testing::internal::CaptureStderr();
    SpawnServer("walk");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sv.active);
    std::string out = Frames(1);
    EXPECT_LT(cls.signon, SIGNONS) << out;
    out += SignOn();
    EXPECT_EQ(cls.signon, SIGNONS) << out;
    EXPECT_EQ(cls.state, ca_connected);
    EXPECT_NE(cl.worldmodel, nullptr);
    EXPECT_TRUE(svs.clients[0].spawned);
    Frames(3);
    EXPECT_NE(PlayerEntity()->model, nullptr);

    // "reconnect" alone starts the sign-on over; this server waits for a
    // new connection, so it stays there.
    Command("reconnect");
    EXPECT_EQ(cls.signon, 0);
}

TEST_F(ClientMain, ForwardedLinesAlwaysFitTheClientsMessage) {
    Map();
    Frames(2);

    // The longest line the command buffer passes fits; a longer one (from
    // a caller that runs its own text) is refused whole.
    Cbuf_AddText(("cmd say " + std::string(2000, 'x') + "\n").c_str());
    Cbuf_Execute();
    EXPECT_EQ(cls.message.cursize, MAX_CMDLINE - 3);
    SZ_Clear(&cls.message);
    testing::internal::CaptureStderr();
    Cmd_ExecuteString(("cmd say " + std::string(1020, 'x')).c_str(), src_command);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("line too long to send\n"), std::string::npos) << out;
    EXPECT_EQ(cls.message.cursize, 0);

    // Two long lines in one frame: the second waits for the next frame's
    // message, ahead of what followed it.
    std::string first = "say " + std::string(600, 'a');
    std::string second = "say " + std::string(600, 'b');
    Cbuf_AddText(("cmd " + first + "\ncmd " + second + "\necho after\n").c_str());
    testing::internal::CaptureStderr();
    Cbuf_Execute();
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("after"), std::string::npos) << "the rest waits too";
    ASSERT_EQ(cls.message.cursize, static_cast<int>(first.size()) + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cls.message.data) + 1), first);
    ASSERT_TRUE(NET_CanSendMessage(cls.netcon));
    CL_WriteToServer();
    EXPECT_EQ(cls.message.cursize, 0);
    testing::internal::CaptureStderr();
    Cbuf_Execute();
    out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(cls.message.cursize, static_cast<int>(second.size()) + 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cls.message.data) + 1), second);
    EXPECT_NE(out.find("after"), std::string::npos) << out;

    // Still in flight: the message stays for the next frame.
    CL_WriteToServer();
    std::string third = "say " + std::string(10, 'c');
    ASSERT_TRUE(CL_QueueStringCmd(third.c_str()));
    int size = cls.message.cursize;
    CL_WriteToServer();
    EXPECT_EQ(cls.message.cursize, size);
}

TEST_F(ClientMain, LongNamesAndSpawnParametersStillSignOn) {
    Cvar_Set("_cl_name", std::string(2000, 'n').c_str());
    // "map" keeps what fits of its arguments as the spawn parameters.
    std::string parms;
    for (int i = 0; i < 10; i++)
        parms += " " + std::string(94, 'a' + i);
    std::string out = Map(("walk" + parms).c_str());
    EXPECT_EQ(cls.signon, SIGNONS) << out;
    EXPECT_GT(std::strlen(cls.spawnparms), static_cast<size_t>(MAX_SPAWNPARMS_SENT));
    EXPECT_NE(out.find("Spawn parameters cut to 900 characters\n"), std::string::npos) << out;
}
