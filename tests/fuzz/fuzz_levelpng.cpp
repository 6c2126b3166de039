// The level compiler's PNG reader: the input is a texture image, read as an
// indexed PNG with its palette.
#include "fuzz.h"
#include "texture.h"

FUZZ_TARGET {
    const std::string path = Fuzz_ScratchDir() + "/fuzz.png";
    Fuzz_WriteFile(path, data, size);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels, palette;
    std::string err;
    Tex_ReadIndexedPng(path, width, height, pixels, palette, err);
}
