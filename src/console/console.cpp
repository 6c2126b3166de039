// The console: the one place every printed text passes through, its
// scroll-back buffer of fixed-width lines, the log file, and the drawing of
// the pull-down panel, its input line and the notify lines.
//
// The buffer is a ring of con_totallines rows; line n (which only grows) lives
// in row n % con_totallines, so old lines are overwritten without moving text.
#include "console/console.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "host/host.h"
#include "host/hunk.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

constexpr int MAXPRINTMSG = 16384;
constexpr int MAX_SAFEPRINTMSG = 1024;
constexpr float CON_CURSORSPEED = 4;
// The width the buffer has before there is a video mode.
constexpr int CON_DEFAULT_LINEWIDTH = 38;
constexpr char CON_LOGNAME[] = "/bconsole.log";

int con_linewidth;
int con_totallines;
int con_current;
int con_backscroll;
int con_vislines;
int con_notifylines;
bool con_forcedup;
bool con_initialized;
void (*con_localsound)(const char *name);

static struct {
    char *text; // CON_TEXTSIZE bytes on the hunk
    int x;      // column of the next character
    bool cr;    // a carriage return: the next character rewrites the line
    bool debuglog;
    bool inupdate;               // a frame drawn from Con_Printf is under way
    double times[NUM_CON_TIMES]; // realtime each of the last lines began; 0 hides it
} con;

static cvar_t con_notifytime = {"con_notifytime", "3"};

//
// The buffer
//

const char *Con_LineText(int line) {
    return con.text + (line % con_totallines) * con_linewidth;
}

void Con_Clear_f() {
    if (con.text)
        std::memset(con.text, ' ', CON_TEXTSIZE);
}

void Con_ClearNotify() {
    for (double &t : con.times)
        t = 0;
}

void Con_CheckResize() {
    if (!con.text)
        return;
    int width = static_cast<int>(vid.width >> 3) - 2;
    bool novideo = width < 1;
    if (novideo)
        width = CON_DEFAULT_LINEWIDTH;
    if (width > MAX_CON_LINEWIDTH)
        width = MAX_CON_LINEWIDTH;
    if (width == con_linewidth)
        return;

    if (novideo || con_linewidth < 1) {
        // Nothing laid out yet to keep.
        con_linewidth = width;
        con_totallines = CON_TEXTSIZE / con_linewidth;
        std::memset(con.text, ' ', CON_TEXTSIZE);
    } else {
        int oldwidth = con_linewidth;
        int oldtotallines = con_totallines;
        con_linewidth = width;
        con_totallines = CON_TEXTSIZE / con_linewidth;
        int numlines = oldtotallines < con_totallines ? oldtotallines : con_totallines;
        int numchars = oldwidth < con_linewidth ? oldwidth : con_linewidth;

        static char tbuf[CON_TEXTSIZE];
        std::memcpy(tbuf, con.text, CON_TEXTSIZE);
        std::memset(con.text, ' ', CON_TEXTSIZE);
        // The newest old line lands on the last row.
        for (int i = 0; i < numlines; i++) {
            const char *src = tbuf + ((con_current - i + oldtotallines) % oldtotallines) * oldwidth;
            char *dest = con.text + (con_totallines - 1 - i) * con_linewidth;
            std::memcpy(dest, src, static_cast<size_t>(numchars));
        }
        Con_ClearNotify();
    }

    con_backscroll = 0;
    con_current = con_totallines - 1;
}

static void Con_Linefeed() {
    con.x = 0;
    con_current++;
    std::memset(con.text + (con_current % con_totallines) * con_linewidth, ' ',
                static_cast<size_t>(con_linewidth));
}

// Words wrap to the next line when they would cross the edge; a word as long
// as a line is split at the edge.
void Con_Print(const char *text) {
    if (!con.text)
        return;
    con_backscroll = 0;

    int mask = 0;
    if (text[0] == 1) {
        mask = 128;
        if (con_localsound)
            con_localsound("misc/talk.wav");
        text++;
    } else if (text[0] == 2) {
        mask = 128;
        text++;
    }

    for (; *text; text++) {
        char c = *text;

        int l;
        for (l = 0; l < con_linewidth; l++)
            if (text[l] <= ' ')
                break;
        if (l != con_linewidth && con.x + l > con_linewidth)
            con.x = 0;

        if (con.cr) {
            con_current--;
            con.cr = false;
        }

        if (!con.x) {
            Con_Linefeed();
            if (con_current >= 0)
                con.times[con_current % NUM_CON_TIMES] = realtime;
        }

        switch (c) {
        case '\n': con.x = 0; break;
        case '\r':
            con.x = 0;
            con.cr = true;
            break;
        default: {
            int y = con_current % con_totallines;
            con.text[y * con_linewidth + con.x] = static_cast<char>(c | mask);
            con.x++;
            if (con.x >= con_linewidth)
                con.x = 0;
            break;
        }
        }
    }
}

//
// Printing
//

void Con_DebugLog(const char *file, const char *text) {
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    size_t len = std::strlen(text);
    while (len) {
        ssize_t n = write(fd, text, len);
        if (n <= 0)
            break;
        text += n;
        len -= static_cast<size_t>(n);
    }
    close(fd);
}

static bool Con_LogPath(char *path, int size) {
    int n = snprintf(path, static_cast<size_t>(size), "%s%s", com_gamedir, CON_LOGNAME);
    return n > 0 && n < size;
}

