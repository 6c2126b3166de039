// The WAD tool's list files: the input is the list "brask-wad create -T"
// reads (lump words per line, files relative to the list), in a folder the
// build filled with pictures and raw lumps; the archive is made from it.
#include "fuzz.h"

#include <filesystem>

int WadTool_Main(int argc, char **argv);

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir() + "/lumps";
    static bool copied = false;
    if (!copied) {
        std::filesystem::create_directories(dir);
        for (const auto &e : std::filesystem::directory_iterator(Fuzz_DataPath("lumps")))
            std::filesystem::copy_file(e.path(), dir + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        copied = true;
    }
    Fuzz_WriteFile(dir + "/fuzz.lst", data, size);
    Fuzz_ToolMain(WadTool_Main, {"brask-wad", "create", "-o", Fuzz_ScratchDir() + "/fuzz.wad", "-T",
                                 dir + "/fuzz.lst"});
}
