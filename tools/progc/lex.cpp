// The game-program compiler's lexer. Numbers are floats as the machine holds
// them (decimal, or hexadecimal integers for bit masks); vectors are three
// numbers between single quotes; strings are bytes with C-like escapes.
// Columns count bytes from 1, so a tab is one column.
#include "lex.h"

#include <charconv>
#include <cmath>
#include <cstring>

struct keyword_t {
    const char *text;
    tok_t kind;
};

// Searched only for names that pass the first-letter and length test in Lex_Next.
static constexpr keyword_t lex_keywords[] = {
    {"void", KW_VOID},
    {"float", KW_FLOAT},
    {"vector", KW_VECTOR},
    {"string", KW_STRING},
    {"entity", KW_ENTITY},
    {"const", KW_CONST},
    {"transient", KW_TRANSIENT},
    {"if", KW_IF},
    {"else", KW_ELSE},
    {"while", KW_WHILE},
    {"do", KW_DO},
    {"for", KW_FOR},
    {"break", KW_BREAK},
    {"continue", KW_CONTINUE},
    {"return", KW_RETURN},
    {"include", KW_INCLUDE},
    {"enum", KW_ENUM},
    {"null", KW_NULL},
    {"animate", KW_ANIMATE},
};

// ORDER tok_t
static constexpr const char *lex_names[] = {
    "end of file", "a name",   "a number", "a string",  "a vector", "a bad token", "'void'",
    "'float'",     "'vector'", "'string'", "'entity'",  "'const'",  "'transient'", "'if'",
    "'else'",      "'while'",  "'do'",     "'for'",     "'break'",  "'continue'",  "'return'",
    "'include'",   "'enum'",   "'null'",   "'animate'", "'('",      "')'",         "'{'",
    "'}'",         "','",      "';'",      "'.'",       "'...'",    "'#'",         "'?'",
    "':'",         "'='",      "'+='",     "'-='",      "'*='",     "'/='",        "'&='",
    "'|='",        "'=='",     "'!='",     "'<'",       "'<='",     "'>'",         "'>='",
    "'+'",         "'-'",      "'*'",      "'/'",       "'&'",      "'|'",         "'&&'",
    "'||'",        "'!'",      "'++'",     "'--'",
};
// A token added to tok_t without a name must not compile, as Lex_TokenName indexes this table by
// kind. Only the count is checked; the order is kept by hand.
static_assert(sizeof(lex_names) / sizeof(lex_names[0]) == NUM_TOKS);

const char *Lex_TokenName(tok_t kind) {
    return lex_names[kind];
}

// The column is the distance from line_start plus one, and the line is the lexer's current one, so
// at must lie on the line being read. With line_start at byte 40, a token at byte 44 is in column
// 5.
static pos_t Lex_Pos(const lexer_t &lx, const char *at) {
    return pos_t{lx.file, lx.line, static_cast<int>(at - lx.line_start) + 1};
}

static bool Lex_IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool Lex_IsDigit(char c) {
    return c >= '0' && c <= '9';
}

static bool Lex_IsNameChar(char c) {
    return Lex_IsNameStart(c) || Lex_IsDigit(c);
}

// Call it after lx.p has stepped past the newline: the new line_start is taken from lx.p, and
// calling it earlier would shift every column of the line by one.
static void Lex_NewLine(lexer_t &lx) {
    lx.line++;
    lx.line_start = lx.p;
}

// Skips white space and comments; reports an unterminated block comment.
static void Lex_SkipSpace(lexer_t &lx) {
    while (lx.p < lx.end) {
        char c = *lx.p;
        if (c == '\n') {
            lx.p++;
            Lex_NewLine(lx);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            lx.p++;
        } else if (c == '/' && lx.p + 1 < lx.end && lx.p[1] == '/') {
            while (lx.p < lx.end && *lx.p != '\n')
                lx.p++;
        } else if (c == '/' && lx.p + 1 < lx.end && lx.p[1] == '*') {
            // Taken now because newlines inside the comment move lx.line and line_start; an
            // unclosed comment is reported where it opens.
            pos_t start = Lex_Pos(lx, lx.p);
            // Both characters are skipped first, so the star that opens the comment cannot also
            // close it.
            lx.p += 2;
            bool closed = false;
            while (lx.p < lx.end) {
                if (*lx.p == '*' && lx.p + 1 < lx.end && lx.p[1] == '/') {
                    lx.p += 2;
                    closed = true;
                    break;
                }
                if (*lx.p++ == '\n')
                    Lex_NewLine(lx);
            }
            if (!closed)
                Progc_Error(*lx.cc, start, "comment is not closed before the end of the file");
        } else {
            break;
        }
    }
}

