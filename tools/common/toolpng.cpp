// PNG decoding and encoding through libpng. libpng reports errors by
// longjmp, so the functions that call it own no object with a destructor
// between setjmp and the last libpng call; what they fill lives in the
// caller's records, created before setjmp.
#include "toolpng.h"

#include "toolfile.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>

// Turns PNG bytes into pixel arrays and palette indices into PNG bytes, with libpng working on
// memory through callbacks. Each direction has a small record, pngsource_t or pngsink_t, that
// libpng is handed twice: for its data callback and as the place for its error text. A decode goes
// from Png_Read through the signature test in Png_Decode to Png_DecodeInto; an encode goes from
// Png_EncodeIndexed to Png_EncodeInto. When libpng raises an error, the inner function frees the
// libpng structures and returns false, and the outer one empties the output and passes the text
// on.
struct pngsource_t {
    const uint8_t *data;
    size_t size;
    size_t pos;
    char error[256];
};

// libpng does not allow an error callback to return, so this jumps back to the setjmp in
// Png_DecodeInto. The text is copied into the record first, cut to 255 characters, because the
// record outlives the jump.
static void Png_Error(png_structp png, png_const_charp msg) {
    pngsource_t *src = static_cast<pngsource_t *>(png_get_error_ptr(png));
    std::snprintf(src->error, sizeof(src->error), "%s", msg);
    png_longjmp(png, 1);
}

static void Png_Warning(png_structp, png_const_charp) {}

// Hands over exactly n bytes or raises an error, since libpng has no way to take a short read. pos
// stays at or below size, so the subtraction cannot wrap: with size 100 and pos 90, a request for
// 12 exceeds the 10 left and fails.
static void Png_ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    pngsource_t *src = static_cast<pngsource_t *>(png_get_io_ptr(png));
    if (n > src->size - src->pos)
        png_error(png, "the file ends inside the image");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// The rows vector belongs to the caller so that no destructor is skipped by
// a longjmp out of libpng.
static bool Png_DecodeInto(pngsource_t &src, pngimage_t &img, std::vector<png_bytep> &rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, Png_Error, Png_Warning);
    if (!png) {
        std::snprintf(src.error, sizeof(src.error), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(src.error, sizeof(src.error), "out of memory");
        return false;
    }
    // Errors in the libpng calls below land here as a second return. png and info were set before
    // this point and stay unchanged until they are destroyed, so their values still hold after the
    // jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, Png_ReadBytes);
    // Larger sides fail in png_read_info, before the pixels are allocated, so the buffer reaches
    // at most 4096 * 4096 * 4 = 67108864 bytes.
    png_set_user_limits(png, PNG_MAX_SIDE, PNG_MAX_SIDE);
    png_read_info(png, info);

    const int colortype = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    img.indexed = colortype == PNG_COLOR_TYPE_PALETTE;
    if (img.indexed) {
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) && count > 0) {
            img.palette.resize(static_cast<size_t>(count) * 3);
            for (int i = 0; i < count; i++) {
                img.palette[static_cast<size_t>(i) * 3 + 0] = colours[i].red;
                img.palette[static_cast<size_t>(i) * 3 + 1] = colours[i].green;
                img.palette[static_cast<size_t>(i) * 3 + 2] = colours[i].blue;
            }
        }
        png_bytep trans = nullptr;
        int ntrans = 0;
        if (png_get_tRNS(png, info, &trans, &ntrans, nullptr) && trans && ntrans > 0)
            img.alpha.assign(trans, trans + ntrans);
        // Depths 1, 2 and 4 are spread to one index per byte without scaling: a 4-bit file byte
        // 0x3A becomes 3 and 10.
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
        // Pixels that have no alpha by now get 0xFF as their fourth byte.
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Brings info up to date with the conversions asked for; until then png_get_rowbytes would
    // report the layout stored in the file.
    png_read_update_info(png, info);

    const size_t bpp = img.indexed ? 1 : 4;
    const size_t rowbytes = static_cast<size_t>(img.width) * bpp;
    // The row pointers below are spaced by rowbytes, so a larger libpng row would run past its
    // place. A row 100 pixels wide must be 100 bytes indexed or 400 as RGBA.
    if (png_get_rowbytes(png, info) != rowbytes)
        png_error(png, "unsupported pixel layout");
    img.pixels.assign(rowbytes * static_cast<size_t>(img.height), 0);
    rows.resize(static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; y++)
        rows[static_cast<size_t>(y)] = img.pixels.data() + rowbytes * static_cast<size_t>(y);
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels fails too.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool Png_Decode(const uint8_t *data, size_t size, pngimage_t &img, std::string &err) {
    img = pngimage_t{};
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        err = "not a PNG file";
        return false;
    }
    // Reading starts at 0 again: libpng has not been told of the signature test and expects those
    // eight bytes itself.
    pngsource_t src{data, size, 0, {0}};
    std::vector<png_bytep> rows;
    if (!Png_DecodeInto(src, img, rows)) {
        img = pngimage_t{};
        err = src.error[0] ? src.error : "damaged PNG file";
        return false;
    }
    return true;
}

