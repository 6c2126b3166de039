// The sample game as the build packs it: its levels load through the engine
// with visibility, light maps and ambient levels, their spaces are where the
// map puts them, and every entity key and class name the levels use is known
// to the game program.
#include "common/common.h"
#include "progs/progs.h"
#include "render/model.h"
#include "server/world.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

static tempdir_t *base;

struct SampleLevel : ::testing::Test {
    model_t *world = nullptr;

    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(Test_CopySampleGame(base->path)) << "the build makes zu1/pak0.pak";
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }

    void SetUp() override {
        testing::internal::CaptureStderr();
        Test_StartServer({"-basedir", base->path}, 16);
        PR_LoadProgs();
        world = Mod_ForName("maps/start.bsp", false);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(world, nullptr) << log;
    }

    mleaf_t *Leaf(float x, float y, float z) {
        vec3_t p = {x, y, z};
        return Mod_PointInLeaf(p, world);
    }
    int HullContents(int hull, float x, float y, float z) {
        vec3_t p = {x, y, z};
        hull_t *h = &world->hulls[hull];
        return SV_HullPointContents(h, h->firstclipnode, p);
    }
    // Whether the leaf at a sees the leaf at b, from a's visibility row.
    bool Sees(const vec3_t a, const vec3_t b) {
        mleaf_t *to = Mod_PointInLeaf(b, world);
        int index = static_cast<int>(to - world->leafs) - 1;
        const uint8_t *row = Mod_LeafPVS(Mod_PointInLeaf(a, world), world);
        return (row[index >> 3] >> (index & 7)) & 1;
    }
};

TEST_F(SampleLevel, SpacesAreWhereTheMapPutsThem) {
    // The hall's floor is at 0, the cistern is flooded, the yard is open to
    // a sky 384 units up, and its terrace stands 64 units high.
    EXPECT_EQ(Leaf(-400, 0, 64)->contents, CONTENTS_EMPTY);
    EXPECT_EQ(Leaf(-400, 0, -8)->contents, CONTENTS_SOLID);
    EXPECT_EQ(Leaf(-352, 144, -60)->contents, CONTENTS_WATER);
    EXPECT_EQ(Leaf(528, 192, 200)->contents, CONTENTS_EMPTY);
    EXPECT_EQ(Leaf(528, 192, 392)->contents, CONTENTS_SKY);
    EXPECT_EQ(Leaf(704, 192, 60)->contents, CONTENTS_SOLID);

    // A player fits at the spawn point, standing on the floor, and all the
    // way to the yard; so does the large hull.
    EXPECT_EQ(HullContents(1, -576, 0, 25), CONTENTS_EMPTY);
    EXPECT_EQ(HullContents(1, -576, 0, 23), CONTENTS_SOLID);
    const float way[][2] = {{-16, 0}, {64, 0}, {192, 0}, {192, 264}, {264, 264}, {400, 250}};
    for (const auto &p : way) {
        EXPECT_EQ(HullContents(1, p[0], p[1], 25), CONTENTS_EMPTY) << p[0] << " " << p[1];
        EXPECT_EQ(HullContents(2, p[0], p[1], 25), CONTENTS_EMPTY) << p[0] << " " << p[1];
    }
}

TEST_F(SampleLevel, HasVisibilityLightAndAmbience) {
    ASSERT_NE(world->visdata, nullptr);
    ASSERT_NE(world->lightdata, nullptr);

    // The corridor's corner sees into the hall and the yard; the hall and
    // the yard cannot see each other round it.
    vec3_t hall = {-200, 0, 64}, corner = {192, 0, 64}, yard = {528, 192, 100};
    EXPECT_TRUE(Sees(corner, hall));
    EXPECT_TRUE(Sees(corner, yard));
    EXPECT_FALSE(Sees(hall, yard));
    EXPECT_FALSE(Sees(yard, hall));

    // Every surface but water and sky has a light map, and the flickering
    // light under the cistern's rim reaches some surface in its own style.
    bool flicker = false;
    for (int i = 0; i < world->numsurfaces; i++) {
        const msurface_t &s = world->surfaces[i];
        if (s.texinfo->flags & TEX_SPECIAL)
            continue;
        EXPECT_NE(s.samples, nullptr) << "surface " << i;
        flicker = flicker || std::memchr(s.styles, 1, MAXLIGHTMAPS) != nullptr;
    }
    EXPECT_TRUE(flicker);

    // Water is heard beside the cistern and not in the yard; the sky is
    // heard in the yard, more than in the hall.
    EXPECT_GT(Leaf(-352, 100, 40)->ambient_sound_level[AMBIENT_WATER], 0);
    EXPECT_EQ(Leaf(700, 450, 200)->ambient_sound_level[AMBIENT_WATER], 0);
    EXPECT_GT(Leaf(528, 192, 200)->ambient_sound_level[AMBIENT_SKY],
              Leaf(-600, -200, 64)->ambient_sound_level[AMBIENT_SKY]);
}

// Loading a level's entities looks every key up as a field (with the
// engine's two renames) and every class name up as a spawn function; a miss
// is a complaint on the console and a lost key or entity in the game.
TEST_F(SampleLevel, EveryEntityKeyAndClassIsKnownToTheProgram) {
    std::set<std::string> missing;
    const char *data = world->entities;
    while ((data = COM_Parse(data)) != nullptr) {
        ASSERT_STREQ(com_token, "{");
        for (;;) {
            data = COM_Parse(data);
            ASSERT_NE(data, nullptr) << "entity text ends inside an entity";
            std::string key = com_token;
            if (key == "}")
                break;
            data = COM_Parse(data);
            ASSERT_NE(data, nullptr);
            std::string value = com_token;
            if (key[0] == '_')
                continue;
            if (key == "classname" && !ED_FindFunction(value.c_str()))
                missing.insert("spawn function " + value);
            std::string field = key == "angle" ? "angles" : key == "light" ? "light_lev" : key;
            if (!ED_FindField(field.c_str()))
                missing.insert("field " + field);
        }
    }
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string text;
        for (const std::string &m : missing)
            text += m + "\n";
        return text;
    }();
}
