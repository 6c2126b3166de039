// The client's global records and its connection to the server.
#include "client/client.h"

#include "common/msg.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"

client_static_t cls;
client_state_t cl;

void CL_Disconnect() {
    if (cls.state == ca_connected) {
        Con_DPrintf("Sending clc_disconnect\n");
        SZ_Clear(&cls.message);
        MSG_WriteByte(&cls.message, clc_disconnect);
        NET_SendUnreliableMessage(cls.netcon, &cls.message);
        SZ_Clear(&cls.message);
        NET_Close(cls.netcon);
        cls.netcon = nullptr;

        cls.state = ca_disconnected;
        if (sv.active)
            Host_ShutdownServer(false);
    }

    cls.demoplayback = cls.timedemo = false;
    cls.signon = 0;
}
