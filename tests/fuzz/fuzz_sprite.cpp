// Sprites: the input is "progs/fuzz.spr" (its first four bytes made the
// sprite identifier), loaded through the model table; every frame and group
// of the result is read as the renderer picks and draws them.
#include "fuzz_engine.h"
#include "render/model.h"

#include <cstring>

FUZZ_TARGET {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= 4)
        std::memcpy(file.data(), SPRITE_IDENT, 4);
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("progs/fuzz.spr"), file.data(), file.size());
    Fuzz_StartEngine();

    model_t *m = Mod_ForName("progs/fuzz.spr", true);
    if (m->type != mod_sprite)
        return;
    const msprite_t *spr = static_cast<const msprite_t *>(m->cache.data);
    double sum = 0;
    for (int i = 0; i < spr->numframes; i++) {
        const mspriteframedesc_t &d = spr->frames[i];
        if (d.type == SPR_SINGLE) {
            const mspriteframe_t *f = static_cast<const mspriteframe_t *>(d.frameptr);
            sum += f->up + f->down + f->left + f->right + f->width * f->height;
            continue;
        }
        const mspritegroup_t *g = static_cast<const mspritegroup_t *>(d.frameptr);
        for (int j = 0; j < g->numframes; j++)
            sum += g->intervals[j] + g->frames[j]->width;
    }
    Fuzz_Use(sum);
}
