// Pictures: the input is one picture (width, height, pixels), stored as a
// picture lump of "gfx.wad" the way the archive builder lays one out, then
// loaded and read back as the 2D drawing code reads it.
#include "common/common.h"
#include "fuzz_engine.h"
#include "render/wad.h"

#include <cstring>

FUZZ_TARGET {
    // Header, the picture at offset 12 (a 4-byte boundary), the directory.
    std::vector<uint8_t> wad(sizeof(wadinfo_t));
    wad.insert(wad.end(), data, data + size);
    while (wad.size() % 4)
        wad.push_back(0);
    wadinfo_t head = {{'W', 'A', 'D', '2'}, 1, static_cast<int32_t>(wad.size())};
    std::memcpy(wad.data(), &head, sizeof(head));
    lumpinfo_t lump = {};
    lump.filepos = sizeof(wadinfo_t);
    lump.disksize = lump.size = static_cast<int32_t>(size);
    lump.type = TYP_PIC;
    std::strcpy(lump.name, "picture");
    const uint8_t *rec = reinterpret_cast<const uint8_t *>(&lump);
    wad.insert(wad.end(), rec, rec + sizeof(lump));

    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("gfx.wad"), wad.data(), wad.size());
    Fuzz_StartEngine();
    W_LoadWadFile("gfx.wad");

    const pic_t *pic = static_cast<const pic_t *>(W_GetLumpName("picture"));
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(pic + 1);
    double sum = 0;
    for (int y = 0; y < pic->height; y++)
        for (int x = 0; x < pic->width; x++)
            sum += pixels[y * pic->width + x] == PIC_TRANSPARENT;
    Fuzz_Use(sum);
}
