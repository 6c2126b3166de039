// The level compiler's textures from PNG: the input is a texture image, read
// through the tools' picture conversion as the level compiler reads one (an
// indexed image with its palette, a true-colour one matched to the game's).
#include "fuzz.h"
#include "texture.h"
#include "toolpalette.h"

FUZZ_TARGET {
    const std::string path = Fuzz_ScratchDir() + "/fuzz.png";
    Fuzz_WriteFile(path, data, size);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels, palette;
    std::string warning, err;
    Tex_ReadPng(path, Palette_Game(), "the game's", width, height, pixels, palette, warning, err);
}
