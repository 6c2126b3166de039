// Server messages on the client: the local client connects to a level the
// build spawned and signs on from the server's own messages; then the input
// arrives as messages, each a 16-bit length and its bytes. The client parses
// each as it parses any message of the server, links its entities for a
// frame and sends its move, so what a message set is used at once.
#include "client/cl_parse.h"
#include "client/client.h"
#include "common/msg.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"

#include <algorithm>
#include <cstring>

FUZZ_TARGET {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    if (!Fuzz_SpawnServer(program.data(), program.size(), Fuzz_Level()))
        return;
    Fuzz_StartClient();
    if (!Fuzz_ClientSignOn())
        return;

    for (size_t at = 0; at + 2 <= size && cls.state == ca_connected;) {
        size_t len = data[at] | data[at + 1] << 8;
        at += 2;
        len = std::min({len, size - at, static_cast<size_t>(net_message.maxsize)});
        std::memcpy(net_message.data, data + at, len);
        net_message.cursize = static_cast<int>(len);
        at += len;
        cl.oldtime = cl.time;
        cl.time += host_frametime;
        CL_ParseServerMessage();
        CL_RelinkEntities();
        CL_WriteToServer();
        host_framecount++;
    }
}
