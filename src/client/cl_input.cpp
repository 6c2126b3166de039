// Buttons and movement commands. A key bound to "+forward" runs "+forward
// <key>" when it goes down and "-forward <key>" when it comes up; each
// button remembers which keys hold it and what happened since the last
// frame, so a tap shorter than a frame still moves the player a little.
#include "client/cl_input.h"

#include "client/client.h"
#include "client/view.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"

#include <iterator>

kbutton_t in_mlook, in_klook;
kbutton_t in_left, in_right, in_forward, in_back;
kbutton_t in_lookup, in_lookdown, in_moveleft, in_moveright;
kbutton_t in_strafe, in_speed, in_use, in_jump, in_attack;
kbutton_t in_up, in_down;
int in_impulse;

cvar_t cl_upspeed = {"cl_upspeed", "200"};
cvar_t cl_forwardspeed = {"cl_forwardspeed", "200", true};
cvar_t cl_backspeed = {"cl_backspeed", "200", true};
cvar_t cl_sidespeed = {"cl_sidespeed", "350"};
cvar_t cl_movespeedkey = {"cl_movespeedkey", "2.0"};
cvar_t cl_yawspeed = {"cl_yawspeed", "140"};
cvar_t cl_pitchspeed = {"cl_pitchspeed", "150"};
cvar_t cl_anglespeedkey = {"cl_anglespeedkey", "1.5"};

// The pitch keys and the mouse keep the view between these.
constexpr float MAX_PITCH_DOWN = 80;
constexpr float MAX_PITCH_UP = -70;
constexpr float MAX_ROLL = 50;
// The first commands of a level may carry input meant for the last one.
constexpr int DROPPED_MOVES = 2;

void KeyDown(kbutton_t *b) {
    const char *c = Cmd_Argv(1);
    int k = c[0] ? COM_atoi(c) : -1; // typed at the console: no key

    if (k == b->down[0] || k == b->down[1])
        return; // key repeat

    if (!b->down[0]) {
        b->down[0] = k;
    } else if (!b->down[1]) {
        b->down[1] = k;
    } else {
        Con_Printf("Three keys down for a button!\n");
        return;
    }

    if (b->state & KS_DOWN)
        return; // already held by the other key
    b->state |= KS_DOWN | KS_PRESSED;
}

void KeyUp(kbutton_t *b) {
    const char *c = Cmd_Argv(1);
    if (!c[0]) {
        // Typed at the console: release it whatever holds it.
        b->down[0] = b->down[1] = 0;
        b->state = KS_RELEASED;
        return;
    }
    int k = COM_atoi(c);

    if (b->down[0] == k)
        b->down[0] = 0;
    else if (b->down[1] == k)
        b->down[1] = 0;
    else
        return; // its press went elsewhere, a menu for one

    if (b->down[0] || b->down[1])
        return; // the other key still holds it
    if (!(b->state & KS_DOWN))
        return;
    b->state &= ~KS_DOWN;
    b->state |= KS_RELEASED;
}

float CL_KeyState(kbutton_t *key) {
    bool pressed = key->state & KS_PRESSED;
    bool released = key->state & KS_RELEASED;
    bool down = key->state & KS_DOWN;
    float val = 0;

    if (pressed && !released)
        val = down ? 0.5f : 0; // went down during the frame
    else if (released && !pressed)
        val = 0; // went up during the frame
    else if (!pressed && !released)
        val = down ? 1.0f : 0; // held the whole frame, or not at all
    else
        val = down ? 0.75f : 0.25f; // released and pressed again, or tapped

    key->state &= KS_DOWN;
    return val;
}

void CL_AdjustAngles() {
    float speed = static_cast<float>(host_frametime);
    if (in_speed.state & KS_DOWN)
        speed *= cl_anglespeedkey.value;

    if (!(in_strafe.state & KS_DOWN)) {
        cl.viewangles[YAW] -= speed * cl_yawspeed.value * CL_KeyState(&in_right);
        cl.viewangles[YAW] += speed * cl_yawspeed.value * CL_KeyState(&in_left);
        cl.viewangles[YAW] = anglemod(cl.viewangles[YAW]);
    }
    if (in_klook.state & KS_DOWN) {
        V_StopPitchDrift();
        cl.viewangles[PITCH] -= speed * cl_pitchspeed.value * CL_KeyState(&in_forward);
        cl.viewangles[PITCH] += speed * cl_pitchspeed.value * CL_KeyState(&in_back);
    }

    float up = CL_KeyState(&in_lookup);
    float down = CL_KeyState(&in_lookdown);
    cl.viewangles[PITCH] -= speed * cl_pitchspeed.value * up;
    cl.viewangles[PITCH] += speed * cl_pitchspeed.value * down;
    if (up || down)
        V_StopPitchDrift();

    if (cl.viewangles[PITCH] > MAX_PITCH_DOWN)
        cl.viewangles[PITCH] = MAX_PITCH_DOWN;
    if (cl.viewangles[PITCH] < MAX_PITCH_UP)
        cl.viewangles[PITCH] = MAX_PITCH_UP;
    if (cl.viewangles[ROLL] > MAX_ROLL)
        cl.viewangles[ROLL] = MAX_ROLL;
    if (cl.viewangles[ROLL] < -MAX_ROLL)
        cl.viewangles[ROLL] = -MAX_ROLL;
}

