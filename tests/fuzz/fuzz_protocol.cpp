// The game protocol's message layouts: the input is one received message,
// read command by command as a message from the server and as one from a
// client, every field reported to a visitor as a trace would print it.
#include "common/msg.h"
#include "fuzz_engine.h"
#include "net/protocol.h"

#include <algorithm>
#include <cstring>

static void Fuzz_Visit(void *ctx, const msg_value_t &v) {
    double &sum = *static_cast<double *>(ctx);
    sum += v.i + v.f + (v.s ? std::strlen(v.s) : 0);
}

static void Fuzz_ReadAll(bool (*read)(int, msg_visit_t, void *)) {
    double sum = 0;
    MSG_BeginReading();
    while (msg_readcount < net_message.cursize) {
        int cmd = MSG_ReadByte();
        Fuzz_Use(std::strlen(Proto_SvcName(cmd)) + std::strlen(Proto_ClcName(cmd)));
        if (!read(cmd, Fuzz_Visit, &sum))
            break;
    }
    Fuzz_Use(sum);
}

FUZZ_TARGET {
    static uint8_t buffer[NET_MAXMESSAGE];
    net_message = {};
    net_message.data = buffer;
    net_message.maxsize = NET_MAXMESSAGE;
    net_message.cursize = static_cast<int>(std::min<size_t>(size, NET_MAXMESSAGE));
    std::memcpy(buffer, data, static_cast<size_t>(net_message.cursize));
    Fuzz_ReadAll(Proto_ReadServerCommand);
    Fuzz_ReadAll(Proto_ReadClientCommand);
    Fuzz_Use(Proto_CheckServerMessage() + Proto_CheckClientMessage());
}
