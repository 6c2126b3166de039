// PNG pixels to palette indices. Dithering is Floyd-Steinberg in integer
// arithmetic, row by row from the left, so a picture always converts to the
// same bytes.
#include "toolconvert.h"

#include "toolpalette.h"
#include "toolprint.h"

#include <algorithm>

// The RGBA of pixel i, from the image's own palette when it is indexed.
static void Convert_Pixel(const pngimage_t &img, size_t i, int rgba[4]) {
    // True-colour pixels take four bytes each, so pixel 5 starts at byte 20; an indexed image has
    // one byte per pixel.
    if (!img.indexed) {
        for (int k = 0; k < 4; k++)
            rgba[k] = img.pixels[i * 4 + static_cast<size_t>(k)];
        return;
    }
    const size_t index = img.pixels[i];
    for (int k = 0; k < 3; k++) {
        const size_t at = index * 3 + static_cast<size_t>(k);
        // A pixel may name an index past the end of the image's palette. It reads as black here
        // instead of running off the table.
        rgba[k] = at < img.palette.size() ? img.palette[at] : 0;
    }
    // The alpha table may be shorter than the palette; indices past its end are fully opaque.
    rgba[3] = index < img.alpha.size() ? img.alpha[index] : 255;
}

// Applies the same limit of 128 as Convert_ToIndices without looking up the colour: alpha 127 is
// clear, 128 is not.
static bool Convert_Clear(const pngimage_t &img, size_t i) {
    if (!img.indexed)
        return img.pixels[i * 4 + 3] < 128;
    const size_t index = img.pixels[i];
    return index < img.alpha.size() && img.alpha[index] < 128;
}

// Copies the indices through, changing only clear pixels when transparency is on, and notes which
// indices occur. The second loop then compares just those colours with the target palette, so
// unused entries that differ are not reported.
static void Convert_KeepIndices(const pngimage_t &img, const uint8_t *palette,
                                const convertopts_t &opt, std::vector<uint8_t> &out,
                                convertreport_t &report) {
    out = img.pixels;
    bool used[256] = {};
    for (size_t i = 0; i < out.size(); i++) {
        if (Convert_Clear(img, i)) {
            report.clear_pixels++;
            if (opt.transparency) {
                out[i] = PALETTE_TRANSPARENT;
                continue;
            }
        }
        used[out[i]] = true;
    }
    for (int c = 0; c < PALETTE_COLOURS; c++) {
        // With transparency on, the transparent index stands for no colour, so a difference there
        // does not matter.
        if (!used[c] || (opt.transparency && c == PALETTE_TRANSPARENT))
            continue;
        const size_t at = static_cast<size_t>(c) * 3;
        // The size test must come first, since it keeps the comparison inside the image's palette:
        // index 20 needs bytes 60 to 62, so a palette of 62 bytes counts as a difference.
        if (at + 2 >= img.palette.size() ||
            !std::equal(palette + at, palette + at + 3,
                        img.palette.begin() + static_cast<long>(at))) {
            // Indices are visited in ascending order, so the first one recorded is the lowest that
            // differs.
            if (report.palette_differences++ == 0)
                report.first_difference = c;
        }
    }
}

void Convert_ToIndices(const pngimage_t &img, const convertopts_t &opt, std::vector<uint8_t> &out,
                       convertreport_t &report) {
    report = convertreport_t{};
    const uint8_t *palette = opt.palette ? opt.palette : Palette_Game();
    if (img.indexed && !opt.remap_indexed) {
        Convert_KeepIndices(img, palette, opt, out, report);
        return;
    }
    const size_t width = static_cast<size_t>(img.width);
    const size_t count = width * static_cast<size_t>(img.height);
    out.assign(count, 0);
    // One matcher serves the whole picture, so a colour that repeats is searched for only once.
    palmatch_t m(palette);
    // Errors carried to this row and the next, in sixteenths, per channel.
    std::vector<int> here((width + 2) * 3, 0), below((width + 2) * 3, 0);
    for (size_t y = 0; y < static_cast<size_t>(img.height); y++) {
        // After the swap below holds the errors already spent on the previous row; they must not
        // leak into the next one.
        std::fill(below.begin(), below.end(), 0);
        for (size_t x = 0; x < width; x++) {
            const size_t i = y * width + x;
            int rgba[4];
            Convert_Pixel(img, i, rgba);
            if (rgba[3] < 128) {
                report.clear_pixels++;
                if (opt.transparency) {
                    out[i] = PALETTE_TRANSPARENT;
                    // A transparent pixel drops the error carried to it and passes none on.
                    continue;
                }
            }
            int want[3];
            for (int k = 0; k < 3; k++) {
                int v = rgba[k];
                if (opt.dither)
                    v += here[(x + 1) * 3 + static_cast<size_t>(k)] / 16;
                // Clamping keeps each channel within the byte that Palette_Nearest packs into its
                // key. The error below is measured from the clamped value, so any excess is
                // dropped.
                want[k] = std::clamp(v, 0, 255);
            }
            const uint8_t c = Palette_Nearest(m, want[0], want[1], want[2]);
            out[i] = c;
            if (!opt.dither)
                continue;
            for (int k = 0; k < 3; k++) {
                // With 100 wanted and 90 chosen, e is 10: 70 goes right, 30 below left, 50 below
                // and 10 below right, 160 sixteenths in all, which is the whole error.
                const int e = want[k] - palette[c * 3 + k];
                const size_t kk = static_cast<size_t>(k);
                // Pixel x lives in cell x + 1. The spare cell at each end takes what the first and
                // last pixels push over the edge, so no bounds tests are needed.
                here[(x + 2) * 3 + kk] += e * 7;
                below[x * 3 + kk] += e * 3;
                below[(x + 1) * 3 + kk] += e * 5;
                below[(x + 2) * 3 + kk] += e * 1;
            }
        }
        std::swap(here, below);
    }
}

// Call this only when the report has palette differences, as first_difference is otherwise -1 and
// would index outside the palette. Pass the same image and options that produced the report, or
// the colours quoted will not match it.
std::string Convert_DifferenceText(const pngimage_t &img, const convertopts_t &opt,
                                   const convertreport_t &report, const char *target) {
    const uint8_t *palette = opt.palette ? opt.palette : Palette_Game();
    const int c = report.first_difference;
    const size_t at = static_cast<size_t>(c) * 3;
    std::string there = at + 2 < img.palette.size()
                            ? Tool_Printf("%d %d %d there", img.palette[at], img.palette[at + 1],
                                          img.palette[at + 2])
                            : std::string("past the end of its palette");
    return Tool_Printf("its palette differs from %s in %d of the colours it uses (index %d is "
                       "%s, %d %d %d in %s); its indices are used as they are",
                       target, report.palette_differences, c, there.c_str(), palette[at],
                       palette[at + 1], palette[at + 2], target);
}
