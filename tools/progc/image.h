// The game-program compiler's last stage: lays the compiled program out as a
// "progs.dat" image.
#pragma once

#include "compile.h"

// Places constants and the shared locals block after the named globals,
// resolves every operand and jump, and writes the file's bytes. Reports
// programs that exceed the format's limits and returns false for them.
bool Image_Build(compile_t &cc, std::vector<uint8_t> &out);
