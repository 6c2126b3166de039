// TEMPORARY, until the host's commands land: "connect" and "reconnect" as
// the host defines them, so that "map" (which ends with "connect local")
// signs a player on. Registered only when the host has not registered its
// own. The lead removes this file and the call in CL_Init when merging the
// host's commands.
#include "client/client.h"

#include "console/cmd.h"
#include "render/gl_screen.h"

static void CL_PendingReconnect_f() {
    SCR_BeginLoadingPlaque();
    cls.signon = 0; // the sign-on starts over
}

static void CL_PendingConnect_f() {
    cls.demonum = -1;
    if (cls.demoplayback) {
        CL_StopPlayback();
        CL_Disconnect();
    }
    char name[MAX_QPATH];
    COM_strlcpy(name, Cmd_Argv(1), sizeof(name));
    CL_EstablishConnection(name);
    CL_PendingReconnect_f();
}

void CL_InitPendingHostCommands() {
    if (!Cmd_Exists("connect"))
        Cmd_AddCommand("connect", CL_PendingConnect_f);
    if (!Cmd_Exists("reconnect"))
        Cmd_AddCommand("reconnect", CL_PendingReconnect_f);
}
