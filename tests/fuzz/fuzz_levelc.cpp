// The level compiler as a whole, on map text: brushes, the trees and hulls,
// faces, textures (the generated test set and the sample game's images),
// fast visibility and quick light, compiled in memory on one thread. The reader alone is fuzz_map;
// this one finds what a map that reads well does to the later stages.
#include "fuzz.h"
#include "level.h"

#include <cstdio>

FUZZ_TARGET {
    const std::string map = Fuzz_ScratchDir() + "/fuzz.map";
    Fuzz_WriteFile(map, data, size);
    leveloptions_t opt;
    opt.map_path = map;
    opt.textures.wadpaths = {Fuzz_DataPath("")};
    opt.textures.texdirs = {Fuzz_DataPath("textures")};
    opt.threads = 1;
    opt.vis = VIS_FAST;
    opt.light.antialias = 1;
    opt.quiet_warnings = true;
    opt.write_file = false;
    levelresult_t result;
    Level_Compile(opt, result, nullptr);
}
