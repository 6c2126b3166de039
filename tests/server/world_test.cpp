// World collision through a level built by the level compiler: point
// contents, traces through the three hulls, traces against linked entities,
// and triggers touched when an entity is linked, including touch functions
// that remove entities from the ring being walked.
#include "common/files.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "render/model.h"
#include "render/render.h"
#include "server/server.h"
#include "server/world.h"
#include "testsupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

// Checks the server's collision code against known geometry by comparing the results of moves and
// links with hand-worked coordinates. The suite compiles one level and one game program into a
// temporary directory, and before each World test the fixture starts the engine on them and fills
// in the server state by hand. Tests then place entities with Spawn, move through the level with
// Trace, and read what touch functions did through globals of the game program. The fields of an
// entity are often changed after it is linked, so the calls to SV_LinkEdict between steps matter.
// The last test uses no fixture and walks a two-node hull built in place.
static tempdir_t *base;

// The one builtin the touch functions call.
static void PF_test_remove() {
    ED_Free(G_EDICT(OFS_PARM0));
}
static builtin_t test_builtins[16];

struct World : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        // The output goes under zu1 in the temporary directory because SetUp passes that directory
        // as -basedir, and Mod_ForName later asks for maps/room.bsp relative to the game
        // directory.
        ASSERT_TRUE(Test_CompileLevel(std::string(BRASK_TEST_DATA) + "/world/room.map",
                                      *base / "zu1/maps/room.bsp"));
        ASSERT_TRUE(
            Test_CompileProgram({Test_GameSource("system.bgc"), Test_GameSource("engine.bgc"),
                                 std::string(BRASK_TEST_DATA) + "/world/touch.bgc"},
                                *base / "zu1/progs.dat"));
    }

    void SetUp() override {
        Test_StartEngine({"-basedir", base->path});
        // Startup messages are kept out of the test output. Only one stderr capture can be open at
        // a time, so this one is closed before the second begins.
        testing::internal::CaptureStderr();
        COM_Init(".");
        R_InitTextures();
        Mod_Init();
        PR_LoadProgs();
        testing::internal::GetCapturedStderr();
        // The slot is the builtin number the compiled touch program calls, so it has to agree with
        // the declaration there; the other slots stay null.
        test_builtins[15] = PF_test_remove;
        pr_builtins = test_builtins;
        pr_numbuiltins = 16;

        sv = {};
        svs.maxclients = 1;
        sv.max_edicts = MAX_EDICTS;
        // The entity size is known only once the program is loaded, so PR_LoadProgs has to run
        // before this allocation.
        sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
        // Entity 0 is the world and entity 1 the single client slot, so the count starts at 2.
        sv.num_edicts = svs.maxclients + 1;
        testing::internal::CaptureStderr();
        sv.worldmodel = Mod_ForName("maps/room.bsp", true);
        sv.models[1] = sv.worldmodel;
        // Slot 2 holds the level's first submodel, which the door test selects with modelindex 2.
        sv.models[2] = Mod_ForName("*1", true);
        testing::internal::GetCapturedStderr();
        sv.state = ss_active;

        edict_t *world = EDICT_NUM(0);
        world->v.solid = SOLID_BSP;
        // A SOLID_BSP entity has to be MOVETYPE_PUSH, or a trace that reaches it exits the
        // process, as the end of the door test shows. Entity 0 is no exception.
        world->v.movetype = MOVETYPE_PUSH;
        world->v.modelindex = 1;
        SV_ClearWorld();
    }

    // Makes a cube reaching half units from its origin on each side; a half of 0 gives a point. It
    // is linked without touching triggers, so spawning runs no touch function. Tests that later
    // change the origin, flags or model index link it again.
    static edict_t *Spawn(int solid, float x, float y, float z, float half) {
        edict_t *e = ED_Alloc();
        e->v.solid = solid;
        e->v.origin[0] = x;
        e->v.origin[1] = y;
        e->v.origin[2] = z;
        for (int i = 0; i < 3; i++) {
            e->v.mins[i] = -half;
            e->v.maxs[i] = half;
            e->v.size[i] = 2 * half;
        }
        SV_LinkEdict(e, false);
        return e;
    }
    // Returns a reference into the program's globals, so a test can set a value before a touch
    // function runs as well as read it afterwards.
    static float &Global(const char *name) {
        progs_def_t *def = ED_FindGlobal(name);
        EXPECT_NE(def, nullptr) << name;
        return pr_globals[def->ofs];
    }
    // Entity globals share the float slots but hold integers, so the same storage is viewed as
    // int. The values are those of EDICT_TO_PROG, not entity numbers.
    static int &GlobalEntity(const char *name) { return reinterpret_cast<int &>(Global(name)); }
    // A touch field holds an index into the function table, which is the distance from its start.
    static func_t Function(const char *name) {
        progs_function_t *f = ED_FindFunction(name);
        EXPECT_NE(f, nullptr) << name;
        return static_cast<func_t>(f - pr_functions);
    }
};

