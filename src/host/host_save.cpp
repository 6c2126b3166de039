// Saved games. The file is text: a version line, a comment for the load
// menu, the first slot's 16 spawn parameters, the skill, the level's name,
// the server's time and the 64 light styles, one a line; then the program's
// saved globals and every entity as blocks of entity text.
//
// "save" writes under a temporary name and renames over the old file only
// when every write went through. "load" reads the whole file and checks it
// (lines, numbers, lengths, the blocks as entity text, their values against
// the program) before it touches the running game, so the only way a good
// file fails later is a level that no longer spawns.
#include "host/host_save.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The kill counts start at this column of the comment.
constexpr int SAVEGAME_KILLS_COLUMN = 22;
// A save path: the game directory, the name, ".sav" and ".tmp".
constexpr int SAVEGAME_PATH = MAX_OSPATH + MAX_QPATH;

//
// Writing
//

void Host_SavegameComment(char (&text)[SAVEGAME_COMMENT_LENGTH + 1]) {
    std::memset(text, ' ', SAVEGAME_COMMENT_LENGTH);
    size_t n = strnlen(cl.levelname, sizeof(cl.levelname));
    std::memcpy(text, cl.levelname, std::min<size_t>(n, SAVEGAME_COMMENT_LENGTH));

    // The counts are whatever the server last said; clamped, they keep to
    // the room after their column.
    char kills[SAVEGAME_COMMENT_LENGTH - SAVEGAME_KILLS_COLUMN + 1];
    int k = snprintf(kills, sizeof(kills), "kills:%3i/%3i",
                     std::clamp(cl.stats[STAT_MONSTERS], -99, 999),
                     std::clamp(cl.stats[STAT_TOTALMONSTERS], -99, 999));
    int room = SAVEGAME_COMMENT_LENGTH - SAVEGAME_KILLS_COLUMN;
    std::memcpy(text + SAVEGAME_KILLS_COLUMN, kills, static_cast<size_t>(std::min(k, room)));

    // The comment is one line of one word: a title's spaces, tabs, line
    // breaks and other control bytes would split it.
    for (int i = 0; i < SAVEGAME_COMMENT_LENGTH; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c == 127)
            text[i] = '_';
    }
    text[SAVEGAME_COMMENT_LENGTH] = 0;
}

// A light style as its line: "m" (normal light) for one without text, cut
// to what the client keeps, and with no line break to split the file.
static void Host_SaveStyle(const char *style, char (&out)[SAVEGAME_MAX_STYLE + 1]) {
    COM_strlcpy(out, style && style[0] ? style : "m", sizeof(out));
    for (char *p = out; *p; p++)
        if (*p == '\n' || *p == '\r')
            *p = 'm';
}

static bool Host_WriteSavegame(FILE *f) {
    char comment[SAVEGAME_COMMENT_LENGTH + 1];
    Host_SavegameComment(comment);

    fprintf(f, "%i\n", SAVEGAME_VERSION);
    fprintf(f, "%s\n", comment);
    for (float parm : svs.clients->spawn_parms)
        fprintf(f, "%f\n", static_cast<double>(parm));
    fprintf(f, "%d\n", current_skill);
    fprintf(f, "%s\n", sv.name);
    fprintf(f, "%f\n", sv.time);
    for (const char *style : sv.lightstyles) {
        char line[SAVEGAME_MAX_STYLE + 1];
        Host_SaveStyle(style, line);
        fprintf(f, "%s\n", line);
    }

    ED_WriteGlobals(f);
    for (int i = 0; i < sv.num_edicts; i++) {
        ED_Write(f, EDICT_NUM(i));
        if (fflush(f))
            return false;
    }
    return !ferror(f);
}

