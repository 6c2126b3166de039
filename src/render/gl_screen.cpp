// The screen update: one whole frame a call, in a fixed order (view
// rectangle, console slide, border tiles, then the 2D layer of plaques,
// icons and the console), presented at the end. Also the loading plaque,
// the yes/no message, "sizeup", "sizedown" and "screenshot".
#include "render/gl_screen.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/host.h"
#include "render/gl_draw.h"
#include "render/in.h"
#include "render/vid.h"
#include "sys/sys.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

vrect_t scr_vrect;
float scr_fov_x, scr_fov_y;
int sb_lines;
int glx, gly, glwidth, glheight;
float scr_con_current;
float scr_conlines;
int scr_clearnotify;
bool scr_initialized;
bool scr_disabled_for_loading;
bool scr_drawloading;

// All registered here, in this order; "showram" has nothing to show with a
// GL renderer, and the centred messages and the net icon come with the client.
cvar_t scr_fov = {"fov", "90"};
cvar_t scr_viewsize = {"viewsize", "100", true};
cvar_t scr_conspeed = {"scr_conspeed", "300"};
static cvar_t scr_showram = {"showram", "1"};
cvar_t scr_showturtle = {"showturtle", "0"};
cvar_t scr_showpause = {"showpause", "1"};
static cvar_t scr_centertime = {"scr_centertime", "2"};
static cvar_t scr_printspeed = {"scr_printspeed", "8"};
static cvar_t gl_triplebuffer = {"gl_triplebuffer", "1", true};

// A loading plaque that stays longer than this (real seconds) has failed.
constexpr double SCR_LOADING_TIMEOUT = 60;
// Frames drawn at most while the console comes down for a level load.
constexpr int SCR_BRINGDOWN_FRAMES = 20;
constexpr int SCR_MAX_SCREENSHOTS = 100;
constexpr int TGA_HEADER_SIZE = 18;

char scr_centerstring[1024];
float scr_centertime_off;    // seconds the centred message has left
double scr_centertime_start; // client time it arrived
int scr_center_lines;
int scr_erase_lines;

static struct {
    float oldfov, oldscreensize;
    int clearconsole;
    double disabled_time; // realtime the loading plaque began
    bool drawdialog;
    const char *notifystring;
    bool drawing; // a frame is under way
    int turtlecount;
    glpic_t *ram, *net, *turtle; // all loaded at start, so a missing one stops it
} scr;

//
// The view rectangle
//

float CalcFov(float fov_x, float width, float height) {
    if (fov_x < 1 || fov_x > 179)
        Sys_Error("Bad fov: %f", fov_x);
    double x = width / std::tan(fov_x / 360.0 * M_PI);
    double a = std::atan(height / x);
    return static_cast<float>(a * 360.0 / M_PI);
}

void SCR_CalcRefdef() {
    vid.recalc_refdef = 0;

    if (scr_viewsize.value < 30)
        Cvar_Set("viewsize", "30");
    if (scr_viewsize.value > 120)
        Cvar_Set("viewsize", "120");
    if (scr_fov.value < 10)
        Cvar_Set("fov", "10");
    if (scr_fov.value > 170)
        Cvar_Set("fov", "170");

    float size = scr_viewsize.value;
    if (size >= 120)
        sb_lines = 0;
    else if (size >= 110)
        sb_lines = 24;
    else
        sb_lines = 48;

    bool full = scr_viewsize.value >= 100;
    size = scr_viewsize.value > 100 ? 100 : scr_viewsize.value;
    size /= 100;

    int vw = static_cast<int>(vid.width), vh = static_cast<int>(vid.height);
    int width = static_cast<int>(vw * size);
    if (width < 96) {
        size = 96.0f / (width > 0 ? width : 1);
        width = 96;
    }
    int height = static_cast<int>(vh * size);
    if (height > vh - sb_lines)
        height = vh - sb_lines;
    if (height > vh)
        height = vh;

    scr_vrect.x = (vw - width) / 2;
    scr_vrect.y = full ? 0 : (vh - sb_lines - height) / 2;
    scr_vrect.width = width;
    scr_vrect.height = height;

    scr_fov_x = scr_fov.value;
    scr_fov_y = CalcFov(scr_fov_x, static_cast<float>(width), static_cast<float>(height));
}

