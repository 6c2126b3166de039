// Console output: the one place every printed text passes through.
#include "console/console.h"

#include "host/host.h"
#include "sys/sys.h"

#include <cstdarg>
#include <cstdio>

constexpr int MAXPRINTMSG = 4096;

// Text is data, never a format: it is passed on through "%s".
static void Con_Print(const char *text) {
    Sys_Printf("%s", text);
}

void Con_Printf(const char *fmt, ...) {
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Con_Print(msg);
}

void Con_DPrintf(const char *fmt, ...) {
    if (!developer.value)
        return;
    char msg[MAXPRINTMSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    Con_Print(msg);
}