// The file of a save name: in the game directory, with ".sav" added unless
// the name ends in it, so no name can reach another kind of file. Names
// that climb out of the game directory are refused.
static bool Host_SavePath(const char *name, char (&path)[SAVEGAME_PATH]) {
    if (std::strstr(name, "..")) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return false;
    }
    if (name[0] == '/') {
        Con_Printf("Absolute pathnames are not allowed.\n");
        return false;
    }
    size_t len = std::strlen(name);
    const char *ext = len >= 4 && !std::strcmp(name + len - 4, ".sav") ? "" : ".sav";
    // Room is left for the temporary name's ".tmp".
    int n = snprintf(path, sizeof(path), "%s/%s%s", com_gamedir, name, ext);
    if (n < 0 || n + 4 >= static_cast<int>(sizeof(path))) {
        Con_Printf("Savegame name too long.\n");
        return false;
    }
    return true;
}

void Host_Savegame_f() {
    if (cmd_source != src_command)
        return;

    if (!sv.active) {
        Con_Printf("Not playing a local game.\n");
        return;
    }
    if (cl.intermission) {
        Con_Printf("Can't save in intermission.\n");
        return;
    }
    if (svs.maxclients != 1) {
        Con_Printf("Can't save multiplayer games.\n");
        return;
    }
    if (Cmd_Argc() != 2) {
        Con_Printf("save <savename> : save a game\n");
        return;
    }
    char path[SAVEGAME_PATH];
    if (!Host_SavePath(Cmd_Argv(1), path))
        return;
    for (int i = 0; i < svs.maxclients; i++) {
        if (svs.clients[i].active && svs.clients[i].edict->v.health <= 0) {
            Con_Printf("Can't savegame with a dead player\n");
            return;
        }
    }

    Con_Printf("Saving game to %s...\n", path);
    // Host_SavePath left room for the suffix.
    char tmp[SAVEGAME_PATH + 4];
    snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    FILE *f = fopen(tmp, "w");
    if (!f) {
        Con_Printf("ERROR: couldn't open.\n");
        return;
    }
    bool ok = Host_WriteSavegame(f);
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        remove(tmp);
        Con_Printf("ERROR: couldn't write %s\n", path);
        return;
    }
    Con_Printf("done.\n");
}

//
// Reading
//

// The text being read, line by line.
struct save_reader_t {
    const char *p, *end;
    int line; // number of the line read last
    char *error;
    int errorsize;
};

static bool Host_SaveError(save_reader_t &r, const char *what) {
    snprintf(r.error, static_cast<size_t>(r.errorsize), "line %i: %s", r.line, what);
    return false;
}

// The next line without its line ending ("\n", or "\r\n" from another
// system) into out; a line longer than max characters is refused.
static bool Host_SaveLine(save_reader_t &r, char *out, int max, const char *what) {
    r.line++;
    if (r.p >= r.end) {
        char text[128];
        snprintf(text, sizeof(text), "the file ends before the %s", what);
        return Host_SaveError(r, text);
    }
    const char *eol = static_cast<const char *>(std::memchr(r.p, '\n', r.end - r.p));
    const char *next = eol ? eol + 1 : r.end;
    if (!eol)
        eol = r.end;
    if (eol > r.p && eol[-1] == '\r')
        eol--;
    if (eol - r.p > max) {
        char text[128];
        snprintf(text, sizeof(text), "the %s is longer than %i characters", what, max);
        return Host_SaveError(r, text);
    }
    if (out) {
        std::memcpy(out, r.p, static_cast<size_t>(eol - r.p));
        out[eol - r.p] = 0;
    }
    r.p = next;
    return true;
}

// Longest number line: any double written with "%f" fits (at most 317).
constexpr int SAVEGAME_MAX_NUMBER = 400;

static bool Host_SaveBlank(const char *s) {
    while (*s == ' ' || *s == '\t')
        s++;
    return !*s;
}

// One number on a line of its own, read by parse (strtod or strtof) with
// nothing but blanks after it.
template <typename T>
static bool Host_SaveParsed(save_reader_t &r, T *value, const char *what,
                            T (*parse)(const char *, char **)) {
    char text[SAVEGAME_MAX_NUMBER + 1];
    if (!Host_SaveLine(r, text, SAVEGAME_MAX_NUMBER, what))
        return false;
    char *end;
    *value = parse(text, &end);
    if (end == text || !Host_SaveBlank(end)) {
        char problem[96];
        snprintf(problem, sizeof(problem), "the %s is not a number", what);
        return Host_SaveError(r, problem);
    }
    return true;
}

