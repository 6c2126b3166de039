// brask-level: the level compiler's command line.
#include <cstdio>
#include <string>

#include "bspinfo.h"
#include "level.h"
#include "testwad.h"
#include "toolcli.h"
#include "toolfile.h"

// Turns the command line into one of three jobs: reporting on compiled levels, writing a test
// texture set, or compiling a map. The ids below tie the option table to the switch in main:
// Cli_Parse reads argv by the table into id and value pairs, and the switch stores them in a
// leveloptions_t and a few locals. The job is chosen only after every argument has been stored, so
// an option may stand before or after the operands it affects. Error messages go to standard error
// and the exit status tells how the job ended.
enum leveloption_t {
    // Main switches on these ids together with the CLI_ ones, so a value shared with a CLI_ case
    // would be a duplicate label and fail to compile.
    OPT_WADPATH = 1,
    OPT_TEXDIR,
    OPT_PALETTE,
    OPT_FAST_VIS,
    OPT_NO_VIS,
    OPT_NO_LIGHT,
    OPT_LIGHT_AA,
    OPT_INFO,
    OPT_MAKE_TEST_WAD,
};

// An entry added here also needs a case in main, because the default there ignores an unknown id
// without a message. A null second field means no short spelling; a null fourth means the option
// takes no value.
static const clioption_t level_options[] = {
    Cli_OutputOption("write the level here (default: MAP with .bsp)"),
    {OPT_WADPATH, "-w", "--wadpath", "DIR",
     "also look for the archives named by the world's \"wad\"\n"
     "key in DIR (repeatable; the map's directory comes first)"},
    {OPT_TEXDIR, "-t", "--texdir", "DIR",
     "directory of PNG textures, searched before the archives;\n"
     "\"name.png\", or \"#name.png\" for \"*name\""},
    {OPT_PALETTE, nullptr, "--palette", "FILE",
     "the palette of PNG textures: a text table (.txt) or 768\n"
     "bytes (default: the game's)"},
    Cli_ThreadsOption("threads to use (default: every core)"),
    {OPT_FAST_VIS, nullptr, "--fast-vis", nullptr,
     "quick, looser visibility for test builds of a map"},
    {OPT_NO_VIS, nullptr, "--no-vis", nullptr, "no visibility: the engine draws the whole level"},
    {OPT_NO_LIGHT, nullptr, "--no-light", nullptr,
     "skip lighting: no light samples, the level is drawn\nfull bright (quick test builds)"},
    {OPT_LIGHT_AA, nullptr, "--light-aa", "N",
     "N x N points averaged per light sample, 1 to 4\n"
     "(default 2; 1 is fastest, with hard, jagged shadows)"},
    Cli_WerrorOption(),
    Cli_NoWarningsOption(),
    Cli_QuietOption("no progress output and no closing line"),
    {OPT_INFO, nullptr, "--info", nullptr,
     "report on the compiled levels given instead of a map:\n"
     "lump sizes against the limits, textures, visibility,\n"
     "light, ambient sound and entity classes"},
    {OPT_MAKE_TEST_WAD, nullptr, "--make-test-wad", "FILE",
     "write the generated test texture set (WAD2) and exit"},
    Cli_HelpOption(),
};

static const clitool_t level_tool = {
    "brask-level",
    "usage: brask-level [options] MAP [OUTPUT]\n"
    "       brask-level --info LEVEL.bsp...\n"
    "       brask-level --make-test-wad FILE\n",
    "Compiles a brush map (.map text) into a BSP version 29 level: CSG, the render\n"
    "tree, collision hulls 1 and 2, inline models for brush entities, textures,\n"
    "the entity list, visibility between the leaves and their ambient sound\n"
    "levels. Lightmaps come from the map's light entities, with traced shadows.\n",
    level_options,
    sizeof(level_options) / sizeof(level_options[0]),
    "A leak (an entity that can reach the void) fails the compile and writes\n"
    "OUTPUT with .pts: the trail the engine's \"pointfile\" command shows.\n",
};

// A bad file does not stop the run. With three levels and the second unreadable, the first and
// third are still reported on standard output, one error is printed, and the result is
// TOOL_EXIT_INPUT.
static int Level_Info(const std::vector<std::string> &levels) {
    if (levels.empty())
        return Cli_UsageError(level_tool, "--info needs one or more level files");
    int status = TOOL_EXIT_OK;
    for (const std::string &path : levels) {
        std::vector<uint8_t> data;
        std::string text, err;
        // The || keeps BspInfo_Describe from running on data that was not read; either call leaves
        // its message in err.
        if (!Tool_ReadFile(path, data, err) || !BspInfo_Describe(path, data, text, err)) {
            std::fprintf(stderr, "brask-level: error: %s\n", err.c_str());
            status = TOOL_EXIT_INPUT;
            continue;
        }
        std::fputs(text.c_str(), stdout);
    }
    return status;
}

