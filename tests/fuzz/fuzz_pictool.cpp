// The picture builder's own reading of pictures: the input is converted with
// "brask-pic convert" as a ".lmp" picture (its header against its size) into
// an indexed PNG and raw indices, and as a PNG of any kind (read from the
// file, the colours matched with dithering) into a ".lmp" picture. A picture
// it wrote is converted back, so what it writes must read again. The input
// is also a palette file ("--palette FILE.lmp", 768 bytes) a PNG is matched
// to.
#include "fuzz.h"

int PicTool_Main(int argc, char **argv);

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir();
    Fuzz_ClearDir(dir + "/out");
    Fuzz_WriteFile(dir + "/fuzz.lmp", data, size);
    Fuzz_WriteFile(dir + "/fuzz.png", data, size);
    Fuzz_WriteFile(dir + "/fuzz.pal", data, size);
    const std::string png = dir + "/out/pic.png", lmp = dir + "/out/pic.lmp";
    Fuzz_ToolMain(PicTool_Main, {"brask-pic", "convert", "-q", "-o", png, dir + "/fuzz.lmp"});
    Fuzz_ToolMain(PicTool_Main,
                  {"brask-pic", "convert", "-q", "-o", dir + "/out/pic.raw", dir + "/fuzz.lmp"});
    Fuzz_ToolMain(PicTool_Main,
                  {"brask-pic", "convert", "-q", "--dither", "-o", lmp, dir + "/fuzz.png"});
    Fuzz_ToolMain(PicTool_Main, {"brask-pic", "convert", "-q", "-o", dir + "/out/back.lmp", png});
    Fuzz_ToolMain(PicTool_Main, {"brask-pic", "convert", "-q", "-o", dir + "/out/back.png", lmp});
    static const std::string good = Fuzz_DataPath("model/trim1.png");
    Fuzz_ToolMain(PicTool_Main, {"brask-pic", "convert", "-q", "--palette", dir + "/fuzz.pal", "-o",
                                 dir + "/out/matched.lmp", good});
}
