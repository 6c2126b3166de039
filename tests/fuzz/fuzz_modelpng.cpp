// The model compiler's skins and sprite frames from PNG: the input is a
// picture, read as palette indices with and without transparency, against
// the game's palette and against one the build made.
#include "fuzz.h"
#include "model.h"

FUZZ_TARGET {
    static modelpalette_t palettes[2];
    static bool loaded = false;
    if (!loaded) {
        diag_t d;
        modeldesc_t game, custom;
        custom.palette = Fuzz_DataPath("model/palette.lmp");
        Img_LoadPalette(game, palettes[0], d);
        Img_LoadPalette(custom, palettes[1], d);
        loaded = true;
    }
    const std::string path = Fuzz_ScratchDir() + "/fuzz.png";
    Fuzz_WriteFile(path, data, size);
    for (int i = 0; i < 2; i++) {
        modelimage_t img;
        diag_t d;
        d.quiet_warnings = true;
        if (!Img_Load(path, palettes[i], i == 1, img, d))
            return;
    }
}
