// CRC-16 with a table computed at compile time from the polynomial.
#include "common/crc.h"

#include <array>

// Reduces a run of bytes to a 16-bit checksum, one table lookup per byte. CRC_Init sets the start
// value, CRC_ProcessByte folds in the bytes in order, and CRC_Block runs that sequence over a
// buffer.
static constexpr std::array<uint16_t, 256> CRC_MakeTable() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; i++) {
        uint16_t r = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; bit++)
            r = static_cast<uint16_t>((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        table[i] = r;
    }
    return table;
}

static constexpr std::array<uint16_t, 256> crctable = CRC_MakeTable();
static_assert(crctable[1] == 0x1021);

void CRC_Init(uint16_t *crcvalue) {
    *crcvalue = CRC_INIT_VALUE;
}

// The running value's top byte xored with data gives an index of 0 to 255, always inside the
// table.
void CRC_ProcessByte(uint16_t *crcvalue, uint8_t data) {
    *crcvalue = static_cast<uint16_t>((*crcvalue << 8) ^ crctable[(*crcvalue >> 8) ^ data]);
}

uint16_t CRC_Value(uint16_t crcvalue) {
    return crcvalue;
}

uint16_t CRC_Block(const uint8_t *start, int count) {
    uint16_t crc;
    CRC_Init(&crc);
    while (count-- > 0)
        CRC_ProcessByte(&crc, *start++);
    return CRC_Value(crc);
}
