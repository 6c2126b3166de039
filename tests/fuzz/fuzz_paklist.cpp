// The pack tool's list files: the input is the list "brask-pak create -T"
// reads, naming files of a folder the build filled; the pack is made from
// whatever the list names.
#include "fuzz.h"

int PakTool_Main(int argc, char **argv);

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir();
    Fuzz_WriteFile(dir + "/fuzz.lst", data, size);
    Fuzz_ToolMain(PakTool_Main, {"brask-pak", "create", "-o", dir + "/fuzz.pak", "-C",
                                 Fuzz_DataPath("tree"), "-T", dir + "/fuzz.lst"});
}
