// The game-program compiler's lexer: one source file to a token list.
#pragma once

#include "compile.h"

// Reads one file's tokens in order, as the parser asks for them, so that
// messages come out in source order.
struct lexer_t {
    compile_t *cc = nullptr;
    int file = -1;
    const char *p = nullptr;
    const char *end = nullptr;
    const char *line_start = nullptr;
    int line = 1;
};

void Lex_Begin(lexer_t &lx, compile_t &cc, int file);
// The next token; malformed ones are reported and come out as TK_ERROR so the
// parser can go on. At the end of the file, TK_EOF again and again.
void Lex_Next(lexer_t &lx, token_t &tok);

// How a token kind is written, for messages ("';'", "a name", ...).
const char *Lex_TokenName(tok_t kind);
