// The model compiler's PNG reader: the input is a skin or sprite picture,
// decoded and turned into palette indices as skins and sprite frames are.
#include "fuzz.h"
#include "model.h"

FUZZ_TARGET {
    static std::vector<uint8_t> palette = Fuzz_ReadFile(Fuzz_DataPath("model/palette.lmp"));
    const std::string path = Fuzz_ScratchDir() + "/fuzz.png";
    Fuzz_WriteFile(path, data, size);
    image_t img;
    std::string err;
    if (!Img_ReadPng(path, img, err))
        return;
    diag_t d;
    std::vector<uint8_t> indices;
    Img_ToIndices(img, &palette, true, {path}, indices, d);
}
