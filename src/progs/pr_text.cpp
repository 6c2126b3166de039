// The text form of entities and of the program's saved globals: blocks of
// "key" "value" pairs, as in a level's entity list and in saved games, and
// the spawning of a level's entities from it.
#include "progs/progs.h"

#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "host/hunk.h"
#include "server/server.h"

#include <cstdlib>
#include <cstring>

// Longest key the parser keeps; longer ones are cut.
constexpr int MAX_KEY = 256;
constexpr int MAX_GLOBAL_KEY = 64;

// Saved-form text of a string: it must read back in a saved game
// (ED_SAVED_TEXT) as the same text, inside one quoted token. A backslash
// is doubled and a newline written as "\n"; a double quote, which cannot
// stand inside a quoted token, as "\q"; a "}" that begins the text, which
// the block reader would take for the block's end, as "\}". Text longer
// than a token holds is cut, never inside an escape.
static void PR_SavedString(const char *s, char *out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; s[i]; i++) {
        char esc = 0;
        if (s[i] == '\\')
            esc = '\\';
        else if (s[i] == '\n')
            esc = 'n';
        else if (s[i] == '"')
            esc = 'q';
        else if (s[i] == '}' && i == 0)
            esc = '}';
        if (n + (esc ? 2 : 1) >= size)
            break;
        if (esc) {
            out[n++] = '\\';
            out[n++] = esc;
        } else {
            out[n++] = s[i];
        }
    }
    out[n] = 0;
}

// Saved-form text of a value, by type. Strings get room for the longest
// token the tokenizer reads back.
static const char *PR_UglyValueString(int type, const int32_t *val) {
    static char line[MAX_COM_TOKEN];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case T_STRING: PR_SavedString(PR_GetString(*val), line, sizeof(line)); break;
    case T_ENTITY:
        snprintf(line, sizeof(line), "%i", pr_edict_size ? *val / pr_edict_size : 0);
        break;
    case T_FUNCTION:
        snprintf(line, sizeof(line), "%s",
                 *val >= 0 && *val < progs->num_functions ? PR_GetString(pr_functions[*val].s_name)
                                                          : "");
        break;
    case T_FIELD: {
        progs_def_t *def = ED_FieldAtOfs(*val);
        snprintf(line, sizeof(line), "%s", def ? PR_GetString(def->s_name) : "");
        break;
    }
    case T_VOID: snprintf(line, sizeof(line), "void"); break;
    case T_FLOAT: {
        float f;
        std::memcpy(&f, val, 4);
        snprintf(line, sizeof(line), "%f", static_cast<double>(f));
        break;
    }
    case T_VECTOR: {
        float v[3];
        std::memcpy(v, val, 12);
        snprintf(line, sizeof(line), "%f %f %f", static_cast<double>(v[0]),
                 static_cast<double>(v[1]), static_cast<double>(v[2]));
        break;
    }
    default: snprintf(line, sizeof(line), "bad type %i", type); break;
    }
    return line;
}

// Vector components and other parts of a larger value carry names like
// "origin_x", which listings skip.
static bool ED_IsComponentName(const char *name) {
    size_t l = std::strlen(name);
    return l > 1 && name[l - 2] == '_';
}

// A field is left out when all its words are zero, and also when it is a
// number whose saved text reads back as zero (a tiny positive value
// prints as "0.000000"): then a game loaded and saved again writes the
// same file.
static bool ED_SavesAsZero(int type, const int32_t *v) {
    for (int j = 0; j < type_size[type]; j++) {
        if (!v[j])
            continue;
        if (type != T_FLOAT && type != T_VECTOR)
            return false;
        float f;
        std::memcpy(&f, v + j, 4);
        char text[64];
        snprintf(text, sizeof(text), "%f", static_cast<double>(f));
        float back = static_cast<float>(std::atof(text));
        int32_t bits;
        std::memcpy(&bits, &back, 4);
        if (bits)
            return false;
    }
    return true;
}

void ED_Write(FILE *f, edict_t *ed) {
    fprintf(f, "{\n");
    if (ed->free) {
        fprintf(f, "}\n");
        return;
    }
    for (int i = 1; i < progs->num_fielddefs; i++) {
        const progs_def_t *d = &pr_fielddefs[i];
        const char *name = PR_GetString(d->s_name);
        if (ED_IsComponentName(name))
            continue;
        const int32_t *v = reinterpret_cast<int32_t *>(&ed->v) + d->ofs;
        if (ED_SavesAsZero(d->type & ~DEF_SAVEGLOBAL, v))
            continue;
        fprintf(f, "\"%s\" ", name);
        fprintf(f, "\"%s\"\n", PR_UglyValueString(d->type, v));
    }
    fprintf(f, "}\n");
}

