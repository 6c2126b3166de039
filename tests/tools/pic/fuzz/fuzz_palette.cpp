// Fuzz target: palette tables as text (game/gfx/palette.txt and the tools'
// --palette FILE.txt).
#include "fuzztarget.h"
#include "toolpalette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    palette_t pal;
    diag_t d;
    d.quiet_warnings = true;
    if (Palette_ParseText(std::string(reinterpret_cast<const char *>(data), size), "fuzz.txt", pal,
                          d)) {
        std::vector<uint8_t> map;
        Palette_Colormap(pal.rgb, map);
    }
    return 0;
}
