// Mesh caches: the input is the ".ms2" file of a good model the build made.
// The cache's tie to its model (the model file's CRC and counts) is set from
// that model, so every input reaches the checks of its lists; the model is
// then loaded with the cache in place and its commands read as the renderer
// reads them.
#include "common/common.h"
#include "common/crc.h"
#include "fuzz_engine.h"
#include "render/gl_mesh.h"
#include "render/model.h"

#include <cstdlib>
#include <cstring>

FUZZ_TARGET {
    static std::vector<uint8_t> model = Fuzz_ReadFile(Fuzz_DataPath("mesh.mdl"));
    constexpr char name[] = "progs/mesh.mdl";

    std::vector<uint8_t> cache(data, data + size);
    if (cache.size() >= 16) {
        int32_t tie[3] = {CRC_Block(model.data(), static_cast<int>(model.size())), 0, 0};
        std::memcpy(&tie[1], &model[60], 8); // numverts, numtris
        std::memcpy(&cache[4], tie, sizeof(tie));
    }
    char cachename[MAX_OSPATH];
    GL_MeshCacheName(name, cachename, sizeof(cachename));
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath(name), model.data(), model.size());
    Fuzz_WriteFile(Fuzz_GamePath(cachename), cache.data(), cache.size());
    Fuzz_StartEngine();

    const aliashdr_t *h = static_cast<const aliashdr_t *>(Mod_Extradata(Mod_ForName(name, true)));
    const uint8_t *base = reinterpret_cast<const uint8_t *>(h);
    const int *cmds = reinterpret_cast<const int *>(base + h->commands);
    const trivertx_t *verts = reinterpret_cast<const trivertx_t *>(base + h->posedata);
    double sum = 0;
    int k = 0;
    while (int n = *cmds++) {
        for (int i = 0, count = n < 0 ? -n : n; i < count; i++, k++) {
            float st[2];
            std::memcpy(st, cmds, sizeof(st));
            cmds += 2;
            sum += st[0] + st[1] + verts[k].v[0];
        }
    }
    if (k != h->poseverts)
        std::abort();
    Fuzz_Use(sum);
}
