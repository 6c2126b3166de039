// brask-cc: compiles game-program sources (.bgc) into "progs.dat", or prints
// a compiled program. The command line and the writing of the outputs; the
// compiler proper is the brask_progc library.
#include "dump.h"
#include "progc.h"
#include "toolcli.h"
#include "toolfile.h"

#include <cstdio>
#include <string>
#include <vector>

// Turns the command line into settings in a compile_t and a list of source paths, hands both to
// Progc_Build and puts the resulting bytes on disk. Cli_Parse matches the arguments against the
// option table and yields ids with values, which main applies in the order they come. A dump
// request leaves that path and prints an existing program instead. The dependency list can be made
// only after the compile, because it is built from cc.files, where the compile records what it
// read.
enum progcoption_t {
    // These ids share the switch in main with the CLI_ ids of the common options, so the two sets
    // of values must not overlap.
    OPT_DEPFILE = 1,
    OPT_MAX_ERRORS,
    OPT_DUMP,
};

static const clioption_t progc_options[] = {
    Cli_OutputOption("write the program to FILE (default progs.dat)"),
    {OPT_DEPFILE, nullptr, "--depfile", "FILE", "also write make-style dependencies of the output"},
    Cli_WerrorOption(),
    // The compiler's old spelling, still taken so existing build scripts work.
    {CLI_WERROR, "-Werror", nullptr, nullptr, nullptr},
    Cli_NoWarningsOption(),
    {OPT_MAX_ERRORS, nullptr, "--max-errors", "N", "stop after N errors (default 50, 0: no limit)"},
    {OPT_DUMP, nullptr, "--dump", "FILE",
     "print a compiled program: functions with their\nstatements, globals, fields and strings"},
    Cli_QuietOption(),
    Cli_HelpOption(),
};

static const clitool_t progc_tool = {
    "brask-cc",
    "usage: brask-cc [options] source.bgc...\n"
    "       brask-cc --dump progs.dat\n",
    "Compiles the game program: the sources are read in the order given, each\n"
    "with the files it includes, as one program. The system definitions must\n"
    "come first. Nothing is written when there is an error, and an older output\n"
    "file of the same name stays as it was.\n",
    progc_options,
    sizeof(progc_options) / sizeof(progc_options[0]),
    nullptr,
};

static int Progc_Dump(const std::string &path) {
    std::vector<uint8_t> image;
    std::string err;
    if (!Tool_ReadFile(path, image, err)) {
        std::fprintf(stderr, "brask-cc: error: cannot read '%s': %s\n", path.c_str(), err.c_str());
        return TOOL_EXIT_INPUT;
    }
    if (!Dump_Program(image, stdout, err)) {
        std::fprintf(stderr, "brask-cc: error: %s: %s\n", path.c_str(), err.c_str());
        return TOOL_EXIT_INPUT;
    }
    // Output to stdout is buffered, so a full disk may not show until the flush. Checking the
    // result here keeps a truncated dump from ending with a success status.
    return std::fflush(stdout) == 0 ? TOOL_EXIT_OK : TOOL_EXIT_INPUT;
}

// Make-style dependencies: the output depends on every source read.
static std::string Progc_Depfile(const compile_t &cc) {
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
    return text + "\n";
}

int main(int argc, char **argv) {
    std::vector<cliarg_t> args;
    // A status of 0 or more is the exit code of a run that ends here; a negative one means args is
    // filled and the run goes on.
    if (int status = Cli_Parse(progc_tool, argc, argv, 0, args); status >= 0)
        return status;
    compile_t cc;
    std::vector<std::string> sources;
    bool quiet = false;
    for (const cliarg_t &a : args) {
        switch (a.id) {
        case CLI_OPERAND: sources.push_back(a.value); break;
        case CLI_OUTPUT: cc.opt.output = a.value; break;
        case OPT_DEPFILE: cc.opt.depfile = a.value; break;
        case CLI_WERROR: cc.opt.warnings_are_errors = true; break;
        case CLI_NO_WARNINGS: cc.opt.no_warnings = true; break;
        case CLI_QUIET: quiet = true; break;
        case OPT_MAX_ERRORS:
            // The accepted range includes 0, which the help text gives as no limit. A value that
            // is refused ends the run before any source is read.
            if (!Cli_Int(a.value, 0, 1000000, cc.opt.max_errors))
                return Cli_UsageError(progc_tool, "--max-errors needs a count, not '%s'",
                                      a.value.c_str());
            break;
        // Ends the run inside the loop, so a dump needs no source files and ignores the arguments
        // that follow it.
        case OPT_DUMP: return Progc_Dump(a.value);
        default: break;
        }
    }
    if (sources.empty())
        return Cli_UsageError(progc_tool, "no source files");

    // Both files are checked whole in memory first and each is written under
    // a temporary name and renamed, so a failed build leaves an older
    // program exactly as it was.
    std::vector<uint8_t> image;
    if (!Progc_Build(cc, sources, image))
        return Cli_Failed(progc_tool, cc.diag, cc.opt.output);
    std::string err;
    // The path is created first, and the write is not tried if that fails, so err holds the reason
    // of whichever step went wrong.
    if (!Tool_CreatePath(cc.opt.output, err) || !Tool_WriteFileAtomic(cc.opt.output, image, err)) {
        Diag_Fail(cc.diag, "brask-cc", "cannot write '%s': %s", cc.opt.output.c_str(), err.c_str());
        return Cli_Failed(progc_tool, cc.diag, cc.opt.output);
    }
    if (!cc.opt.depfile.empty()) {
        const std::string text = Progc_Depfile(cc);
        // The program is already in place by now. A failure here still fails the run, but names
        // the dependency file and leaves the new program where it is.
        if (!Tool_WriteFileAtomic(cc.opt.depfile, text.data(), text.size(), err)) {
            Diag_Fail(cc.diag, "brask-cc", "cannot write '%s': %s", cc.opt.depfile.c_str(),
                      err.c_str());
            return Cli_Failed(progc_tool, cc.diag, cc.opt.depfile);
        }
    }
    Cli_Success(progc_tool, quiet, "wrote %s (%zu functions, %zu bytes)", cc.opt.output.c_str(),
                cc.functions.size(), image.size());
    return TOOL_EXIT_OK;
}
