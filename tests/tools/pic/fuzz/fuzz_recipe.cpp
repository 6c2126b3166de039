// Fuzz target: picture recipes (game/gfx/*/*.art), drawn with a font so
// text statements run too.
#include "fuzztarget.h"
#include "picfont.h"
#include "picrecipe.h"
#include "toolpalette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static palette_t pal = [] {
        palette_t p;
        Palette_GameTable(p);
        return p;
    }();
    // Every cell one pixel of ink and one of shadow.
    static fontsheet_t font = [] {
        fontsheet_t f;
        f.pixels.assign(FONT_SIDE * FONT_SIDE, 0);
        for (size_t i = 0; i < f.pixels.size(); i += 9)
            f.pixels[i] = static_cast<uint8_t>(i % 3 ? 15 : 2);
        f.shadow = 2;
        return f;
    }();
    recipeenv_t env;
    env.names = pal.names;
    env.font = &font;
    std::vector<picture_t> pictures;
    diag_t d;
    Recipe_DrawText("fuzz.art", std::string(reinterpret_cast<const char *>(data), size), env,
                    pictures, d);
    return 0;
}
