// The level compiler's trees and portals, built in-process from small maps:
// every portal lies inside both leaves it joins. A portal that reaches past
// its leaves joins leaves that do not meet, which can carry the outside fill
// into a sealed room (a false leak) or fill a room of the collision hulls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "brush.h"
#include "bspfile.h"
#include "csg.h"
#include "map.h"
#include "plane.h"
#include "testsupport.h"
#include "testwad.h"
#include "texture.h"
#include "tree.h"

namespace {

// How far point p lies outside the leaf's region (the half-spaces of the
// nodes above it); 0 inside.
double Outside(const node_t *leaf, const vec3d_t &p) {
    double worst = 0;
    for (const node_t *child = leaf, *up = leaf->parent; up; child = up, up = up->parent) {
        double d = Plane_Dist(Plane_Get(up->planenum), p);
        worst = std::max(worst, up->children[0] == child ? -d : d);
    }
    return worst;
}

const vec3d_t portal_hullmins[3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}};
const vec3d_t portal_hullmaxs[3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}};

} // namespace

TEST(Portals, EveryPortalLiesInsideTheLeavesItJoins) {
    tempdir_t dir;
    std::string err;
    ASSERT_TRUE(TestWad_Write(dir / "test.wad", err)) << err;
    for (const char *name : {"seam", "angled", "conventions"}) {
        SCOPED_TRACE(name);
        Plane_Reset();
        diag_t d;
        d.quiet_warnings = true;
        map_t map;
        ASSERT_TRUE(Map_Load(std::string(BRASK_TEST_DATA) + "/level/" + name + ".map", map, d));
        texoptions_t topt;
        topt.wadpaths.push_back(dir.path);
        texset_t set;
        texinfos_t tis;
        ASSERT_TRUE(Tex_Load(map, topt, set, d));
        std::vector<bbrush_t> brushes[3];
        for (int bn : map.entities[0].brushes) {
            bbrush_t b;
            ASSERT_TRUE(Brush_FromMap(map, bn, set, tis, b, d));
            if (b.contents != CONTENTS_CLIP)
                brushes[0].push_back(b);
            if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY)
                continue;
            for (int h = 1; h <= 2; h++) {
                bbrush_t grown;
                if (Brush_Expand(b, portal_hullmins[h], portal_hullmaxs[h], grown)) {
                    grown.contents = CONTENTS_SOLID;
                    brushes[h].push_back(std::move(grown));
                }
            }
        }
        for (int h = 0; h < 3; h++) {
            SCOPED_TRACE("hull " + std::to_string(h));
            Csg_Chop(brushes[h], nullptr);
            tree_t tree;
            Tree_Build(tree, std::move(brushes[h]), nullptr);
            Portal_Build(tree);
            int checked = 0;
            double worst = 0;
            for (const auto &p : tree.portals) {
                if (!p->nodes[0])
                    continue;
                for (const node_t *leaf : p->nodes) {
                    if (leaf == &tree.outside)
                        continue;
                    for (const vec3d_t &v : p->w.p)
                        worst = std::max(worst, Outside(leaf, v));
                    checked++;
                }
            }
            EXPECT_GT(checked, 0);
            EXPECT_LT(worst, 0.01) << "a portal reaches this far past a leaf it joins";
        }
    }
    Plane_Reset();
}
