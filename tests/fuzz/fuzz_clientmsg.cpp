// Client messages on the server: a client connects over loopback to a level
// the build spawned and signs on as a client does; then the input arrives
// from it as messages, each a 16-bit length and its bytes, reliable and
// unreliable by turns, one a server frame. The server reads each as it reads
// any client's message (moves, string commands, disconnects).
#include "common/msg.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"

#include <cstring>

// Sends one message from the client; false when the connection refused it.
static bool Fuzz_Send(bsocket_t *client, const uint8_t *data, size_t size, bool reliable) {
    static uint8_t buf[NET_MAXMESSAGE];
    sizebuf_t msg = {};
    msg.data = buf;
    msg.maxsize = sizeof(buf);
    msg.cursize = static_cast<int>(size < sizeof(buf) ? size : sizeof(buf));
    std::memcpy(buf, data, static_cast<size_t>(msg.cursize));
    if (reliable)
        return NET_CanSendMessage(client) && NET_SendMessage(client, &msg) == 1;
    return NET_SendUnreliableMessage(client, &msg) == 1;
}

static void Fuzz_Drain(bsocket_t *client) {
    while (NET_GetMessage(client) > 0) {
    }
}

FUZZ_TARGET {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    if (!Fuzz_SpawnServer(program.data(), program.size(), Fuzz_Level()))
        return;
    bsocket_t *client = NET_Connect("local");
    if (!client)
        return;
    // The sign-on a client makes, so the messages find a spawned player.
    for (const char *reply : {"prespawn", "spawn ", "begin"}) {
        if (!Fuzz_ServerFrame())
            return;
        Fuzz_Drain(client);
        uint8_t cmd[64] = {clc_stringcmd};
        size_t n = std::strlen(reply) + 1;
        std::memcpy(cmd + 1, reply, n);
        Fuzz_Send(client, cmd, n + 1, true);
    }

    bool reliable = true;
    for (size_t at = 0; at + 2 <= size;) {
        size_t len = data[at] | data[at + 1] << 8;
        at += 2;
        len = len < size - at ? len : size - at;
        Fuzz_Send(client, data + at, len, reliable);
        at += len;
        reliable = !reliable;
        if (!Fuzz_ServerFrame())
            return;
        Fuzz_Drain(client);
    }
}