void CL_BaseMove(usercmd_t *cmd) {
    if (cls.signon != SIGNONS)
        return;

    CL_AdjustAngles();

    *cmd = {};
    if (in_strafe.state & KS_DOWN) {
        cmd->sidemove += cl_sidespeed.value * CL_KeyState(&in_right);
        cmd->sidemove -= cl_sidespeed.value * CL_KeyState(&in_left);
    }
    cmd->sidemove += cl_sidespeed.value * CL_KeyState(&in_moveright);
    cmd->sidemove -= cl_sidespeed.value * CL_KeyState(&in_moveleft);

    cmd->upmove += cl_upspeed.value * CL_KeyState(&in_up);
    cmd->upmove -= cl_upspeed.value * CL_KeyState(&in_down);

    if (!(in_klook.state & KS_DOWN)) {
        cmd->forwardmove += cl_forwardspeed.value * CL_KeyState(&in_forward);
        cmd->forwardmove -= cl_backspeed.value * CL_KeyState(&in_back);
    }

    if (in_speed.state & KS_DOWN) {
        cmd->forwardmove *= cl_movespeedkey.value;
        cmd->sidemove *= cl_movespeedkey.value;
        cmd->upmove *= cl_movespeedkey.value;
    }
}

void CL_SendMove(const usercmd_t *cmd) {
    uint8_t data[128];
    sizebuf_t buf = {};
    buf.data = data;
    buf.maxsize = sizeof(data);

    cl.cmd = *cmd;

    MSG_WriteByte(&buf, clc_move);
    MSG_WriteFloat(&buf, static_cast<float>(cl.mtime[0])); // so the server can tell the ping
    for (int i = 0; i < 3; i++)
        MSG_WriteAngle(&buf, cl.viewangles[i]);
    MSG_WriteShort(&buf, static_cast<int>(cmd->forwardmove));
    MSG_WriteShort(&buf, static_cast<int>(cmd->sidemove));
    MSG_WriteShort(&buf, static_cast<int>(cmd->upmove));

    // A press released within the frame still counts once.
    int bits = 0;
    if (in_attack.state & (KS_DOWN | KS_PRESSED))
        bits |= BUTTON_ATTACK;
    in_attack.state &= ~KS_PRESSED;
    if (in_jump.state & (KS_DOWN | KS_PRESSED))
        bits |= BUTTON_JUMP;
    in_jump.state &= ~KS_PRESSED;
    MSG_WriteByte(&buf, bits);

    MSG_WriteByte(&buf, in_impulse);
    in_impulse = 0;

    if (cls.demoplayback)
        return;

    if (++cl.movemessages <= DROPPED_MOVES)
        return;

    if (NET_SendUnreliableMessage(cls.netcon, &buf) == -1) {
        Con_Printf("CL_SendMove: lost server connection\n");
        CL_Disconnect();
    }
}

//
// The commands
//

template <kbutton_t *B>
static void IN_Down() {
    KeyDown(B);
}

template <kbutton_t *B>
static void IN_Up() {
    KeyUp(B);
}

// Letting go of mouse-look lets the view settle back to level.
static void IN_MLookUp() {
    KeyUp(&in_mlook);
    if (!(in_mlook.state & KS_DOWN) && lookspring.value)
        V_StartPitchDrift();
}

static void IN_Impulse() {
    in_impulse = COM_atoi(Cmd_Argv(1));
}

struct in_command_t {
    const char *name;
    xcommand_t function;
};

static constexpr in_command_t in_commands[] = {
    {"+moveup", IN_Down<&in_up>},
    {"-moveup", IN_Up<&in_up>},
    {"+movedown", IN_Down<&in_down>},
    {"-movedown", IN_Up<&in_down>},
    {"+left", IN_Down<&in_left>},
    {"-left", IN_Up<&in_left>},
    {"+right", IN_Down<&in_right>},
    {"-right", IN_Up<&in_right>},
    {"+forward", IN_Down<&in_forward>},
    {"-forward", IN_Up<&in_forward>},
    {"+back", IN_Down<&in_back>},
    {"-back", IN_Up<&in_back>},
    {"+lookup", IN_Down<&in_lookup>},
    {"-lookup", IN_Up<&in_lookup>},
    {"+lookdown", IN_Down<&in_lookdown>},
    {"-lookdown", IN_Up<&in_lookdown>},
    {"+strafe", IN_Down<&in_strafe>},
    {"-strafe", IN_Up<&in_strafe>},
    {"+moveleft", IN_Down<&in_moveleft>},
    {"-moveleft", IN_Up<&in_moveleft>},
    {"+moveright", IN_Down<&in_moveright>},
    {"-moveright", IN_Up<&in_moveright>},
    {"+speed", IN_Down<&in_speed>},
    {"-speed", IN_Up<&in_speed>},
    {"+attack", IN_Down<&in_attack>},
    {"-attack", IN_Up<&in_attack>},
    {"+use", IN_Down<&in_use>},
    {"-use", IN_Up<&in_use>},
    {"+jump", IN_Down<&in_jump>},
    {"-jump", IN_Up<&in_jump>},
    {"impulse", IN_Impulse},
    {"+klook", IN_Down<&in_klook>},
    {"-klook", IN_Up<&in_klook>},
    {"+mlook", IN_Down<&in_mlook>},
    {"-mlook", IN_MLookUp},
};

void CL_InitInput() {
    for (const in_command_t &c : in_commands)
        Cmd_AddCommand(c.name, c.function);

    Cvar_RegisterVariable(&cl_upspeed);
    Cvar_RegisterVariable(&cl_forwardspeed);
    Cvar_RegisterVariable(&cl_backspeed);
    Cvar_RegisterVariable(&cl_sidespeed);
    Cvar_RegisterVariable(&cl_movespeedkey);
    Cvar_RegisterVariable(&cl_yawspeed);
    Cvar_RegisterVariable(&cl_pitchspeed);
    Cvar_RegisterVariable(&cl_anglespeedkey);
}