static trace_t Trace(const float *start, const float *mins, const float *maxs, const float *end,
                     int type = MOVE_NORMAL, edict_t *pass = nullptr) {
    return SV_Move(start, mins, maxs, end, type, pass);
}

// An array cannot be returned by value, so the struct carries one and converts to a pointer. The
// pointer from a temporary lasts until the end of the full expression, which covers a call taking
// V(...) directly.
struct vec_t3 {
    vec3_t v;
    operator const float *() const { return v; }
};
static vec_t3 V(float x, float y, float z) {
    return {{x, y, z}};
}

TEST_F(World, PointContentsOfTheRoom) {
    // The points bracket a floor at z = 0, a wall at x = 256 and a ceiling at z = 256, such as
    // 255.5 empty and 300 solid.
    struct {
        float x, y, z;
        int contents;
    } cases[] = {
        {0, 0, 64, CONTENTS_EMPTY},  {0, 0, -8, CONTENTS_SOLID},     {264, 0, 64, CONTENTS_SOLID},
        {0, 0, 300, CONTENTS_SOLID}, {-250, 250, 1, CONTENTS_EMPTY}, {0, 0, 255.5f, CONTENTS_EMPTY},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SV_PointContents(V(c.x, c.y, c.z)), c.contents)
            << c.x << " " << c.y << " " << c.z;
    mleaf_t *leaf = Mod_PointInLeaf(V(0, 0, 64), sv.worldmodel);
    EXPECT_EQ(leaf->contents, CONTENTS_EMPTY);
}

TEST_F(World, TracesStopAtWallsGrownByTheHull) {
    const float point[3] = {0, 0, 0};
    const float player_mins[3] = {-16, -16, -24}, player_maxs[3] = {16, 16, 32};
    const float large_mins[3] = {-32, -32, -24}, large_maxs[3] = {32, 32, 64};
    // Each stop is the surface moved inward by the box's reach on that side: the wall at 256 gives
    // 256 - 16 = 240 and 256 - 32 = 224, the floor gives 0 + 24 = 24, and the ceiling gives 256 -
    // 64 = 192.
    struct {
        const float *mins, *maxs;
        vec_t3 start, end;
        float stop; // where the moving coordinate ends
        int axis;
        float normal;
    } cases[] = {
        {point, point, V(0, 100, 64), V(400, 100, 64), 256, 0, -1},
        {player_mins, player_maxs, V(0, 100, 64), V(400, 100, 64), 240, 0, -1},
        {large_mins, large_maxs, V(0, 100, 64), V(400, 100, 64), 224, 0, -1},
        {player_mins, player_maxs, V(0, 100, 100), V(0, 100, -100), 24, 2, 1},
        {large_mins, large_maxs, V(-100, 0, 100), V(-100, 0, 400), 192, 2, -1},
    };
    for (const auto &c : cases) {
        trace_t tr = Trace(c.start, c.mins, c.maxs, c.end);
        EXPECT_FALSE(tr.startsolid);
        EXPECT_LT(tr.fraction, 1);
        // The end point lies DIST_EPSILON off the surface, on the side the normal faces: with stop
        // 256 and normal -1 that is 256 - DIST_EPSILON.
        EXPECT_NEAR(tr.endpos[c.axis], c.stop - c.normal * -DIST_EPSILON, 0.01) << c.stop;
        EXPECT_EQ(tr.plane.normal[c.axis], c.normal) << c.stop;
        // Travel keeps its sign so the division also works for downward moves: from 100 to -100 it
        // is -200, and stopping near 24 gives -76 / -200 = 0.38.
        float travel = c.end.v[c.axis] - c.start.v[c.axis];
        EXPECT_NEAR(tr.fraction, (tr.endpos[c.axis] - c.start.v[c.axis]) / travel, 1e-4);
        EXPECT_EQ(tr.ent, sv.edicts);
    }
}