void ED_WriteGlobals(FILE *f) {
    fprintf(f, "{\n");
    for (int i = 0; i < progs->num_globaldefs; i++) {
        const progs_def_t *d = &pr_globaldefs[i];
        if (!(d->type & DEF_SAVEGLOBAL))
            continue;
        int type = d->type & ~DEF_SAVEGLOBAL;
        if (type != T_STRING && type != T_FLOAT && type != T_ENTITY)
            continue;
        fprintf(f, "\"%s\" ", PR_GetString(d->s_name));
        fprintf(f, "\"%s\"\n",
                PR_UglyValueString(type, reinterpret_cast<int32_t *>(&pr_globals[d->ofs])));
    }
    fprintf(f, "}\n");
}

// A copy of entity text on the hunk with its escapes read. Both forms read
// "\n" as a newline; a level's text keeps a backslash before anything else
// and drops the character after it, while a saved game's reads "\q" as a
// double quote and any other pair as its second character.
static string_t ED_NewString(const char *string, ed_form_t form) {
    int l = static_cast<int>(std::strlen(string)) + 1;
    char *out = static_cast<char *>(Hunk_AllocName(l, "string"));
    char *p = out;
    for (int i = 0; i < l; i++) {
        if (string[i] == '\\' && i < l - 2) {
            char c = string[++i];
            if (c == 'n')
                *p++ = '\n';
            else if (form == ED_LEVEL_TEXT)
                *p++ = '\\';
            else
                *p++ = c == 'q' ? '"' : c;
        } else {
            *p++ = string[i];
        }
    }
    return PR_NewString(out);
}

// Stores one value by the definition's type into base, or with base null
// only checks it. A value that does not name what its type needs gives
// what is wrong (valid until the next call), otherwise nullptr.
static const char *ED_ParseEpair(void *base, const progs_def_t *key, const char *s,
                                 ed_form_t form) {
    static char problem[128];
    int32_t *d = base ? static_cast<int32_t *>(base) + key->ofs : nullptr;
    switch (key->type & ~DEF_SAVEGLOBAL) {
    case T_STRING:
        if (d)
            *d = ED_NewString(s, form);
        break;
    case T_FLOAT: {
        if (!d)
            break;
        float f = static_cast<float>(std::atof(s));
        std::memcpy(d, &f, 4);
        break;
    }
    case T_VECTOR: {
        if (!d)
            break;
        // Up to three numbers separated by spaces; missing ones are 0.
        char string[128];
        COM_strlcpy(string, s, sizeof(string));
        char *v = string;
        for (int i = 0; i < 3; i++) {
            char *w = v;
            while (*v && *v != ' ')
                v++;
            bool last = !*v;
            *v = 0;
            float f = static_cast<float>(std::atof(w));
            std::memcpy(d + i, &f, 4);
            if (last) {
                for (int j = i + 1; j < 3; j++)
                    d[j] = 0;
                break;
            }
            v++;
        }
        break;
    }
    case T_ENTITY: {
        int n = std::atoi(s);
        if (n < 0 || n >= (d ? sv.max_edicts : MAX_EDICTS)) {
            snprintf(problem, sizeof(problem), "no entity %.64s", s);
            return problem;
        }
        if (d)
            *d = EDICT_TO_PROG(EDICT_NUM(n));
        break;
    }
    case T_FIELD: {
        progs_def_t *def = ED_FindField(s);
        if (!def) {
            if (d)
                Con_Printf("Can't find field %s\n", s);
            snprintf(problem, sizeof(problem), "no field %.64s", s);
            return problem;
        }
        if (d)
            *d = def->ofs;
        break;
    }
    case T_FUNCTION: {
        progs_function_t *func = ED_FindFunction(s);
        if (!func) {
            if (d)
                Con_Printf("Can't find function %s\n", s);
            snprintf(problem, sizeof(problem), "no function %.64s", s);
            return problem;
        }
        if (d)
            *d = static_cast<int32_t>(func - pr_functions);
        break;
    }
    default: break;
    }
    return nullptr;
}

// Reading one block: where its values go and what was found.
struct ed_read_t {
    bool globals;   // the globals block, not an entity
    void *base;     // the entity's fields or the globals; null: check only
    bool lookup;    // look keys up in the loaded program
    ed_form_t form; // how strings are escaped
    bool init;      // the block had a pair
    int strings;    // string values it holds
    bool broken;    // the block has no proper end (rather than a bad value)
    const char *error;
};

