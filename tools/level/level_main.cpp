// brask-level: the level compiler's command line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bspinfo.h"
#include "level.h"
#include "testwad.h"
#include "toolfile.h"

static const char *level_usage =
    "usage: brask-level [options] MAP [OUTPUT]\n"
    "       brask-level --info LEVEL.bsp...\n"
    "       brask-level --make-test-wad FILE\n"
    "\n"
    "Compiles a brush map (.map text) into a BSP version 29 level: CSG, the render\n"
    "tree, collision hulls 1 and 2, inline models for brush entities, textures,\n"
    "the entity list, visibility between the leaves and their ambient sound\n"
    "levels. Lightmaps come from the map's light entities, with traced shadows.\n"
    "\n"
    "  -o FILE              write the level here (default: MAP with .bsp)\n"
    "  -w, --wadpath DIR    also look for the archives named by the world's \"wad\"\n"
    "                       key in DIR (repeatable; the map's directory comes first)\n"
    "  -t, --texdir DIR     directory of indexed PNG textures, searched before the\n"
    "                       archives; \"name.png\", or \"#name.png\" for \"*name\"\n"
    "  --palette FILE       768-byte palette for the mip levels of PNG textures\n"
    "                       (default: each image's own palette)\n"
    "  -j, --threads N      threads to use (default: every core)\n"
    "  --fast-vis           quick, looser visibility for test builds of a map\n"
    "  --no-vis             no visibility: the engine draws the whole level\n"
    "  --no-light           skip lighting: no light samples, the level is drawn\n"
    "                       full bright (quick test builds)\n"
    "  --light-aa N         N x N points averaged per light sample, 1 to 4\n"
    "                       (default 2; 1 is fastest, with hard, jagged shadows)\n"
    "  --werror             treat warnings as errors\n"
    "  --no-warnings        do not print warnings\n"
    "  -q, --quiet          no progress output\n"
    "  --info LEVEL.bsp...  report on compiled levels: lump sizes against the\n"
    "                       limits, textures, visibility, light, ambient sound\n"
    "                       and entity classes\n"
    "  --make-test-wad FILE write the generated test texture set (WAD2) and exit\n"
    "  -h, --help           show this text\n"
    "\n"
    "A leak (an entity that can reach the void) fails the compile and writes\n"
    "OUTPUT with .pts: the trail the engine's \"pointfile\" command shows.\n"
    "Exit status: 0 success, 1 errors in the map, 2 bad command line.\n";

__attribute__((format(printf, 1, 2))) static int Level_UsageError(const char *fmt, ...) {
    std::fprintf(stderr, "brask-level: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n(brask-level --help shows the options)\n");
    return 2;
}

int main(int argc, char **argv) {
    leveloptions_t opt;
    bool quiet = false;
    std::string positional[2];
    int npositional = 0;

    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc)
                return nullptr;
            (void)name;
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(level_usage, stdout);
            return 0;
        } else if (a == "--info") {
            if (i + 1 >= argc)
                return Level_UsageError("%s needs one or more level files", a.c_str());
            int status = 0;
            for (i++; i < argc; i++) {
                std::vector<uint8_t> data;
                std::string text, err;
                if (!Tool_ReadFile(argv[i], data, err) ||
                    !BspInfo_Describe(argv[i], data, text, err)) {
                    std::fprintf(stderr, "brask-level: error: %s\n", err.c_str());
                    status = 1;
                    continue;
                }
                std::fputs(text.c_str(), stdout);
            }
            return status;
        } else if (a == "--make-test-wad") {
            const char *path = value("--make-test-wad");
            if (!path)
                return Level_UsageError("%s needs a file name", a.c_str());
            std::string err;
            if (!TestWad_Write(path, err)) {
                std::fprintf(stderr, "brask-level: error: %s\n", err.c_str());
                return 1;
            }
            return 0;
        } else if (a == "-o") {
            const char *v = value("-o");
            if (!v)
                return Level_UsageError("%s needs a file name", a.c_str());
            opt.out_path = v;
        } else if (a == "-w" || a == "--wadpath") {
            const char *v = value("-w");
            if (!v)
                return Level_UsageError("%s needs a directory", a.c_str());
            opt.textures.wadpaths.push_back(v);
        } else if (a == "-t" || a == "--texdir") {
            const char *v = value("-t");
            if (!v)
                return Level_UsageError("%s needs a directory", a.c_str());
            opt.textures.texdirs.push_back(v);
        } else if (a == "--palette") {
            const char *v = value("--palette");
            if (!v)
                return Level_UsageError("%s needs a file name", a.c_str());
            opt.textures.palette = v;
        } else if (a == "-j" || a == "--threads") {
            const char *v = value("-j");
            char *end = nullptr;
            long n = v ? std::strtol(v, &end, 10) : 0;
            if (!v || *end || n < 1 || n > 1024)
                return Level_UsageError("%s needs a thread count from 1 to 1024", a.c_str());
            opt.threads = static_cast<int>(n);
        } else if (a == "--fast-vis" || a == "--no-vis") {
            opt.vis = a == "--fast-vis" ? VIS_FAST : VIS_NONE;
        } else if (a == "--no-light") {
            opt.light.enabled = false;
        } else if (a == "--light-aa") {
            const char *v = value("--light-aa");
            char *end = nullptr;
            long n = v ? std::strtol(v, &end, 10) : 0;
            if (!v || *end || n < 1 || n > LIGHT_MAX_AA)
                return Level_UsageError("%s needs a number from 1 to %d", a.c_str(), LIGHT_MAX_AA);
            opt.light.antialias = static_cast<int>(n);
        } else if (a == "--werror") {
            opt.warnings_are_errors = true;
        } else if (a == "--no-warnings") {
            opt.quiet_warnings = true;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Level_UsageError("unknown option %s", a.c_str());
        } else {
            if (npositional == 2)
                return Level_UsageError("unexpected argument %s", a.c_str());
            positional[npositional++] = a;
        }
    }
    if (npositional == 0)
        return Level_UsageError("%s", "no map given");
    opt.map_path = positional[0];
    if (npositional == 2) {
        if (!opt.out_path.empty())
            return Level_UsageError("%s", "the output is given twice (-o and OUTPUT)");
        opt.out_path = positional[1];
    }

    levelresult_t result;
    bool ok = Level_Compile(opt, result, quiet ? nullptr : stdout);
    if (!ok) {
        std::fprintf(stderr, "brask-level: %d error%s; %s not written\n", result.errors,
                     result.errors == 1 ? "" : "s", result.out_path.c_str());
        return 1;
    }
    return 0;
}
