// Console variables: named settings declared as static records by the
// subsystem that owns them. Archived ones are written to "config.cfg";
// server ones announce every change to the players.
#pragma once

#include <cstdio>

struct cvar_t {
    const char *name;     // not copied: lives for the whole run
    const char *string;   // the default until registered, then a zone copy
    bool archive = false; // written to "config.cfg"
    bool server = false;  // changes are announced to all clients
    float value = 0;      // the text read as a number
    cvar_t *next = nullptr;
    const char *default_string = nullptr; // the text the record was declared with
};

void Cvar_RegisterVariable(cvar_t *variable);
cvar_t *Cvar_FindVar(const char *var_name);
void Cvar_Set(const char *var_name, const char *value);
void Cvar_SetValue(const char *var_name, float value);
float Cvar_VariableValue(const char *var_name);
const char *Cvar_VariableString(const char *var_name);
const char *Cvar_CompleteVariable(const char *partial);
// Handles the current command line when its first word names a variable.
bool Cvar_Command();
// Writes the archived variables; false when a write failed.
bool Cvar_WriteVariables(FILE *f);
// Forgets every registered variable; for a fresh start after a memory reset.
void Cvar_Reset();

// True when text cannot be stored in "config.cfg" and read back: a double
// quote or a line break would end the value early and start new commands.
bool Cvar_UnsafeForConfig(const char *text);
