// The client's connection and demo-loop entry points that the host commands
// call, in their smallest whole form, until the client's own files provide
// them: connecting to a server, the "disconnect" command, the next demo of
// the loop and the end of playback.
#include "client/client.h"

#include "common/common.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "render/gl_screen.h"
#include "server/server.h"

void CL_EstablishConnection(const char *host) {
    if (cls.state == ca_dedicated || cls.demoplayback)
        return;

    // The reliable buffer the client's start-up gives every other client.
    static unsigned char message_buf[1024];
    if (!cls.message.data) {
        cls.message.data = message_buf;
        cls.message.maxsize = sizeof(message_buf);
    }

    CL_Disconnect();
    cls.netcon = NET_Connect(host);
    if (!cls.netcon)
        Host_Error("CL_Connect: connect failed\n");
    Con_DPrintf("CL_EstablishConnection: connected to %s\n", host);

    cls.demonum = -1;
    cls.state = ca_connected;
    cls.signon = 0;
}

void CL_Disconnect_f() {
    CL_Disconnect();
    if (sv.active)
        Host_ShutdownServer(false);
}

void CL_NextDemo() {
    if (cls.demonum == -1)
        return;

    SCR_BeginLoadingPlaque();
    if (cls.demonum >= MAX_DEMOS || !cls.demos[cls.demonum][0]) {
        cls.demonum = 0;
        if (!cls.demos[0][0]) {
            Con_Printf("No demos listed with startdemos\n");
            cls.demonum = -1;
            return;
        }
    }
    char line[MAX_DEMONAME + 16];
    snprintf(line, sizeof(line), "playdemo %s\n", cls.demos[cls.demonum]);
    Cbuf_InsertText(line);
    cls.demonum++;
}

void CL_StopPlayback() {
    if (!cls.demoplayback)
        return;
    cls.demoplayback = false;
    cls.state = ca_disconnected;
}
