// The game-program compiler's code generator: declarations to symbols and
// the program image's tables, function bodies to statements.
#pragma once

#include "compile.h"

// Enters every top-level declaration in order, then compiles every function
// body, then checks that each declared function is defined and that the
// system definitions meet the engine's fixed layout.
void Gen_Program(compile_t &cc);
