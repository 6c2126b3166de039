// CRC-16 (CCITT polynomial 0x1021, unreflected, initial 0xffff, no final
// xor), used to verify the game program file.
#pragma once

#include <cstdint>

constexpr uint16_t CRC_INIT_VALUE = 0xffff;

void CRC_Init(uint16_t *crcvalue);
void CRC_ProcessByte(uint16_t *crcvalue, uint8_t data);
uint16_t CRC_Value(uint16_t crcvalue);
uint16_t CRC_Block(const uint8_t *start, int count);