static void SCR_SizeUp_f() {
    Cvar_SetValue("viewsize", scr_viewsize.value + 10);
    vid.recalc_refdef = 1;
}

static void SCR_SizeDown_f() {
    Cvar_SetValue("viewsize", scr_viewsize.value - 10);
    vid.recalc_refdef = 1;
}

// The border around a view smaller than the screen.
static void SCR_TileClear() {
    const vrect_t &v = scr_vrect;
    int vw = static_cast<int>(vid.width), vh = static_cast<int>(vid.height);
    if (v.x > 0) {
        Draw_TileClear(0, 0, v.x, vh - sb_lines);
        Draw_TileClear(v.x + v.width, 0, vw - v.x + v.width, vh - sb_lines);
    }
    if (v.y > 0) {
        Draw_TileClear(v.x, 0, v.x + v.width, v.y);
        Draw_TileClear(v.x, v.y + v.height, v.width, vh - sb_lines - v.height - v.y);
    }
}

//
// Plaques and icons
//

static void SCR_DrawTurtle() {
    if (!scr_showturtle.value)
        return;
    if (host_frametime < 0.1) {
        scr.turtlecount = 0;
        return;
    }
    scr.turtlecount++;
    if (scr.turtlecount < 3)
        return;
    Draw_Pic(scr_vrect.x, scr_vrect.y, scr.turtle);
}

// Centred across the screen, above the status bar's place.
static void SCR_DrawPlaque(const char *path) {
    glpic_t *pic = Draw_CachePic(path);
    Draw_Pic((static_cast<int>(vid.width) - pic->width) / 2,
             (static_cast<int>(vid.height) - 48 - pic->height) / 2, pic);
}

static void SCR_DrawPause() {
    if (!scr_showpause.value || !cl.paused)
        return;
    SCR_DrawPlaque("gfx/pause.lmp");
}

static void SCR_DrawLoading() {
    if (!scr_drawloading)
        return;
    SCR_DrawPlaque("gfx/loading.lmp");
}

// The yes/no message: centred lines from a little above the middle.
static void SCR_DrawNotifyString() {
    const char *start = scr.notifystring;
    int y = static_cast<int>(vid.height * 0.35);
    for (;;) {
        int l = 0;
        while (start[l] && start[l] != '\n')
            l++;
        int x = (static_cast<int>(vid.width) - l * 8) / 2;
        for (int j = 0; j < l; j++, x += 8)
            Draw_Character(x, y, static_cast<unsigned char>(start[j]));
        y += 8;
        start += l;
        if (!*start)
            break;
        start++; // the newline
    }
}

//
// The console
//

static void SCR_SetUpToDrawConsole() {
    Con_CheckResize();
    if (scr_drawloading)
        return; // never a console with the loading plaque

    // Outside a game the console covers the screen.
    con_forcedup = cls.signon != SIGNONS;
    if (con_forcedup) {
        scr_conlines = static_cast<float>(vid.height);
        scr_con_current = scr_conlines;
    } else if (key_dest == key_console) {
        scr_conlines = static_cast<float>(vid.height / 2);
    } else {
        scr_conlines = 0;
    }

    float step = scr_conspeed.value * static_cast<float>(host_frametime);
    if (scr_conlines < scr_con_current) {
        scr_con_current -= step;
        if (scr_conlines > scr_con_current)
            scr_con_current = scr_conlines;
    } else if (scr_conlines > scr_con_current) {
        scr_con_current += step;
        if (scr_conlines < scr_con_current)
            scr_con_current = scr_conlines;
    }

    // Once the console and then the notify lines have been away for a few
    // frames, the height the notify lines took is forgotten.
    if (scr.clearconsole++ >= vid.numpages && scr_clearnotify++ >= vid.numpages)
        con_notifylines = 0;
}

static void SCR_DrawConsole() {
    if (scr_con_current) {
        Con_DrawConsole(static_cast<int>(scr_con_current), true);
        scr.clearconsole = 0;
    } else if (key_dest == key_game || key_dest == key_message) {
        Con_DrawNotify();
    }
}

