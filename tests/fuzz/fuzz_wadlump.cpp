// The WAD tool's reading of the files it packs: the input is one file given
// to "brask-wad create" as a picture, a palette, a level texture, the
// console characters, a raw lump and a PNG (converted to a picture,
// dithered), each checked against what its type needs; an archive it wrote
// is listed and unpacked again.
#include "fuzz.h"

int WadTool_Main(int argc, char **argv);

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir();
    Fuzz_ClearDir(dir + "/out");
    const std::string wad = dir + "/fuzz.wad";
    for (const char *name : {"fuzz.lmp", "fuzz.pal", "conchars", "fuzz.raw", "fuzz.png"})
        Fuzz_WriteFile(dir + "/" + name, data, size);
    const std::vector<std::vector<std::string>> creates = {
        {"-t", "pic", dir + "/fuzz.lmp"},
        {"-t", "palette", dir + "/fuzz.pal"},
        {"-t", "miptex", dir + "/fuzz.raw"},
        {dir + "/conchars"},
        {dir + "/fuzz.raw"},
        {"--dither", "-n", "picture", dir + "/fuzz.png"},
    };
    for (const std::vector<std::string> &lumps : creates) {
        std::vector<std::string> args = {"brask-wad", "create", "-q", "-o", wad};
        args.insert(args.end(), lumps.begin(), lumps.end());
        if (Fuzz_ToolMain(WadTool_Main, args) != 0)
            continue;
        Fuzz_ToolMain(WadTool_Main, {"brask-wad", "list", wad});
        Fuzz_ToolMain(WadTool_Main, {"brask-wad", "extract", "-q", wad, "-C", dir + "/out"});
    }
}
