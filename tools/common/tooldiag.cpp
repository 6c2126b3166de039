// Formatted diagnostics shared by the tools.
#include "tooldiag.h"

#include <cstdarg>
#include <cstdio>

// Formats messages with an optional source position, writes them to standard error and keeps the
// counts in the caller's diag_t. The positioned reports pass their arguments to Diag_Emit, which
// puts the text from Diag_Where in front, giving for example "a.txt:3:7: error: ...". A column is
// shown only when the line is known.
std::string Diag_Where(const srcpos_t &pos) {
    std::string s = pos.file;
    // Appended piece by piece: g++ 12 reports a false -Wrestrict on
    // ":" + std::to_string(...) in optimised builds.
    if (pos.line > 0) {
        s += ':';
        s += std::to_string(pos.line);
        if (pos.column > 0) {
            s += ':';
            s += std::to_string(pos.column);
        }
    }
    return s;
}

__attribute__((format(printf, 3, 0))) static void Diag_Emit(const srcpos_t &pos, const char *kind,
                                                            const char *fmt, va_list ap) {
    // Text longer than 4095 characters is cut, never written past the buffer.
    char text[4096];
    std::vsnprintf(text, sizeof(text), fmt, ap);
    std::fprintf(stderr, "%s: %s: %s\n", Diag_Where(pos).c_str(), kind, text);
}

void Diag_Error(diag_t &d, const srcpos_t &pos, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Diag_Emit(pos, "error", fmt, ap);
    va_end(ap);
    d.errors++;
}

void Diag_Warning(diag_t &d, const srcpos_t &pos, const char *fmt, ...) {
    // A promoted warning counts as an error only, and is printed even when quiet_warnings is set,
    // so a failing run shows its cause.
    if (d.warnings_are_errors) {
        va_list ap;
        va_start(ap, fmt);
        Diag_Emit(pos, "error", fmt, ap);
        va_end(ap);
        d.errors++;
        return;
    }
    // Counted before the quiet test, so silenced warnings still show in the total.
    d.warnings++;
    if (d.quiet_warnings)
        return;
    va_list ap;
    va_start(ap, fmt);
    Diag_Emit(pos, "warning", fmt, ap);
    va_end(ap);
}

// Takes no diag_t: a note adds to no count.
void Diag_Note(const srcpos_t &pos, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Diag_Emit(pos, "note", fmt, ap);
    va_end(ap);
}

void Diag_Fail(diag_t &d, const char *tool, const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "%s: error: %s\n", tool, text);
    d.errors++;
}
