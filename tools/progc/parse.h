// The game-program compiler's parser: source files to the syntax tree in
// compile_t::program, with includes parsed where they stand.
#pragma once

#include "compile.h"

// Reads, tokenises and parses the sources in order (each file once, however
// often it is named or included). Errors are reported as they are found; the
// parser skips to the next statement or declaration and goes on.
void Parse_Program(compile_t &cc, const std::vector<std::string> &sources);
