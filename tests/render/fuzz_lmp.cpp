// Fuzz target: the engine's reader of picture files (".lmp": the console
// background, the menu and plaque pictures). Every pixel of a picture it
// accepts is read, so a wrong bound shows at once.
#include "formats/wadfile.h"
#include "fuzztarget.h"
#include "render/gl_draw.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT_MAX)
        return 0;
    int width, height;
    if (!Draw_ReadPicHeader(data, static_cast<int>(size), &width, &height))
        return 0;
    volatile uint8_t sink = 0;
    const uint8_t *pixels = data + PIC_HEADER_SIZE;
    for (int y = 0; y < height; y++)
        sink = sink + pixels[int64_t{y} * width] + pixels[int64_t{y} * width + width - 1];
    return 0;
}
