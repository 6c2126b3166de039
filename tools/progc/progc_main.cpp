// brask-cc: compiles game-program sources (.bgc) into "progs.dat", or prints
// a compiled program.
#include "dump.h"
#include "progc.h"
#include "toolfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const char progc_usage[] =
    "usage: brask-cc [options] source.bgc...\n"
    "       brask-cc --dump progs.dat\n"
    "\n"
    "Compiles the game program: the sources are read in the order given, each\n"
    "with the files it includes, as one program. The system definitions must\n"
    "come first. Nothing is written when there is an error (and an older output\n"
    "file of the same name is removed).\n"
    "\n"
    "options:\n"
    "  -o, --output FILE       write the program to FILE (default progs.dat)\n"
    "  --depfile FILE          also write make-style dependencies of the output\n"
    "  -Werror                 treat warnings as errors\n"
    "  -w                      do not print warnings\n"
    "  --max-errors N          stop after N errors (default 50, 0: no limit)\n"
    "  --dump FILE             print a compiled program: functions with their\n"
    "                          statements, globals, fields and strings\n"
    "  -h, --help              show this text\n";

static int Progc_Dump(const char *path) {
    std::vector<uint8_t> image;
    std::string err;
    if (!Tool_ReadFile(path, image, err)) {
        std::fprintf(stderr, "brask-cc: error: cannot read '%s': %s\n", path, err.c_str());
        return 1;
    }
    if (!Dump_Program(image, stdout, err)) {
        std::fprintf(stderr, "brask-cc: error: %s: %s\n", path, err.c_str());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    compile_t cc;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        auto value = [&](const char *opt) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "brask-cc: error: %s needs a value\n%s", opt, progc_usage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::fputs(progc_usage, stdout);
            return 0;
        } else if (!std::strcmp(a, "--dump")) {
            return Progc_Dump(value(a));
        } else if (!std::strcmp(a, "-o") || !std::strcmp(a, "--output")) {
            cc.opt.output = value(a);
        } else if (!std::strcmp(a, "--depfile")) {
            cc.opt.depfile = value(a);
        } else if (!std::strcmp(a, "-Werror")) {
            cc.opt.warnings_are_errors = true;
        } else if (!std::strcmp(a, "-w")) {
            cc.opt.no_warnings = true;
        } else if (!std::strcmp(a, "--max-errors")) {
            const char *v = value(a);
            char *end;
            long n = std::strtol(v, &end, 10);
            if (*end || n < 0 || n > 1000000) {
                std::fprintf(stderr, "brask-cc: error: --max-errors needs a count, not '%s'\n", v);
                return 2;
            }
            cc.opt.max_errors = static_cast<int>(n);
        } else if (a[0] == '-' && a[1]) {
            std::fprintf(stderr, "brask-cc: error: unknown option '%s'\n%s", a, progc_usage);
            return 2;
        } else {
            sources.push_back(a);
        }
    }
    if (sources.empty()) {
        std::fprintf(stderr, "brask-cc: error: no source files\n%s", progc_usage);
        return 2;
    }
    return Progc_Compile(cc, sources);
}