// Reads the pairs of one block up to its "}", the "{" being read already.
// Returns the text after the block, or nullptr with r.error saying why.
static const char *ED_ReadBlock(const char *data, ed_read_t &r) {
    for (;;) {
        data = COM_Parse(data);
        if (com_token[0] == '}')
            break;
        if (!data) {
            r.broken = true;
            r.error = "EOF without closing brace";
            return nullptr;
        }

        // Entity keys: "angle" is a yaw alone; "light" is stored as
        // "light_lev".
        bool anglehack = false;
        char keyname[MAX_KEY];
        if (r.globals) {
            COM_strlcpy(keyname, com_token, MAX_GLOBAL_KEY);
        } else if (!std::strcmp(com_token, "angle")) {
            std::strcpy(keyname, "angles");
            anglehack = true;
        } else if (!std::strcmp(com_token, "light")) {
            std::strcpy(keyname, "light_lev");
        } else {
            COM_strlcpy(keyname, com_token, sizeof(keyname));
        }
        if (!r.globals)
            for (size_t n = std::strlen(keyname); n > 0 && keyname[n - 1] == ' '; n--)
                keyname[n - 1] = 0;

        data = COM_Parse(data);
        if (!data) {
            r.broken = true;
            r.error = "EOF without closing brace";
            return nullptr;
        }
        if (com_token[0] == '}') {
            r.broken = true;
            r.error = "closing brace without data";
            return nullptr;
        }
        r.init = true;

        // Keys starting with "_" are notes for the level tools.
        if ((!r.globals && keyname[0] == '_') || !r.lookup)
            continue;

        progs_def_t *key = r.globals ? ED_FindGlobal(keyname) : ED_FindField(keyname);
        if (!key) {
            if (r.base)
                Con_Printf(r.globals ? "'%s' is not a global\n" : "'%s' is not a field\n", keyname);
            continue;
        }

        char value[MAX_COM_TOKEN];
        if (anglehack)
            snprintf(value, sizeof(value), "0 %.31s 0", com_token);
        else
            COM_strlcpy(value, com_token, sizeof(value));

        if ((key->type & ~DEF_SAVEGLOBAL) == T_STRING)
            r.strings++;
        if ((r.error = ED_ParseEpair(r.base, key, value, r.form)))
            return nullptr;
    }
    return data;
}

const char *ED_ParseGlobals(const char *data, ed_form_t form) {
    ed_read_t r = {true, pr_globals, true, form, false, 0, false, nullptr};
    const char *end = ED_ReadBlock(data, r);
    if (!end) {
        if (r.broken)
            Sys_Error("ED_ParseEntity: %s", r.error);
        Host_Error("ED_ParseGlobals: parse error");
    }
    return end;
}

const char *ED_ParseEdict(const char *data, edict_t *ent, ed_form_t form) {
    // The world keeps what the level spawn set.
    if (ent != sv.edicts)
        std::memset(&ent->v, 0, static_cast<size_t>(progs->entityfields) * 4);

    ed_read_t r = {false, &ent->v, true, form, false, 0, false, nullptr};
    const char *end = ED_ReadBlock(data, r);
    if (!end) {
        if (r.broken)
            Sys_Error("ED_ParseEntity: %s", r.error);
        Host_Error("ED_ParseEdict: parse error");
    }
    if (!r.init)
        ent->free = true;
    return end;
}

const char *ED_CheckBlock(const char *data, bool globals, bool lookup, int *strings,
                          const char **error) {
    ed_read_t r = {globals, nullptr, lookup, ED_SAVED_TEXT, false, 0, false, nullptr};
    const char *end = ED_ReadBlock(data, r);
    *strings += r.strings;
    *error = r.error;
    return end;
}

// The spawn filter: entities marked for other skills or for deathmatch.
static bool ED_Inhibited(const edict_t *ent) {
    // Entity text may give any number; outside the int range it clamps.
    int flags = Q_ftol(ent->v.spawnflags);
    if (deathmatch.value)
        return flags & SPAWNFLAG_NOT_DEATHMATCH;
    return (current_skill == 0 && (flags & SPAWNFLAG_NOT_EASY)) ||
           (current_skill == 1 && (flags & SPAWNFLAG_NOT_MEDIUM)) ||
           (current_skill >= 2 && (flags & SPAWNFLAG_NOT_HARD));
}

void ED_LoadFromFile(const char *data) {
    edict_t *ent = nullptr;
    int inhibit = 0;
    pr_global_struct->time = static_cast<float>(sv.time);

    for (;;) {
        data = COM_Parse(data);
        if (!data)
            break;
        if (com_token[0] != '{')
            Sys_Error("ED_LoadFromFile: found %s when expecting {", com_token);

        ent = ent ? ED_Alloc() : EDICT_NUM(0);
        data = ED_ParseEdict(data, ent);

        if (ED_Inhibited(ent)) {
            ED_Free(ent);
            inhibit++;
            continue;
        }

        if (!ent->v.classname) {
            Con_Printf("No classname for:\n");
            ED_Print(ent);
            ED_Free(ent);
            continue;
        }

        progs_function_t *func = ED_FindFunction(PR_GetString(ent->v.classname));
        if (!func) {
            Con_Printf("No spawn function for:\n");
            ED_Print(ent);
            Con_Printf("(in level %s)\n", sv.name);
            ED_Free(ent);
            continue;
        }

        pr_global_struct->self = EDICT_TO_PROG(ent);
        PR_ExecuteProgram(static_cast<func_t>(func - pr_functions));
    }

    Con_DPrintf("%i entities inhibited\n", inhibit);
}
