// Console variables: registration, lookup, setting and the archive writer.
#include "console/cvar.h"

#include "common/common.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "host/zone.h"
#include "server/server.h"

#include <cstring>

static cvar_t *cvar_vars; // newest first

cvar_t *Cvar_FindVar(const char *var_name) {
    for (cvar_t *var = cvar_vars; var; var = var->next)
        if (!std::strcmp(var_name, var->name))
            return var;
    return nullptr;
}

float Cvar_VariableValue(const char *var_name) {
    cvar_t *var = Cvar_FindVar(var_name);
    return var ? COM_atof(var->string) : 0;
}

const char *Cvar_VariableString(const char *var_name) {
    cvar_t *var = Cvar_FindVar(var_name);
    return var ? var->string : "";
}

const char *Cvar_CompleteVariable(const char *partial) {
    size_t len = std::strlen(partial);
    if (!len)
        return nullptr;
    for (cvar_t *var = cvar_vars; var; var = var->next)
        if (!std::strncmp(partial, var->name, len))
            return var->name;
    return nullptr;
}

bool Cvar_UnsafeForConfig(const char *text) {
    return std::strpbrk(text, "\"\r\n") != nullptr;
}

void Cvar_Set(const char *var_name, const char *value) {
    cvar_t *var = Cvar_FindVar(var_name);
    if (!var) {
        Con_Printf("Cvar_Set: variable %s not found\n", var_name);
        return;
    }
    // An archived value is written back as one quoted command at every start;
    // a quote or line break in it would turn into commands of its own.
    if (var->archive && Cvar_UnsafeForConfig(value)) {
        Con_Printf("Cvar_Set: %s can't hold quotes or line breaks\n", var_name);
        return;
    }

    bool changed = std::strcmp(var->string, value) != 0;

    // The new text may be the old one's own storage; copy before freeing.
    char *copy = Z_Strdup(value);
    Z_Free(const_cast<char *>(var->string));
    var->string = copy;
    var->value = COM_atof(var->string);

    if (var->server && changed && sv.active)
        SV_BroadcastPrintf("\"%s\" changed to \"%s\"\n", var->name, var->string);
}

void Cvar_SetValue(const char *var_name, float value) {
    char val[32];
    snprintf(val, sizeof(val), "%f", value);
    Cvar_Set(var_name, val);
}

void Cvar_RegisterVariable(cvar_t *variable) {
    if (Cvar_FindVar(variable->name)) {
        Con_Printf("Can't register variable %s, allready defined\n", variable->name);
        return;
    }
    if (Cmd_Exists(variable->name)) {
        Con_Printf("Cvar_RegisterVariable: %s is a command\n", variable->name);
        return;
    }

    variable->default_string = variable->string;
    variable->string = Z_Strdup(variable->string);
    variable->value = COM_atof(variable->string);
    variable->next = cvar_vars;
    cvar_vars = variable;
}

bool Cvar_Command() {
    cvar_t *v = Cvar_FindVar(Cmd_Argv(0));
    if (!v)
        return false;
    if (Cmd_Argc() == 1) {
        Con_Printf("\"%s\" is \"%s\"\n", v->name, v->string);
        return true;
    }
    Cvar_Set(v->name, Cmd_Argv(1));
    return true;
}

bool Cvar_WriteVariables(FILE *f) {
    for (cvar_t *var = cvar_vars; var; var = var->next) {
        if (!var->archive)
            continue;
        // Characters that cannot be read back are left out.
        char value[MAX_CMDLINE];
        int n = 0;
        for (const char *s = var->string; *s && n < MAX_CMDLINE - 1; s++)
            if (*s != '"' && *s != '\r' && *s != '\n')
                value[n++] = *s;
        value[n] = 0;
        if (fprintf(f, "%s \"%s\"\n", var->name, value) < 0)
            return false;
    }
    return true;
}

void Cvar_Reset() {
    // The zone copies are gone with the zone; each record gets back the text
    // it was declared with, as before its registration.
    for (cvar_t *var = cvar_vars, *next; var; var = next) {
        next = var->next;
        var->string = var->default_string;
        var->value = 0;
        var->next = nullptr;
    }
    cvar_vars = nullptr;
}
