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

// Saved-form text of a value, by type. Strings are written so that they
// read back as the same text: a newline as the escape "\n"; a double quote,
// which no escape can carry, is left out.
static const char *PR_UglyValueString(int type, const int32_t *val) {
    static char line[256];
    type &= ~DEF_SAVEGLOBAL;
    switch (type) {
    case T_STRING: {
        const char *s = PR_GetString(*val);
        size_t n = 0;
        for (; *s && n < sizeof(line) - 3; s++) {
            if (*s == '\n') {
                line[n++] = '\\';
                line[n++] = 'n';
            } else if (*s != '"') {
                line[n++] = *s;
            }
        }
        line[n] = 0;
        break;
    }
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
        int type = d->type & ~DEF_SAVEGLOBAL;
        bool zero = true;
        for (int j = 0; j < type_size[type]; j++)
            if (v[j])
                zero = false;
        if (zero)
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

// A copy of entity text on the hunk, with "\n" read as a newline; a
// backslash before anything else stays and the character after it goes.
static string_t ED_NewString(const char *string) {
    int l = static_cast<int>(std::strlen(string)) + 1;
    char *out = static_cast<char *>(Hunk_AllocName(l, "string"));
    char *p = out;
    for (int i = 0; i < l; i++) {
        if (string[i] == '\\' && i < l - 2) {
            i++;
            *p++ = string[i] == 'n' ? '\n' : '\\';
        } else {
            *p++ = string[i];
        }
    }
    return PR_NewString(out);
}

// Stores one value by the definition's type; false for a value that does
// not name what its type needs.
static bool ED_ParseEpair(void *base, const progs_def_t *key, const char *s) {
    int32_t *d = static_cast<int32_t *>(base) + key->ofs;
    switch (key->type & ~DEF_SAVEGLOBAL) {
    case T_STRING: *d = ED_NewString(s); break;
    case T_FLOAT: {
        float f = static_cast<float>(std::atof(s));
        std::memcpy(d, &f, 4);
        break;
    }
    case T_VECTOR: {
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
        if (n < 0 || n >= sv.max_edicts)
            return false;
        *d = EDICT_TO_PROG(EDICT_NUM(n));
        break;
    }
    case T_FIELD: {
        progs_def_t *def = ED_FindField(s);
        if (!def) {
            Con_Printf("Can't find field %s\n", s);
            return false;
        }
        *d = def->ofs;
        break;
    }
    case T_FUNCTION: {
        progs_function_t *func = ED_FindFunction(s);
        if (!func) {
            Con_Printf("Can't find function %s\n", s);
            return false;
        }
        *d = static_cast<int32_t>(func - pr_functions);
        break;
    }
    default: break;
    }
    return true;
}

const char *ED_ParseGlobals(const char *data) {
    for (;;) {
        data = COM_Parse(data);
        if (com_token[0] == '}')
            break;
        if (!data)
            Sys_Error("ED_ParseEntity: EOF without closing brace");
        char keyname[MAX_GLOBAL_KEY];
        COM_strlcpy(keyname, com_token, sizeof(keyname));

        data = COM_Parse(data);
        if (!data)
            Sys_Error("ED_ParseEntity: EOF without closing brace");
        if (com_token[0] == '}')
            Sys_Error("ED_ParseEntity: closing brace without data");

        progs_def_t *key = ED_FindGlobal(keyname);
        if (!key) {
            Con_Printf("'%s' is not a global\n", keyname);
            continue;
        }
        if (!ED_ParseEpair(pr_globals, key, com_token))
            Host_Error("ED_ParseGlobals: parse error");
    }
    return data;
}

const char *ED_ParseEdict(const char *data, edict_t *ent) {
    // The world keeps what the level spawn set.
    if (ent != sv.edicts)
        std::memset(&ent->v, 0, static_cast<size_t>(progs->entityfields) * 4);

    bool init = false;
    for (;;) {
        data = COM_Parse(data);
        if (com_token[0] == '}')
            break;
        if (!data)
            Sys_Error("ED_ParseEntity: EOF without closing brace");

        // "angle" is a yaw alone; "light" is stored as "light_lev".
        bool anglehack = false;
        char keyname[MAX_KEY];
        if (!std::strcmp(com_token, "angle")) {
            std::strcpy(keyname, "angles");
            anglehack = true;
        } else if (!std::strcmp(com_token, "light")) {
            std::strcpy(keyname, "light_lev");
        } else {
            COM_strlcpy(keyname, com_token, sizeof(keyname));
        }
        for (size_t n = std::strlen(keyname); n > 0 && keyname[n - 1] == ' '; n--)
            keyname[n - 1] = 0;

        data = COM_Parse(data);
        if (!data)
            Sys_Error("ED_ParseEntity: EOF without closing brace");
        if (com_token[0] == '}')
            Sys_Error("ED_ParseEntity: closing brace without data");
        init = true;

        // Keys starting with "_" are notes for the level tools.
        if (keyname[0] == '_')
            continue;

        progs_def_t *key = ED_FindField(keyname);
        if (!key) {
            Con_Printf("'%s' is not a field\n", keyname);
            continue;
        }

        char value[MAX_COM_TOKEN];
        if (anglehack)
            snprintf(value, sizeof(value), "0 %.31s 0", com_token);
        else
            COM_strlcpy(value, com_token, sizeof(value));

        if (!ED_ParseEpair(&ent->v, key, value))
            Host_Error("ED_ParseEdict: parse error");
    }

    if (!init)
        ent->free = true;
    return data;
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
