// Fuzz target: PNG pictures as every tool reads them, then the conversion to
// palette indices (plain, dithered, opaque) and the indexed PNG written back.
#include "fuzztarget.h"
#include "toolconvert.h"
#include "toolpalette.h"
#include "toolpng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    pngimage_t img;
    std::string err;
    if (!Png_Decode(data, size, img, err))
        return 0;
    for (int pass = 0; pass < 3; pass++) {
        convertopts_t opt;
        opt.dither = pass == 1;
        opt.transparency = pass != 2;
        opt.remap_indexed = pass == 1;
        std::vector<uint8_t> pixels;
        convertreport_t report;
        Convert_ToIndices(img, opt, pixels, report);
        if (report.palette_differences > 0)
            Convert_DifferenceText(img, opt, report, "the game's");
        std::vector<uint8_t> out;
        Png_EncodeIndexed(img.width, img.height, pixels.data(), Palette_Game(), true, out, err);
    }
    return 0;
}