// A decimal float ("12", "1.5", ".25", "1e-3") or a hexadecimal integer
// ("0x100"). The value must be a finite float.
static bool Lex_Number(lexer_t &lx, const char *&p, float &out, pos_t pos) {
    // p is the caller's cursor and is moved past the whole number, also on failure, so that a bad
    // number costs one message. It must start at a digit, or at a '.' with a digit after it; a
    // sign is the caller's business.
    const char *start = p;
    if (p + 1 < lx.end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        uint64_t v = 0;
        const char *digits = p;
        while (p < lx.end && std::isxdigit(static_cast<unsigned char>(*p))) {
            // Stops adding digits once v reaches 2^40, so it stays below 2^44 and cannot wrap
            // however many digits follow, yet is still large enough to fail the 32-bit check
            // below. Leading zeros do not count towards this.
            if (v < (1ull << 40))
                v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(*p))
                                                       ? *p - '0'
                                                       : (*p | 0x20) - 'a' + 10);
            p++;
        }
        // Takes in the letters and digits stuck to the number, so "0x1g" gives one error instead
        // of a number followed by the name 'g'.
        if (p == digits || (p < lx.end && Lex_IsNameChar(*p))) {
            while (p < lx.end && Lex_IsNameChar(*p))
                p++;
            Progc_Error(*lx.cc, pos, "malformed hexadecimal number '%.*s'",
                        static_cast<int>(p - start), start);
            return false;
        }
        if (v > 0xffffffffull) {
            Progc_Error(*lx.cc, pos, "hexadecimal number '%.*s' does not fit in 32 bits",
                        static_cast<int>(p - start), start);
            return false;
        }
        out = static_cast<float>(v);
        // Converts back to see whether rounding changed the value: 0x1000001 is 16777217 but a
        // float holds 16777216, so it draws a warning and is still accepted. The comparison is in
        // 64 bits because 0xffffffff rounds up to 2^32, which 32 bits cannot hold.
        if (static_cast<uint64_t>(out) != v)
            Progc_Warning(*lx.cc, pos, "'%.*s' is not exact as a float; it becomes %.0f",
                          static_cast<int>(p - start), start, static_cast<double>(out));
        return true;
    }
    while (p < lx.end && Lex_IsDigit(*p))
        p++;
    if (p < lx.end && *p == '.') {
        p++;
        while (p < lx.end && Lex_IsDigit(*p))
            p++;
    }
    // An exponent is taken only when a digit follows the 'e' and its optional sign. Otherwise p
    // stays on the 'e' and the check below rejects the number, as in "1e" or "2else".
    if (p < lx.end && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        if (q < lx.end && (*q == '+' || *q == '-'))
            q++;
        if (q < lx.end && Lex_IsDigit(*q)) {
            p = q;
            while (p < lx.end && Lex_IsDigit(*p))
                p++;
        }
    }
    if (p < lx.end && Lex_IsNameChar(*p)) {
        while (p < lx.end && Lex_IsNameChar(*p))
            p++;
        Progc_Error(*lx.cc, pos, "malformed number '%.*s'", static_cast<int>(p - start), start);
        return false;
    }
    auto res = std::from_chars(start, p, out, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != p || !std::isfinite(out)) {
        Progc_Error(*lx.cc, pos, "number '%.*s' is out of range for a float",
                    static_cast<int>(p - start), start);
        return false;
    }
    return true;
}

