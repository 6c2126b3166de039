// The tools' one command line: each tool describes its options in one table,
// which both parses the arguments and prints --help, so the two cannot
// disagree. The options every tool shares are spelled the same everywhere,
// every tool exits 0 on success, 1 for errors in its input and 2 for a bad
// command line, and prints one short line when it has written something.
#pragma once

#include "tooldiag.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

constexpr int TOOL_EXIT_OK = 0;
constexpr int TOOL_EXIT_INPUT = 1; // errors in the input; nothing was written
constexpr int TOOL_EXIT_USAGE = 2; // a bad command line

// Ids of the shared options; a tool numbers its own from 1.
enum clishared_t {
    CLI_OUTPUT = 1000,
    CLI_WERROR,
    CLI_NO_WARNINGS,
    CLI_QUIET,
    CLI_THREADS,
    CLI_HELP,
};
constexpr int CLI_OPERAND = -1; // a word that is not an option

struct clioption_t {
    int id;
    const char *shortname; // "-o", or nullptr
    const char *longname;  // "--output", or nullptr
    const char *arg;       // "FILE" when the option takes a value, "X Y Z" for three
                           // values, else nullptr
    const char *help;      // lines joined by '\n'; nullptr hides an old spelling
    unsigned modes = 0;    // subcommands it belongs to (bits); 0: every one
};

// The shared options, with the help line a tool gives them.
constexpr clioption_t Cli_OutputOption(const char *help, unsigned modes = 0) {
    return {CLI_OUTPUT, "-o", "--output", "FILE", help, modes};
}
constexpr clioption_t Cli_WerrorOption(unsigned modes = 0) {
    return {CLI_WERROR, nullptr, "--werror", nullptr, "treat warnings as errors", modes};
}
constexpr clioption_t Cli_NoWarningsOption(unsigned modes = 0) {
    return {CLI_NO_WARNINGS, nullptr, "--no-warnings", nullptr, "do not print warnings", modes};
}
constexpr clioption_t Cli_QuietOption(const char *help = "print nothing but errors and warnings",
                                      unsigned modes = 0) {
    return {CLI_QUIET, "-q", "--quiet", nullptr, help, modes};
}
constexpr clioption_t Cli_ThreadsOption(const char *help, unsigned modes = 0) {
    return {CLI_THREADS, "-j", "--threads", "N", help, modes};
}
constexpr clioption_t Cli_HelpOption() {
    return {CLI_HELP, "-h", "--help", nullptr, "print this help and exit", 0};
}

struct clitool_t {
    const char *name;  // "brask-pak"
    const char *usage; // the "usage:" lines
    const char *about; // what the tool does, before the options
    const clioption_t *options;
    size_t numoptions;
    const char *footer = nullptr; // after the options, before the exit status
};

struct cliarg_t {
    int id;                          // an option's id, or CLI_OPERAND
    std::string value;               // the (first) value
    std::vector<std::string> values; // every value of an option that takes several
    std::string spelling;            // as written, for messages: "-o", "--output"
};

// Splits words (without the program name) into options and operands, in
// order. "--" ends the options; "-" alone is an operand; "--name=VALUE" is
// accepted for every option that takes a value. mode is the subcommand's bit
// (0 when the tool has none). Returns -1 when the words are good; otherwise
// the status to exit with at once: 0 after printing --help, 2 after
// reporting a bad command line.
int Cli_Parse(const clitool_t &tool, const std::vector<std::string> &words, unsigned mode,
              std::vector<cliarg_t> &out);
// The same for main's arguments.
int Cli_Parse(const clitool_t &tool, int argc, char **argv, unsigned mode,
              std::vector<cliarg_t> &out);

void Cli_PrintHelp(const clitool_t &tool, FILE *f);

// Reports a bad command line ("brask-x: error: ...", then a pointer to
// --help) and returns TOOL_EXIT_USAGE.
int Cli_UsageError(const clitool_t &tool, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Numbers in option values; false for anything but a whole, in-range value.
bool Cli_Int(const std::string &text, long lo, long hi, int &out);
bool Cli_Float(const std::string &text, float &out);

// The one line a tool prints when it has written its output, unless quiet:
// "brask-x: TEXT" on standard output.
void Cli_Success(const clitool_t &tool, bool quiet, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// The line after a failed build, "brask-x: N errors; OUTPUT not written"
// (or "nothing written" without an output name), on standard error. Returns
// TOOL_EXIT_INPUT.
int Cli_Failed(const clitool_t &tool, const diag_t &d, const std::string &output);

// Applies the shared warning options to a diagnostics record.
void Cli_SetWarnings(diag_t &d, bool werror, bool no_warnings);
