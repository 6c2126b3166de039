// Fuzz target: the console font's glyph source (game/gfx/font.txt).
#include "fuzztarget.h"
#include "picfont.h"
#include "toolpalette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built on the first input and kept for the rest of the process, so each later input costs
    // only the parsing of its text.
    static palette_t pal = [] {
        palette_t p;
        Palette_GameTable(p);
        return p;
    }();
    fontsheet_t font;
    diag_t d;
    Font_BuildText("fuzz.txt", std::string(reinterpret_cast<const char *>(data), size), pal.names,
                   font, d);
    return 0;
}