static int Lex_HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A string literal starting at the opening quote. Escapes: \n \t \r \" \'
// \\ and \xHH (one or two hex digits, not zero: the text ends at a zero byte).
static bool Lex_String(lexer_t &lx, token_t &tok) {
    // Reads with a local cursor and stores it in lx.p on each way out. A string cannot cross a
    // newline, so lx.line and line_start stay right for the positions of escapes.
    const char *p = lx.p + 1;
    bool ok = true;
    std::string &s = tok.text;
    while (true) {
        // The newline is left unread so that Lex_SkipSpace still counts it.
        if (p >= lx.end || *p == '\n') {
            Progc_Error(*lx.cc, tok.pos, "string is not closed on its line");
            lx.p = p;
            return false;
        }
        char c = *p;
        if (c == '"') {
            p++;
            break;
        }
        if (c != '\\') {
            s += c;
            p++;
            continue;
        }
        pos_t epos = Lex_Pos(lx, p);
        p++;
        // At the end of the file e becomes zero, which the default case treats like a newline. p
        // is then one too far, hence the p - 1 there: it puts the cursor back on the newline or
        // the end.
        char e = p < lx.end ? *p : '\0';
        p++;
        switch (e) {
        case 'n': s += '\n'; break;
        case 't': s += '\t'; break;
        case 'r': s += '\r'; break;
        case '"': s += '"'; break;
        case '\'': s += '\''; break;
        case '\\': s += '\\'; break;
        case 'x': {
            // Stays -1 when no digit follows. At most two digits are taken: \x414 gives 4 * 16 + 1
            // = 65, the letter 'A', and then an ordinary '4'.
            int v = -1;
            int d = p < lx.end ? Lex_HexDigit(*p) : -1;
            if (d >= 0) {
                v = d;
                p++;
                d = p < lx.end ? Lex_HexDigit(*p) : -1;
                if (d >= 0) {
                    v = v * 16 + d;
                    p++;
                }
            }
            if (v < 0) {
                Progc_Error(*lx.cc, epos, "'\\x' needs one or two hexadecimal digits");
                // Goes on reading after a bad escape, so the rest of the string is consumed and
                // its other mistakes are reported too; ok only turns the token into TK_ERROR.
                ok = false;
            } else if (v == 0) {
                Progc_Error(*lx.cc, epos, "a string cannot hold a zero byte");
                ok = false;
            } else {
                s += static_cast<char>(v);
            }
            break;
        }
        default:
            if (e == '\n' || e == '\0') {
                Progc_Error(*lx.cc, tok.pos, "string is not closed on its line");
                lx.p = p - 1;
                return false;
            }
            Progc_Error(*lx.cc, epos, "unknown escape '\\%c' in a string", e);
            ok = false;
            break;
        }
    }
    lx.p = p;
    return ok;
}

// A vector literal: three numbers between single quotes on one line.
static bool Lex_Vector(lexer_t &lx, token_t &tok) {
    // Finds the closing quote before reading any number. Whatever is wrong between the quotes, the
    // cursor can then move past the whole literal and the parser meets a single bad token.
    const char *p = lx.p + 1;
    const char *close = p;
    while (close < lx.end && *close != '\'' && *close != '\n')
        close++;
    if (close >= lx.end || *close != '\'') {
        Progc_Error(*lx.cc, tok.pos, "vector is not closed on its line");
        lx.p = close;
        return false;
    }
    // A copy that ends at the closing quote, so Lex_Number cannot read beyond it. Messages still
    // reach the same cc, and only the local p advances.
    lexer_t sub = lx;
    sub.end = close;
    int n = 0;
    bool ok = true;
    while (true) {
        while (p < close && (*p == ' ' || *p == '\t'))
            p++;
        if (p >= close)
            break;
        const char *start = p;
        bool neg = false;
        if (*p == '-' || *p == '+') {
            neg = *p == '-';
            p++;
        }
        if (p >= close || !(Lex_IsDigit(*p) || (*p == '.' && p + 1 < close && Lex_IsDigit(p[1])))) {
            Progc_Error(*lx.cc, Lex_Pos(lx, start),
                        "a vector holds three numbers (strings take double quotes)");
            ok = false;
            break;
        }
        float v = 0;
        if (!Lex_Number(sub, p, v, Lex_Pos(lx, start))) {
            ok = false;
            break;
        }
        // Counts past three without storing, so the message can give the real number: '1 2 3 4'
        // reports 4.
        if (n < 3)
            tok.vec[n] = neg ? -v : v;
        n++;
    }
    if (ok && n != 3) {
        Progc_Error(*lx.cc, tok.pos,
                    "a vector holds three numbers, this one has %d (strings take double quotes)",
                    n);
        ok = false;
    }
    lx.p = close + 1;
    return ok;
}

struct punct_t {
    const char *text;
    tok_t kind;
};