//
// The frame
//

static void SCR_CheckDrawCenterString();

void SCR_UpdateScreen() {
    vid.numpages = 2 + static_cast<int>(gl_triplebuffer.value);

    if (scr_disabled_for_loading) {
        if (realtime - scr.disabled_time > SCR_LOADING_TIMEOUT) {
            scr_disabled_for_loading = false;
            Con_Printf("load failed.\n");
        } else {
            return;
        }
    }

    if (!scr_initialized || !con_initialized)
        return;
    // A print from inside the frame would start another one. The flag is
    // cleared however the frame ends, also when an error unwinds it.
    if (scr.drawing)
        return;
    struct drawing_t {
        drawing_t() { scr.drawing = true; }
        ~drawing_t() { scr.drawing = false; }
    } drawing;

    GL_BeginRendering(&glx, &gly, &glwidth, &glheight);

    if (scr.oldfov != scr_fov.value) {
        scr.oldfov = scr_fov.value;
        vid.recalc_refdef = 1;
    }
    if (scr.oldscreensize != scr_viewsize.value) {
        scr.oldscreensize = scr_viewsize.value;
        vid.recalc_refdef = 1;
    }
    if (vid.recalc_refdef)
        SCR_CalcRefdef();

    SCR_SetUpToDrawConsole();
    GL_Set2D();
    SCR_TileClear();

    if (scr.drawdialog) {
        Draw_FadeScreen();
        SCR_DrawNotifyString();
    } else if (scr_drawloading) {
        SCR_DrawLoading();
    } else {
        SCR_DrawTurtle();
        SCR_DrawPause();
        SCR_CheckDrawCenterString();
        SCR_DrawConsole();
    }

    GL_EndRendering();
}

//
// Centred messages from the server
//

void SCR_CenterPrint(const char *str) {
    COM_strlcpy(scr_centerstring, str, sizeof(scr_centerstring));
    scr_centertime_off = scr_centertime.value;
    scr_centertime_start = cl.time;

    scr_center_lines = 1;
    for (const char *p = scr_centerstring; *p; p++)
        if (*p == '\n')
            scr_center_lines++;
}

static void SCR_DrawCenterString() {
    // The intermission's text is typed out a few characters at a time.
    int remaining = 9999;
    if (cl.intermission)
        remaining = static_cast<int>(scr_printspeed.value * (cl.time - scr_centertime_start));

    const char *start = scr_centerstring;
    int y = scr_center_lines <= 4 ? static_cast<int>(vid.height * 0.35) : 48;
    for (;;) {
        int l = 0;
        while (l < 40 && start[l] && start[l] != '\n')
            l++;
        int x = (static_cast<int>(vid.width) - l * 8) / 2;
        for (int j = 0; j < l; j++, x += 8) {
            Draw_Character(x, y, static_cast<unsigned char>(start[j]));
            if (!remaining--)
                return;
        }
        y += 8;
        while (*start && *start != '\n')
            start++;
        if (!*start)
            break;
        start++; // the newline
    }
}

static void SCR_CheckDrawCenterString() {
    if (scr_center_lines > scr_erase_lines)
        scr_erase_lines = scr_center_lines;

    scr_centertime_off -= static_cast<float>(host_frametime);
    if (scr_centertime_off <= 0 && !cl.intermission)
        return;
    if (key_dest != key_game)
        return;
    SCR_DrawCenterString();
}

//
// Loading and messages
//

void SCR_BeginLoadingPlaque() {
    if (cls.state != ca_connected || cls.signon != SIGNONS)
        return;

    Con_ClearNotify();
    scr_centertime_off = 0;
    scr_con_current = 0;

    scr_drawloading = true;
    SCR_UpdateScreen();
    scr_drawloading = false;

    scr_disabled_for_loading = true;
    scr.disabled_time = realtime;
}

void SCR_EndLoadingPlaque() {
    scr_disabled_for_loading = false;
    Con_ClearNotify();
}

void SCR_BringDownConsole() {
    for (int i = 0; i < SCR_BRINGDOWN_FRAMES && scr_conlines != scr_con_current; i++)
        SCR_UpdateScreen();
    if (host_basepal)
        VID_SetPalette(host_basepal);
}

