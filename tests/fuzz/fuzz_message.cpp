// Message reading: the input is one received message. Its bytes both drive
// and feed the reads: each read takes a byte that picks the next kind of
// value, so any sequence of reads over any bytes comes up, and reading past
// the end must only set the bad-read flag.
#include "common/msg.h"
#include "fuzz_engine.h"

#include <algorithm>
#include <cstring>

FUZZ_TARGET {
    static uint8_t buffer[NET_MAXMESSAGE];
    net_message = {};
    net_message.data = buffer;
    net_message.maxsize = NET_MAXMESSAGE;
    net_message.cursize = static_cast<int>(std::min<size_t>(size, NET_MAXMESSAGE));
    std::memcpy(buffer, data, static_cast<size_t>(net_message.cursize));

    MSG_BeginReading();
    double sum = 0;
    while (!msg_badread) {
        switch (MSG_ReadByte() % 8) {
        case 0: sum += MSG_ReadChar(); break;
        case 1: sum += MSG_ReadByte(); break;
        case 2: sum += MSG_ReadShort(); break;
        case 3: sum += MSG_ReadLong(); break;
        case 4: sum += MSG_ReadFloat(); break;
        case 5: sum += std::strlen(MSG_ReadString()); break;
        case 6: sum += MSG_ReadCoord(); break;
        case 7: sum += MSG_ReadAngle(); break;
        }
    }
    Fuzz_Use(sum);
}