static bool Host_SaveNumber(save_reader_t &r, double *value, const char *what) {
    return Host_SaveParsed<double>(r, value, what,
                                   [](const char *s, char **end) { return std::strtod(s, end); });
}

// Read straight as a float, so a value written with "%f" comes back as the
// float it was.
static bool Host_SaveFloat(save_reader_t &r, float *value, const char *what) {
    return Host_SaveParsed<float>(r, value, what,
                                  [](const char *s, char **end) { return std::strtof(s, end); });
}

bool Host_ReadSavegame(const char *data, int size, savegame_t *save, char *error, int errorsize) {
    *save = {};
    save_reader_t r = {data, data + size, 0, error, errorsize};
    if (std::memchr(data, 0, static_cast<size_t>(size))) {
        snprintf(error, static_cast<size_t>(errorsize), "the file holds a zero byte");
        return false;
    }

    char text[SAVEGAME_MAX_NUMBER + 1];
    if (!Host_SaveLine(r, text, SAVEGAME_MAX_NUMBER, "version"))
        return false;
    char *end;
    long version = std::strtol(text, &end, 10);
    if (end == text || !Host_SaveBlank(end) || version < INT32_MIN || version > INT32_MAX)
        return Host_SaveError(r, "the version is not a number");
    save->version = static_cast<int>(version);
    if (save->version != SAVEGAME_VERSION) {
        save->otherversion = true;
        snprintf(error, static_cast<size_t>(errorsize), "Savegame is version %i, not %i",
                 save->version, SAVEGAME_VERSION);
        return false;
    }

    // The comment is for the load menu only.
    if (!Host_SaveLine(r, nullptr, SAVEGAME_MAX_COMMENT, "comment"))
        return false;
    for (float &parm : save->spawn_parms)
        if (!Host_SaveFloat(r, &parm, "spawn parameter"))
            return false;

    // Older files may hold a fractional skill: 1.95 is 2, 1.8 is 1.
    double skill;
    if (!Host_SaveNumber(r, &skill, "skill"))
        return false;
    if (!(skill >= -1000 && skill <= 1000))
        return Host_SaveError(r, "the skill is out of range");
    save->skill = static_cast<int>(skill + 0.1);

    if (!Host_SaveLine(r, save->mapname, SAVEGAME_MAX_NAME, "level name"))
        return false;
    if (!Host_SaveNumber(r, &save->time, "time"))
        return false;
    if (!std::isfinite(save->time))
        return Host_SaveError(r, "the time is not a finite number");
    for (char(&style)[SAVEGAME_MAX_STYLE + 1] : save->lightstyles)
        if (!Host_SaveLine(r, style, SAVEGAME_MAX_STYLE, "light style"))
            return false;

    // The blocks: the globals, then one per entity from 0 up. A block is
    // read with the tokenizer, so a "}" inside a quoted string is text.
    save->blocks = r.p;
    const char *p = r.p;
    int blocks = 0;
    while ((p = COM_Parse(p))) {
        int number = blocks - 1;
        if (std::strcmp(com_token, "{")) {
            if (blocks)
                snprintf(error, static_cast<size_t>(errorsize),
                         "entity block %i doesn't start with {", number);
            else
                snprintf(error, static_cast<size_t>(errorsize),
                         "the globals block doesn't start with {");
            return false;
        }
        if (number >= MAX_EDICTS) {
            snprintf(error, static_cast<size_t>(errorsize), "save file has too many entities");
            return false;
        }
        int strings = 0;
        const char *problem;
        p = ED_CheckBlock(p, blocks == 0, false, &strings, &problem);
        if (!p) {
            if (blocks)
                snprintf(error, static_cast<size_t>(errorsize), "entity %i: %s", number, problem);
            else
                snprintf(error, static_cast<size_t>(errorsize), "globals: %s", problem);
            return false;
        }
        blocks++;
    }
    save->numentities = blocks ? blocks - 1 : 0;
    return true;
}

