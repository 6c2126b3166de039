// Buttons and movement commands: how much of a frame a button counts for,
// two keys on one button, the speeds and turning, the limits of the pitch,
// and the movement message the server reads.
#include "client/cl_input.h"
#include "client/client.h"
#include "clienttest.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "host/host.h"
#include "net/net.h"

#include <cstring>
#include <functional>

struct ClientInput : ClientTest {
    bsocket_t *server = nullptr;
    void SetUp() override {
        ClientTest::SetUp();
        ConnectWithoutServer();
        server = NET_CheckNewConnections();
        cls.signon = SIGNONS;
        cl.movemessages = 10; // past the level's first, dropped ones
        host_frametime = 0.1;
    }
    static void Run(const char *line) { Cmd_ExecuteString(line, src_command); }

    // The movement command the server receives for one frame.
    struct move_t {
        float angles[3];
        int forward, side, up, buttons, impulse;
    };
    move_t SendAndReceive() {
        usercmd_t cmd = {};
        CL_BaseMove(&cmd);
        CL_SendMove(&cmd);
        move_t m = {};
        EXPECT_EQ(NET_GetMessage(server), 2);
        MSG_BeginReading();
        EXPECT_EQ(MSG_ReadByte(), clc_move);
        MSG_ReadFloat();
        for (float &a : m.angles)
            a = MSG_ReadAngle();
        m.forward = MSG_ReadShort();
        m.side = MSG_ReadShort();
        m.up = MSG_ReadShort();
        m.buttons = MSG_ReadByte();
        m.impulse = MSG_ReadByte();
        EXPECT_FALSE(msg_badread);
        EXPECT_EQ(MSG_ReadByte(), -1) << "nothing after it";
        return m;
    }
};

TEST_F(ClientInput, AButtonCountsForThePartOfTheFrameItWasHeld) {
    // What happens to the button in the frame; a CL_KeyState call ends the
    // frame before.
    struct {
        const char *name;
        std::function<void()> frame;
        float state;
    } cases[] = {
        {"held throughout", [] { Run("+forward 10"), CL_KeyState(&in_forward); }, 1.0f},
        {"pressed during the frame", [] { Run("+forward 10"); }, 0.5f},
        {"tapped within it", [] { Run("+forward 10"), Run("-forward 10"); }, 0.25f},
        {"let go and pressed again",
         [] {
             Run("+forward 10"), CL_KeyState(&in_forward);
             Run("-forward 10"), Run("+forward 10");
         },
         0.75f},
        {"let go", [] { Run("+forward 10"), CL_KeyState(&in_forward), Run("-forward 10"); }, 0},
        {"up throughout", [] {}, 0},
    };
    for (const auto &c : cases) {
        in_forward = {};
        c.frame();
        EXPECT_EQ(CL_KeyState(&in_forward), c.state) << c.name;
        // The edges go with the first look in a frame.
        EXPECT_EQ(CL_KeyState(&in_forward), in_forward.state & KS_DOWN ? 1.0f : 0) << c.name;
    }
}

TEST_F(ClientInput, TwoKeysHoldOneButton) {
    Run("+forward 10");
    Run("+forward 10"); // the key repeating
    Run("+forward 20");
    EXPECT_EQ(in_forward.down[0], 10);
    EXPECT_EQ(in_forward.down[1], 20);
    testing::internal::CaptureStderr();
    Run("+forward 30");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Three keys down for a button!\n");
    CL_KeyState(&in_forward);

    Run("-forward 10");
    EXPECT_EQ(CL_KeyState(&in_forward), 1.0f) << "the other key still holds it";
    Run("-forward 30"); // a release whose press went elsewhere
    EXPECT_EQ(CL_KeyState(&in_forward), 1.0f);
    Run("-forward 20");
    EXPECT_EQ(in_forward.state, KS_RELEASED);

    // Typed without a key, the release lets go whatever holds it.
    Run("+forward 10");
    Run("+forward 20");
    Run("-forward");
    EXPECT_EQ(in_forward.state, KS_RELEASED);
    EXPECT_EQ(in_forward.down[0], 0);
    EXPECT_EQ(in_forward.down[1], 0);
}

