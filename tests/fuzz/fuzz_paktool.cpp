// The pack tool's reader: the input is a pack, checked, listed and unpacked
// the way "brask-pak list" and "brask-pak extract" do it. Unpacking must stay
// inside its folder whatever names the pack holds.
#include "fuzz.h"
#include "pakarchive.h"

int PakTool_Main(int argc, char **argv);

FUZZ_TARGET {
    pakarchive_t pak;
    std::vector<std::string> problems;
    PakArchive_Parse(data, size, pak, problems);

    const std::string dir = Fuzz_ScratchDir();
    Fuzz_WriteFile(dir + "/fuzz.pak", data, size);
    Fuzz_ClearDir(dir + "/out");
    Fuzz_ToolMain(PakTool_Main, {"brask-pak", "list", dir + "/fuzz.pak"});
    Fuzz_ToolMain(PakTool_Main, {"brask-pak", "extract", dir + "/fuzz.pak", "-C", dir + "/out"});
}