bool Host_CheckSavegame(const savegame_t &save, bool spawned, char *error, int errorsize) {
    const char *p = save.blocks;
    int strings = 0;
    for (int block = 0; (p = COM_Parse(p)); block++) {
        const char *problem;
        p = ED_CheckBlock(p, block == 0, true, &strings, &problem);
        if (!p) {
            if (block)
                snprintf(error, static_cast<size_t>(errorsize), "entity %i: %s", block - 1,
                         problem);
            else
                snprintf(error, static_cast<size_t>(errorsize), "globals: %s", problem);
            return false;
        }
    }
    if (!spawned)
        return true;

    // Each string value and light style becomes a copy on the hunk, of no
    // more than its text, and takes a slot of the program's string table.
    int64_t text = static_cast<int64_t>(std::strlen(save.blocks)) +
                   int64_t{MAX_LIGHTSTYLES} * (SAVEGAME_MAX_STYLE + 1);
    int64_t needed = text + (int64_t{strings} + MAX_LIGHTSTYLES) * 2 * sizeof(hunk_t);
    if (needed > Hunk_FreeSpace()) {
        snprintf(error, static_cast<size_t>(errorsize), "not enough memory for its strings");
        return false;
    }
    if (strings > PR_FreeStringSlots()) {
        snprintf(error, static_cast<size_t>(errorsize), "too many strings (%i)", strings);
        return false;
    }
    return true;
}

// An entity's saved box (absmin, absmax) is where it was last linked into
// the world, and a linked box is never empty. One without a box was never
// in the world and stays out of it, as a trigger that was never placed
// must not start to fire. The others go back in with their box exactly as
// saved: linked again from the rounded origin it could come out a little
// different, and the game saved again would not be the same.
static void Host_RelinkSaved(edict_t *ent) {
    vec3_t absmin, absmax;
    VectorCopy(ent->v.absmin, absmin);
    VectorCopy(ent->v.absmax, absmax);
    ent->num_leafs = 0; // what the fresh level's entity in this slot touched
    if (VectorCompare(absmin, vec3_origin) && VectorCompare(absmax, vec3_origin))
        return;
    SV_LinkEdict(ent, false);
    VectorCopy(absmin, ent->v.absmin);
    VectorCopy(absmax, ent->v.absmax);
}

void Host_RestoreSavegame(const savegame_t &save) {
    sv.paused = true; // until the player's client signs on
    sv.loadgame = true;

    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        size_t len = std::strlen(save.lightstyles[i]) + 1;
        char *style = static_cast<char *>(Hunk_AllocName(static_cast<int>(len), "lightstyle"));
        std::memcpy(style, save.lightstyles[i], len);
        sv.lightstyles[i] = style;
    }

    // The file's entities replace the fresh level's: none of those may stay
    // in the world where a slot of the file is free or beyond its last.
    for (int i = 1; i < sv.num_edicts; i++)
        SV_UnlinkEdict(EDICT_NUM(i));

    const char *p = save.blocks;
    int entnum = -1;
    while ((p = COM_Parse(p))) {
        if (entnum == -1) {
            p = ED_ParseGlobals(p, ED_SAVED_TEXT);
        } else {
            edict_t *ent = EDICT_NUM(entnum);
            ED_ClearEdict(ent);
            p = ED_ParseEdict(p, ent, ED_SAVED_TEXT);
            if (!ent->free)
                Host_RelinkSaved(ent);
        }
        entnum++;
    }

    // The client slots' entities exist whatever the file holds.
    sv.num_edicts = std::max(entnum, svs.maxclients + 1);
    sv.time = save.time;
    std::memcpy(svs.clients->spawn_parms, save.spawn_parms, sizeof(save.spawn_parms));
}