TEST_F(World, HullChoiceFollowsTheBoxWidth) {
    model_t *m = sv.worldmodel;
    vec3_t offset;
    // Only the x extent varies. Width 32 still selects hull 1, while 33 moves on to hull 2.
    struct {
        float width;
        hull_t *hull;
    } cases[] = {{2.9f, &m->hulls[0]}, {32, &m->hulls[1]}, {33, &m->hulls[2]}};
    for (const auto &c : cases) {
        vec3_t mins = {-c.width / 2, -1, -1}, maxs = {c.width / 2, 1, 1};
        EXPECT_EQ(SV_HullForEntity(sv.edicts, mins, maxs, offset), c.hull) << c.width;
    }
}

TEST_F(World, SolidStartsAndEmptyMoves) {
    const float zero[3] = {0, 0, 0};
    trace_t tr = Trace(V(264, 100, 64), zero, zero, V(0, 100, 64));
    EXPECT_TRUE(tr.startsolid);
    EXPECT_FALSE(tr.allsolid);

    // A move that never leaves solid still reports fraction 1 and the requested end point, so a
    // caller has to look at allsolid to tell it from a clear move.
    tr = Trace(V(264, 0, 64), zero, zero, V(266, 0, 64));
    EXPECT_TRUE(tr.startsolid);
    EXPECT_TRUE(tr.allsolid);
    EXPECT_EQ(tr.fraction, 1);
    EXPECT_EQ(tr.endpos[0], 266);

    tr = Trace(V(0, 100, 64), zero, zero, V(0, 100, 64));
    EXPECT_EQ(tr.fraction, 1);
    EXPECT_FALSE(tr.startsolid);

    // The box reaches x = 250 + 16 = 266, past the wall at 256, so the world is reported as the
    // blocker.
    edict_t *stuck = Spawn(SOLID_SLIDEBOX, 250, 0, 64, 16);
    EXPECT_EQ(SV_TestEntityPosition(stuck), sv.edicts);
    edict_t *free_ent = Spawn(SOLID_SLIDEBOX, 0, 100, 64, 16);
    EXPECT_EQ(SV_TestEntityPosition(free_ent), nullptr);
}

TEST_F(World, EntitiesBlockTracesUnlessOwnedOrTriggers) {
    const float zero[3] = {0, 0, 0};
    // The box spans x = 84 to 116, so a point coming from x = 0 stops at 84.
    edict_t *box = Spawn(SOLID_BBOX, 100, -100, 24, 16);
    trace_t tr = Trace(V(0, -100, 24), zero, zero, V(200, -100, 24));
    EXPECT_EQ(tr.ent, box);
    EXPECT_NEAR(tr.endpos[0], 84, 0.05);

    // An entity passes what it owns and what owns it.
    edict_t *mover = Spawn(SOLID_SLIDEBOX, 0, -100, 24, 0);
    box->v.owner = EDICT_TO_PROG(mover);
    EXPECT_EQ(Trace(V(0, -100, 24), zero, zero, V(200, -100, 24), MOVE_NORMAL, mover).ent, nullptr);
    // Cleared so that the next check rests on the mover's owner field alone.
    box->v.owner = 0;
    mover->v.owner = EDICT_TO_PROG(box);
    EXPECT_EQ(Trace(V(0, -100, 24), zero, zero, V(200, -100, 24), MOVE_NORMAL, mover).ent, nullptr);

    // Only brush entities stop a move that ignores monsters.
    EXPECT_EQ(Trace(V(0, -100, 24), zero, zero, V(200, -100, 24), MOVE_NOMONSTERS).ent, nullptr);

    edict_t *trigger = Spawn(SOLID_TRIGGER, 0, -150, 24, 16);
    EXPECT_EQ(Trace(V(-100, -150, 24), zero, zero, V(100, -150, 24)).ent, nullptr);
    (void)trigger;
}

