// WAD2 archives: the input is "gfx.wad", loaded as at start-up; then every
// lump its directory names is looked up and read, pictures pixel by pixel.
#include "common/common.h"
#include "fuzz_engine.h"
#include "render/wad.h"

#include <cstring>

// Reads every byte of a lump, so a lump reaching past the archive shows.
static unsigned Fuzz_Touch(const uint8_t *p, int64_t n) {
    unsigned sum = 0;
    for (int64_t i = 0; i < n; i++)
        sum += p[i];
    return sum;
}

FUZZ_TARGET {
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("gfx.wad"), data, size);
    Fuzz_StartEngine();
    W_LoadWadFile("gfx.wad");

    wadinfo_t head;
    std::memcpy(&head, data, sizeof(head)); // the loader checked the size
    double sum = 0;
    for (int i = 0; i < head.numlumps; i++) {
        lumpinfo_t rec;
        std::memcpy(&rec, data + head.infotableofs + i * sizeof(rec), sizeof(rec));
        char name[WAD_NAME_FIELD + 1];
        W_CleanupName(rec.name, name);
        name[WAD_NAME_FIELD] = 0;
        lumpinfo_t *lump = W_GetLumpinfo(name);
        const uint8_t *p = static_cast<const uint8_t *>(W_GetLumpName(name));
        sum += Fuzz_Touch(p, lump->size);
        if (lump->type == TYP_PIC) {
            const pic_t *pic = reinterpret_cast<const pic_t *>(p);
            sum += Fuzz_Touch(p + PIC_HEADER_SIZE, int64_t{pic->width} * pic->height);
        }
    }
    Fuzz_Use(sum);
}
