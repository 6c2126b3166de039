// The WAD tool's reader: the input is a WAD2 archive, checked, listed and
// unpacked the way "brask-wad list" and "brask-wad extract" do it.
// Unpacking must stay inside its folder whatever names the archive holds.
#include "fuzz.h"
#include "wadarchive.h"

int WadTool_Main(int argc, char **argv);

FUZZ_TARGET {
    wadarchive_t wad;
    std::vector<std::string> problems;
    WadArchive_Parse(data, size, wad, problems);

    const std::string dir = Fuzz_ScratchDir();
    Fuzz_WriteFile(dir + "/fuzz.wad", data, size);
    Fuzz_ClearDir(dir + "/out");
    Fuzz_ToolMain(WadTool_Main, {"brask-wad", "list", dir + "/fuzz.wad"});
    Fuzz_ToolMain(WadTool_Main, {"brask-wad", "extract", dir + "/fuzz.wad", "-C", dir + "/out"});
}
