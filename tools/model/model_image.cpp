// Skins and sprite frames from PNG pictures, through the conversion every
// tool shares: the game's palette unless the description names another.
#include "model.h"

#include "toolconvert.h"
#include "toolfile.h"
#include "toolpng.h"

// Turns PNG pictures into palette indices for the model and sprite builders. Img_LoadPalette fills
// the palette first, and Img_Load then reads a file, decodes it and converts it against that
// table. A file that cannot be read or decoded is an error and gives false, while shifted colours
// and unwanted transparency are warnings and the image is still returned. The custom flag set by
// the first function decides whose palette the second one names in its warning.
bool Img_LoadPalette(const modeldesc_t &desc, modelpalette_t &out, diag_t &d) {
    if (desc.palette.empty()) {
        Palette_GameTable(out.pal);
        out.custom = false;
        return true;
    }
    out.custom = true;
    return Palette_Load(desc.palette, out.pal, d);
}

bool Img_Load(const std::string &path, const modelpalette_t &palette, bool transparency,
              modelimage_t &img, diag_t &d) {
    const srcpos_t at{path, 0, 0};
    std::vector<uint8_t> file;
    std::string err;
    if (!Tool_ReadFile(path, file, err)) {
        Diag_Error(d, at, "%s", err.c_str());
        return false;
    }
    pngimage_t png;
    if (!Png_Decode(file.data(), file.size(), png, err)) {
        Diag_Error(d, at, "%s", err.c_str());
        return false;
    }
    convertopts_t opt;
    opt.palette = palette.pal.rgb;
    opt.transparency = transparency;
    convertreport_t report;
    Convert_ToIndices(png, opt, img.pixels, report);
    img.width = png.width;
    img.height = png.height;
    if (report.palette_differences > 0)
        Diag_Warning(d, at, "%s",
                     Convert_DifferenceText(png, opt, report,
                                            palette.custom ? "the palette's" : "the game's")
                         .c_str());
    // With transparency set, clear pixels are expected and pass silently, so this warning is for
    // opaque use alone.
    if (!transparency && report.clear_pixels > 0)
        Diag_Warning(d, at,
                     "image has transparent pixels, but skins are opaque: their "
                     "colour is used as it is");
    return true;
}
