// Renderer set-up and bookkeeping.
#include "render/model.h"
#include "render/render.h"

#include "host/hunk.h"

#include <cstring>

texture_t *r_notexture_mip;

// "notexture": 16 x 16 with four mip levels, each a 2 x 2 checkerboard of
// indices 0 and 255. It is never uploaded.
void R_InitTextures() {
    constexpr int size = 16;
    int pixels = size * size / 64 * 85;
    r_notexture_mip = static_cast<texture_t *>(
        Hunk_AllocName(static_cast<int>(sizeof(texture_t)) + pixels, "notexture"));
    std::strcpy(r_notexture_mip->name, "notexture");
    r_notexture_mip->width = r_notexture_mip->height = size;

    unsigned ofs = sizeof(texture_t);
    for (int m = 0; m < MIPLEVELS; m++) {
        r_notexture_mip->offsets[m] = ofs;
        int side = size >> m;
        uint8_t *dest = reinterpret_cast<uint8_t *>(r_notexture_mip) + ofs;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++)
                *dest++ = ((y < (8 >> m)) ^ (x < (8 >> m))) ? 0 : 255;
        ofs += static_cast<unsigned>(side * side);
    }
}
