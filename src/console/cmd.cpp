// The command buffer, the command table, aliases and the built-in commands
// "stuffcmds", "exec", "echo", "alias", "cmd" and "wait".
#include "console/cmd.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/console.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
#include "host/zone.h"
#include "net/protocol.h"
#include "sys/sys.h"

#include <algorithm>
#include <cstring>

struct cmd_function_t {
    cmd_function_t *next;
    const char *name; // not copied: lives for the whole run
    xcommand_t function;
};

struct cmdalias_t {
    cmdalias_t *next;
    char name[MAX_ALIAS_NAME];
    char *value; // zone text ending with a newline
};

cmd_source_t cmd_source;
sizebuf_t cmd_text;

// A script runs from the buffer, so where it stands is where its text ends:
// each running script is the pending length behind its text, with the number
// of scripts that ran it. A script run by the last line of another still
// counts as inside it, so one that runs itself is caught either way.
struct cmdscript_t {
    int tail;  // pending characters behind the script's text
    int depth; // 1 for a script run from outside any script
};

static struct {
    cmd_function_t *functions; // newest first
    cmdalias_t *aliases;       // newest first
    bool wait;                 // stop executing after the current line
    int expansions;            // alias expansions in the current execution pass
    int execs;                 // scripts run in the current execution pass

    cmdscript_t scripts[MAX_EXEC_DEPTH]; // innermost last; depths increase
    int numscripts;
    int linedepth; // script depth of the line being executed

    int argc;
    char *argv[MAX_ARGS];
    const char *args; // from the second token to the end of the line
} cmd;

//
// Command buffer
//

void Cbuf_Init() {
    SZ_Alloc(&cmd_text, CMDBUF_SIZE);
}

void Cbuf_AddText(const char *text) {
    int l = static_cast<int>(std::strlen(text));
    if (cmd_text.cursize + l >= cmd_text.maxsize) {
        Con_Printf("Cbuf_AddText: overflow\n");
        return;
    }
    SZ_Write(&cmd_text, text, l);
    // Appended text lies behind every running script.
    for (int i = 0; i < cmd.numscripts; i++)
        cmd.scripts[i].tail += l;
}

// Forgets the scripts whose text has all been taken from the buffer.
static void Cbuf_PopScripts() {
    while (cmd.numscripts && cmd.scripts[cmd.numscripts - 1].tail >= cmd_text.cursize)
        cmd.numscripts--;
}

// New text goes in front of what is pending. When both do not fit, the new
// text is dropped and the pending text kept; overflowing the buffer would
// otherwise end the program.
void Cbuf_InsertText(const char *text) {
    int l = static_cast<int>(std::strlen(text));
    if (cmd_text.cursize + l >= cmd_text.maxsize) {
        Con_Printf("Cbuf_InsertText: overflow\n");
        return;
    }

    char *saved = nullptr;
    int savedsize = cmd_text.cursize;
    if (savedsize) {
        saved = static_cast<char *>(Z_Malloc(savedsize));
        std::memcpy(saved, cmd_text.data, static_cast<size_t>(savedsize));
        SZ_Clear(&cmd_text);
    }

    SZ_Write(&cmd_text, text, l);

    if (saved) {
        SZ_Write(&cmd_text, saved, savedsize);
        Z_Free(saved);
    }
}

void Cbuf_Execute() {
    char line[MAX_CMDLINE];
    cmd.expansions = 0;
    cmd.execs = 0;

    while (cmd_text.cursize) {
        Cbuf_PopScripts();
        cmd.linedepth = cmd.numscripts ? cmd.scripts[cmd.numscripts - 1].depth : 0;

        // A line ends at a newline, or at a semicolon outside quotes.
        char *text = reinterpret_cast<char *>(cmd_text.data);
        int quotes = 0;
        int i;
        for (i = 0; i < cmd_text.cursize; i++) {
            if (text[i] == '"')
                quotes++;
            if (!(quotes & 1) && text[i] == ';')
                break;
            if (text[i] == '\n')
                break;
        }

        // Longer lines are cut to what the line buffer holds.
        int len = std::min(i, MAX_CMDLINE - 1);
        std::memcpy(line, text, static_cast<size_t>(len));
        line[len] = 0;

        // Removed before execution, so text the line inserts runs next.
        if (i == cmd_text.cursize) {
            cmd_text.cursize = 0;
        } else {
            i++;
            cmd_text.cursize -= i;
            std::memmove(text, text + i, static_cast<size_t>(cmd_text.cursize));
        }

        Cmd_ExecuteString(line, src_command);
        cmd.linedepth = 0;

        if (cmd.wait) {
            cmd.wait = false;
            break;
        }
    }
}

//
// Built-in commands
//