// A save file's text on the high hunk, given back however "load" ends (an
// error in the level spawn included).
struct save_text_t {
    int mark = Hunk_HighMark();
    ~save_text_t() { Hunk_FreeToHighMark(mark); }
};

// Reads a whole file onto the high hunk, with a zero after it.
static char *Host_LoadSaveText(const char *path, int *size) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        Con_Printf("ERROR: couldn't open.\n");
        return nullptr;
    }
    char *text = nullptr;
    long len = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        len = ftell(f);
    if (len < 0 || len >= INT32_MAX - 64 || fseek(f, 0, SEEK_SET) != 0) {
        Con_Printf("ERROR: couldn't read %s\n", path);
    } else if (!(text = static_cast<char *>(
                     Hunk_HighAllocName(static_cast<int>(len) + 1, "savegame")))) {
        Con_Printf("ERROR: %s is too large to load\n", path);
    } else if (fread(text, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) {
        Con_Printf("ERROR: couldn't read %s\n", path);
        text = nullptr;
    } else {
        text[len] = 0;
        *size = static_cast<int>(len);
    }
    fclose(f);
    return text;
}

// Reads and checks a save file: false, having said why, when it cannot be
// loaded. The blocks point into the text, which the caller's save_text_t
// gives back.
static bool Host_ReadSaveFile(const char *path, savegame_t *save) {
    int size = 0;
    const char *text = Host_LoadSaveText(path, &size);
    if (!text)
        return false;
    char error[256];
    if (!Host_ReadSavegame(text, size, save, error, sizeof(error))) {
        if (save->otherversion)
            Con_Printf("%s\n", error);
        else
            Con_Printf("ERROR: %s is damaged: %s\n", path, error);
        return false;
    }
    return true;
}

void Host_Loadgame_f() {
    if (cmd_source != src_command)
        return;
    if (Cmd_Argc() != 2) {
        Con_Printf("load <savename> : load a game\n");
        return;
    }
    char path[SAVEGAME_PATH];
    if (!Host_SavePath(Cmd_Argv(1), path))
        return;

    cls.demonum = -1; // the demo loop stops, whatever becomes of the load

    Con_Printf("Loading game from %s...\n", path);
    char error[256];
    char mapname[SAVEGAME_MAX_NAME + 1];
    int skill;
    {
        // The whole file is read and checked before the running game is
        // given up: its lines and blocks, and its values against the
        // running level's program, the one the file's level will load.
        save_text_t hold;
        savegame_t save;
        if (!Host_ReadSaveFile(path, &save))
            return;
        if (sv.active && !Host_CheckSavegame(save, false, error, sizeof(error))) {
            Con_Printf("ERROR: %s is damaged: %s\n", path, error);
            return;
        }
        COM_strlcpy(mapname, save.mapname, sizeof(mapname));
        skill = save.skill;
    }

    // The text is not held while the level spawns, which needs the memory:
    // the file is read again once the level is in.
    Cvar_SetValue("skill", static_cast<float>(skill));
    CL_Disconnect_f();
    SpawnServer(mapname);
    if (!sv.active) {
        Con_Printf("Couldn't load map\n");
        return;
    }

    save_text_t hold;
    savegame_t save;
    if (!Host_ReadSaveFile(path, &save)) {
        Host_ShutdownServer(false);
        return;
    }
    // Against the program just loaded, before anything of the file is in
    // place; a file changed since the first reading must still name the
    // level that was spawned.
    if (std::strcmp(save.mapname, mapname)) {
        snprintf(error, sizeof(error), "it changed while the level loaded");
    } else if (Host_CheckSavegame(save, true, error, sizeof(error))) {
        Host_RestoreSavegame(save);
        if (cls.state != ca_dedicated) {
            CL_EstablishConnection("local");
            Cmd_ExecuteString("reconnect\n", src_command);
        }
        return;
    }
    Host_ShutdownServer(false);
    Con_Printf("ERROR: %s is damaged: %s\n", path, error);
}