// Longest first, so "..." wins over "." and "&&" over "&".
static constexpr punct_t lex_puncts[] = {
    {"...", P_ELLIPSIS},  {"+=", P_ADD_ASSIGN}, {"-=", P_SUB_ASSIGN}, {"*=", P_MUL_ASSIGN},
    {"/=", P_DIV_ASSIGN}, {"&=", P_AND_ASSIGN}, {"|=", P_OR_ASSIGN},  {"==", P_EQ},
    {"!=", P_NE},         {"<=", P_LE},         {">=", P_GE},         {"&&", P_ANDAND},
    {"||", P_OROR},       {"++", P_INC},        {"--", P_DEC},        {"(", P_LPAREN},
    {")", P_RPAREN},      {"{", P_LBRACE},      {"}", P_RBRACE},      {",", P_COMMA},
    {";", P_SEMI},        {".", P_DOT},         {"#", P_HASH},        {"?", P_QUESTION},
    {":", P_COLON},       {"=", P_ASSIGN},      {"<", P_LT},          {">", P_GT},
    {"+", P_PLUS},        {"-", P_MINUS},       {"*", P_STAR},        {"/", P_SLASH},
    {"&", P_AMP},         {"|", P_PIPE},        {"!", P_NOT},
};

// The lexer keeps bare pointers into the file's text, so that string must stay alive, unchanged
// and in place until the last Lex_Next on lx, also while an include adds entries to cc.files.
void Lex_Begin(lexer_t &lx, compile_t &cc, int file) {
    const std::string &text = cc.files[file].text;
    lx.cc = &cc;
    lx.file = file;
    lx.p = text.data();
    lx.end = text.data() + text.size();
    lx.line_start = text.data();
    lx.line = 1;
}

// Every call that does not return TK_EOF consumes at least one byte, malformed input included, so
// a caller that loops until TK_EOF is sure to finish.
void Lex_Next(lexer_t &lx, token_t &tok) {
    compile_t &cc = *lx.cc;
    tok = token_t();
    Lex_SkipSpace(lx);
    tok.pos = Lex_Pos(lx, lx.p);
    if (lx.p >= lx.end) {
        tok.kind = TK_EOF;
        return;
    }
    char c = *lx.p;
    if (Lex_IsNameStart(c)) {
        const char *start = lx.p;
        while (lx.p < lx.end && Lex_IsNameChar(*lx.p))
            lx.p++;
        tok.text.assign(start, lx.p);
        tok.kind = TK_NAME;
        // Every keyword starts with a lower-case letter and is 2 to 9 long.
        size_t n = tok.text.size();
        if (c >= 'a' && c <= 'z' && n >= 2 && n <= 9) {
            for (const keyword_t &k : lex_keywords)
                if (k.text[0] == c && tok.text == k.text) {
                    tok.kind = k.kind;
                    break;
                }
        }
    } else if (Lex_IsDigit(c) || (c == '.' && lx.p + 1 < lx.end && Lex_IsDigit(lx.p[1]))) {
        tok.kind = Lex_Number(lx, lx.p, tok.num, tok.pos) ? TK_NUMBER : TK_ERROR;
    } else if (c == '"') {
        tok.kind = Lex_String(lx, tok) ? TK_STRING : TK_ERROR;
    } else if (c == '\'') {
        tok.kind = Lex_Vector(lx, tok) ? TK_VECTOR : TK_ERROR;
    } else {
        tok.kind = TK_ERROR;
        size_t left = static_cast<size_t>(lx.end - lx.p);
        // The first match wins, which is why the table's order matters. Checking the bytes left
        // before memcmp keeps a long spelling from reading past the end of the text.
        for (const punct_t &pu : lex_puncts) {
            if (pu.text[0] != c)
                continue;
            size_t n = std::strlen(pu.text);
            if (left >= n && std::memcmp(lx.p, pu.text, n) == 0) {
                tok.kind = pu.kind;
                lx.p += n;
                break;
            }
        }
        if (tok.kind == TK_ERROR) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 32 && u < 127)
                Progc_Error(cc, tok.pos, "unexpected character '%c'", c);
            else
                Progc_Error(cc, tok.pos, "unexpected byte 0x%02x", u);
            // Steps over the byte, or the next call would report it again without end.
            lx.p++;
        }
    }
}
