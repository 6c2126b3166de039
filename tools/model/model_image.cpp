// PNG images for skins and sprite frames, read through libpng, and their
// conversion to the game's palette indices. Indexed images are taken as they
// are: their indices already are the game's. True-colour images are matched
// to the nearest colour of a palette file.
#include "model.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <unordered_map>

#include "toolfile.h"

constexpr int IMG_MAX_SIDE = 4096; // far beyond any skin or sprite frame
constexpr int PALETTE_BYTES = 768;

struct imgsource_t {
    const uint8_t *data;
    size_t size;
    size_t pos;
    char error[256];
};

static void Img_PngError(png_structp png, png_const_charp msg) {
    imgsource_t *src = static_cast<imgsource_t *>(png_get_error_ptr(png));
    std::snprintf(src->error, sizeof(src->error), "%s", msg);
    png_longjmp(png, 1);
}

static void Img_PngWarning(png_structp, png_const_charp) {}

static void Img_PngRead(png_structp png, png_bytep out, png_size_t n) {
    imgsource_t *src = static_cast<imgsource_t *>(png_get_io_ptr(png));
    if (n > src->size - src->pos)
        png_error(png, "file ends inside the image data");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Every C++ object this function owns exists before setjmp, and nothing
// read after a longjmp was changed after it, so the jump skips no destructor
// and reads no stale local.
static bool Img_Decode(const std::vector<uint8_t> &file, image_t &img, std::string &err) {
    imgsource_t src{file.data(), file.size(), 0, {0}};
    std::vector<png_bytep> rows;
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        err = "not a PNG file";
        return false;
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, Img_PngError, Img_PngWarning);
    if (!png) {
        err = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        err = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        err = src.error;
        return false;
    }
    png_set_read_fn(png, &src, Img_PngRead);
    png_set_user_limits(png, IMG_MAX_SIDE, IMG_MAX_SIDE);
    png_read_info(png, info);

    int colortype = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    img.indexed = colortype == PNG_COLOR_TYPE_PALETTE;
    if (img.indexed) {
        if (depth < 8)
            png_set_packing(png);
    } else {
        if (depth == 16)
            png_set_strip_16(png);
        if (colortype == PNG_COLOR_TYPE_GRAY || colortype == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        png_set_expand(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    size_t bpp = img.indexed ? 1 : 4;
    size_t rowbytes = static_cast<size_t>(img.width) * bpp;
    if (png_get_rowbytes(png, info) != rowbytes)
        png_error(png, "unsupported pixel layout");
    img.pixels.assign(rowbytes * static_cast<size_t>(img.height), 0);
    rows.resize(static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; y++)
        rows[static_cast<size_t>(y)] = img.pixels.data() + rowbytes * static_cast<size_t>(y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool Img_ReadPng(const std::string &path, image_t &img, std::string &err) {
    std::vector<uint8_t> file;
    if (!Tool_ReadFile(path, file, err))
        return false;
    img = image_t{};
    if (!Img_Decode(file, img, err)) {
        img = image_t{};
        return false;
    }
    return true;
}

bool Img_ReadPalette(const std::string &path, std::vector<uint8_t> &pal, std::string &err) {
    if (!Tool_ReadFile(path, pal, err))
        return false;
    if (pal.size() != PALETTE_BYTES) {
        err = "a palette is " + std::to_string(PALETTE_BYTES) +
              " bytes (256 red, green, blue "
              "triples), this file has " +
              std::to_string(pal.size());
        return false;
    }
    return true;
}

bool Img_ToIndices(const image_t &img, const std::vector<uint8_t> *palette, bool transparency,
                   const srcpos_t &where, std::vector<uint8_t> &out, diag_t &d) {
    size_t count = static_cast<size_t>(img.width) * static_cast<size_t>(img.height);
    if (img.indexed) {
        out = img.pixels;
        return true;
    }
    if (!palette) {
        Diag_Error(d, where,
                   "true-colour image needs a palette to map its colours (give 'palette' "
                   "or --palette), or save it as an indexed PNG");
        return false;
    }
    const std::vector<uint8_t> &pal = *palette;
    std::unordered_map<uint32_t, uint8_t> nearest;
    bool clear_in_skin = false;
    out.assign(count, 0);
    for (size_t i = 0; i < count; i++) {
        const uint8_t *p = &img.pixels[i * 4];
        if (p[3] < 128) {
            if (transparency) {
                out[i] = SPRITE_TRANSPARENT;
                continue;
            }
            clear_in_skin = true;
        }
        uint32_t key = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        auto it = nearest.find(key);
        if (it != nearest.end()) {
            out[i] = it->second;
            continue;
        }
        // The lowest index wins a tie, so equal palettes always map alike.
        int best = 0;
        long bestdist = -1;
        for (int c = 0; c < SPRITE_TRANSPARENT; c++) {
            long dr = long(p[0]) - pal[size_t(c) * 3], dg = long(p[1]) - pal[size_t(c) * 3 + 1],
                 db = long(p[2]) - pal[size_t(c) * 3 + 2];
            long dist = dr * dr + dg * dg + db * db;
            if (bestdist < 0 || dist < bestdist) {
                bestdist = dist;
                best = c;
            }
        }
        nearest.emplace(key, static_cast<uint8_t>(best));
        out[i] = static_cast<uint8_t>(best);
    }
    if (clear_in_skin)
        Diag_Warning(d, where,
                     "image has transparent pixels, but skins are opaque: their "
                     "colour is used as it is");
    return true;
}
