// Alias models: the input is "progs/fuzz.mdl" (its first four bytes made the
// alias identifier, so every input reaches the alias loader). Loaded through
// the model table, which also builds and writes its mesh cache; the cache is
// then flushed and the model loaded again from that mesh cache. Every frame,
// pose and command of the result is read as the renderer reads them.
#include "common/files.h"
#include "fuzz_engine.h"
#include "host/cache.h"
#include "render/gl_mesh.h"
#include "render/model.h"

#include <cstdlib>
#include <cstring>

static void Fuzz_Walk(const aliashdr_t *h) {
    const uint8_t *base = reinterpret_cast<const uint8_t *>(h);
    double sum = 0;
    for (int i = 0; i < h->numframes; i++) {
        const maliasframedesc_t &f = h->frames[i];
        sum += f.firstpose + f.numposes + f.name[0];
        if (f.firstpose < 0 || f.numposes < 1 || f.firstpose + f.numposes > h->numposes)
            std::abort(); // the loader must never keep a frame without its poses
    }
    const trivertx_t *verts = reinterpret_cast<const trivertx_t *>(base + h->posedata);
    for (int i = 0; i < h->numposes * h->poseverts; i++)
        sum += verts[i].v[0] + verts[i].lightnormalindex;
    for (int i = 0; i < h->numskins; i++)
        sum += base[h->texels[i]];
    const int *cmds = reinterpret_cast<const int *>(base + h->commands);
    int order = 0;
    while (int n = *cmds++) {
        int count = n < 0 ? -n : n;
        cmds += 2 * count;
        order += count;
    }
    if (order != h->poseverts)
        std::abort(); // commands and pose data must agree vertex for vertex
    Fuzz_Use(sum);
}

FUZZ_TARGET {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= 4)
        std::memcpy(file.data(), ALIAS_IDENT, 4);
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("progs/fuzz.mdl"), file.data(), file.size());
    Fuzz_StartEngine();

    model_t *m = Mod_ForName("progs/fuzz.mdl", true);
    if (m->type != mod_alias)
        return;
    Fuzz_Walk(static_cast<const aliashdr_t *>(Mod_Extradata(m)));
    Cache_Flush();
    Fuzz_Walk(static_cast<const aliashdr_t *>(Mod_Extradata(m)));
}
