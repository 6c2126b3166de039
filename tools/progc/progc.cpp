// The game-program compiler's driver and shared services: diagnostics with
// an error limit, the type table, the string table, and the stages of one
// compile from source files to the output file.
#include "progc.h"

#include "gen.h"
#include "image.h"
#include "parse.h"
#include "toolfile.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>

// ---------------------------------------------------------------------------
// Diagnostics

srcpos_t Progc_Where(const compile_t &cc, pos_t pos) {
    srcpos_t w;
    if (pos.file >= 0 && pos.file < static_cast<int>(cc.files.size()))
        w.file = cc.files[pos.file].path;
    else
        w.file = "brask-cc";
    w.line = pos.line;
    w.column = pos.col;
    return w;
}

static bool Progc_Stop(compile_t &cc) {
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
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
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
    for (etype_t k : {T_VOID, T_STRING, T_FLOAT, T_VECTOR, T_ENTITY}) {
        type_t t;
        t.kind = k;
        cc.types.push_back(t);
    }
    cc.types.push_back(type_t()); // TY_NULL
}

int Type_Intern(compile_t &cc, const type_t &t) {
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
    int32_t ofs = static_cast<int32_t>(cc.strings.size());
    cc.strings.append(s);
    cc.strings.push_back('\0');
    cc.string_ofs.emplace(s, ofs);
    return ofs;
}

// ---------------------------------------------------------------------------
// The stages

bool Progc_Build(compile_t &cc, const std::vector<std::string> &sources,
                 std::vector<uint8_t> &image) {
    cc.diag.warnings_are_errors = cc.opt.warnings_are_errors;
    Type_Init(cc);
    cc.strings.assign(1, '\0'); // offset 0: the empty string
    Parse_Program(cc, sources);
    // Semantic errors after syntax errors are mostly echoes; stop here.
    if (cc.diag.errors > 0)
        return false;
    Gen_Program(cc);
    if (cc.diag.errors > 0)
        return false;
    return Image_Build(cc, image);
}

// Make-style dependencies: the output depends on every source read.
static bool Progc_WriteDepfile(compile_t &cc) {
    std::string text = cc.opt.output + ":";
    for (const srcfile_t &f : cc.files) {
        text += " \\\n  ";
        for (char c : f.path) {
            if (c == ' ' || c == '#' || c == '\\')
                text += '\\';
            if (c == '$')
                text += '$';
            text += c;
        }
    }
    text += "\n";
    std::string err;
    if (!Tool_WriteFileAtomic(cc.opt.depfile, text.data(), text.size(), err)) {
        Diag_Fail(cc.diag, "brask-cc", "cannot write '%s': %s", cc.opt.depfile.c_str(),
                  err.c_str());
        return false;
    }
    return true;
}

int Progc_Compile(compile_t &cc, const std::vector<std::string> &sources) {
    std::vector<uint8_t> image;
    bool ok = Progc_Build(cc, sources, image);
    if (ok) {
        std::string err;
        if (!Tool_CreatePath(cc.opt.output, err) ||
            !Tool_WriteFileAtomic(cc.opt.output, image, err)) {
            Diag_Fail(cc.diag, "brask-cc", "cannot write '%s': %s", cc.opt.output.c_str(),
                      err.c_str());
            ok = false;
        }
    }
    if (ok && !cc.opt.depfile.empty())
        ok = Progc_WriteDepfile(cc);
    if (!ok) {
        // A stale program from an earlier run must not pass for this one.
        std::error_code ec;
        if (std::filesystem::is_regular_file(cc.opt.output, ec))
            std::filesystem::remove(cc.opt.output, ec);
        return 1;
    }
    return 0;
}
