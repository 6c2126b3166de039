// Diagnostics for the authoring tools: "file:line:column: error: text" on
// standard error, counted so a tool can exit non-zero and write nothing when
// any error was reported, and warnings that a switch turns into errors.
#pragma once

#include <string>

struct diag_t {
    int errors = 0;
    int warnings = 0;
    bool warnings_are_errors = false;
    bool quiet_warnings = false;
};

struct srcpos_t {
    std::string file;
    int line = 0;   // 0: no line known
    int column = 0; // 0: no column known
};

std::string Diag_Where(const srcpos_t &pos);

void Diag_Error(diag_t &d, const srcpos_t &pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void Diag_Warning(diag_t &d, const srcpos_t &pos, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void Diag_Note(const srcpos_t &pos, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// A message with no source position, prefixed by the tool's name.
void Diag_Fail(diag_t &d, const char *tool, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