static void Con_Output(const char *msg) {
    // Text is data, never a format: it is passed on through "%s".
    Sys_Printf("%s", msg);

    if (con.debuglog) {
        char path[MAX_OSPATH];
        if (Con_LogPath(path, sizeof(path)))
            Con_DebugLog(path, msg);
    }

    if (!con_initialized || cls.state == ca_dedicated)
        return;

    Con_Print(msg);

    // While a level loads nothing else draws frames: show the text now.
    if (cls.signon != SIGNONS && !scr_disabled_for_loading && !con.inupdate) {
        // Cleared however the frame ends, also when an error unwinds it.
        struct inupdate_t {
            inupdate_t() { con.inupdate = true; }
            ~inupdate_t() { con.inupdate = false; }
        } inupdate;
        SCR_UpdateScreen();
    }
}

void Con_Printf(const char *fmt, ...) {
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Con_Output(msg);
}

void Con_DPrintf(const char *fmt, ...) {
    if (!developer.value)
        return;
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Con_Output(msg);
}

void Con_SafePrintf(const char *fmt, ...) {
    char msg[MAX_SAFEPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);

    bool held = scr_disabled_for_loading;
    scr_disabled_for_loading = true;
    Con_Printf("%s", msg);
    scr_disabled_for_loading = held;
}

//
// Commands
//

void Con_ToggleConsole_f() {
    if (key_dest == key_console) {
        if (cls.state == ca_connected) {
            key_dest = key_game;
            key_lines[edit_line][1] = 0;
            key_linepos = 1;
        } else if (key_menuhooks.open_main) {
            key_menuhooks.open_main();
        }
    } else {
        key_dest = key_console;
    }
    SCR_EndLoadingPlaque();
    Con_ClearNotify();
}

void Con_MessageMode_f() {
    key_dest = key_message;
    team_message = false;
}

void Con_MessageMode2_f() {
    key_dest = key_message;
    team_message = true;
}

//
// Drawing
//

static void Con_DrawLine(const char *text, int y) {
    for (int x = 0; x < con_linewidth; x++)
        Draw_Character((x + 1) << 3, y, static_cast<unsigned char>(text[x]));
}

static int Con_CursorChar() {
    return 10 + (static_cast<int>(realtime * CON_CURSORSPEED) & 1);
}

// The input line is laid out in a buffer of its own, so the edit line keeps
// its text whatever the width of the window.
static void Con_DrawInput() {
    if (key_dest != key_console && !con_forcedup)
        return;

    const char *text = key_lines[edit_line];
    int start = key_linepos >= con_linewidth ? 1 + key_linepos - con_linewidth : 0;
    char line[MAX_CON_LINEWIDTH];
    for (int i = 0; i < con_linewidth; i++) {
        int pos = start + i;
        if (pos < key_linepos)
            line[i] = text[pos];
        else if (pos == key_linepos)
            line[i] = static_cast<char>(Con_CursorChar());
        else
            line[i] = ' ';
    }
    Con_DrawLine(line, con_vislines - 16);
}

void Con_DrawConsole(int lines, bool drawinput) {
    if (lines <= 0)
        return;

    Draw_ConsoleBackground(lines);
    con_vislines = lines;

    int rows = (lines - 16) / 8;
    int y = (lines - 16) - rows * 8;
    for (int i = con_current - rows + 1; i <= con_current; i++, y += 8) {
        int j = i - con_backscroll;
        if (j < 0)
            j = 0;
        Con_DrawLine(Con_LineText(j), y);
    }

    if (drawinput)
        Con_DrawInput();
}

void Con_DrawNotify() {
    int v = 0;
    for (int i = con_current - NUM_CON_TIMES + 1; i <= con_current; i++) {
        if (i < 0)
            continue;
        double time = con.times[i % NUM_CON_TIMES];
        if (time == 0)
            continue;
        if (realtime - time > con_notifytime.value)
            continue;
        scr_clearnotify = 0;
        Con_DrawLine(Con_LineText(i), v);
        v += 8;
    }

    if (key_dest == key_message) {
        scr_clearnotify = 0;
        Draw_String(8, v, "say:");
        int x = 0;
        for (; chat_buffer[x]; x++)
            Draw_Character((x + 5) << 3, v, static_cast<unsigned char>(chat_buffer[x]));
        Draw_Character((x + 5) << 3, v, Con_CursorChar());
        v += 8;
    }

    if (v > con_notifylines)
        con_notifylines = v;
}

//
// Start-up
//

void Con_Init() {
    con = {};
    con.debuglog = COM_CheckParm("-condebug") != 0;
    if (con.debuglog) {
        char path[MAX_OSPATH];
        if (Con_LogPath(path, sizeof(path)))
            unlink(path);
    }

    con.text = static_cast<char *>(Hunk_AllocName(CON_TEXTSIZE, "context"));
    std::memset(con.text, ' ', CON_TEXTSIZE);
    con_linewidth = -1;
    con_backscroll = 0;
    con_notifylines = 0;
    con_forcedup = false;
    Con_CheckResize();

    Con_Printf("Console initialized.\n");

    Cvar_RegisterVariable(&con_notifytime);
    Cmd_AddCommand("toggleconsole", Con_ToggleConsole_f);
    Cmd_AddCommand("messagemode", Con_MessageMode_f);
    Cmd_AddCommand("messagemode2", Con_MessageMode2_f);
    Cmd_AddCommand("clear", Con_Clear_f);
    con_initialized = true;
}
