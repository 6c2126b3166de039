// The services every stage of the game-program compiler shares: diagnostics
// with an error limit, the type table and the string table.
#include "compile.h"

#include <cstdarg>
#include <cstdio>

// ---------------------------------------------------------------------------
// Diagnostics

srcpos_t Progc_Where(const compile_t &cc, pos_t pos) {
    // The default -1 and an index past the file table both fall back to the compiler's own name,
    // while line and column are copied either way.
    srcpos_t w;
    if (pos.file >= 0 && pos.file < static_cast<int>(cc.files.size()))
        w.file = cc.files[pos.file].path;
    else
        w.file = "brask-cc";
    w.line = pos.line;
    w.column = pos.col;
    return w;
}

// Runs before a message is issued. With a limit of 50, once the error count stands at 50 the next
// error or warning is replaced by the stop notice. A limit of zero or less means no limit.
static bool Progc_Stop(compile_t &cc) {
    // The flag stays set, so the notice is given once and later messages are dropped silently.
    if (cc.too_many_errors)
        return true;
    if (cc.opt.max_errors > 0 && cc.diag.errors >= cc.opt.max_errors) {
        cc.too_many_errors = true;
        Diag_Fail(cc.diag, "brask-cc", "too many errors; stopping");
        return true;
    }
    return false;
}

void Progc_Error(compile_t &cc, pos_t pos, const char *fmt, ...) {
    if (Progc_Stop(cc))
        return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 2047 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // Passed through "%s" because the finished text may quote source containing a percent sign.
    Diag_Error(cc.diag, Progc_Where(cc, pos), "%s", text);
}

void Progc_Warning(compile_t &cc, pos_t pos, const char *fmt, ...) {
    if (cc.opt.no_warnings || Progc_Stop(cc))
        return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Diag_Warning(cc.diag, Progc_Where(cc, pos), "%s", text);
}

void Progc_Note(compile_t &cc, pos_t pos, const char *fmt, ...) {
    // Tests only the flag and not the count, so a note can still follow the error that reached the
    // limit.
    if (cc.too_many_errors)
        return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Diag_Note(Progc_Where(cc, pos), "%s", text);
}

// ---------------------------------------------------------------------------
// Types

void Type_Init(compile_t &cc) {
    cc.types.clear();
    // The order matters: each kind must land at the index equal to its TY_ id.
    for (etype_t k : {T_VOID, T_STRING, T_FLOAT, T_VECTOR, T_ENTITY}) {
        type_t t;
        t.kind = k;
        cc.types.push_back(t);
    }
    cc.types.push_back(type_t()); // TY_NULL
}

int Type_Intern(compile_t &cc, const type_t &t) {
    // The search skips the basic ids, so the entry for null, whose kind defaults to void, is never
    // matched. Parameters and aux compare as ids, so component types must be interned first.
    for (size_t i = NUM_BASIC_TYPES; i < cc.types.size(); i++) {
        const type_t &o = cc.types[i];
        if (o.kind == t.kind && o.aux == t.aux && o.params == t.params && o.varargs == t.varargs)
            return static_cast<int>(i);
    }
    cc.types.push_back(t);
    return static_cast<int>(cc.types.size()) - 1;
}

int Type_Field(compile_t &cc, int value_type) {
    type_t t;
    t.kind = T_FIELD;
    t.aux = value_type;
    return Type_Intern(cc, t);
}

std::string Type_Name(const compile_t &cc, int type) {
    // Must precede the switch, since the entry for null has kind T_VOID and would print as "void".
    if (type == TY_NULL)
        return "null";
    const type_t &t = cc.types[type];
    switch (t.kind) {
    case T_VOID: return "void";
    case T_STRING: return "string";
    case T_FLOAT: return "float";
    case T_VECTOR: return "vector";
    case T_ENTITY: return "entity";
    case T_FIELD: return Progc_Cat({".", Type_Name(cc, t.aux)});
    case T_FUNCTION: {
        std::string s = Type_Name(cc, t.aux);
        s += '(';
        for (size_t i = 0; i < t.params.size(); i++) {
            if (i)
                s += ", ";
            s += Type_Name(cc, t.params[i]);
        }
        if (t.varargs)
            s += ", ...";
        s += ')';
        return s;
    }
    default: return "pointer";
    }
}

// ---------------------------------------------------------------------------
// Strings

int32_t Progc_String(compile_t &cc, const std::string &s) {
    if (s.empty())
        return 0;
    auto it = cc.string_ofs.find(s);
    if (it != cc.string_ofs.end())
        return it->second;
    // The offset is taken before appending: in a table of 10 bytes, "abc" gets 10 and the next new
    // string 14.
    int32_t ofs = static_cast<int32_t>(cc.strings.size());
    cc.strings.append(s);
    cc.strings.push_back('\0');
    cc.string_ofs.emplace(s, ofs);
    return ofs;
}
