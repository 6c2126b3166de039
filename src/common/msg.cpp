// Message encodings: little-endian integers and floats, zero-terminated
// strings, and the lossy coordinate and angle encodings.
#include "common/msg.h"

#include "common/common.h"

#include <cstring>

// Packs values into message bytes, low byte first whatever the host's order, and unpacks them
// again. Writers append to the buffer they are given; readers share net_message and advance
// msg_readcount, so MSG_BeginReading comes first and fields are read in the order written. A
// failed integer read returns -1, which may also be real data, so msg_badread is what tells them
// apart.
sizebuf_t net_message;
int msg_readcount;
bool msg_badread;

void MSG_WriteChar(sizebuf_t *sb, int c) {
    static_cast<uint8_t *>(SZ_GetSpace(sb, 1))[0] = static_cast<uint8_t>(c);
}

void MSG_WriteByte(sizebuf_t *sb, int c) {
    static_cast<uint8_t *>(SZ_GetSpace(sb, 1))[0] = static_cast<uint8_t>(c);
}

void MSG_WriteShort(sizebuf_t *sb, int c) {
    uint8_t *buf = static_cast<uint8_t *>(SZ_GetSpace(sb, 2));
    buf[0] = static_cast<uint8_t>(c);
    buf[1] = static_cast<uint8_t>(c >> 8);
}

void MSG_WriteLong(sizebuf_t *sb, int c) {
    uint8_t *buf = static_cast<uint8_t *>(SZ_GetSpace(sb, 4));
    uint32_t u = static_cast<uint32_t>(c);
    buf[0] = static_cast<uint8_t>(u);
    buf[1] = static_cast<uint8_t>(u >> 8);
    buf[2] = static_cast<uint8_t>(u >> 16);
    buf[3] = static_cast<uint8_t>(u >> 24);
}

void MSG_WriteFloat(sizebuf_t *sb, float f) {
    int32_t l;
    // Copies the bit pattern, so the value survives the trip exactly.
    std::memcpy(&l, &f, 4);
    MSG_WriteLong(sb, l);
}

void MSG_WriteString(sizebuf_t *sb, const char *s) {
    if (!s)
        SZ_Write(sb, "", 1);
    else
        SZ_Write(sb, s, static_cast<int>(std::strlen(s)) + 1);
}

// Values outside the encodable range keep their low bits, as the wire does;
// the conversion itself saturates so it is always defined.
void MSG_WriteCoord(sizebuf_t *sb, float f) {
    // Steps of 1/8: 10.3 becomes 82 and reads back as 10.25.
    MSG_WriteShort(sb, Q_ftol(f * 8.0));
}

void MSG_WriteAngle(sizebuf_t *sb, float f) {
    // Fractions of a degree are dropped before scaling. 90 is sent as 64, and -90 as 192, which
    // MSG_ReadChar returns as -64.
    MSG_WriteByte(sb, static_cast<int>(static_cast<int64_t>(Q_ftol(f)) * 256 / 360) & 255);
}

void MSG_BeginReading() {
    msg_readcount = 0;
    msg_badread = false;
}

// True when size more bytes can be read; otherwise marks the read bad.
static bool MSG_CanRead(int size) {
    // Subtracting, rather than adding size to the position, keeps the test free of overflow.
    if (msg_readcount < 0 || size > net_message.cursize - msg_readcount) {
        msg_badread = true;
        return false;
    }
    return true;
}

int MSG_ReadChar() {
    if (!MSG_CanRead(1))
        return -1;
    return static_cast<int8_t>(net_message.data[msg_readcount++]);
}

int MSG_ReadByte() {
    if (!MSG_CanRead(1))
        return -1;
    return net_message.data[msg_readcount++];
}

int MSG_ReadShort() {
    if (!MSG_CanRead(2))
        return -1;
    const uint8_t *p = net_message.data + msg_readcount;
    msg_readcount += 2;
    // The cast restores the sign: bytes 0xff 0xff give -1, not 65535.
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

int MSG_ReadLong() {
    if (!MSG_CanRead(4))
        return -1;
    const uint8_t *p = net_message.data + msg_readcount;
    msg_readcount += 4;
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

float MSG_ReadFloat() {
    // Tested here as well, because MSG_ReadLong's -1 would otherwise be reinterpreted as float
    // bits.
    if (!MSG_CanRead(4))
        return -1;
    int32_t l = MSG_ReadLong();
    float f;
    std::memcpy(&f, &l, 4);
    return f;
}

const char *MSG_ReadString() {
    // Overwritten by the next call, so callers must copy a string they want to keep.
    static char string[2048];
    int l = 0;
    do {
        int c = MSG_ReadChar();
        // A byte of 0xff also reads as -1 and ends the string.
        if (c == -1 || c == 0)
            break;
        string[l++] = static_cast<char>(c);
    } while (l < static_cast<int>(sizeof(string)) - 1);
    string[l] = 0;
    return string;
}

float MSG_ReadCoord() {
    return MSG_ReadShort() * (1.0f / 8);
}

float MSG_ReadAngle() {
    return MSG_ReadChar() * (360.0f / 256);
}