int main(int argc, char **argv) {
    std::vector<cliarg_t> args;
    // A negative status means carry on; zero or more is already the exit status, so the program
    // ends here.
    if (int status = Cli_Parse(level_tool, argc, argv, 0, args); status >= 0)
        return status;
    leveloptions_t opt;
    bool quiet = false, info = false;
    std::string test_wad;
    std::vector<std::string> operands;
    for (const cliarg_t &a : args) {
        // For single values a later argument overwrites an earlier one, so --fast-vis followed by
        // --no-vis gives VIS_NONE. The wadpaths and texdirs lists grow instead, in command-line
        // order.
        switch (a.id) {
        case CLI_OPERAND: operands.push_back(a.value); break;
        case CLI_OUTPUT: opt.out_path = a.value; break;
        case OPT_WADPATH: opt.textures.wadpaths.push_back(a.value); break;
        case OPT_TEXDIR: opt.textures.texdirs.push_back(a.value); break;
        case OPT_PALETTE: opt.textures.palette = a.value; break;
        case CLI_THREADS:
            // Zero is refused, so the "every core" default is reached only by leaving the option
            // out.
            if (!Cli_Int(a.value, 1, 1024, opt.threads))
                return Cli_UsageError(level_tool, "%s needs a thread count from 1 to 1024",
                                      a.spelling.c_str());
            break;
        case OPT_FAST_VIS: opt.vis = VIS_FAST; break;
        case OPT_NO_VIS: opt.vis = VIS_NONE; break;
        case OPT_NO_LIGHT: opt.light.enabled = false; break;
        case OPT_LIGHT_AA:
            // Light_Level would clamp a value out of range silently while Light_Summary prints it
            // as given; refusing it here keeps the two in step.
            if (!Cli_Int(a.value, 1, LIGHT_MAX_AA, opt.light.antialias))
                return Cli_UsageError(level_tool, "--light-aa needs a number from 1 to %d",
                                      LIGHT_MAX_AA);
            break;
        case CLI_WERROR: opt.warnings_are_errors = true; break;
        case CLI_NO_WARNINGS: opt.quiet_warnings = true; break;
        case CLI_QUIET: quiet = true; break;
        case OPT_INFO: info = true; break;
        case OPT_MAKE_TEST_WAD: test_wad = a.value; break;
        default: break;
        }
    }
    // Must come before the operand checks below: here the operands are level files, and more than
    // two are fine.
    if (info)
        return Level_Info(operands);
    if (!test_wad.empty()) {
        std::string err;
        if (!TestWad_Write(test_wad, err)) {
            std::fprintf(stderr, "brask-level: error: %s\n", err.c_str());
            std::fprintf(stderr, "brask-level: 1 error; %s not written\n", test_wad.c_str());
            return TOOL_EXIT_INPUT;
        }
        Cli_Success(level_tool, quiet, "wrote %s", test_wad.c_str());
        return TOOL_EXIT_OK;
    }
    if (operands.empty())
        return Cli_UsageError(level_tool, "no map given");
    if (operands.size() > 2)
        return Cli_UsageError(level_tool, "unexpected argument %s", operands[2].c_str());
    opt.map_path = operands[0];
    if (operands.size() == 2) {
        // Both forms fill the same field, so giving both is refused rather than letting one win.
        if (!opt.out_path.empty())
            return Cli_UsageError(level_tool, "the output is given twice (-o and OUTPUT)");
        opt.out_path = operands[1];
    }

    levelresult_t result;
    // Quiet passes a null stream, which stops the progress lines but not errors. The messages
    // below use result.out_path because opt.out_path is still empty when the default name applies.
    if (!Level_Compile(opt, result, quiet ? nullptr : stdout)) {
        std::fprintf(stderr, "brask-level: %d error%s; %s not written\n", result.errors,
                     result.errors == 1 ? "" : "s", result.out_path.c_str());
        return TOOL_EXIT_INPUT;
    }
    Cli_Success(level_tool, quiet, "wrote %s", result.out_path.c_str());
    return TOOL_EXIT_OK;
}
