// Levels: the input is "maps/fuzz.bsp", loaded through the model table as a
// server or client loads a level. Then what the engine does with a level at
// once: its inline models, point and visibility lookups, and traces through
// every hull between the corners and the centre of each model's box.
#include "fuzz_engine.h"
#include "render/model.h"
#include "server/world.h"

#include <cstdio>

// Points of a box: its centre, its eight corners and one point far outside.
static int Fuzz_BoxPoints(const model_t *m, vec3_t *out) {
    int n = 0;
    for (int j = 0; j < 3; j++)
        out[n][j] = (m->mins[j] + m->maxs[j]) * 0.5f;
    n++;
    for (int c = 0; c < 8; c++, n++)
        for (int j = 0; j < 3; j++)
            out[n][j] = c & (1 << j) ? m->maxs[j] : m->mins[j];
    for (int j = 0; j < 3; j++)
        out[n][j] = m->maxs[j] + 4096;
    return n + 1;
}

static void Fuzz_Traces(model_t *world, model_t *m) {
    vec3_t points[10];
    int n = Fuzz_BoxPoints(m, points);
    double sum = 0;
    for (int h = 0; h < MAX_MAP_HULLS - 1; h++) {
        hull_t *hull = &m->hulls[h];
        for (int i = 0; i < n; i++) {
            sum += SV_HullPointContents(hull, hull->firstclipnode, points[i]);
            trace_t trace = {};
            trace.fraction = 1;
            trace.allsolid = true;
            SV_RecursiveHullCheck(hull, hull->firstclipnode, 0, 1, points[0], points[i], &trace);
            sum += trace.startsolid;
        }
    }
    for (int i = 0; i < n; i++) {
        mleaf_t *leaf = Mod_PointInLeaf(points[i], world);
        const uint8_t *row = Mod_LeafPVS(leaf, world);
        for (int j = 0; j < (world->numleafs + 7) >> 3; j++)
            sum += row[j];
        for (int j = 0; j < leaf->nummarksurfaces; j++)
            sum += leaf->firstmarksurface[j]->flags;
    }
    Fuzz_Use(sum);
}

FUZZ_TARGET {
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(Fuzz_GamePath("maps/fuzz.bsp"), data, size);
    Fuzz_StartEngine();

    model_t *world = Mod_ForName("maps/fuzz.bsp", true);
    if (world->type != mod_brush)
        return;
    Fuzz_Traces(world, world);
    // A level may hold hundreds of inline models; a few show their hulls.
    for (int i = 1; i < world->numsubmodels && i <= 32; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "*%i", i);
        Fuzz_Traces(world, Mod_ForName(name, true));
    }
}