static void Cmd_StuffCmds_f() {
    if (Cmd_Argc() != 1) {
        Con_Printf("stuffcmds : execute command line parameters\n");
        return;
    }

    int s = 0;
    for (int i = 1; i < com_argc; i++)
        if (com_argv[i])
            s += static_cast<int>(std::strlen(com_argv[i])) + 1;
    if (!s)
        return;

    char *text = static_cast<char *>(Z_Malloc(s + 1));
    text[0] = 0;
    for (int i = 1; i < com_argc; i++) {
        if (!com_argv[i])
            continue;
        std::strcat(text, com_argv[i]);
        if (i != com_argc - 1)
            std::strcat(text, " ");
    }

    // Each "+" starts a command that runs to the next "+" or "-".
    char *build = static_cast<char *>(Z_Malloc(s + 1));
    build[0] = 0;
    int blen = 0;
    for (int i = 0; text[i]; i++) {
        if (text[i] != '+')
            continue;
        i++;
        int j = i;
        while (text[j] && text[j] != '+' && text[j] != '-')
            j++;
        std::memcpy(build + blen, text + i, static_cast<size_t>(j - i));
        blen += j - i;
        build[blen++] = '\n';
        build[blen] = 0;
        i = j - 1;
    }

    if (build[0])
        Cbuf_InsertText(build);

    Z_Free(text);
    Z_Free(build);
}

static void Cmd_Exec_f() {
    if (Cmd_Argc() != 2) {
        Con_Printf("exec <filename> : execute a script file\n");
        return;
    }

    // A script that runs itself, directly or through others, would run for
    // ever (a "config.cfg" that does so, at every start): scripts nest only
    // so deep, and only so many run in one pass without a "wait".
    Cbuf_PopScripts();
    int depth = cmd.linedepth + 1;
    if (depth > MAX_EXEC_DEPTH || cmd.numscripts == MAX_EXEC_DEPTH) {
        Con_Printf("exec %s: scripts nested more than %i deep; not run\n", Cmd_Argv(1),
                   MAX_EXEC_DEPTH);
        return;
    }
    if (++cmd.execs > MAX_EXEC_PER_PASS) {
        Con_Printf("exec %s: %i scripts run without a wait; command buffer cleared\n", Cmd_Argv(1),
                   MAX_EXEC_PER_PASS);
        SZ_Clear(&cmd_text);
        return;
    }

    int mark = Hunk_LowMark();
    const char *f = reinterpret_cast<const char *>(COM_LoadHunkFile(Cmd_Argv(1)));
    if (!f) {
        Con_Printf("couldn't exec %s\n", Cmd_Argv(1));
        return;
    }
    Con_Printf("execing %s\n", Cmd_Argv(1));

    int tail = cmd_text.cursize;
    // A script whose last line has no newline would otherwise run into the
    // command that follows the "exec" in the buffer.
    size_t len = std::strlen(f);
    if (len && f[len - 1] != '\n')
        Cbuf_InsertText("\n");
    Cbuf_InsertText(f);
    Hunk_FreeToLowMark(mark);
    // Text that did not fit was dropped; then no script runs.
    if (cmd_text.cursize > tail)
        cmd.scripts[cmd.numscripts++] = {tail, depth};
}

static void Cmd_Echo_f() {
    for (int i = 1; i < Cmd_Argc(); i++)
        Con_Printf("%s ", Cmd_Argv(i));
    Con_Printf("\n");
}

// Appends src to a value being built in a buffer of size bytes, keeping one
// byte free for the closing newline; longer values are cut.
static void Cmd_AppendValue(char *value, int size, const char *src) {
    int len = static_cast<int>(std::strlen(value));
    COM_strlcpy(value + len, src, size - 1 - len);
}

static void Cmd_Alias_f() {
    if (Cmd_Argc() == 1) {
        Con_Printf("Current alias commands:\n");
        for (cmdalias_t *a = cmd.aliases; a; a = a->next)
            Con_Printf("%s : %s\n", a->name, a->value);
        return;
    }

    const char *s = Cmd_Argv(1);
    if (std::strlen(s) >= MAX_ALIAS_NAME) {
        Con_Printf("Alias name is too long\n");
        return;
    }

    cmdalias_t *a;
    for (a = cmd.aliases; a; a = a->next) {
        if (!std::strcmp(s, a->name)) {
            Z_Free(a->value);
            break;
        }
    }
    if (!a) {
        a = static_cast<cmdalias_t *>(Z_Malloc(sizeof(cmdalias_t)));
        a->next = cmd.aliases;
        cmd.aliases = a;
    }
    COM_strlcpy(a->name, s, sizeof(a->name));

    char value[MAX_CMDLINE];
    value[0] = 0;
    for (int i = 2; i < Cmd_Argc(); i++) {
        Cmd_AppendValue(value, sizeof(value), Cmd_Argv(i));
        Cmd_AppendValue(value, sizeof(value), " ");
    }
    std::strcat(value, "\n");

    a->value = Z_Strdup(value);
}

static void Cmd_Wait_f() {
    cmd.wait = true;
}

void Cmd_Reset() {
    cmd = {};
    cmd_text = {};
}

