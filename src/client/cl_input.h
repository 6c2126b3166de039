// The player's buttons and the movement command: keys bound to "+" commands
// hold virtual buttons, and once a frame the buttons and speeds become view
// angle changes and a movement command sent to the server.
#pragma once

#include "console/cvar.h"
#include "net/protocol.h"

// One virtual button. Up to two keys may hold it; -1 stands for a command
// typed without a key number.
struct kbutton_t {
    int down[2]; // keys holding it, 0 for a free slot
    int state;   // KS_ bits
};

constexpr int KS_DOWN = 1;     // held now
constexpr int KS_PRESSED = 2;  // went down since the last frame
constexpr int KS_RELEASED = 4; // went up since the last frame

extern kbutton_t in_mlook, in_klook;
extern kbutton_t in_left, in_right, in_forward, in_back;
extern kbutton_t in_lookup, in_lookdown, in_moveleft, in_moveright;
extern kbutton_t in_strafe, in_speed, in_use, in_jump, in_attack;
extern kbutton_t in_up, in_down;
extern int in_impulse; // sent once, with the next command

extern cvar_t cl_upspeed;
extern cvar_t cl_forwardspeed;
extern cvar_t cl_backspeed;
extern cvar_t cl_sidespeed;
extern cvar_t cl_movespeedkey;
extern cvar_t cl_yawspeed;
extern cvar_t cl_pitchspeed;
extern cvar_t cl_anglespeedkey;

// Registers the button commands, "impulse" and the speed variables.
void CL_InitInput();
// The "+" and "-" command bodies, the key number taken from the argument.
void KeyDown(kbutton_t *b);
void KeyUp(kbutton_t *b);
// How much of the last frame the button was held; clears its edges.
float CL_KeyState(kbutton_t *key);
void CL_AdjustAngles();
void CL_BaseMove(usercmd_t *cmd);
void CL_SendMove(const usercmd_t *cmd);
