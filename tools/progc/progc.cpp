// The game-program compiler's driver: runs the stages of one compile in turn
// (parse, generate, lay out) and writes the output file, and the dependency
// file when asked, only after a clean compile.
#include "progc.h"

#include "gen.h"
#include "image.h"
#include "parse.h"
#include "toolfile.h"

#include <filesystem>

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
