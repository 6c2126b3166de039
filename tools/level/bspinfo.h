// A compiled level's report for its designer: lump sizes, counts against the
// format's limits, textures, visibility, light and ambient figures and the
// entity classes. Reads any BSP version 29 file, checking every offset and
// count before it looks, so a damaged file gets a message instead of a
// report read out of bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes the report of the level in data (read from path) to text. Returns
// false with a description in err when the file is not a level it can read.
bool BspInfo_Describe(const std::string &path, const std::vector<uint8_t> &data, std::string &text,
                      std::string &err);
