// Keys: names and bindings, the "bind" commands, and the routing of every key
// event to a binding, the console's input line, the chat line or the menus.
#include "console/keys.h"

#include "client/client.h"
#include "common/common.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "host/zone.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "sys/sys.h"

#include <cstring>
#include <initializer_list>

keydest_t key_dest;
char key_lines[CMDLINES][MAXCMDLINE];
int edit_line;
int history_line;
int key_linepos;
bool shift_down;
int key_lastpress;
int key_count;
char chat_buffer[MAX_CHAT];
bool team_message;
char *keybindings[K_COUNT];
bool keydown[K_COUNT];
key_menuhooks_t key_menuhooks;

static struct {
    int repeats[K_COUNT];      // down events without an up
    bool consolekeys[K_COUNT]; // edited by the console rather than bound while it is open
    bool menubound[K_COUNT];   // run their binding even while a menu is open
    int keyshift[K_COUNT];     // the key produced with SHIFT held
    int chat_len;
} keys;

struct keyname_t {
    const char *name;
    int keynum;
};

// Looked up in this order; a number's name is the first entry that has it.
// A double quote cannot be written inside a quoted "bind" argument, so key 34
// goes by a name as the semicolon does.
static constexpr keyname_t keynames[] = {
    {"TAB", 9},          {"ENTER", 13},       {"ESCAPE", 27},     {"SPACE", 32},
    {"BACKSPACE", 127},  {"UPARROW", 128},    {"DOWNARROW", 129}, {"LEFTARROW", 130},
    {"RIGHTARROW", 131}, {"ALT", 132},        {"CTRL", 133},      {"SHIFT", 134},
    {"F1", 135},         {"F2", 136},         {"F3", 137},        {"F4", 138},
    {"F5", 139},         {"F6", 140},         {"F7", 141},        {"F8", 142},
    {"F9", 143},         {"F10", 144},        {"F11", 145},       {"F12", 146},
    {"INS", 147},        {"DEL", 148},        {"PGDN", 149},      {"PGUP", 150},
    {"HOME", 151},       {"END", 152},        {"MOUSE1", 200},    {"MOUSE2", 201},
    {"MOUSE3", 202},     {"JOY1", 203},       {"JOY2", 204},      {"JOY3", 205},
    {"JOY4", 206},       {"AUX1", 207},       {"AUX2", 208},      {"AUX3", 209},
    {"AUX4", 210},       {"AUX5", 211},       {"AUX6", 212},      {"AUX7", 213},
    {"AUX8", 214},       {"AUX9", 215},       {"AUX10", 216},     {"AUX11", 217},
    {"AUX12", 218},      {"AUX13", 219},      {"AUX14", 220},     {"AUX15", 221},
    {"AUX16", 222},      {"AUX17", 223},      {"AUX18", 224},     {"AUX19", 225},
    {"AUX20", 226},      {"AUX21", 227},      {"AUX22", 228},     {"AUX23", 229},
    {"AUX24", 230},      {"AUX25", 231},      {"AUX26", 232},     {"AUX27", 233},
    {"AUX28", 234},      {"AUX29", 235},      {"AUX30", 236},     {"AUX31", 237},
    {"AUX32", 238},      {"PAUSE", 255},      {"MWHEELUP", 239},  {"MWHEELDOWN", 240},
    {"SEMICOLON", 59},   {"DOUBLEQUOTE", 34},
};
static_assert(sizeof(keynames) / sizeof(keynames[0]) == 74);

//
// Names and bindings
//

int Key_StringToKeynum(const char *str) {
    if (!str || !str[0])
        return -1;
    if (!str[1])
        return static_cast<unsigned char>(str[0]);
    for (const keyname_t &kn : keynames)
        if (!COM_strcasecmp(str, kn.name))
            return kn.keynum;
    return -1;
}

const char *Key_KeynumToString(int keynum) {
    static char tinystr[2];
    if (keynum == -1)
        return "<KEY NOT FOUND>";
    if (keynum > 32 && keynum < 127 && keynum != '"') {
        tinystr[0] = static_cast<char>(keynum);
        tinystr[1] = 0;
        return tinystr;
    }
    for (const keyname_t &kn : keynames)
        if (kn.keynum == keynum)
            return kn.name;
    return "<UNKNOWN KEYNUM>";
}