bool SCR_ModalMessage(const char *text) {
    if (cls.state == ca_dedicated)
        return true;

    scr.notifystring = text;
    scr.drawdialog = true;
    SCR_UpdateScreen();
    scr.drawdialog = false;

    // Every event is swallowed until one of the answers comes.
    do {
        key_count = -1;
        Sys_SendKeyEvents();
        Sys_Sleep(1);
    } while (key_lastpress != 'y' && key_lastpress != 'n' && key_lastpress != K_ESCAPE);

    SCR_UpdateScreen();
    return key_lastpress == 'y';
}

//
// Screenshots
//

static void SCR_ScreenShot_f() {
    char name[16] = "brask00.tga";
    int i;
    for (i = 0; i < SCR_MAX_SCREENSHOTS; i++) {
        name[5] = static_cast<char>('0' + i / 10);
        name[6] = static_cast<char>('0' + i % 10);
        char path[MAX_OSPATH];
        if (snprintf(path, sizeof(path), "%s/%s", com_gamedir, name) >=
            static_cast<int>(sizeof(path)))
            break;
        if (Sys_FileTime(path) == -1)
            break; // a free name
    }
    if (i == SCR_MAX_SCREENSHOTS) {
        Con_Printf("SCR_ScreenShot_f: Couldn't create a PCX file\n");
        return;
    }

    // The general heap: a frame of a large window would crowd the hunk.
    size_t pixels = static_cast<size_t>(glwidth) * static_cast<size_t>(glheight);
    size_t size = pixels * 3 + TGA_HEADER_SIZE;
    auto *buffer = static_cast<uint8_t *>(calloc(size, 1));
    if (!buffer) {
        Con_Printf("SCR_ScreenShot_f: not enough memory for a %dx%d screenshot\n", glwidth,
                   glheight);
        return;
    }
    buffer[2] = 2; // uncompressed true colour
    buffer[12] = static_cast<uint8_t>(glwidth & 255);
    buffer[13] = static_cast<uint8_t>(glwidth >> 8);
    buffer[14] = static_cast<uint8_t>(glheight & 255);
    buffer[15] = static_cast<uint8_t>(glheight >> 8);
    buffer[16] = 24; // bits per pixel

    // Rows are packed: the buffer has no room for padding at their ends.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(glx, gly, glwidth, glheight, GL_RGB, GL_UNSIGNED_BYTE, buffer + TGA_HEADER_SIZE);

    // Bottom row first, as TGA's origin is; blue, green, red.
    for (size_t p = TGA_HEADER_SIZE; p < size; p += 3) {
        uint8_t temp = buffer[p];
        buffer[p] = buffer[p + 2];
        buffer[p + 2] = temp;
    }
    bool ok = COM_WriteFile(name, buffer, static_cast<int>(size));
    free(buffer);
    if (ok)
        Con_Printf("Wrote %s\n", name);
}

//
// Start-up
//

void SCR_Init() {
    scr = {};
    scr_con_current = scr_conlines = 0;
    scr_clearnotify = 0;
    scr_disabled_for_loading = scr_drawloading = false;
    vid.recalc_refdef = 1;

    Cvar_RegisterVariable(&scr_fov);
    Cvar_RegisterVariable(&scr_viewsize);
    Cvar_RegisterVariable(&scr_conspeed);
    Cvar_RegisterVariable(&scr_showram);
    Cvar_RegisterVariable(&scr_showturtle);
    Cvar_RegisterVariable(&scr_showpause);
    Cvar_RegisterVariable(&scr_centertime);
    Cvar_RegisterVariable(&scr_printspeed);
    Cvar_RegisterVariable(&gl_triplebuffer);

    Cmd_AddCommand("screenshot", SCR_ScreenShot_f);
    Cmd_AddCommand("sizeup", SCR_SizeUp_f);
    Cmd_AddCommand("sizedown", SCR_SizeDown_f);

    scr.ram = Draw_PicFromWad("ram");
    scr.net = Draw_PicFromWad("net");
    scr.turtle = Draw_PicFromWad("turtle");

    scr_initialized = true;
}
