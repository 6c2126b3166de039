// Sprite building: every frame is one picture with the point of the picture
// that sits at the entity's origin; groups cycle through their pictures,
// each shown for its own duration. Pixels that are clear in the image become
// the transparent index 255.
#include "model.h"

#include <algorithm>
#include <cmath>

#include "toolfile.h"

// Builds a sprite file in memory from a parsed description, along with a one-line summary.
// Sprite_Build loads the palette, then every picture through Sprite_LoadFrame, and writes nothing
// until all have loaded, because the header ahead of the pictures needs the largest size and the
// radius over all of them. A bad picture does not end the loading pass, so one run reports on the
// others too. Both results are assigned only on success.
struct sprframe_t {
    int width, height;
    int origin[2];
    std::vector<uint8_t> pixels;
};

// Smallest power of two not below v: 64 stays 64, 65 gives 128, and anything up to 1 gives 1.
static int Sprite_Pow2(int v) {
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

static bool Sprite_LoadFrame(const sprframedesc_t &fd, const modelpalette_t &palette,
                             sprframe_t &out, diag_t &d) {
    modelimage_t img;
    srcpos_t at{fd.image, 0, 0};
    if (!Img_Load(fd.image, palette, true, img, d)) {
        if (fd.where.line > 0)
            Diag_Note(fd.where, "frame named here");
        return false;
    }
    long pixels = long(img.width) * img.height;
    // The two counts can differ widely: 65 x 65 is 4225 pixels, but 128 x 128 = 16384 once each
    // side is rounded up.
    long scaled = long(Sprite_Pow2(img.width)) * Sprite_Pow2(img.height);
    if (pixels > MAX_SPRITE_PIXELS || scaled > MAX_SPRITE_SCALED) {
        Diag_Error(d, at,
                   "frame is %d x %d; a sprite frame has at most %d pixels and, with each side "
                   "rounded up to a power of two, at most %d",
                   img.width, img.height, MAX_SPRITE_PIXELS, MAX_SPRITE_SCALED);
        return false;
    }
    out.width = img.width;
    out.height = img.height;
    if (fd.has_origin) {
        out.origin[0] = fd.origin[0];
        out.origin[1] = fd.origin[1];
    } else {
        // Centred on the entity.
        out.origin[0] = -(img.width / 2);
        // The origin is the picture's top left corner relative to the entity, with y pointing up,
        // hence the signs: a 32 x 20 picture gets -16 and 10.
        out.origin[1] = img.height / 2;
    }
    out.pixels = std::move(img.pixels);
    return true;
}

// No pixel count is written, only the size, so pixels must hold exactly width * height bytes.
static void Sprite_PutFrame(bytebuf_t &f, const sprframe_t &fr) {
    f.put_i32(fr.origin[0]);
    f.put_i32(fr.origin[1]);
    f.put_i32(fr.width);
    f.put_i32(fr.height);
    f.put_bytes(fr.pixels.data(), fr.pixels.size());
}

bool Sprite_Build(const modeldesc_t &desc, std::vector<uint8_t> &out, std::string &summary,
                  diag_t &d) {
    modelpalette_t palette;
    if (!Img_LoadPalette(desc, palette, d))
        return false;
    if (desc.sprframes.empty()) {
        Diag_Fail(d, MODEL_TOOL, "a sprite needs at least one frame");
        return false;
    }
    bool ok = true;
    std::vector<std::vector<sprframe_t>> entries;
    int width = 0, height = 0, pictures = 0;
    double radius = 0;
    for (const sprentrydesc_t &e : desc.sprframes) {
        std::vector<sprframe_t> frames;
        for (const sprframedesc_t &fd : e.frames) {
            sprframe_t fr;
            if (!Sprite_LoadFrame(fd, palette, fr, d)) {
                ok = false;
                continue;
            }
            width = std::max(width, fr.width);
            height = std::max(height, fr.height);
            // Farthest corner of the picture from the origin.
            double x =
                std::max(std::abs(double(fr.origin[0])), std::abs(double(fr.origin[0]) + fr.width));
            double y = std::max(std::abs(double(fr.origin[1])),
                                std::abs(double(fr.origin[1]) - fr.height));
            // An origin of -16, 10 on a 32 x 20 picture gives x = 16, y = 10 and a radius of about
            // 18.9.
            radius = std::max(radius, std::sqrt(x * x + y * y));
            frames.push_back(std::move(fr));
            pictures++;
        }
        entries.push_back(std::move(frames));
    }
    // Past this point entries[i] holds one picture for each frame of desc.sprframes[i], which the
    // writing below relies on.
    if (!ok)
        return false;

    bytebuf_t f;
    f.put_bytes(SPRITE_IDENT, 4);
    f.put_i32(SPRITE_VERSION);
    f.put_i32(desc.sprtype);
    f.put_f32(float(radius));
    f.put_i32(width);
    f.put_i32(height);
    // A group counts as one entry here, however many pictures it holds.
    f.put_i32(int32_t(entries.size()));
    f.put_f32(desc.beamlength);
    f.put_i32(desc.synctype);
    for (size_t i = 0; i < entries.size(); i++) {
        const sprentrydesc_t &e = desc.sprframes[i];
        if (!e.group) {
            f.put_i32(SPR_SINGLE);
            Sprite_PutFrame(f, entries[i][0]);
            continue;
        }
        f.put_i32(SPR_GROUP);
        f.put_i32(int32_t(entries[i].size()));
        // Intervals are the end times of the frames within one cycle.
        float end = 0;
        for (const sprframedesc_t &fd : e.frames) {
            // Durations 0.1 and 0 with a group interval of 0.2 write the end times 0.1 and 0.3.
            // All the times of a group come before its first picture.
            end += fd.duration > 0 ? fd.duration : e.interval;
            f.put_f32(end);
        }
        for (const sprframe_t &fr : entries[i])
            Sprite_PutFrame(f, fr);
    }
    out = std::move(f.data);

    char line[160];
    std::snprintf(line, sizeof(line), "%zu frames (%d pictures), at most %d x %d, %s",
                  entries.size(), pictures, width, height,
                  desc.sprtype == SPR_ORIENTED ? "oriented" : "facing");
    summary = line;
    return true;
}
