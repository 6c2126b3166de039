// Keys: the engine's key numbers and names, the bindings, and where each key
// event goes (the game, the console's input line, the chat line or the
// menus). The video layer turns platform key codes into these numbers.
#pragma once

#include <cstdio>

// Printable keys use their ASCII codes (lower case for letters); the others
// are numbered here.
enum : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,
    K_UPARROW = 128,
    K_DOWNARROW = 129,
    K_LEFTARROW = 130,
    K_RIGHTARROW = 131,
    K_ALT = 132,
    K_CTRL = 133,
    K_SHIFT = 134,
    K_F1 = 135,
    K_F12 = 146,
    K_INS = 147,
    K_DEL = 148,
    K_PGDN = 149,
    K_PGUP = 150,
    K_HOME = 151,
    K_END = 152,
    K_MOUSE1 = 200,
    K_MOUSE2 = 201,
    K_MOUSE3 = 202,
    K_JOY1 = 203,
    K_AUX1 = 207,
    K_MWHEELUP = 239,
    K_MWHEELDOWN = 240,
    K_PAUSE = 255,
};
constexpr int K_COUNT = 256;

enum keydest_t : int {
    key_game = 0,
    key_console = 1,
    key_message = 2, // the chat line
    key_menu = 3,
};

// The console's input line: a ring of lines that is also the history. Each
// line starts with the prompt "]"; the text follows at 1. The line being
// edited is always terminated at the cursor.
constexpr int MAXCMDLINE = 256;
constexpr int CMDLINES = 32;
constexpr int MAX_CHAT = 32; // with the terminator, so 31 typed characters

extern keydest_t key_dest;
extern char key_lines[CMDLINES][MAXCMDLINE];
extern int edit_line;
extern int history_line;
extern int key_linepos;
extern bool shift_down;
extern int key_lastpress;
// Events seen; a loop waiting for any key sets it negative to swallow them.
extern int key_count;
extern char chat_buffer[MAX_CHAT];
extern bool team_message;

extern char *keybindings[K_COUNT];
extern bool keydown[K_COUNT];

// The menu system sits above the keys and hands in its handlers when it
// starts; until then the keys that would reach it do nothing.
struct key_menuhooks_t {
    void (*toggle)();         // ESCAPE in the game or the console
    void (*open_main)();      // "toggleconsole" while not connected
    void (*keydown)(int key); // every key while the menu has the keys
};
extern key_menuhooks_t key_menuhooks;

void Key_Init();
void Key_Event(int key, bool down);
void Key_ClearStates();
int Key_StringToKeynum(const char *str);
const char *Key_KeynumToString(int keynum);
void Key_SetBinding(int keynum, const char *binding);
// One "bind" line per key with a binding that is not empty; false when a
// write failed.
bool Key_WriteBindings(FILE *f);
