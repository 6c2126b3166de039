// A generated set of test textures: patterns drawn by code in a palette made
// by code, written as a WAD2 archive, so tests and first maps need no art.
#pragma once

#include <cstdint>
#include <string>

// The palette the set is drawn in: 16 ramps of 16 shades, 768 bytes.
void TestWad_Palette(uint8_t palette[768]);
// Writes the archive (textures plus a "palette" lump). False with a reason.
bool TestWad_Write(const std::string &path, std::string &err);