TEST_F(World, MissilesHitMonstersWithALargerCube) {
    const float zero[3] = {0, 0, 0};
    // The monster spans y = 192 to 208. The missile cube around the line y = 218 reaches down to
    // 203 and overlaps it, while a plain point trace passes 10 units away.
    edict_t *monster = Spawn(SOLID_SLIDEBOX, 0, 200, 24, 8);
    monster->v.flags = FL_MONSTER;
    // 10 units beside its 8-unit box: inside the 15-unit cube a missile uses.
    EXPECT_EQ(Trace(V(-100, 218, 24), zero, zero, V(100, 218, 24), MOVE_MISSILE).ent, monster);
    EXPECT_EQ(Trace(V(-100, 218, 24), zero, zero, V(100, 218, 24), MOVE_NORMAL).ent, nullptr);
}

TEST_F(World, BrushEntitiesCollideWhereTheirOriginPutsThem) {
    const float zero[3] = {0, 0, 0};
    edict_t *door = ED_Alloc();
    door->v.solid = SOLID_BSP;
    door->v.movetype = MOVETYPE_PUSH;
    door->v.modelindex = 2;
    // The bounds come from the submodel because no game code sets them here, and linking files the
    // entity by its bounds.
    VectorCopy(sv.models[2]->mins, door->v.mins);
    VectorCopy(sv.models[2]->maxs, door->v.maxs);
    SV_LinkEdict(door, false);

    trace_t tr = Trace(V(0, 0, 64), zero, zero, V(250, 0, 64));
    EXPECT_EQ(tr.ent, door);
    EXPECT_NEAR(tr.endpos[0], 128, 0.05);

    door->v.origin[1] = 100;
    // The new origin counts only after relinking. The line at y = 0 is then clear of the door, and
    // its end at x = 300 lies beyond the wall at 256 so that the wall is hit.
    SV_LinkEdict(door, false);
    EXPECT_EQ(Trace(V(0, 0, 64), zero, zero, V(300, 0, 64)).ent, sv.edicts) << "now the wall";
    tr = Trace(V(0, 100, 64), zero, zero, V(250, 100, 64));
    EXPECT_EQ(tr.ent, door);

    door->v.movetype = MOVETYPE_NONE;
    // The statement runs in a child process, so the exit does not end the test program.
    EXPECT_EXIT(Trace(V(0, 100, 64), zero, zero, V(250, 100, 64)), ::testing::ExitedWithCode(1),
                "SOLID_BSP without MOVETYPE_PUSH");
}

TEST_F(World, LinkingTouchesOverlappingTriggers) {
    edict_t *trigger = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    trigger->v.touch = Function("touch_count");
    // An item's box reaches 15 units further in x and y.
    edict_t *item = Spawn(SOLID_TRIGGER, 0, -200, 24, 16);
    item->v.touch = Function("touch_count");
    item->v.flags = FL_ITEM;
    // The flag was set after Spawn had linked the item, and the widened box is worked out at link
    // time.
    SV_LinkEdict(item, false);

    edict_t *mover = Spawn(SOLID_SLIDEBOX, 40, 0, 24, 16);
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 0) << "8 units apart: no touch";
    mover->v.origin[0] = 20;
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 1);
    EXPECT_EQ(GlobalEntity("last_other"), EDICT_TO_PROG(mover));

    mover->v.origin[0] = 0;
    // The mover is centred at y = -154 and spans -170 to -138. The item's own box ends at -184, 14
    // units short, but widened by 15 it ends at -169 and overlaps.
    mover->v.origin[1] = -200 + 16 + 14 + 16;
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 2) << "within the item's widened box";
    mover->v.origin[1] = -200;
    // Directly above the item with a 2-unit gap: the mover starts at z = 42 and the item ends at
    // 40. Widening in z as well would have made them touch.
    mover->v.origin[2] = 24 + 16 + 16 + 2;
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 2) << "not widened above";
}

