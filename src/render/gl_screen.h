// The screen: composes every frame (the 3D view's rectangle, the border
// tiles, the icons and plaques, the console and its slide) and presents it;
// the loading plaque, the yes/no message, the view-size commands and
// screenshots.
#pragma once

#include "console/cvar.h"

struct vrect_t {
    int x, y, width, height;
};

// The 3D view's rectangle and fields of view, worked out again when the view
// size or the field of view changes.
extern vrect_t scr_vrect;
extern float scr_fov_x, scr_fov_y;
extern int sb_lines; // height of the status bar area: 0, 24 or 48

// The GL rectangle of the frame being drawn.
extern int glx, gly, glwidth, glheight;

extern float scr_con_current; // the console's height now, in pixels
extern float scr_conlines;    // the height it slides toward
extern int scr_clearnotify;   // frames since the notify lines were last drawn

extern bool scr_initialized;
extern bool scr_disabled_for_loading;
extern bool scr_drawloading;

extern cvar_t scr_fov;
extern cvar_t scr_viewsize;
extern cvar_t scr_conspeed;
extern cvar_t scr_showturtle;
extern cvar_t scr_showpause;

void SCR_Init();
void SCR_UpdateScreen();
void SCR_CalcRefdef();
// The vertical field of view that goes with a horizontal one in a view of
// the given size; fatal outside 1 to 179 degrees.
float CalcFov(float fov_x, float width, float height);
void SCR_BeginLoadingPlaque();
// A centred message from the server, shown for "scr_centertime" seconds.
void SCR_CenterPrint(const char *str);
extern float scr_centertime_off;
void SCR_EndLoadingPlaque();
void SCR_BringDownConsole();
// Shows text until 'y', 'n' or ESCAPE is pressed; true for 'y'.
bool SCR_ModalMessage(const char *text);
