// The game-program compiler as a library: one whole compile, from source
// files to the program's bytes in memory. The command line (which writes the
// files), the benchmark and the fuzz target call it; the stages themselves
// share compile.h.
#pragma once

#include "compile.h"

#include <string>
#include <vector>

// Reads the sources in order, each with the files it includes, and compiles
// them as one program; false on any error, reported through cc.diag.
bool Progc_Build(compile_t &cc, const std::vector<std::string> &sources,
                 std::vector<uint8_t> &image);