TEST_F(World, TouchFunctionsMayRemoveWhatTheRingWalkWouldVisitNext) {
    // Three triggers in one node: the first removes the second, the third
    // removes itself; each later walk still visits only what is left.
    edict_t *t1 = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    edict_t *t2 = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    edict_t *t3 = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    t1->v.touch = Function("touch_remove_victim");
    t2->v.touch = Function("touch_count");
    t3->v.touch = Function("touch_remove_self");
    // The victim has to be set before the mover is linked with touching on, since the touch
    // function reads it during that call.
    GlobalEntity("victim1") = EDICT_TO_PROG(t2);

    edict_t *mover = Spawn(SOLID_SLIDEBOX, 0, 0, 24, 16);
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 2) << "t2 was removed before its turn";
    EXPECT_TRUE(t2->free);
    EXPECT_TRUE(t3->free);
    EXPECT_FALSE(t1->free);

    // One trigger that empties the node, itself included.
    edict_t *a = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    edict_t *b = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    t1->v.touch = Function("touch_remove_all");
    a->v.touch = b->v.touch = Function("touch_count");
    GlobalEntity("victim1") = EDICT_TO_PROG(a);
    GlobalEntity("victim2") = EDICT_TO_PROG(b);
    // Restarting the count means the expected 1 is the call of t1 alone; reaching a or b would
    // raise it.
    Global("touches") = 0;
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 1);
    EXPECT_TRUE(a->free && b->free && t1->free);
    // The tree is whole: a new trigger there works.
    edict_t *c = Spawn(SOLID_TRIGGER, 0, 0, 24, 16);
    c->v.touch = Function("touch_count");
    // The count was not reset after the last walk, so one touch of c takes it from 1 to 2.
    SV_LinkEdict(mover, true);
    EXPECT_EQ(Global("touches"), 2);
}

TEST_F(World, EntitiesRecordTheLeavesTheyReach) {
    edict_t *e = Spawn(SOLID_BBOX, 0, 0, 24, 16);
    e->v.modelindex = 1;
    // Linked again because the model index was set after Spawn had already linked the entity.
    SV_LinkEdict(e, false);
    // An assertion that stops the test, as the loop below would check nothing with an empty list.
    ASSERT_GE(e->num_leafs, 1);
    for (int i = 0; i < e->num_leafs; i++) {
        EXPECT_GE(e->leafnums[i], 0);
        EXPECT_LT(e->leafnums[i], sv.worldmodel->numleafs);
    }
}

// A crossing whose distances are not numbers (a plane no loader would keep,
// or distances past the float range) must still end: the fraction counts as
// zero and the end point is backed out of solid in a bounded number of steps.
TEST(HullCheck, APlaneThatIsNotANumberEndsTheTrace) {
    // Node 0 (x = 0) puts every point that is not a number in solid; node 1
    // has a plane of NaN, so the trace from x = -2 to -1 crosses it at an
    // undefined fraction.
    mplane_t planes[2] = {};
    planes[0].type = 0;
    // Type 3 is not an axis, so distances are taken with the full normal and become NaN; types 0
    // to 2 would read one coordinate and miss the case.
    planes[1].type = 3;
    for (float &n : planes[1].normal)
        n = std::nanf("");
    // Start and end both lie behind x = 0, so node 0 passes the whole trace to node 1. Comparisons
    // with NaN are false, which is why such a point falls to the front child of node 0, the solid
    // one.
    dclipnode_t nodes[2] = {{0, {CONTENTS_SOLID, 1}}, {1, {CONTENTS_EMPTY, CONTENTS_SOLID}}};
    hull_t hull = {};
    hull.clipnodes = nodes;
    hull.planes = planes;
    hull.lastclipnode = 1;

    alarm(10); // a regression would spin for ever
    trace_t trace = {};
    // The check only changes these when it finds open space or an impact, so the caller has to
    // begin with a full move that is all solid.
    trace.fraction = 1;
    trace.allsolid = true;
    const vec3_t start = {-2, 0, 0}, end = {-1, 0, 0};
    SV_RecursiveHullCheck(&hull, 0, 0, 1, start, end, &trace);
    // Cancels the pending alarm so it cannot end a later test in the same process.
    alarm(0);
    EXPECT_FALSE(trace.allsolid);
    EXPECT_EQ(trace.fraction, 0);
    EXPECT_EQ(trace.endpos[0], -2);
}
