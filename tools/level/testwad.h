// A generated set of test textures: patterns drawn by code in the game's
// palette, written as a WAD2 archive, so tests and first maps need no art.
#pragma once

#include <string>

// Writes the archive (textures plus a "palette" lump). False with a reason.
bool TestWad_Write(const std::string &path, std::string &err);
