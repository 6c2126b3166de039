// The level compiler's WAD2 reader: the input is the archive a map's "wad"
// key names; the map's faces ask for textures it may or may not hold,
// animation frames among them, and every one found is checked and cut into
// its mip levels.
#include "fuzz.h"
#include "texture.h"

FUZZ_TARGET {
    const std::string dir = Fuzz_ScratchDir();
    Fuzz_WriteFile(dir + "/fuzz.wad", data, size);

    map_t map;
    map.path = dir + "/fuzz.map";
    mapentity_t world;
    world.pairs = {{"classname", "worldspawn"}, {"wad", "fuzz.wad"}};
    mapbrush_t brush;
    for (const char *name : {"wall1", "+0button", "*water1", "sky1", "door1", "metal1"}) {
        mapface_t f;
        f.texture = name;
        brush.faces.push_back(f);
    }
    map.brushes.push_back(brush);
    world.brushes.push_back(0);
    map.entities.push_back(world);

    texoptions_t opt;
    opt.wadpaths = {dir};
    texset_t set;
    diag_t d;
    d.quiet_warnings = true;
    Tex_Load(map, opt, set, d);
}
