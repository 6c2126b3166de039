// The game-program compiler as a library: a whole compile, from source files
// to the program in memory or in its output file. The command line, the
// benchmark and the fuzz target call it; the stages themselves share
// compile.h.
#pragma once

#include "compile.h"

#include <string>
#include <vector>

// The whole compile: reads the sources in order, writes the output file only
// when there is no error. Returns the exit status.
int Progc_Compile(compile_t &cc, const std::vector<std::string> &sources);

// Compiles into memory without writing; false on any error.
bool Progc_Build(compile_t &cc, const std::vector<std::string> &sources,
                 std::vector<uint8_t> &image);
