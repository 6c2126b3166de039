// Monster movement in the test arena, driven by a program from our compiler
// through walk_move and move_to_goal: stairs and drops, ledges and their
// corners, swimmers and fliers, the heading search of a chase, and a chase
// that finds its way round the pillar without leaving its ledge.
#include "common/common.h"
#include "server/server.h"
#include "server/sv_move.h"
#include "server/world.h"
#include "testlevel.h"
#include "testsupport.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

static tempdir_t *base;

struct MonsterMove : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(Test_BuildGame(base->path, std::string(BRASK_TEST_DATA) + "/builtins/arena.map",
                                   {std::string(BRASK_TEST_DATA) + "/builtins/builtins.bgc"}));
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }
    void SetUp() override {
        test_call_t r = Test_StartLevel(base->path, "arena");
        ASSERT_FALSE(r.stopped) << r.out;
        std::srand(1);
    }

    // A player-sized monster on the ground at the point, turning at once.
    static edict_t *Monster(float x, float y, float z) {
        float *v1 = &Test_Global("v1");
        v1[0] = x;
        v1[1] = y;
        v1[2] = z;
        Test_Global("f1") = SOLID_SLIDEBOX;
        Test_GlobalInt("s1") = PR_SetString("monster");
        test_call_t r = Test_Call("t_thing");
        EXPECT_FALSE(r.stopped) << r.out;
        return Test_GlobalEdict("re");
    }
    // One walk_move of self; true when the step was taken.
    static bool Walk(edict_t *self, float yaw, float dist) {
        Test_Global("f1") = yaw;
        Test_Global("f2") = dist;
        test_call_t r = Test_Call("t_walk_move", self);
        EXPECT_FALSE(r.stopped) << r.out;
        return Test_Global("rf") == 1;
    }
    static void MoveToGoal(edict_t *self, float dist) {
        Test_Global("f1") = dist;
        test_call_t r = Test_Call("t_move_to_goal", self);
        EXPECT_FALSE(r.stopped) << r.out;
    }
    static int Flags(const edict_t *e) { return Q_ftol(e->v.flags); }
};

