// The game-program compiler's lexer: one source file to a token list.
#pragma once

#include "progc.h"

// Tokenises a whole file; malformed tokens are reported and come out as
// TK_ERROR so the parser can go on. The list always ends with TK_EOF.
void Lex_File(compile_t &cc, int file, std::vector<token_t> &out);

// How a token kind is written, for messages ("';'", "a name", ...).
const char *Lex_TokenName(tok_t kind);
