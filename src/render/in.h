// Input on SDL: the event pump that turns SDL keys into the engine's key
// events, the mouse buttons polled once a frame, and the mouse's movement
// handed to the client's movement command.
#pragma once

#include "net/protocol.h"

extern bool mouse_avail;
extern float mouse_x, mouse_y; // the last motion of the frame, ten times SDL's

// What the mouse's movement depends on that the client owns: its buttons,
// its movement variables and the no-clip angle hack. The client fills it
// when it builds a command; it also stops the pitch drift itself while
// mouse-look is held.
struct in_mousemove_t {
    float sensitivity;
    float m_side, m_yaw, m_pitch, m_forward;
    bool lookstrafe;
    bool strafe; // the strafe button is held
    bool mlook;  // mouse-look is held
    bool noclip_anglehack;
};

void IN_Init();
void IN_Shutdown();
// The mouse buttons: key events for the ones that changed since the last
// frame.
void IN_Commands();
// Mask bits 0, 1, 2 are the left, right and middle buttons.
void IN_MouseButtons(int mask);
void IN_Move(usercmd_t *cmd, vec3_t viewangles, const in_mousemove_t &m);
// The engine key number of an SDL key symbol; 0 for those it has none for.
int IN_TranslateKey(int sym, bool numlock);
// Takes every pending SDL event. Also called by loops that wait for a key.
void Sys_SendKeyEvents();
