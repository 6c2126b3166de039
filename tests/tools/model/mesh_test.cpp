// The compiler's count of the strips and fans the engine will build: it
// decides whether a model fits the engine's tables, so its search must pick
// the same runs as the engine's.
#include <gtest/gtest.h>

#include "model.h"

namespace {

struct meshcase_t {
    const char *what;
    std::vector<meshtriangle_t> tris;
    meshstats_t want; // strips, fans, longest, commands, order
};

TEST(MeshStats, RunsChosenAsTheEngineChoosesThem) {
    // Vertex numbers are arbitrary; triangles are given in engine winding.
    const meshcase_t cases[] = {
        {"one triangle is a fan of 3", {{1, {0, 1, 2}}}, {0, 1, 3, 1 + 7, 3}},
        {"triangles standing alone are one fan each",
         {{1, {0, 1, 2}}, {1, {3, 4, 5}}, {0, {6, 7, 8}}},
         {0, 3, 3, 3 * 7 + 1, 9}},
        // (0 1 2) and (0 2 3) share the edge 0-2: a fan around 0 ties with a
        // strip, and fans win ties.
        {"quad of two triangles", {{1, {0, 1, 2}}, {1, {0, 2, 3}}}, {0, 1, 4, 1 + 9, 4}},
        {"the same quad across front and back stays apart",
         {{1, {0, 1, 2}}, {0, {0, 2, 3}}},
         {0, 2, 3, 2 * 7 + 1, 6}},
        // A ribbon: each triangle shares an edge with the next, alternately.
        {"ribbon of four is a strip of 6",
         {{1, {0, 1, 2}}, {1, {2, 1, 3}}, {1, {2, 3, 4}}, {1, {4, 3, 5}}},
         {1, 0, 6, 1 + 13, 6}},
        // Around vertex 0 the fan grows to the whole ring of four.
        {"ring of four around a centre is one fan",
         {{1, {0, 1, 2}}, {1, {0, 2, 3}}, {1, {0, 3, 4}}, {1, {0, 4, 5}}},
         {0, 1, 6, 1 + 13, 6}},
    };
    for (const meshcase_t &c : cases) {
        SCOPED_TRACE(c.what);
        meshstats_t s;
        Mesh_Build(c.tris, s);
        EXPECT_EQ(s.strips, c.want.strips);
        EXPECT_EQ(s.fans, c.want.fans);
        EXPECT_EQ(s.longest, c.want.longest);
        EXPECT_EQ(s.commands, c.want.commands);
        EXPECT_EQ(s.order, c.want.order);
    }
}

} // namespace