void Key_SetBinding(int keynum, const char *binding) {
    if (keynum < 0 || keynum >= K_COUNT)
        return;
    if (keybindings[keynum]) {
        Z_Free(keybindings[keynum]);
        keybindings[keynum] = nullptr;
    }
    keybindings[keynum] = Z_Strdup(binding);
}

static void Key_Unbind_f() {
    if (Cmd_Argc() != 2) {
        Con_Printf("unbind <key> : remove commands from a key\n");
        return;
    }
    int b = Key_StringToKeynum(Cmd_Argv(1));
    if (b == -1) {
        Con_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    Key_SetBinding(b, "");
}

static void Key_Unbindall_f() {
    for (int i = 0; i < K_COUNT; i++)
        if (keybindings[i])
            Key_SetBinding(i, "");
}

static void Key_Bind_f() {
    int c = Cmd_Argc();
    if (c != 2 && c != 3) {
        Con_Printf("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int b = Key_StringToKeynum(Cmd_Argv(1));
    if (b == -1) {
        Con_Printf("\"%s\" isn't a valid key\n", Cmd_Argv(1));
        return;
    }
    if (c == 2) {
        if (keybindings[b])
            Con_Printf("\"%s\" = \"%s\"\n", Cmd_Argv(1), keybindings[b]);
        else
            Con_Printf("\"%s\" is not bound\n", Cmd_Argv(1));
        return;
    }
    // Bindings are written back as one quoted command each; a quote or a line
    // break would end the text early and start commands of its own.
    if (Cvar_UnsafeForConfig(Cmd_Argv(2))) {
        Con_Printf("\"%s\" can't be bound to text with quotes or line breaks\n", Cmd_Argv(1));
        return;
    }
    Key_SetBinding(b, Cmd_Argv(2));
}

bool Key_WriteBindings(FILE *f) {
    bool ok = true;
    for (int i = 0; i < K_COUNT; i++)
        if (keybindings[i] && keybindings[i][0])
            ok =
                fprintf(f, "bind \"%s\" \"%s\"\n", Key_KeynumToString(i), keybindings[i]) > 0 && ok;
    return ok;
}

//
// The console's input line
//

static char *Key_EditText() {
    return key_lines[edit_line];
}

// The cursor moves by these; the line is always cut at the cursor, so what
// is drawn is what ENTER sends.
static void Key_SetCursor(int pos) {
    key_linepos = pos;
    key_lines[edit_line][pos] = 0;
}

static void Key_CompleteLine() {
    const char *partial = Key_EditText() + 1;
    const char *name = Cmd_CompleteCommand(partial);
    if (!name)
        name = Cvar_CompleteVariable(partial);
    if (!name)
        return;
    char *text = Key_EditText();
    COM_strlcpy(text + 1, name, MAXCMDLINE - 2);
    int len = COM_strlen(text);
    text[len] = ' ';
    Key_SetCursor(len + 1);
}

// Steps through the history in one direction past lines with no text; true
// when it came back to the line being edited.
static bool Key_StepHistory(int step) {
    do {
        history_line = (history_line + step) & (CMDLINES - 1);
    } while (history_line != edit_line && !key_lines[history_line][1]);
    return history_line == edit_line;
}

static void Key_Console(int key) {
    char *text = Key_EditText();
    int maxscroll = con_totallines - static_cast<int>(vid.height >> 3) - 1;
    if (maxscroll < 0)
        maxscroll = 0;

    switch (key) {
    case K_ENTER:
        Cbuf_AddText(text + 1);
        Cbuf_AddText("\n");
        Con_Printf("%s\n", text);
        edit_line = (edit_line + 1) & (CMDLINES - 1);
        history_line = edit_line;
        key_lines[edit_line][0] = ']';
        Key_SetCursor(1);
        // The command may take a while: show the line before it runs.
        if (cls.state == ca_disconnected)
            SCR_UpdateScreen();
        return;
    case K_TAB: Key_CompleteLine(); return;
    case K_BACKSPACE:
    case K_LEFTARROW:
        if (key_linepos > 1)
            Key_SetCursor(key_linepos - 1);
        return;
    case K_UPARROW:
        if (Key_StepHistory(-1))
            history_line = (edit_line + 1) & (CMDLINES - 1);
        COM_strlcpy(text, key_lines[history_line], MAXCMDLINE);
        key_linepos = COM_strlen(text);
        return;
    case K_DOWNARROW:
        if (history_line == edit_line)
            return;
        if (Key_StepHistory(1)) {
            text[0] = ']';
            Key_SetCursor(1);
        } else {
            COM_strlcpy(text, key_lines[history_line], MAXCMDLINE);
            key_linepos = COM_strlen(text);
        }
        return;
    case K_PGUP:
    case K_MWHEELUP:
        con_backscroll += 2;
        if (con_backscroll > maxscroll)
            con_backscroll = maxscroll;
        return;
    case K_PGDN:
    case K_MWHEELDOWN:
        con_backscroll -= 2;
        if (con_backscroll < 0)
            con_backscroll = 0;
        return;
    case K_HOME: con_backscroll = maxscroll; return;
    case K_END: con_backscroll = 0; return;
    default: break;
    }

    if (key < 32 || key > 126)
        return;
    if (key_linepos < MAXCMDLINE - 1) {
        text[key_linepos] = static_cast<char>(key);
        Key_SetCursor(key_linepos + 1);
    }
}

//
// The chat line
//

static void Key_ClearChat() {
    key_dest = key_game;
    keys.chat_len = 0;
    chat_buffer[0] = 0;
}

static void Key_Message(int key) {
    if (key == K_ENTER) {
        // The text goes out inside one pair of quotes; a quote typed into it
        // would end them and let the rest of the line run as commands.
        char text[MAX_CHAT];
        COM_strlcpy(text, chat_buffer, sizeof(text));
        for (char *p = text; *p; p++)
            if (*p == '"')
                *p = '\'';
        Cbuf_AddText(team_message ? "say_team \"" : "say \"");
        Cbuf_AddText(text);
        Cbuf_AddText("\"\n");
        Key_ClearChat();
        return;
    }
    if (key == K_ESCAPE) {
        Key_ClearChat();
        return;
    }
    if (key == K_BACKSPACE) {
        if (keys.chat_len) {
            keys.chat_len--;
            chat_buffer[keys.chat_len] = 0;
        }
        return;
    }
    if (key < 32 || key > 126)
        return;
    if (keys.chat_len == MAX_CHAT - 1)
        return;
    chat_buffer[keys.chat_len++] = static_cast<char>(key);
    chat_buffer[keys.chat_len] = 0;
}

//
// Events
//

// Queues a binding with the key's number after it ("+attack 200"); a minus
// instead of the plus for a release.
static void Key_QueueButton(const char *binding, int key, bool release) {
    char line[MAX_CMDLINE + 16];
    if (release)
        snprintf(line, sizeof(line), "-%s %i\n", binding + 1, key);
    else
        snprintf(line, sizeof(line), "%s %i\n", binding, key);
    Cbuf_AddText(line);
}

static void Key_ToMenuOrEditor(int key) {
    switch (key_dest) {
    case key_message: Key_Message(key); break;
    case key_menu:
        if (key_menuhooks.keydown)
            key_menuhooks.keydown(key);
        break;
    case key_game:
    case key_console: Key_Console(key); break;
    default: Sys_Error("Bad key_dest");
    }
}

void Key_Event(int key, bool down) {
    if (key < 0 || key >= K_COUNT)
        return;

    keydown[key] = down;
    if (!down)
        keys.repeats[key] = 0;
    key_lastpress = key;
    key_count++;
    if (key_count <= 0)
        return; // a waiting loop takes the event

    if (down) {
        keys.repeats[key]++;
        if (keys.repeats[key] > 1 && key != K_BACKSPACE && key != K_PAUSE)
            return;
        // Not for a key the open console takes for itself (the wheel
        // scrolls it): the notice would scroll the console back down.
        if (key >= K_MOUSE1 && !keybindings[key] &&
            !(key_dest == key_console && keys.consolekeys[key]))
            Con_Printf("%s is unbound, hit F4 to set.\n", Key_KeynumToString(key));
    }

    if (key == K_SHIFT)
        shift_down = down;

    // ESCAPE always reaches the menus or the chat line; it cannot be bound.
    if (key == K_ESCAPE) {
        if (!down)
            return;
        switch (key_dest) {
        case key_message: Key_Message(key); break;
        case key_menu:
            if (key_menuhooks.keydown)
                key_menuhooks.keydown(key);
            break;
        case key_game:
        case key_console:
            if (key_menuhooks.toggle)
                key_menuhooks.toggle();
            break;
        default: Sys_Error("Bad key_dest");
        }
        return;
    }

    // Releases reach "+" commands wherever keys go, so an action started
    // before the console opened is not left running.
    if (!down) {
        const char *kb = keybindings[key];
        if (kb && kb[0] == '+')
            Key_QueueButton(kb, key, true);
        int shifted = keys.keyshift[key];
        if (shifted != key) {
            kb = keybindings[shifted];
            if (kb && kb[0] == '+')
                Key_QueueButton(kb, key, true);
        }
        return;
    }

    if (cls.demoplayback && keys.consolekeys[key] && key_dest == key_game) {
        if (key_menuhooks.toggle)
            key_menuhooks.toggle();
        return;
    }

    if ((key_dest == key_menu && keys.menubound[key]) ||
        (key_dest == key_console && !keys.consolekeys[key]) ||
        (key_dest == key_game && (!con_forcedup || !keys.consolekeys[key]))) {
        const char *kb = keybindings[key];
        if (kb) {
            if (kb[0] == '+') {
                Key_QueueButton(kb, key, false);
            } else {
                Cbuf_AddText(kb);
                Cbuf_AddText("\n");
            }
        }
        return;
    }

    if (shift_down)
        key = keys.keyshift[key];
    Key_ToMenuOrEditor(key);
}

void Key_ClearStates() {
    for (int i = 0; i < K_COUNT; i++) {
        keydown[i] = false;
        keys.repeats[i] = 0;
    }
}

//
// Start-up
//

void Key_Init() {
    keys = {};
    // The zone that held old bindings has been reset by now.
    for (int i = 0; i < K_COUNT; i++) {
        keybindings[i] = nullptr;
        keydown[i] = false;
    }
    key_dest = key_game;
    shift_down = false;
    key_lastpress = 0;
    key_count = 0;
    team_message = false;
    chat_buffer[0] = 0;

    for (auto &line : key_lines) {
        line[0] = ']';
        line[1] = 0;
    }
    edit_line = history_line = 0;
    key_linepos = 1;

    for (int i = 32; i < 128; i++)
        keys.consolekeys[i] = true;
    // HOME and END too: the editor scrolls with them, and they would never
    // reach it as keys that run their bindings.
    for (int k : {K_ENTER, K_TAB, K_LEFTARROW, K_RIGHTARROW, K_UPARROW, K_DOWNARROW, K_BACKSPACE,
                  K_PGUP, K_PGDN, K_HOME, K_END, K_SHIFT, K_MWHEELUP, K_MWHEELDOWN})
        keys.consolekeys[k] = true;
    // The console's own key always reaches its binding.
    keys.consolekeys[static_cast<unsigned char>('`')] = false;
    keys.consolekeys[static_cast<unsigned char>('~')] = false;

    for (int i = 0; i < K_COUNT; i++)
        keys.keyshift[i] = i;
    for (int i = 'a'; i <= 'z'; i++)
        keys.keyshift[i] = i - 'a' + 'A';
    static constexpr char shifted[][2] = {
        {'1', '!'}, {'2', '@'}, {'3', '#'},  {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
        {'8', '*'}, {'9', '('}, {'0', ')'},  {'-', '_'}, {'=', '+'}, {',', '<'}, {'.', '>'},
        {'/', '?'}, {';', ':'}, {'\'', '"'}, {'[', '{'}, {']', '}'}, {'`', '~'}, {'\\', '|'},
    };
    for (const auto &s : shifted)
        keys.keyshift[static_cast<int>(s[0])] = s[1];

    keys.menubound[K_ESCAPE] = true;
    for (int i = K_F1; i <= K_F12; i++)
        keys.menubound[i] = true;

    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
}