TEST_F(MonsterMove, StairsDropsAndEdges) {
    struct {
        const char *what;
        float x, y, z, yaw, dist;
        int flags;
        bool moved;
        float x_after, z_after;
    } cases[] = {
        {"up the 18-unit step", 300, -192, 24, 0, 8, FL_ONGROUND, true, 308, 42},
        {"not up the 24-unit one", 300, 192, 24, 0, 8, FL_ONGROUND, false, 300, 24},
        {"down the 12-unit step", 352, -80, 36.03125f, 180, 50, FL_ONGROUND, true, 302, 24},
        // The step's trace reaches 18 units down and no further: it ends on
        // the floor, and touching is not landing.
        {"not down 18 units exactly", 352, -192, 42, 180, 50, FL_ONGROUND, false, 352, 42},
        {"not off the 64-unit ledge", -340, -160, 88, 0, 40, FL_ONGROUND, false, -340, 88},
        {"off it when already partly off", -340, -160, 88, 0, 40, FL_ONGROUND | FL_PARTIALGROUND,
         true, -300, 88},
        {"along the floor", -100, -160, 24, 0, 16, FL_ONGROUND, true, -84, 24},
        {"not without ground, flying or swimming", -100, -160, 24, 0, 16, 0, false, -100, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        edict_t *m = Monster(c.x, c.y, c.z);
        m->v.flags = static_cast<float>(c.flags | FL_MONSTER);
        EXPECT_EQ(Walk(m, c.yaw, c.dist), c.moved);
        EXPECT_NEAR(m->v.origin[0], c.x_after, 1e-3);
        EXPECT_NEAR(m->v.origin[2], c.z_after, 0.05);
        if (c.moved) {
            EXPECT_NEAR(m->v.absmin[0], c.x_after - 17, 1e-3) << "relinked";
        }
        if (c.flags & FL_PARTIALGROUND) {
            EXPECT_EQ(Flags(m) & FL_ONGROUND, 0) << "falling";
        } else if (c.moved) {
            EXPECT_EQ(Flags(m) & FL_PARTIALGROUND, 0);
        }
        SV_UnlinkEdict(m);
    }
}

TEST_F(MonsterMove, OneCornerOverTheDropIsRefused) {
    // At the inner corner of the L-shaped ledge, a diagonal step would leave
    // one corner of the box over the floor 64 units below.
    edict_t *m = Monster(-433, -81, 88);
    ASSERT_TRUE(SV_CheckBottom(m));
    EXPECT_FALSE(Walk(m, 45, std::sqrt(128.0f)));
    EXPECT_EQ(m->v.origin[0], -433);
    EXPECT_EQ(m->v.origin[1], -81);
    // Straight along the ledge is fine.
    EXPECT_TRUE(Walk(m, 270, 8));
    EXPECT_EQ(m->v.origin[1], -89);
}

TEST_F(MonsterMove, SwimmersStayInTheWater) {
    edict_t *fish = Monster(160, 192, 40);
    fish->v.flags = FL_SWIM;
    EXPECT_TRUE(Walk(fish, 0, 8));
    EXPECT_EQ(fish->v.origin[0], 168);
    EXPECT_EQ(fish->v.origin[2], 40) << "no enemy: no change of depth";
    EXPECT_FALSE(Walk(fish, 0, 80)) << "the end point would be out of the pool";
    EXPECT_EQ(fish->v.origin[0], 168);
}

TEST_F(MonsterMove, FliersKeepTheirHeightAboveTheEnemy) {
    edict_t *enemy = Monster(200, -150, 24);
    struct {
        float above; // the flier's height over the enemy's origin
        float change;
    } cases[] = {{50, -8}, {40, 0}, {35, 0}, {30, 0}, {20, 8}};
    for (const auto &c : cases) {
        edict_t *flier = Monster(0, -150, 24 + c.above);
        flier->v.flags = FL_FLY;
        flier->v.enemy = EDICT_TO_PROG(enemy);
        EXPECT_TRUE(Walk(flier, 0, 8)) << c.above;
        EXPECT_EQ(flier->v.origin[0], 8) << c.above;
        EXPECT_EQ(flier->v.origin[2], 24 + c.above + c.change) << c.above;
        SV_UnlinkEdict(flier);
    }
}

TEST_F(MonsterMove, ChangeYawTurnsTheShortWayBySpeed) {
    struct {
        float yaw, ideal, speed, after;
    } cases[] = {
        {350, 10, 30, 10}, {10, 350, 5, 5},    {0, 90, 20, 20},     {90, 0, 20, 70},
        {180, 0, 20, 200}, {0, 180, 360, 180}, {-90, 270, 10, 270}, {725, 0, 10, 0},
    };
    edict_t *m = Monster(-100, -160, 24);
    for (const auto &c : cases) {
        m->v.angles[YAW] = c.yaw;
        m->v.ideal_yaw = c.ideal;
        m->v.yaw_speed = c.speed;
        Test_Call("t_change_yaw", m);
        // anglemod works in 1/65536 of a turn.
        EXPECT_NEAR(anglemod(m->v.angles[YAW]), c.after, 0.01) << c.yaw << " to " << c.ideal;
    }
}

TEST_F(MonsterMove, TheChaseGoesDiagonallyOnlyWhenOffOnBothAxes) {
    // Against the east wall and facing it, so the first step fails and a new
    // heading is chosen; the goal is 200 units north and dx to the side.
    struct {
        float dx, heading;
    } cases[] = {{5, 90}, {10, 90}, {-10, 90}, {-50, 135}, {-200, 135}};
    for (const auto &c : cases) {
        edict_t *m = Monster(490, -100, 24);
        edict_t *goal = Monster(490 + c.dx, 100, 24);
        SV_UnlinkEdict(goal);
        m->v.goal_entity = EDICT_TO_PROG(goal);
        m->v.ideal_yaw = 0;
        MoveToGoal(m, 8);
        EXPECT_EQ(m->v.ideal_yaw, c.heading) << c.dx;
        EXPECT_GT(m->v.origin[1], -100) << c.dx;
        SV_UnlinkEdict(m);
    }
}

TEST_F(MonsterMove, ABoxedInMonsterSnapsItsHeadingAndStays) {
    // On the 40-unit pedestal every step of 8 leaves a corner over the drop.
    edict_t *m = Monster(-220, 180, 88);
    edict_t *goal = Monster(200, -150, 24);
    m->v.goal_entity = EDICT_TO_PROG(goal);
    m->v.ideal_yaw = 100;
    for (int i = 0; i < 4; i++) {
        MoveToGoal(m, 8);
        EXPECT_EQ(m->v.ideal_yaw, 90) << "the old heading's multiple of 45";
        EXPECT_EQ(m->v.origin[0], -220);
        EXPECT_EQ(m->v.origin[1], 180);
        EXPECT_EQ(Flags(m) & FL_PARTIALGROUND, 0) << "it still stands on the pedestal";
        m->v.ideal_yaw = 100;
    }
}

TEST_F(MonsterMove, AMonsterTurnsBeforeItWalks) {
    edict_t *m = Monster(100, -150, 24);
    edict_t *goal = Monster(400, -150, 24);
    m->v.goal_entity = EDICT_TO_PROG(goal);
    m->v.angles[YAW] = 180;
    m->v.ideal_yaw = 0;
    m->v.yaw_speed = 20;
    MoveToGoal(m, 8);
    EXPECT_EQ(m->v.origin[0], 100) << "facing 200 degrees, far from 0";
    EXPECT_NEAR(m->v.angles[YAW], 200, 0.01);
    m->v.yaw_speed = 360;
    MoveToGoal(m, 8);
    EXPECT_GT(m->v.origin[0], 100);
}

TEST_F(MonsterMove, AChaseStopsWithinAStepOfItsEnemy) {
    edict_t *m = Monster(100, -150, 24);
    edict_t *goal = Monster(140, -150, 24);
    m->v.goal_entity = EDICT_TO_PROG(goal);
    m->v.enemy = EDICT_TO_PROG(goal);
    for (int i = 0; i < 8; i++)
        MoveToGoal(m, 8);
    EXPECT_EQ(m->v.origin[0], 100);
    EXPECT_EQ(m->v.origin[1], -150);
}

TEST_F(MonsterMove, AChaseFindsItsWayRoundThePillar) {
    // The pillar stands between the monster and its goal; whatever the
    // random tie-breaks, the monster gets there within a few hundred steps.
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        std::srand(seed);
        edict_t *m = Monster(-128, 0, 24);
        edict_t *goal = Monster(128, 0, 24);
        m->v.goal_entity = EDICT_TO_PROG(goal);
        m->v.enemy = EDICT_TO_PROG(goal);
        Test_Global("f1") = 8;
        Test_Global("f2") = 600;
        test_call_t r = Test_Call("t_chase", m);
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_LT(Test_Global("rf"), 600) << "seed " << seed;
        EXPECT_GT(m->v.origin[0], 64) << "seed " << seed;
        EXPECT_NEAR(m->v.origin[2], 24, 0.05);
        EXPECT_EQ(SV_TestEntityPosition(m), nullptr) << "never inside anything";
        SV_UnlinkEdict(m);
        SV_UnlinkEdict(goal);
    }
}

