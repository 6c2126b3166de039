// Console output. Everything the engine tells the user goes through
// Con_Printf; developer-only text through Con_DPrintf. The text is echoed to
// standard error, appended to "bconsole.log" with "-condebug", and kept in a
// scroll-back buffer of fixed-width lines that the screen draws as the
// pull-down console and, for a few seconds, as notify lines over the game.
#pragma once

constexpr int CON_TEXTSIZE = 16384;
constexpr int NUM_CON_TIMES = 4;
// Lines are cut here however wide the window, so the buffer always keeps at
// least 16 lines.
constexpr int MAX_CON_LINEWIDTH = CON_TEXTSIZE / 16;

extern int con_linewidth;
extern int con_totallines;
extern int con_current;    // the line being written; its row is con_current % con_totallines
extern int con_backscroll; // lines scrolled back from the newest
extern int con_vislines;   // pixel height of the console in the last draw
extern int con_notifylines;
extern bool con_forcedup; // the console covers the whole screen (not in a game)
extern bool con_initialized;

// Sound sits above the console and hands this in when it starts; until then
// highlighted text plays nothing.
extern void (*con_localsound)(const char *name);

void Con_Init();
void Con_CheckResize();
void Con_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Printed only when the variable "developer" is not zero.
void Con_DPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints without drawing a frame (the screen is held for the call).
void Con_SafePrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Stores text in the scroll-back buffer only: no echo, no log.
void Con_Print(const char *text);
void Con_Clear_f();
void Con_ClearNotify();
void Con_ToggleConsole_f();
void Con_MessageMode_f();
void Con_MessageMode2_f();
void Con_DrawConsole(int lines, bool drawinput);
void Con_DrawNotify();
// Appends text to a file, unchanged; the file is made readable and
// writable by its owner only.
void Con_DebugLog(const char *file, const char *text);
// The text of a buffer line (con_linewidth characters, not terminated).
const char *Con_LineText(int line);