TEST_F(ClientInput, SpeedsBecomeTheMovementCommand) {
    for (const char *b : {"+forward 1", "+moveright 2", "+moveup 3"})
        Run(b);
    SendAndReceive(); // the presses' half frame
    move_t m = SendAndReceive();
    EXPECT_EQ(m.forward, 200);
    EXPECT_EQ(m.side, 350);
    EXPECT_EQ(m.up, 200);

    Run("+speed 4");
    m = SendAndReceive();
    EXPECT_EQ(m.forward, 400);
    EXPECT_EQ(m.side, 700);

    for (const char *b :
         {"-forward 1", "-moveright 2", "-moveup 3", "-speed 4", "+back 5", "+strafe 6", "+left 7"})
        Run(b);
    SendAndReceive();
    m = SendAndReceive();
    EXPECT_EQ(m.forward, -200);
    EXPECT_EQ(m.side, -350) << "turning keys strafe while +strafe is held";
    EXPECT_EQ(m.angles[1], 0) << "and do not turn";
}

TEST_F(ClientInput, TurningAndLookingKeepWithinTheirLimits) {
    Run("+right 1");
    CL_AdjustAngles();
    // (The yaw is kept to 1/65536 of a turn.)
    EXPECT_NEAR(cl.viewangles[1], 360 - 0.1f * 140 * 0.5f, 0.01);
    cl.viewangles[1] = 90;
    CL_AdjustAngles();
    EXPECT_NEAR(cl.viewangles[1], 90 - 14, 0.01);
    Run("+speed 2");
    CL_AdjustAngles();
    EXPECT_NEAR(cl.viewangles[1], 76 - 14 * 1.5f, 0.01) << "210 degrees a second with +speed";
    Run("-right 1");
    Run("-speed 2");

    Run("+lookdown 3");
    for (int i = 0; i < 20; i++)
        CL_AdjustAngles();
    EXPECT_EQ(cl.viewangles[0], 80);
    EXPECT_TRUE(cl.nodrift) << "looking by hand stops the drift";
    Run("-lookdown 3");
    Run("+lookup 3");
    for (int i = 0; i < 20; i++)
        CL_AdjustAngles();
    EXPECT_EQ(cl.viewangles[0], -70);
    Run("-lookup 3");

    // Letting go of mouse-look with "lookspring" levels the view again.
    Cvar_Set("lookspring", "1");
    cl.time = 5;
    Run("+mlook 4");
    Run("-mlook 4");
    EXPECT_FALSE(cl.nodrift);
    EXPECT_GT(cl.pitchvel, 0);
}

TEST_F(ClientInput, ButtonsAndTheImpulseGoOnce) {
    // Pressed and let go within one frame, the attack still counts once.
    Run("+attack 1");
    Run("-attack 1");
    Run("impulse 9");
    move_t m = SendAndReceive();
    EXPECT_EQ(m.buttons, BUTTON_ATTACK);
    EXPECT_EQ(m.impulse, 9);
    m = SendAndReceive();
    EXPECT_EQ(m.buttons, 0);
    EXPECT_EQ(m.impulse, 0);

    Run("+jump 2");
    EXPECT_EQ(SendAndReceive().buttons, BUTTON_JUMP);
    EXPECT_EQ(SendAndReceive().buttons, BUTTON_JUMP) << "held";
    Run("-jump 2");
    EXPECT_EQ(SendAndReceive().buttons, 0);

    // The first two commands of a level are built but not sent.
    cl.movemessages = 0;
    usercmd_t cmd = {};
    CL_SendMove(&cmd);
    CL_SendMove(&cmd);
    EXPECT_EQ(NET_GetMessage(server), 0);
    CL_SendMove(&cmd);
    EXPECT_EQ(NET_GetMessage(server), 2);
}