void Cmd_Init() {
    Cmd_AddCommand("stuffcmds", Cmd_StuffCmds_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("cmd", Cmd_ForwardToServer);
    Cmd_AddCommand("wait", Cmd_Wait_f);
}

//
// Arguments
//

int Cmd_Argc() {
    return cmd.argc;
}

const char *Cmd_Argv(int arg) {
    if (arg < 0 || arg >= cmd.argc)
        return "";
    return cmd.argv[arg];
}

const char *Cmd_Args() {
    return cmd.args;
}

int Cmd_CheckParm(const char *parm) {
    if (!parm)
        Sys_Error("Cmd_CheckParm: NULL");
    for (int i = 1; i < Cmd_Argc(); i++)
        if (!COM_strcasecmp(parm, Cmd_Argv(i)))
            return i;
    return 0;
}

void Cmd_TokenizeString(const char *text) {
    for (int i = 0; i < cmd.argc; i++)
        Z_Free(cmd.argv[i]);
    cmd.argc = 0;
    cmd.args = nullptr;

    for (;;) {
        while (*text && static_cast<signed char>(*text) <= ' ' && *text != '\n')
            text++;
        if (*text == '\n' || !*text)
            return;

        if (cmd.argc == 1)
            cmd.args = text;

        text = COM_Parse(text);
        if (!text)
            return;

        if (cmd.argc < MAX_ARGS)
            cmd.argv[cmd.argc++] = Z_Strdup(com_token);
    }
}

//
// Commands
//

void Cmd_AddCommand(const char *cmd_name, xcommand_t function) {
    if (host_initialized)
        Sys_Error("Cmd_AddCommand after host_initialized");

    if (Cvar_VariableString(cmd_name)[0]) {
        Con_Printf("Cmd_AddCommand: %s already defined as a var\n", cmd_name);
        return;
    }
    for (cmd_function_t *c = cmd.functions; c; c = c->next) {
        if (!std::strcmp(cmd_name, c->name)) {
            Con_Printf("Cmd_AddCommand: %s already defined\n", cmd_name);
            return;
        }
    }

    cmd_function_t *c = static_cast<cmd_function_t *>(Hunk_Alloc(sizeof(cmd_function_t)));
    c->name = cmd_name;
    c->function = function;
    c->next = cmd.functions;
    cmd.functions = c;
}

bool Cmd_Exists(const char *cmd_name) {
    for (cmd_function_t *c = cmd.functions; c; c = c->next)
        if (!std::strcmp(cmd_name, c->name))
            return true;
    return false;
}

const char *Cmd_CompleteCommand(const char *partial) {
    size_t len = std::strlen(partial);
    if (!len)
        return nullptr;
    for (cmd_function_t *c = cmd.functions; c; c = c->next)
        if (!std::strncmp(partial, c->name, len))
            return c->name;
    return nullptr;
}

void Cmd_ExecuteString(const char *text, cmd_source_t src) {
    cmd_source = src;
    Cmd_TokenizeString(text);
    if (!Cmd_Argc())
        return;

    for (cmd_function_t *c = cmd.functions; c; c = c->next) {
        if (!COM_strcasecmp(cmd.argv[0], c->name)) {
            c->function();
            return;
        }
    }

    // A client's line may only reach registered commands: its aliases and
    // variables belong to this console alone.
    if (src == src_client)
        return;

    for (cmdalias_t *a = cmd.aliases; a; a = a->next) {
        if (!COM_strcasecmp(cmd.argv[0], a->name)) {
            // An alias that keeps expanding itself without a "wait" would
            // hold the buffer for ever; stop it and drop what is pending.
            if (++cmd.expansions > MAX_ALIAS_EXPANSIONS) {
                Con_Printf("alias \"%s\": expanded %i times without a wait; command buffer "
                           "cleared\n",
                           a->name, MAX_ALIAS_EXPANSIONS);
                SZ_Clear(&cmd_text);
                return;
            }
            Cbuf_InsertText(a->value);
            return;
        }
    }

    if (!Cvar_Command())
        Con_Printf("Unknown command \"%s\"\n", Cmd_Argv(0));
}

void Cmd_ForwardToServer() {
    if (cls.state != ca_connected) {
        Con_Printf("Can't \"%s\", not connected\n", Cmd_Argv(0));
        return;
    }
    if (cls.demoplayback)
        return;

    // "god" goes as "god " and a newline, "say hi" as it is, "cmd kill" as
    // "kill".
    bool iscmd = !COM_strcasecmp(Cmd_Argv(0), "cmd");
    const char *args = Cmd_Argc() > 1 && Cmd_Args() ? Cmd_Args() : nullptr;
    char text[2 * MAX_CMDLINE];
    int n = snprintf(text, sizeof(text), "%s%s%s", iscmd ? "" : Cmd_Argv(0), iscmd ? "" : " ",
                     args ? args : "\n");
    // The command byte and the terminator go with it.
    if (n < 0 || n >= static_cast<int>(sizeof(text)) || n + 2 > cls.message.maxsize) {
        Con_Printf("line too long to send\n");
        return;
    }
    if (CL_QueueStringCmd(text))
        return;

    // The lines queued this frame fill the message: this one runs again in
    // the next frame, before the rest of the buffer, and goes then.
    n = snprintf(text, sizeof(text), "wait\n%s%s%s\n", Cmd_Argv(0), args ? " " : "",
                 args ? args : "");
    if (n > 0 && n < static_cast<int>(sizeof(text)))
        Cbuf_InsertText(text);
}
