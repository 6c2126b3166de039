// The game-program virtual machine as the rest of the engine uses it: the
// loaded program's tables, entity records, the accessors for globals and
// fields, the interpreter entry and the builtin table.
#pragma once

#include "progs/progdefs.h"

#include <cstdint>
#include <cstdio>

struct link_t {
    link_t *prev, *next;
};

// An entity's state at sign-on, against which updates are sent.
struct entity_state_t {
    vec3_t origin;
    vec3_t angles;
    int modelindex;
    int frame;
    int colormap;
    int skin;
    int effects;
};

constexpr int MAX_ENT_LEAFS = 16;
constexpr int MAX_EDICTS = 600;

// The engine's part of an entity record, then the program's field words (the
// fixed ones first). Records are pr_edict_size bytes, so they are reached by
// number or by stepping, never by indexing an array of edict_t.
struct edict_t {
    bool free;
    link_t area; // place in the area tree
    int num_leafs;
    short leafnums[MAX_ENT_LEAFS];
    entity_state_t baseline;
    float freetime; // server time when the slot was freed
    entvars_t v;
};

using builtin_t = void (*)();

// The loaded program; every pointer points into the one copy on the hunk.
extern progs_header_t *progs;
extern progs_function_t *pr_functions;
extern char *pr_strings;
extern progs_def_t *pr_globaldefs;
extern progs_def_t *pr_fielddefs;
extern statement_t *pr_statements;
extern globalvars_t *pr_global_struct;
extern float *pr_globals;
extern int pr_edict_size;
extern uint16_t pr_crc;

extern builtin_t *pr_builtins;
extern int pr_numbuiltins;
extern int pr_argc;
extern bool pr_trace;
extern progs_function_t *pr_xfunction;
extern int pr_xstatement;

void PR_Init();
void PR_LoadProgs();
// Fills the builtin table (numbers 0 to PR_NUM_BUILTINS - 1).
void PR_InitBuiltins();
// Names the level when the program fails while its entities spawn.
void PR_PrintSpawnContext();
// An entity value from the program: it must be a whole record of the
// level's entities, or the program stops with a run-time error naming who.
edict_t *PF_CheckEdict(int value, const char *who);
void PR_ExecuteProgram(func_t fnum);
[[noreturn]] void PR_RunError(const char *error, ...) __attribute__((format(printf, 1, 2)));
void PR_Profile_f();
// Empties the call and locals stacks (a new program was loaded).
void PR_ResetStacks();
// Prepares the checked statements of a freshly loaded program for running.
void PR_DecodeProgram();

progs_def_t *ED_FindField(const char *name);
progs_def_t *ED_FindGlobal(const char *name);
progs_function_t *ED_FindFunction(const char *name);
progs_def_t *ED_FieldAtOfs(int ofs);
progs_def_t *ED_GlobalAtOfs(int ofs);
float *GetEdictFieldValue(edict_t *ed, const char *field);

edict_t *EDICT_NUM(int n);
int NUM_FOR_EDICT(const edict_t *e);
edict_t *ED_Alloc();
void ED_Free(edict_t *ed);
void ED_ClearEdict(edict_t *e);
void ED_Print(edict_t *ed);
void ED_PrintEdicts(); // the "edicts" command

// The text form of entities and saved globals.
constexpr int SPAWNFLAG_NOT_EASY = 256;
constexpr int SPAWNFLAG_NOT_MEDIUM = 512;
constexpr int SPAWNFLAG_NOT_HARD = 1024;
constexpr int SPAWNFLAG_NOT_DEATHMATCH = 2048;

// The saved form: written by these two, read back as ED_SAVED_TEXT.
void ED_Write(FILE *f, edict_t *ed);
void ED_WriteGlobals(FILE *f);
// How a block's strings are read. A level's entity list knows the one
// escape "\n"; a saved game's text also carries backslashes, double quotes
// and a leading "}" (see ED_Write), so any string reads back as it was.
enum ed_form_t {
    ED_LEVEL_TEXT,
    ED_SAVED_TEXT
};
// Both read one block whose "{" the caller has read; they return the text
// after it.
const char *ED_ParseEdict(const char *data, edict_t *ent, ed_form_t form = ED_LEVEL_TEXT);
const char *ED_ParseGlobals(const char *data, ed_form_t form = ED_LEVEL_TEXT);
// Checks one block as those two would read it, storing nothing and ending
// nothing: with lookup, its keys and values are also looked up in the
// loaded program. Returns the text after the block, or nullptr with *error
// saying what is wrong; adds the string values it holds to *strings.
const char *ED_CheckBlock(const char *data, bool globals, bool lookup, int *strings,
                          const char **error);
// Spawns a level's entities from its entity text.
void ED_LoadFromFile(const char *data);
// A global's text for statement printing, padded to 21 characters: with
// its value, or its name alone.
const char *PR_GlobalString(int ofs, bool withvalue);

// Program strings. Values from 0 up are offsets into the program's string
// table; engine text handed to the program gets a negative value from a
// table of known strings, valid until the next program load. Values that
// are neither read as the empty string.
const char *PR_GetString(string_t num);
// For text in static storage that the engine hands out again and again (the
// same pointer gets the same value).
string_t PR_SetString(const char *s);
// For a new copy of text on the hunk (strings read from entity text).
string_t PR_NewString(const char *s);
// How many more strings PR_NewString and PR_SetString can hand out before
// the program stops; a saved game checks its strings fit before it loads.
int PR_FreeStringSlots();

// Accessors of the globals used by the builtins and the server.
inline float G_FLOAT(int o) {
    return pr_globals[o];
}
inline int &G_INT(int o) {
    return reinterpret_cast<int *>(pr_globals)[o];
}
inline float *G_VECTOR(int o) {
    return &pr_globals[o];
}
inline const char *G_STRING(int o) {
    return PR_GetString(G_INT(o));
}