bool Png_Read(const std::string &path, pngimage_t &img, std::string &err) {
    std::vector<uint8_t> file;
    if (!Tool_ReadFile(path, file, err))
        return false;
    if (!Png_Decode(file.data(), file.size(), img, err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

struct pngsink_t {
    std::vector<uint8_t> *out;
    char error[256];
};

static void Png_WriteError(png_structp png, png_const_charp msg) {
    pngsink_t *sink = static_cast<pngsink_t *>(png_get_error_ptr(png));
    std::snprintf(sink->error, sizeof(sink->error), "%s", msg);
    png_longjmp(png, 1);
}

static void Png_WriteBytes(png_structp png, png_bytep data, png_size_t n) {
    pngsink_t *sink = static_cast<pngsink_t *>(png_get_io_ptr(png));
    sink->out->insert(sink->out->end(), data, data + n);
}

static void Png_Flush(png_structp) {}

// rows must already hold height entries, as they are filled by index and not resized here.
static bool Png_EncodeInto(pngsink_t &sink, int width, int height, const uint8_t *indices,
                           const png_color *colours, const png_byte *trans, int ntrans,
                           std::vector<png_bytep> &rows) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, Png_WriteError, Png_Warning);
    if (!png) {
        std::snprintf(sink.error, sizeof(sink.error), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink.error, sizeof(sink.error), "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, Png_WriteBytes, Png_Flush);
    // Fixed settings and no time stamp: the same pixels give the same bytes.
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    if (ntrans > 0)
        png_set_tRNS(png, info, trans, ntrans, nullptr);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(indices + static_cast<size_t>(y) * static_cast<size_t>(width));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool Png_EncodeIndexed(int width, int height, const uint8_t *indices, const uint8_t *palette,
                       bool transparent255, std::vector<uint8_t> &out, std::string &err) {
    // Checked before rows is sized: a negative height cast to size_t would ask for an enormous
    // vector.
    if (width < 1 || height < 1 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE) {
        err = "picture size " + std::to_string(width) + " x " + std::to_string(height) +
              " cannot be written as PNG";
        return false;
    }
    png_color colours[256];
    for (int i = 0; i < 256; i++)
        colours[i] = {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]};
    // The tRNS chunk lists opacities from entry 0 upward, so reaching entry 255 takes all 256 of
    // them: 255 opaque ones and a final 0.
    png_byte trans[256];
    std::memset(trans, 0xFF, sizeof(trans));
    trans[255] = 0;
    // Png_WriteBytes appends, so leftovers would end up in front of the signature.
    out.clear();
    pngsink_t sink{&out, {0}};
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    if (!Png_EncodeInto(sink, width, height, indices, colours, trans, transparent255 ? 256 : 0,
                        rows)) {
        out.clear();
        err = sink.error;
        return false;
    }
    return true;
}
