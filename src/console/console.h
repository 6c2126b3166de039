// Console output. Everything the engine tells the user goes through
// Con_Printf; developer-only text through Con_DPrintf. Until the console's
// text buffer exists, the text goes to standard error.
#pragma once

void Con_Printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Printed only when the variable "developer" is not zero.
void Con_DPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
