// The game-program compiler on source text: the input is a source file,
// compiled in memory in a folder holding the sample game's sources, so an
// input may include them (as the game's own main file does).
#include "fuzz.h"
#include "progc.h"

#include <filesystem>

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir() + "/progs";
    static bool copied = false;
    if (!copied) {
        std::filesystem::create_directories(dir);
        for (const auto &e : std::filesystem::directory_iterator(Fuzz_DataPath("progs")))
            std::filesystem::copy_file(e.path(), dir + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        copied = true;
    }
    const std::string path = dir + "/fuzz.bgc";
    Fuzz_WriteFile(path, data, size);
    compile_t cc;
    cc.opt.no_warnings = true;
    std::vector<uint8_t> image;
    Progc_Build(cc, {path}, image);
}