TEST_F(MonsterMove, AChaseDoesNotWalkOffItsLedge) {
    // The goal waits on the floor below; the monster walks the ledge's edge
    // but never goes over it.
    edict_t *m = Monster(-400, -160, 88);
    edict_t *goal = Monster(-200, -160, 24);
    m->v.goal_entity = EDICT_TO_PROG(goal);
    m->v.enemy = EDICT_TO_PROG(goal);
    Test_Global("f1") = 8;
    Test_Global("f2") = 300;
    test_call_t r = Test_Call("t_chase", m);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(Test_Global("rf"), 300) << "never reached";
    EXPECT_NEAR(m->v.origin[2], 88, 0.05);
    EXPECT_LE(m->v.origin[0] + m->v.maxs[0], -320 + 0.05);
    EXPECT_TRUE(SV_CheckBottom(m));
    EXPECT_EQ(Flags(m) & FL_PARTIALGROUND, 0);
    EXPECT_GT(m->v.origin[0], -400) << "it did go toward the goal";
}

TEST_F(MonsterMove, WalkMoveTouchesTriggersAndKeepsTheCallersSelf) {
    float *v1 = &Test_Global("v1"), *v2 = &Test_Global("v2");
    v1[0] = -60, v1[1] = -200, v1[2] = 0;
    v2[0] = -40, v2[1] = -120, v2[2] = 64;
    ASSERT_FALSE(Test_Call("t_trigger").stopped);
    edict_t *trigger = Test_GlobalEdict("re");

    edict_t *m = Monster(-100, -160, 24);
    Test_Global("f1") = 0;
    Test_Global("f2") = 32;
    test_call_t r = Test_Call("t_walk_then_mark", m);
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(Test_Global("rf"), 1);
    EXPECT_EQ(Test_Global("touches"), 1);
    EXPECT_EQ(m->v.frags, 7) << "self is the monster again";
    EXPECT_EQ(trigger->v.frags, 0);
    EXPECT_EQ(PROG_TO_EDICT(pr_global_struct->self), m);
}
