// Physics frames in a level built by the level compiler, with think, touch
// and blocked functions from a program built by our compiler: falling and
// landing, bouncing, walking along walls and up steps, pushers carrying,
// blocked and full, water transitions with their sound, think times, the
// velocity checks, and a long run of every movement kind hashed to a fixed
// value.
#include "common/common.h"
#include "common/files.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/protocol.h"
#include "progs/progs.h"
#include "render/model.h"
#include "render/render.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/world.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>

// One directory serves the whole suite: SetUpTestSuite compiles the map and the program into it,
// and each test's SetUp starts an engine with it as the base directory. It is null outside the
// suite's life.
static tempdir_t *base;

// Takes the entity from the program's first parameter and frees it. SetUp puts it in slot 15, the
// only slot of test_builtins that is filled, so a function in the test program can call no other
// builtin.
static void PF_test_remove() {
    ED_Free(G_EDICT(OFS_PARM0));
}
static builtin_t test_builtins[16];

// Wraps an array so that a vector can be returned by value and stored in case tables. The
// conversion gives a pointer into the object itself: with a temporary from V() it lasts to the end
// of the full expression, so pass it straight to a call and don't keep it.
struct vec_t3 {
    vec3_t v;
    operator const float *() const { return v; }
};
static vec_t3 V(float x, float y, float z) {
    return {{x, y, z}};
}

// The arena's fixed places (see the map's header).
constexpr float PLAYER_MINS[3] = {-16, -16, -24};
// The box is 32 wide and reaches 24 below its origin. The floor is at z 0, so something resting on
// it has its origin at 24 plus DIST_EPSILON, the value that many checks here expect.
constexpr float PLAYER_MAXS[3] = {16, 16, 32};
constexpr int LIFT_MODEL = 2; // precache index of the first inline model
// Both indices must agree with StartLevel, which loads "*1" and "*2" into these slots, and Brush
// uses them to look up the model's bounds.
constexpr int DOOR_MODEL = 3;

// The members are public and mostly static so that the scene functions near the end can use them
// outside a TEST_F body. The state they work on is the engine's own globals, sv, svs and the
// loaded program, not the fixture object.
struct Physics : ::testing::Test {
    // Compiling happens once because the outputs are only read afterwards. The target paths
    // matter: the level is later asked for as "maps/arena.bsp", which must be found under zu1 in
    // the base directory.
    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(Test_CompileLevel(std::string(BRASK_TEST_DATA) + "/physics/arena.map",
                                      *base / "zu1/maps/arena.bsp"));
        ASSERT_TRUE(
            Test_CompileProgram({Test_GameSource("system.bgc"), Test_GameSource("engine.bgc"),
                                 std::string(BRASK_TEST_DATA) + "/physics/physics.bgc"},
                                *base / "zu1/progs.dat"));
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }

    // Runs before each test. The subsystems start in dependency order, files before models and
    // models before the server, and the captures keep their start-up messages out of the test
    // output. StartLevel comes last because it needs the program's entity size and the model
    // loader.
    void SetUp() override {
        Test_StartEngine({"-basedir", base->path});
        testing::internal::CaptureStderr();
        COM_Init(".");
        R_InitTextures();
        Mod_Init();
        SV_Init();
        PR_LoadProgs();
        testing::internal::GetCapturedStderr();
        test_builtins[15] = PF_test_remove;
        pr_builtins = test_builtins;
        pr_numbuiltins = 16;
        // The default step makes the expected numbers easy: a speed of 100 moves 10 units a frame,
        // and gravity of 800 adds 80 to the falling speed, so the first frame of a fall covers 8
        // units. Tests that need another step set it themselves.
        host_frametime = 0.1;
        developer.value = 0;
        StartLevel(1);
    }

    // A fresh level with the given number of client slots, none active.
    static void StartLevel(int maxclients) {
        // Clearing sv drops the old level, and new client and entity blocks are allocated below,
        // so entity pointers from before a call must not be used after it. Cvars, host_frametime
        // and the program's globals are not reset here and carry over into the next case.
        sv = {};
        svs.maxclients = maxclients;
        svs.maxclientslimit = maxclients < MIN_CLIENT_RECORDS ? MIN_CLIENT_RECORDS : maxclients;
        svs.clients = static_cast<client_t *>(
            Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));
        sv.max_edicts = MAX_EDICTS;
        sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
        // Entity 0 is the world and 1 to maxclients belong to the client slots, so these count as
        // used from the start. With one client, the first entity a test spawns is number 2.
        sv.num_edicts = maxclients + 1;
        for (int i = 0; i < maxclients; i++)
            svs.clients[i].edict = EDICT_NUM(i + 1);

        testing::internal::CaptureStderr();
        // The world has to be loaded before "*1" and "*2", since these name brush models inside
        // it.
        sv.worldmodel = Mod_ForName("maps/arena.bsp", true);
        sv.models[1] = sv.worldmodel;
        sv.models[LIFT_MODEL] = Mod_ForName("*1", true);
        sv.models[DOOR_MODEL] = Mod_ForName("*2", true);
        testing::internal::GetCapturedStderr();
        sv.model_precache[0] = "";
        sv.model_precache[1] = "maps/arena.bsp";
        sv.model_precache[LIFT_MODEL] = "*1";
        sv.model_precache[DOOR_MODEL] = "*2";
        sv.sound_precache[0] = "";
        // Clearing sv also cleared this pointer, so the datagram must be tied to its buffer again
        // before a frame writes a sound to it.
        sv.datagram.data = sv.datagram_buf;
        sv.datagram.maxsize = sizeof(sv.datagram_buf);
        // Levels start at time 1, not 0. Server times expected by the tests count from here, while
        // a pusher's local_time starts at 0.
        sv.time = 1.0;
        sv.state = ss_active;
        sv.active = true;

        edict_t *world = EDICT_NUM(0);
        world->v.solid = SOLID_BSP;
        world->v.movetype = MOVETYPE_PUSH;
        world->v.modelindex = 1;
        // Comes once the world entity and model are in place and before a helper links the first
        // entity.
        SV_ClearWorld();
    }

    // Takes the first free slot from 1 up, so the order of calls fixes the index that later
    // appears in the datagram. The pointer is stored, not the text, so pass a literal. A name
    // given twice would take two slots.
    static void Precache(const char *sound) {
        int i = 1;
        while (sv.sound_precache[i])
            i++;
        sv.sound_precache[i] = sound;
    }

    // Changes only the entity's own box. The absolute bounds used for collisions follow at the
    // next SV_LinkEdict, so a caller that resizes a linked entity has to link it again.
    static void SetBox(edict_t *e, const float *mins, const float *maxs) {
        VectorCopy(mins, e->v.mins);
        VectorCopy(maxs, e->v.maxs);
        VectorSubtract(maxs, mins, e->v.size);
    }

    // An entity with a cube of half-size half at origin. Against brushes,
    // boxes collide as the size of the hull their width picks: a point, or
    // the player's box, which is what Spawn gives.
    static edict_t *SpawnCube(int movetype, int solid, const float *origin, float half) {
        edict_t *e = ED_Alloc();
        e->v.movetype = movetype;
        e->v.solid = solid;
        // The velocity checks look for this name in the messages they expect.
        e->v.classname = PR_SetString("testbox");
        VectorCopy(origin, e->v.origin);
        SetBox(e, V(-half, -half, -half), V(half, half, half));
        SV_LinkEdict(e, false);
        return e;
    }
    // Starts from a point-sized cube and then grows it. The second link is needed because the
    // first one recorded bounds for the point.
    static edict_t *Spawn(int movetype, int solid, const float *origin) {
        edict_t *e = SpawnCube(movetype, solid, origin, 0);
        SetBox(e, PLAYER_MINS, PLAYER_MAXS);
        SV_LinkEdict(e, false);
        return e;
    }

    // A pusher made of one of the arena's inline models.
    static edict_t *Brush(int modelindex) {
        edict_t *e = ED_Alloc();
        e->v.movetype = MOVETYPE_PUSH;
        e->v.solid = SOLID_BSP;
        e->v.modelindex = static_cast<float>(modelindex);
        e->v.classname = PR_SetString("testbrush");
        SetBox(e, sv.models[modelindex]->mins, sv.models[modelindex]->maxs);
        SV_LinkEdict(e, false);
        return e;
    }

    // The entity of client slot, active and walking, standing at origin.
    static edict_t *Player(int slot, const float *origin) {
        svs.clients[slot].active = true;
        edict_t *e = EDICT_NUM(slot + 1);
        e->v.movetype = MOVETYPE_WALK;
        e->v.solid = SOLID_SLIDEBOX;
        e->v.classname = PR_SetString("player");
        e->v.flags = FL_ONGROUND;
        e->v.view_offset[2] = 22;
        VectorCopy(origin, e->v.origin);
        // The last good place is where a stuck player is put back. Starting it at origin means
        // there is no other place to return to unless a test changes it.
        VectorCopy(origin, e->v.old_origin);
        SetBox(e, PLAYER_MINS, PLAYER_MAXS);
        SV_LinkEdict(e, false);
        return e;
    }

    // The datagram is emptied before each frame, so after a call it holds only the last frame's
    // messages. A test that waits for a sound has to run one frame at a time and look after each.
    static void Frames(int n) {
        for (int i = 0; i < n; i++) {
            SZ_Clear(&sv.datagram);
            SV_Physics();
        }
    }

    // Returns a reference into the program's own memory, so a test can set a global as well as
    // read it. The name must exist in the compiled program; a wrong one is reported by name.
    static float &Global(const char *name) {
        progs_def_t *def = ED_FindGlobal(name);
        EXPECT_NE(def, nullptr) << name;
        return pr_globals[def->ofs];
    }
    static float &Field(edict_t *e, const char *name) {
        float *f = GetEdictFieldValue(e, name);
        EXPECT_NE(f, nullptr) << name;
        return *f;
    }
    // An entity field holds an integer in the four bytes of a float slot. Reading it through an
    // int reference keeps the bits, so the result can be compared with EDICT_TO_PROG; converting
    // the float would give another number.
    static int &EntityField(edict_t *e, const char *name) {
        return reinterpret_cast<int &>(Field(e, name));
    }
    // Think, touch and blocked fields hold a function's index in pr_functions, so the pointer
    // found by name is turned into its distance from the start of the table.
    static func_t Function(const char *name) {
        progs_function_t *f = ED_FindFunction(name);
        EXPECT_NE(f, nullptr) << name;
        return static_cast<func_t>(f - pr_functions);
    }
    // Flags are stored as a float, so they have to become an integer before a bit can be tested.
    static bool OnGround(const edict_t *e) { return Q_ftol(e->v.flags) & FL_ONGROUND; }
};

// The sounds of the frame's datagram: (entity, precache index) pairs.
static std::vector<std::pair<int, int>> DatagramSounds() {
    // Each message is a type byte, a mask, optional volume and attenuation bytes, a 16-bit word
    // with the entity above three channel bits, a sound index and three 16-bit coordinates. With
    // mask 0 and word 40 the entity is 40 >> 3 = 5, the index is at byte 4 and the next message
    // starts at byte 11.
    std::vector<std::pair<int, int>> sounds;
    const uint8_t *d = sv.datagram.data;
    int size = sv.datagram.cursize;
    for (int i = 0; i < size;) {
        EXPECT_EQ(d[i], svc_sound) << "only sounds expected";
        // The length of another message type is not known here, so there is no way to find the
        // next message and reading stops.
        if (d[i] != svc_sound)
            break;
        int mask = d[i + 1];
        int at = i + 2 + ((mask & SF_VOLUME) ? 1 : 0) + ((mask & SF_ATTENUATION) ? 1 : 0);
        int channel_ent = d[at] | (d[at + 1] << 8);
        sounds.emplace_back(channel_ent >> 3, d[at + 2]);
        i = at + 3 + 3 * 2;
    }
    return sounds;
}

TEST_F(Physics, FallingThingsLandOnTheFloorWhenTheyShould) {
    // The index Precache gives in a fresh level, where this is the first sound added.
    const int dland = 1;
    struct {
        int movetype;
        double frametime;
        float height; // of the box's bottom above the floor
    } cases[] = {
        {MOVETYPE_TOSS, 0.1, 100}, {MOVETYPE_TOSS, 1.0 / 72, 100}, {MOVETYPE_BOUNCE, 0.05, 5},
        {MOVETYPE_STEP, 0.1, 100}, {MOVETYPE_STEP, 1.0 / 72, 60},
    };
    for (const auto &c : cases) {
        StartLevel(1);
        Precache("demon/dland2.wav");
        host_frametime = c.frametime;
        edict_t *e = Spawn(c.movetype, SOLID_SLIDEBOX, V(0, -200, 24 + c.height));

        // Where the same steps put it: speed first, then the move.
        int expected = 0;
        // Counts frames with the same steps the engine takes. From 100 units at 0.1 s the speeds
        // are 80, 160, 240, 320 and 400, the distances add up to 8, 24, 48, 80 and 120, and the
        // box lands in frame 5. Adding the move before the speed would give a later frame.
        double v = 0, fallen = 0;
        while (fallen < c.height) {
            v += 800 * c.frametime;
            fallen += v * c.frametime;
            expected++;
        }
        // A bounce this slow comes to rest at once.
        ASSERT_TRUE(c.movetype != MOVETYPE_BOUNCE || v * 0.5 < 60);

        int landed = 0;
        bool sound = false;
        // Stops at the first frame on the ground, with a limit so that something that never lands
        // fails the test and doesn't hang it. The sound is read in that same frame, because the
        // next one empties the datagram.
        for (int frame = 1; frame <= 200 && !landed; frame++) {
            Frames(1);
            if (OnGround(e)) {
                landed = frame;
                sound = !DatagramSounds().empty();
            }
        }
        SCOPED_TRACE(testing::Message()
                     << "movetype " << c.movetype << " frame time " << c.frametime);
        EXPECT_EQ(landed, expected);
        // Moves stop DIST_EPSILON short of a surface, so the resting height is that much above the
        // floor and not exactly 24.
        EXPECT_NEAR(e->v.origin[2], 24 + DIST_EPSILON, 0.002);
        EXPECT_EQ(e->v.ground_entity, 0) << "on the world";
        EXPECT_EQ(e->v.velocity[2], 0);
        EXPECT_NEAR(sv.time, 1.0 + landed * c.frametime, 1e-9);
        // Monsters that land hard thud.
        EXPECT_EQ(sound, c.movetype == MOVETYPE_STEP);
        if (sound) {
            EXPECT_EQ(DatagramSounds()[0], std::make_pair(NUM_FOR_EDICT(e), dland));
        }

        // Compared exactly: a resting entity must not creep by even the last bit of a float over
        // ten frames.
        float z = e->v.origin[2];
        Frames(10);
        EXPECT_EQ(e->v.origin[2], z) << "stays where it landed";
    }
}

TEST_F(Physics, KindsOfMovementInOpenAir) {
    struct {
        int movetype;
        // Zero counts as the full factor of 1, as the entities that fall 8 units show. With 0.5
        // the frame adds 800 * 0.5 * 0.1 = 40 to the falling speed, and the entity drops 40 * 0.1
        // = 4 units.
        float gravity; // the program's per-entity factor
        float dx, dz;  // one frame of 0.1 s at 100 units/s along x
        // Whether angular_velocity is applied: 90 degrees a second gives 9 in the frame. Entities
        // that step like monsters fall and drift, but are not turned by it.
        bool turns;
    } cases[] = {
        {MOVETYPE_NONE, 0, 0, 0, false},       {MOVETYPE_NOCLIP, 0, 10, 0, true},
        {MOVETYPE_FLY, 0, 10, 0, true},        {MOVETYPE_FLYMISSILE, 0, 10, 0, true},
        {MOVETYPE_TOSS, 0, 10, -8, true},      {MOVETYPE_TOSS, 0.5f, 10, -4, true},
        {MOVETYPE_BOUNCE, 0, 10, -8, true},    {MOVETYPE_STEP, 0, 10, -8, false},
        {MOVETYPE_STEP, 0.25f, 10, -2, false},
    };
    for (const auto &c : cases) {
        StartLevel(1);
        edict_t *e = Spawn(c.movetype, SOLID_BBOX, V(0, -200, 128));
        e->v.velocity[0] = 100;
        e->v.angular_velocity[1] = 90;
        Field(e, "gravity") = c.gravity;
        Frames(1);
        SCOPED_TRACE(testing::Message() << "movetype " << c.movetype << " gravity " << c.gravity);
        EXPECT_NEAR(e->v.origin[0], c.dx, 1e-4);
        EXPECT_NEAR(e->v.origin[2], 128 + c.dz, 1e-4);
        EXPECT_FLOAT_EQ(e->v.angles[1], c.turns ? 9 : 0);
    }

    // Noclip goes through walls, and is linked where it ends up.
    edict_t *ghost = SpawnCube(MOVETYPE_NOCLIP, SOLID_NOT, V(500, 0, 128), 8);
    ghost->v.velocity[0] = 300;
    Frames(1);
    EXPECT_NEAR(ghost->v.origin[0], 530, 1e-3);
    // The cube's side is at 530 - 8 = 522; linking widens the bounds by one unit, which gives 521.
    // A stale link would still show the bounds around x 500.
    EXPECT_NEAR(ghost->v.absmin[0], 521, 1e-3);
}

TEST_F(Physics, BouncesLoseHalfTheirSpeedUntilTheyRest) {
    edict_t *e = Spawn(MOVETYPE_BOUNCE, SOLID_BBOX, V(0, -200, 224));
    host_frametime = 0.02;
    std::vector<float> rebounds;
    float last_vz = 0;
    int frame = 0;
    for (; frame < 2000 && !OnGround(e); frame++) {
        Frames(1);
        // A bounce shows as a falling speed in one frame and a rising one in the next. The speed
        // recorded is the one left at the end of the frame that hit the floor.
        if (last_vz < 0 && e->v.velocity[2] > 0)
            rebounds.push_back(e->v.velocity[2]);
        last_vz = e->v.velocity[2];
    }
    ASSERT_TRUE(OnGround(e)) << "came to rest";
    ASSERT_GE(rebounds.size(), 3u);
    // The limit is 0.6 and not 0.5 because speed changes in steps of 800 * 0.02 = 16 a frame, and
    // the moment of impact within a frame varies from bounce to bounce.
    for (size_t i = 1; i < rebounds.size(); i++)
        EXPECT_LT(rebounds[i], rebounds[i - 1] * 0.6f) << "bounce " << i;
    EXPECT_GE(rebounds.back(), 60) << "slower ones rest at once";
    EXPECT_NEAR(e->v.origin[2], 24 + DIST_EPSILON, 0.002);

    // Straight onto the floor without gravity: what is left after clipping
    // decides.
    Cvar_Set("sv_gravity", "0");
    host_frametime = 0.1;
    // The box starts one unit above the floor, so each case hits it within the frame. A bounce
    // sends back half the speed: 160 leaves 80 and goes on, while 100 leaves 50, below the 60
    // needed, and rests. A tossed entity keeps nothing and rests at any speed.
    struct {
        int movetype;
        float vz;
        bool rests;
        float after;
    } cases[] = {
        {MOVETYPE_BOUNCE, -160, false, 80},
        {MOVETYPE_BOUNCE, -100, true, 0},
        {MOVETYPE_TOSS, -160, true, 0},
    };
    for (const auto &c : cases) {
        StartLevel(1);
        edict_t *b = Spawn(c.movetype, SOLID_BBOX, V(0, -200, 25));
        b->v.velocity[2] = c.vz;
        b->v.angular_velocity[0] = 45;
        Frames(1);
        EXPECT_EQ(OnGround(b), c.rests) << c.vz;
        EXPECT_FLOAT_EQ(b->v.velocity[2], c.after) << c.vz;
        // Coming to rest must also stop the spin; a bounce that goes on keeps it.
        EXPECT_EQ(b->v.angular_velocity[0], c.rests ? 0 : 45) << c.vz;
    }
}

TEST_F(Physics, WalkingIntoAWallAtAnAngleSlidesAlongIt) {
    struct {
        float yaw; // where the player looks
        float slide;
    } cases[] = {
        {90, 150}, // along the wall: no wall friction
        {0, 75},   // straight at it: half the speed along it
    };
    for (const auto &c : cases) {
        StartLevel(1);
        // The box's front is at 470 + 16 = 486, so 26 units are free before the wall at 512, while
        // the speed asks for 30. The wall is therefore met within the first frame.
        edict_t *p = Player(0, V(470, -100, 24 + DIST_EPSILON));
        p->v.velocity[0] = 300;
        p->v.velocity[1] = 150;
        p->v.view_angle[1] = c.yaw;
        Frames(1);
        SCOPED_TRACE(testing::Message() << "yaw " << c.yaw);
        EXPECT_NEAR(p->v.origin[0], 512 - 16 - DIST_EPSILON, 0.002);
        EXPECT_EQ(p->v.velocity[0], 0);
        EXPECT_FLOAT_EQ(p->v.velocity[1], c.slide);
        EXPECT_GT(p->v.origin[1], -100 + 10) << "went on along the wall";
        EXPECT_NEAR(p->v.origin[2], 24 + DIST_EPSILON, 0.002);
        EXPECT_TRUE(OnGround(p));
        float y = p->v.origin[1];
        Frames(2);
        // The wall slows the player only in the frame that runs into it. The next two frames keep
        // the remaining speed, so at 75 the player goes on by 2 * 0.1 * 75 = 15 units.
        EXPECT_NEAR(p->v.origin[1], y + 2 * 0.1f * c.slide, 0.01);
        EXPECT_NEAR(p->v.origin[0], 512 - 16 - DIST_EPSILON, 0.002);
    }
}

TEST_F(Physics, PlayersClimbEighteenUnitStepsButNotTallerOnes) {
    struct {
        float y;      // lane of the step
        float height; // of the step
        const char *nostep;
        bool climbs;
    } cases[] = {
        {-416, 18, "0", true},
        {416, 19, "0", false},
        {-416, 18, "1", false},
    };
    for (const auto &c : cases) {
        StartLevel(1);
        // Set in each case, the zeros included, because a cvar keeps its value across StartLevel.
        Cvar_Set("sv_nostep", c.nostep);
        host_frametime = 0.05;
        // At 200 units a second and 0.05 s the player moves 10 units a frame. The box's front
        // meets the step at x 128 when the origin is at 112, in the sixth frame, which leaves time
        // within the ten frames to get wholly onto it, past 144.
        edict_t *p = Player(0, V(60, c.y, 24 + DIST_EPSILON));
        p->v.velocity[0] = 200;
        Frames(10);
        SCOPED_TRACE(testing::Message() << "step " << c.height << " sv_nostep " << c.nostep);
        if (c.climbs) {
            EXPECT_NEAR(p->v.origin[2], c.height + 24 + DIST_EPSILON, 0.01);
            EXPECT_GT(p->v.origin[0], 128 + 16);
            EXPECT_FLOAT_EQ(p->v.velocity[0], 200);
            EXPECT_TRUE(OnGround(p));
            EXPECT_EQ(p->v.ground_entity, 0);
        } else {
            EXPECT_NEAR(p->v.origin[2], 24 + DIST_EPSILON, 0.01);
            EXPECT_NEAR(p->v.origin[0], 128 - 16 - DIST_EPSILON, 0.01);
            EXPECT_EQ(p->v.velocity[0], 0);
        }
    }
}

TEST_F(Physics, StuckPlayersAreMovedToTheNearestFreeSpot) {
    // SetUp turns this off; the messages looked for below need it on.
    developer.value = 1;
    struct {
        // The step's top is at 18, so the origin has to reach 18 + 24 = 42 to be free. From 34
        // that is 8 units up and within reach; from 24.5 it is 17.5 units, just beyond the 17 that
        // are tried.
        float z;     // start, sunk into the 18-unit step
        bool frees;  // a free spot within 17 units up
        float old_z; // where it stood last
        const char *message;
    } cases[] = {
        {34, true, 34, "Unstuck.\n"},
        {24.5f, false, 24.5f, "player is stuck.\n"},
        {24.5f, true, 60, "Unstuck.\n"},
    };
    for (const auto &c : cases) {
        StartLevel(1);
        edict_t *p = Player(0, V(192, -416, c.z));
        // Player made the last good place equal to the stuck one. The third case moves it to 60,
        // clear of the step, so the player can return there without a search.
        p->v.old_origin[2] = c.old_z;
        testing::internal::CaptureStderr();
        Frames(1);
        std::string err = testing::internal::GetCapturedStderr();
        SCOPED_TRACE(testing::Message() << "from z " << c.z << " last at " << c.old_z);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (!c.frees) {
            // Left where it was (the walk's step-up may still lift it out).
            EXPECT_EQ(p->v.origin[0], 192);
            EXPECT_EQ(p->v.origin[1], -416);
            continue;
        }
        EXPECT_EQ(SV_TestEntityPosition(p), nullptr);
        // A different old height marks the case that returns to its last place. From 60 it then
        // falls 8 units in the same frame and ends at 52.
        if (c.old_z != c.z) {
            EXPECT_EQ(p->v.origin[0], 192);
            EXPECT_NEAR(p->v.origin[2], c.old_z - 8, 0.01) << "back where it stood, then falling";
        } else {
            // The nearest spot, in the order tried: the first free height,
            // one unit back on x and y.
            EXPECT_NEAR(p->v.origin[0], 191, 1e-4);
            EXPECT_NEAR(p->v.origin[1], -417, 1e-4);
            EXPECT_GE(p->v.origin[2], 42);
            EXPECT_LT(p->v.origin[2], 43);
        }
    }
}

TEST_F(Physics, LiftsCarryWhatStandsOnThem) {
    edict_t *lift = Brush(LIFT_MODEL);
    lift->v.velocity[2] = 50;
    // At 50 units a second the lift needs 20 frames of 0.1 s to reach this time, and has risen 100
    // units by then.
    lift->v.nextthink = 2; // on its own clock
    lift->v.think = Function("think_record");

    // Standing on it, though 10 units above its top: carried all the same,
    // where the lift's new position does not reach.
    edict_t *box = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 16 + 10 + 24));
    box->v.flags = FL_ONGROUND;
    box->v.ground_entity = EDICT_TO_PROG(lift);
    // A player landing on it first (clients move before other entities).
    edict_t *p = Player(0, V(40, 40, 16 + 24 + 1));
    p->v.ground_entity = EDICT_TO_PROG(lift);

    Frames(1);
    EXPECT_FLOAT_EQ(lift->v.origin[2], 5);
    EXPECT_FLOAT_EQ(box->v.origin[2], 50 + 5 - 8) << "carried, then falling";
    EXPECT_NEAR(p->v.origin[2], 16 + 24 + DIST_EPSILON + 5, 0.01) << "landed, then carried";
    EXPECT_TRUE(OnGround(p));
    EXPECT_EQ(p->v.ground_entity, EDICT_TO_PROG(lift));

    // This frame lets the box settle. After the first it is at 47, two units above its resting
    // height of 21 + 24 = 45, and still falling. From the third frame on, both riders must keep
    // pace with the top.
    Frames(1);
    for (int frame = 3; frame <= 25; frame++) {
        Frames(1);
        float top = 16 + lift->v.origin[2];
        ASSERT_NEAR(box->v.origin[2], top + 24, 0.05) << "frame " << frame;
        ASSERT_NEAR(p->v.origin[2], top + 24, 0.05) << "frame " << frame;
    }
    // The lift stopped when its clock reached its think time, and thought.
    EXPECT_NEAR(lift->v.origin[2], 100, 1e-3);
    EXPECT_FLOAT_EQ(lift->v.local_time, 2);
    EXPECT_EQ(Field(lift, "thinks"), 1);
    EXPECT_TRUE(OnGround(box));
    EXPECT_EQ(box->v.ground_entity, EDICT_TO_PROG(lift));
}

TEST_F(Physics, APusherMovesOnlyUpToItsThinkTime) {
    edict_t *lift = Brush(LIFT_MODEL);
    lift->v.velocity[2] = 100;
    lift->v.nextthink = 0.25;
    lift->v.think = Function("think_record");
    Frames(2);
    EXPECT_FLOAT_EQ(lift->v.local_time, 0.2f);
    EXPECT_EQ(Field(lift, "thinks"), 0);
    // The third frame has only 0.05 s left before the think time, so the lift moves 5 units and
    // not 10, ending at 10 + 10 + 5 = 25 with its clock exactly on the think time.
    Frames(1);
    EXPECT_FLOAT_EQ(lift->v.local_time, 0.25f);
    EXPECT_FLOAT_EQ(lift->v.origin[2], 25);
    EXPECT_EQ(Field(lift, "thinks"), 1);
    // It thinks with the server's time, not its own.
    EXPECT_FLOAT_EQ(Field(lift, "think_time"), 1.2f);
    // The time is cleared when the think runs. A pusher needs a new one to go on moving, which the
    // next frames show.
    EXPECT_EQ(lift->v.nextthink, 0);
    Frames(3);
    EXPECT_FLOAT_EQ(lift->v.origin[2], 25) << "no think time: no move";
    EXPECT_FLOAT_EQ(lift->v.local_time, 0.25f);
}

TEST_F(Physics, ABlockedPusherGoesBackAndCallsBlockedUntilTheWayIsClear) {
    edict_t *door = Brush(DOOR_MODEL);
    door->v.velocity[1] = 100;
    door->v.nextthink = 100;
    door->v.think = Function("think_record");
    door->v.blocked = Function("blocked_record");

    edict_t *monster = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, V(328, 100, 24 + DIST_EPSILON));
    monster->v.flags = FL_ONGROUND | FL_MONSTER;

    // The door's edge at y 64 meets the monster at 84, then pushes it up to
    // the wall at 512.
    int first_block = 0;
    for (int frame = 1; frame <= 60 && !first_block; frame++) {
        Frames(1);
        if (Field(door, "blocks"))
            first_block = frame;
    }
    // The monster touches the wall when its near side is at 512 - 32 = 480. The door's edge gains
    // 10 units a frame from 64: the 41st frame brings it to 474, and the 42nd would take it to
    // 484.
    ASSERT_GT(first_block, 40);
    EXPECT_EQ(EntityField(door, "last_blocker"), EDICT_TO_PROG(monster));
    // Put back where it was, against the door's edge and short of the wall.
    EXPECT_EQ(SV_TestEntityPosition(monster), nullptr);
    EXPECT_GT(monster->v.origin[1], 512 - 16 - 10);
    EXPECT_LT(monster->v.origin[1], 512 - 16);
    EXPECT_NEAR(door->v.origin[1] + 64, monster->v.origin[1] - 16, 0.1);

    float y = door->v.origin[1], ltime = door->v.local_time;
    Frames(5);
    // One call from the frame that first blocked and one from each of the five since. Position and
    // clock are compared exactly below, since a blocked push must leave no trace.
    EXPECT_EQ(Field(door, "blocks"), 6) << "once every frame";
    EXPECT_EQ(door->v.origin[1], y);
    EXPECT_EQ(door->v.local_time, ltime) << "its clock stands still";

    // Freeing the monster clears the way, and the door resumes from where it stood: one frame adds
    // 10 units and 0.1 s, with nothing made up for the blocked frames.
    ED_Free(monster);
    Frames(1);
    EXPECT_EQ(Field(door, "blocks"), 6);
    EXPECT_FLOAT_EQ(door->v.origin[1], y + 10);
    EXPECT_FLOAT_EQ(door->v.local_time, ltime + 0.1f);
}

TEST_F(Physics, CorpsesInThePusherWayAreFlattened) {
    edict_t *door = Brush(DOOR_MODEL);
    door->v.velocity[1] = 100;
    door->v.nextthink = 100;
    door->v.blocked = Function("blocked_record");

    edict_t *corpse = Spawn(MOVETYPE_TOSS, SOLID_NOT, V(328, 400, 24 + DIST_EPSILON));
    corpse->v.flags = FL_ONGROUND;

    Frames(60);
    EXPECT_EQ(Field(door, "blocks"), 0);
    // 60 frames at 10 units each, with none lost to the corpse. The wall at 512 doesn't stop a
    // pusher; only entities in its way can.
    EXPECT_FLOAT_EQ(door->v.origin[1], 600);
    EXPECT_EQ(corpse->v.mins[0], 0);
    EXPECT_EQ(corpse->v.mins[1], 0);
    // Equal corners mean the box has shrunk to a point, so the corpse can't block the door in a
    // later frame either.
    EXPECT_TRUE(VectorCompare(corpse->v.mins, corpse->v.maxs));
}

// A pusher whose moved list holds every entity a level can have, carrying
// them, then put back whole when the last one is blocked.
TEST_F(Physics, APushHoldingEveryEntityOfTheLevel) {
    for (bool blocked : {false, true}) {
        StartLevel(1);
        // Set up without Player, so the slot stays inactive and the entity doesn't move by itself.
        // A rise in its height can only come from the lift.
        edict_t *client = EDICT_NUM(1);
        client->v.movetype = MOVETYPE_WALK;
        client->v.solid = SOLID_SLIDEBOX;
        SetBox(client, PLAYER_MINS, PLAYER_MAXS);
        VectorCopy(V(0, 0, 16 + 24 + DIST_EPSILON), client->v.origin);
        SV_LinkEdict(client, false);

        std::vector<edict_t *> riders = {client};
        if (blocked) {
            // The client slot's entity becomes a fixed block above the
            // last rider, which the lift cannot then lift.
            client->v.movetype = MOVETYPE_NONE;
            client->v.solid = SOLID_BBOX;
            SetBox(client, V(-16, -16, -6), V(16, 16, 6));
            VectorCopy(V(40, 40, 80), client->v.origin);
            SV_LinkEdict(client, false);
            riders.clear();
        }
        // Fills the level up to the last slot and leaves that one for the lift, so that the riders
        // come before it in entity order.
        while (sv.num_edicts < MAX_EDICTS - 1) {
            int n = sv.num_edicts;
            // The points lie on a 15 by 15 grid from -56 to 56, half a unit above the lift's top.
            // The grid repeats after 225 numbers; the points aren't solid, so they can share a
            // place.
            riders.push_back(SpawnCube(MOVETYPE_TOSS, SOLID_NOT,
                                       V(-56 + 8 * (n % 15), -56 + 8 * (n / 15 % 15), 16.5f), 0));
        }
        if (blocked) {
            edict_t *last = riders.back();
            last->v.solid = SOLID_BBOX;
            SetBox(last, PLAYER_MINS, PLAYER_MAXS);
            // This rider's top is at 40.5 + 32 = 72.5 and the fixed block starts at 80 - 6 = 74. A
            // lift of 5 units would bring it to 77.5, into the block. As the last one in the list
            // it fails after the others were moved, so they have to be put back.
            VectorCopy(V(40, 40, 16.5f + 24), last->v.origin);
            SV_LinkEdict(last, false);
        }
        for (edict_t *e : riders) {
            e->v.flags = FL_ONGROUND;
            // Names the lift before it exists, by the number of the slot left free. The assertion
            // after Brush confirms that the lift really got it.
            e->v.ground_entity = EDICT_TO_PROG(EDICT_NUM(MAX_EDICTS - 1));
        }
        edict_t *lift = Brush(LIFT_MODEL);
        ASSERT_EQ(NUM_FOR_EDICT(lift), MAX_EDICTS - 1);
        // The carried case has the client and the entities 2 to MAX_EDICTS - 2. In the blocked
        // case the client is the obstacle and not a rider, which makes one fewer.
        ASSERT_EQ(riders.size(), static_cast<size_t>(blocked ? MAX_EDICTS - 3 : MAX_EDICTS - 2));
        lift->v.velocity[2] = 50;
        lift->v.nextthink = 10;
        lift->v.blocked = Function("blocked_record");

        std::vector<float> before;
        for (edict_t *e : riders)
            before.push_back(e->v.origin[2]);
        Frames(1);

        SCOPED_TRACE(blocked ? "blocked" : "carried");
        EXPECT_EQ(Field(lift, "blocks"), blocked ? 1 : 0);
        EXPECT_FLOAT_EQ(lift->v.origin[2], blocked ? 0 : 5);
        int wrong = 0;
        // Mismatches are counted and checked once, so a broken push gives one failure and not one
        // for each entity in the level.
        for (size_t i = 0; i < riders.size(); i++)
            if (riders[i]->v.origin[2] != (blocked ? before[i] : before[i] + 5))
                wrong++;
        EXPECT_EQ(wrong, 0);
        if (blocked) {
            EXPECT_EQ(EntityField(lift, "last_blocker"), EDICT_TO_PROG(riders.back()));
        }
    }
}

TEST_F(Physics, ThinksRunAtTheirTimesInEntityOrder) {
    // Times a float holds exactly, so that the frame's end is the frame's end.
    host_frametime = 0.125;
    const double t0 = sv.time;
    // The first frame runs to 0.125 after the level's time and the second to 0.25. In the first,
    // entities think in the order they were spawned, whatever their times, so the one due at
    // 0.1875 comes fifth although it stands third in the table.
    struct {
        int movetype;
        double nextthink; // after the level's time
        int order;        // 0: never
        double seen;      // the time it thinks with
    } cases[] = {
        {MOVETYPE_NONE, 0.0625, 1, 0.0625},     // within this frame: at its own time
        {MOVETYPE_TOSS, -0.5, 2, 0},            // late: at the frame's time
        {MOVETYPE_FLY, 0.1875, 5, 0.1875},      // the next frame
        {MOVETYPE_STEP, 0.125, 3, 0.125},       // the frame's very end still counts
        {MOVETYPE_NOCLIP, 0.03125, 4, 0.03125}, // order is entity order, not time
        {MOVETYPE_FLYMISSILE, 0.3, 0, 0},       // beyond the second frame
        {MOVETYPE_BOUNCE, -2, 0, 0},            // 0: no think set
    };
    std::vector<edict_t *> ents;
    for (const auto &c : cases) {
        edict_t *e = Spawn(c.movetype, SOLID_NOT, V(0, -200, 128));
        e->v.flags = FL_ONGROUND; // keep the tossed ones still
        e->v.nextthink = static_cast<float>(t0 + c.nextthink);
        // The table's -2 is only a marker. It becomes a think time of exactly 0, which means none,
        // unlike the -0.5 of the late case, which is an overdue time.
        if (c.nextthink == -2)
            e->v.nextthink = 0;
        e->v.think = Function("think_record");
        ents.push_back(e);
    }
    Frames(2);
    for (size_t i = 0; i < ents.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(Field(ents[i], "think_order"), c.order);
        if (!c.order)
            continue;
        EXPECT_EQ(Field(ents[i], "thinks"), 1);
        EXPECT_EQ(Field(ents[i], "think_time"), static_cast<float>(t0 + c.seen));
        EXPECT_EQ(Field(ents[i], "other_at_think"), 1);
        EXPECT_EQ(ents[i]->v.nextthink, 0);
    }
    EXPECT_EQ(Global("frames"), 2);

    // A think that removes its entity ends that entity's frame.
    edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, -200, 128));
    e->v.velocity[0] = 100;
    e->v.nextthink = static_cast<float>(sv.time);
    e->v.think = Function("think_remove");
    Frames(1);
    EXPECT_TRUE(e->free);
    // With a speed of 100 it would have moved to 10 had its frame gone on after the think.
    EXPECT_EQ(e->v.origin[0], 0);
}

TEST_F(Physics, ClientsRunTheirThinksAroundTheirMoveOnlyWhenActive) {
    StartLevel(2);
    edict_t *p = Player(0, V(0, -200, 24 + DIST_EPSILON));
    // The second slot has an entity with a speed but is not active. The counts of 3 below, and not
    // 6, show that the client functions don't run for it either.
    edict_t *idle = EDICT_NUM(2);
    idle->v.movetype = MOVETYPE_NOCLIP;
    idle->v.velocity[0] = 100;
    Frames(3);
    EXPECT_EQ(Global("pre_thinks"), 3);
    EXPECT_EQ(Global("post_thinks"), 3);
    EXPECT_EQ(idle->v.origin[0], 0) << "an empty slot's entity stands still";

    // The client counterpart of the open-air test. The tossed case rises only 2 units: gravity
    // takes 80 from the speed of 100 before the move, and 20 * 0.1 = 2.
    struct {
        int movetype;
        float dx, dz;
    } cases[] = {
        {MOVETYPE_NONE, 0, 0},
        {MOVETYPE_NOCLIP, 10, 10},
        {MOVETYPE_FLY, 10, 10},
        {MOVETYPE_TOSS, 10, 2},
    };
    for (const auto &c : cases) {
        StartLevel(1);
        p = Player(0, V(0, -200, 128));
        p->v.movetype = c.movetype;
        p->v.flags = 0;
        p->v.velocity[0] = p->v.velocity[2] = 100;
        Frames(1);
        EXPECT_NEAR(p->v.origin[0], c.dx, 1e-4) << c.movetype;
        EXPECT_NEAR(p->v.origin[2], 128 + c.dz, 1e-4) << c.movetype;
    }
}

TEST_F(Physics, TossedIntoLiquidsSplashAndTakeTheirType) {
    struct {
        float y;          // pool
        // An entity whose type is still 0 takes the contents found without a splash, so that
        // something spawned in water makes no sound. Only a change from a known type does.
        float water_type; // before: 0 never looked at, else the open air
        int contents;
        bool splash;
    } cases[] = {
        {0, CONTENTS_EMPTY, CONTENTS_WATER, true},
        {224, CONTENTS_EMPTY, CONTENTS_SLIME, true},
        {-224, CONTENTS_EMPTY, CONTENTS_LAVA, true},
        {0, 0, CONTENTS_WATER, false},
    };
    for (bool precached : {true, false}) {
        for (const auto &c : cases) {
            StartLevel(1);
            if (precached)
                Precache("misc/h2ohit1.wav");
            edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(-416, c.y, 150));
            e->v.water_type = c.water_type;
            testing::internal::CaptureStderr();
            bool splashed = false;
            for (int frame = 0; frame < 40 && !OnGround(e); frame++) {
                Frames(1);
                // Gathered over the frames, because the splash comes on the way down and its
                // datagram is gone by the time the entity rests on the bottom.
                splashed |= !DatagramSounds().empty();
                if (!DatagramSounds().empty()) {
                    EXPECT_EQ(DatagramSounds()[0], std::make_pair(NUM_FOR_EDICT(e), 1));
                }
            }
            std::string err = testing::internal::GetCapturedStderr();
            SCOPED_TRACE(testing::Message() << "pool " << c.y << " from " << c.water_type
                                            << (precached ? " precached" : ""));
            EXPECT_TRUE(OnGround(e));
            EXPECT_EQ(e->v.water_type, c.contents);
            EXPECT_EQ(e->v.water_level, 1);
            EXPECT_EQ(splashed, c.splash && precached);
            // Without a precached sound the splash is still attempted: nothing reaches the
            // datagram, and the warning on stderr is the evidence. The two checks together tell a
            // missing sound from a missing attempt.
            EXPECT_EQ(err.find("SV_StartSound: misc/h2ohit1.wav not precacheed") !=
                          std::string::npos,
                      c.splash && !precached)
                << err;
        }
    }

    // Out of the water: up to the ceiling, where water_level takes the
    // contents found, the open air's.
    StartLevel(1);
    Precache("misc/h2ohit1.wav");
    edict_t *e = Spawn(MOVETYPE_BOUNCE, SOLID_BBOX, V(-416, 0, 20));
    e->v.water_type = CONTENTS_WATER;
    e->v.velocity[2] = 1200;
    bool splashed = false;
    for (int frame = 0; frame < 5 && e->v.water_type != CONTENTS_EMPTY; frame++) {
        Frames(1);
        // Assigned and not gathered: the loop ends with the frame that changes the type, so this
        // holds that frame's sound.
        splashed = !DatagramSounds().empty();
    }
    EXPECT_EQ(e->v.water_type, CONTENTS_EMPTY);
    EXPECT_EQ(e->v.water_level, CONTENTS_EMPTY);
    EXPECT_TRUE(splashed);
    EXPECT_GT(e->v.origin[2], 200);
}

TEST_F(Physics, MissilesAndTouchesBetweenEntities) {
    struct {
        int movetype;
        bool hits; // a monster 10 units beside its path
    } cases[] = {{MOVETYPE_FLYMISSILE, true}, {MOVETYPE_FLY, false}};
    for (const auto &c : cases) {
        StartLevel(1);
        edict_t *monster = SpawnCube(MOVETYPE_STEP, SOLID_SLIDEBOX, V(200, -200, 128), 8);
        // The flying flag keeps the monster at the missile's height; it would otherwise drop in
        // the three frames and spoil the distance.
        monster->v.flags = FL_MONSTER | FL_FLY;
        monster->v.touch = Function("touch_record");
        // The path runs 18 units from the monster's centre and the cube reaches 8, so a point
        // passes it by 10. A missile's move is traced with a wider box against monsters and hits;
        // plain flight with the same box goes past.
        edict_t *missile = SpawnCube(MOVETYPE_NONE, SOLID_BBOX, V(0, -200 + 18, 128), 0);
        missile->v.movetype = c.movetype;
        missile->v.velocity[0] = 1000;
        missile->v.touch = Function("touch_record");
        Frames(3);
        SCOPED_TRACE(testing::Message() << "movetype " << c.movetype);
        EXPECT_EQ(Field(missile, "touches"), c.hits ? 1 : 0);
        EXPECT_EQ(Field(monster, "touches"), c.hits ? 1 : 0);
        if (c.hits) {
            EXPECT_EQ(EntityField(missile, "last_toucher"), EDICT_TO_PROG(monster));
            EXPECT_EQ(EntityField(monster, "last_toucher"), EDICT_TO_PROG(missile));
            // The missile has to stop more than 15 units before the monster's centre. One that
            // went on would be at about 300 after three frames of 100 units.
            EXPECT_LT(missile->v.origin[0], 200 - 15);
        } else {
            EXPECT_GT(missile->v.origin[0], 250);
        }
    }
}

TEST_F(Physics, VelocityChecks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    edict_t *e = Spawn(MOVETYPE_NONE, SOLID_NOT, V(1, 2, 3));
    // The limit of 2000 applies to each axis separately: (2500, 2500, 0) becomes (2000, 2000, 0),
    // which is still longer than 2000. Infinity is handled like NaN, and only the bad components
    // become 0; the 5 in the third row stays.
    struct {
        vec_t3 velocity, origin;
        vec_t3 velocity_after, origin_after;
        const char *message;
    } cases[] = {
        {V(2500, 2500, 0), V(1, 2, 3), V(2000, 2000, 0), V(1, 2, 3), nullptr},
        {V(-3000, 1999, 2000), V(1, 2, 3), V(-2000, 1999, 2000), V(1, 2, 3), nullptr},
        {V(nan, 5, inf), V(1, 2, 3), V(0, 5, 0), V(1, 2, 3), "Got a NaN velocity on testbox\n"},
        {V(1, 1, 1), V(1, -inf, nan), V(1, 1, 1), V(1, 0, 0), "Got a NaN origin on testbox\n"},
    };
    for (const auto &c : cases) {
        VectorCopy(c.velocity, e->v.velocity);
        VectorCopy(c.origin, e->v.origin);
        testing::internal::CaptureStderr();
        SV_CheckVelocity(e);
        std::string err = testing::internal::GetCapturedStderr();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(e->v.velocity[i], c.velocity_after.v[i]) << i;
            EXPECT_EQ(e->v.origin[i], c.origin_after.v[i]) << i;
        }
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
    Cvar_Set("sv_maxvelocity", "100");
    VectorCopy(V(0, 0, -150), e->v.velocity);
    SV_CheckVelocity(e);
    EXPECT_EQ(e->v.velocity[2], -100);
}

TEST_F(Physics, UnknownMovementKindsAreFatal) {
    edict_t *e = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 100));
    e->v.movetype = MOVETYPE_ANGLENOCLIP;
    // EXPECT_EXIT runs the frame in a child process. The exit doesn't touch this one, so the same
    // level can be used for the next kind.
    EXPECT_EXIT(Frames(1), ::testing::ExitedWithCode(1), "SV_Physics: bad movetype 1");
    // Walking is known only for clients, so for an entity outside the client slots it is as fatal
    // as an unknown number.
    e->v.movetype = MOVETYPE_WALK;
    EXPECT_EXIT(Frames(1), ::testing::ExitedWithCode(1), "SV_Physics: bad movetype 3");
    // Made valid again, so that the player's movement kind is the only bad one in the last check.
    // Stepping is fine for other entities but not for a client.
    e->v.movetype = MOVETYPE_NONE;
    edict_t *p = Player(0, V(0, -200, 24 + DIST_EPSILON));
    p->v.movetype = MOVETYPE_STEP;
    EXPECT_EXIT(Frames(1), ::testing::ExitedWithCode(1), "SV_Physics_client: bad movetype 4");
}

// A generator of our own, so the scene is the same everywhere.
struct scene_rng_t {
    uint32_t state;
    // A linear congruential step in 32 bits, where wrapping is part of the arithmetic. The weak
    // low 8 bits are dropped; the 24 left fit a float exactly, and dividing by 2^24 gives a
    // fraction from 0 up to but not including 1.
    float Next(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// Every movement kind at once: walking players, a lift and a door going to
// and fro, tossed, bouncing and jumping things, missiles that wear out,
// fliers, ghosts, thinkers and triggers.
static void Physics_BuildScene(Physics &t) {
    // A fresh program too: its globals count what happens.
    testing::internal::CaptureStderr();
    PR_LoadProgs();
    testing::internal::GetCapturedStderr();
    t.StartLevel(4);
    t.Precache("demon/dland2.wav");
    t.Precache("misc/h2ohit1.wav");
    Physics::Global("retouch_at") = 100;
    // The fixed seed is local, so a second build starts the same sequence again.
    scene_rng_t rng = {12345};

    const float starts[4][2] = {{-300, -300}, {200, -416}, {-416, 0}, {100, 420}};
    for (int slot = 0; slot < 4; slot++) {
        edict_t *p = t.Player(slot, V(starts[slot][0], starts[slot][1], 24 + DIST_EPSILON));
        // Slots 0 and 2 walk along x, 1 and 3 along y; the first two go forward at 220 and the
        // others back at 180.
        p->v.move_dir[slot & 1] = slot < 2 ? 220.0f : -180.0f;
        VectorCopy(p->v.move_dir, p->v.velocity);
        p->v.view_angle[1] = 45.0f * slot;
    }

    // The last entry is not a movement kind but marks a trigger. The list is walked in turn, so
    // 160 entities give 20 of each.
    const int kinds[] = {MOVETYPE_TOSS, MOVETYPE_BOUNCE, MOVETYPE_FLYMISSILE, MOVETYPE_FLY,
                         MOVETYPE_STEP, MOVETYPE_NOCLIP, MOVETYPE_NONE,       -1};
    edict_t *lift = t.Brush(LIFT_MODEL);
    edict_t *door = t.Brush(DOOR_MODEL);
    lift->v.velocity[2] = 40;
    door->v.velocity[1] = 60;
    for (edict_t *e : {lift, door}) {
        Physics::Field(e, "wait") = e == lift ? 2 : 1.5f;
        // A pusher's think time is on its own clock, which starts at 0, so the wait is used as it
        // is. The other entities below add the server's time.
        e->v.nextthink = Physics::Field(e, "wait");
        e->v.think = Physics::Function("pusher_reverse");
        e->v.blocked = Physics::Function("blocked_record");
    }

    for (int i = 0; i < 160; i++) {
        int kind = kinds[i % 8];
        edict_t *e = t.Spawn(kind < 0 ? MOVETYPE_NONE : kind, kind < 0 ? SOLID_TRIGGER : SOLID_BBOX,
                             V(0, 0, 0));
        // Draws again until the place is free. Each retry uses up random numbers, so a change in
        // what counts as free shifts everything placed afterwards, and with it the hash.
        do {
            VectorCopy(V(rng.Next(-480, 480), rng.Next(-480, 480), rng.Next(40, 220)), e->v.origin);
        } while (SV_TestEntityPosition(e));
        for (int j = 0; j < 3; j++)
            e->v.move_dir[j] = rng.Next(-300, 300);
        e->v.move_dir[2] += 200;
        VectorCopy(e->v.move_dir, e->v.velocity);
        e->v.angular_velocity[1] = rng.Next(-180, 180);
        // Every third entity starts with its contents unknown, so the run covers both the silent
        // first look and real transitions.
        e->v.water_type = i % 3 ? CONTENTS_EMPTY : 0;
        Physics::Field(e, "wait") = rng.Next(0.5f, 2);
        e->v.nextthink = static_cast<float>(sv.time) + rng.Next(0, 2);
        switch (kind) {
        case MOVETYPE_TOSS:
        case MOVETYPE_BOUNCE: e->v.think = Physics::Function("toss_relaunch"); break;
        case MOVETYPE_STEP:
            e->v.solid = SOLID_SLIDEBOX;
            e->v.flags = FL_MONSTER;
            e->v.think = Physics::Function("toss_relaunch");
            break;
        case MOVETYPE_FLYMISSILE:
            // Lets a missile wear out after a few touches, which puts freed entities and their
            // slots into the run.
            Physics::Field(e, "touch_limit") = 4;
            e->v.touch = Physics::Function("touch_record");
            e->v.think = Physics::Function("fly_turn");
            break;
        case MOVETYPE_FLY:
        case MOVETYPE_NOCLIP:
            e->v.solid = kind == MOVETYPE_NOCLIP ? SOLID_NOT : SOLID_BBOX;
            e->v.think = Physics::Function("fly_turn");
            break;
        case MOVETYPE_NONE: e->v.think = Physics::Function("think_repeat"); break;
        default:
            VectorClear(e->v.velocity);
            e->v.touch = Physics::Function("touch_record");
            e->v.nextthink = 0;
            break;
        }
        // Spawn linked the entity at the world's origin. Place and solidity have changed since, so
        // it must be linked again before the next one is tested for a free spot.
        SV_LinkEdict(e, false);
    }
}

// The FNV-1a step, xor first and then multiply. It takes the hash so far and returns the new one,
// so blocks are chained and their order counts.
static uint64_t Physics_Hash(uint64_t h, const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; i++)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Hashes every entity's fields and every frame's datagram.
static uint64_t Physics_RunScene(Physics &t, int frames) {
    Physics_BuildScene(t);
    host_frametime = 1.0 / 72;
    uint64_t h = 0xcbf29ce484222325ull;
    for (int frame = 0; frame < frames; frame++) {
        Physics::Frames(1);
        // Taken after each frame, before the next one empties the datagram.
        h = Physics_Hash(h, sv.datagram.data, static_cast<size_t>(sv.datagram.cursize));
        h = Physics_Hash(h, &sv.time, sizeof(sv.time));
        for (int i = 0; i < sv.num_edicts; i++) {
            edict_t *e = EDICT_NUM(i);
            // The free flag goes in for every slot, but the fields only for entities in use, so
            // leftovers in a freed slot don't count. The fields are hashed as raw bytes, the
            // program's own included, so a change in their layout changes the hash as much as a
            // change in movement.
            h = Physics_Hash(h, &e->free, sizeof(e->free));
            if (!e->free)
                h = Physics_Hash(h, &e->v, static_cast<size_t>(progs->entityfields) * 4);
        }
    }
    return h;
}

TEST_F(Physics, ALongRunOfEveryKindGivesTheSameHash) {
    uint64_t first = Physics_RunScene(*this, 400);

    // The run did what it is meant to show.
    EXPECT_GT(Global("think_count"), 300);
    // These totals belong to this run alone, since building the scene loads the program afresh.
    // The second run below would replace them.
    EXPECT_GT(Global("touch_count"), 50);
    int freed = 0, resting = 0;
    for (int i = 1; i < sv.num_edicts; i++) {
        freed += EDICT_NUM(i)->free;
        resting += OnGround(EDICT_NUM(i));
    }
    EXPECT_GT(freed, 0) << "missiles worn out";
    EXPECT_GT(resting, 10);

    // The second run has to match although the first has used the engine, which shows that no
    // state is carried from one level into the next.
    EXPECT_EQ(Physics_RunScene(*this, 400), first);
    // Any change in behaviour shows here. When a change is meant, the new
    // value goes in with the reason in the commit.
    EXPECT_EQ(first, 0x4494c569dafea0cfull) << std::hex << first;
}

TEST_F(Physics, APusherWithABoxKeepsItsKindOfSolid) {
    // A pusher without a brush model, solid as a box, pushing a crate.
    edict_t *pusher = Spawn(MOVETYPE_PUSH, SOLID_BBOX, V(-100, -300, 24 + DIST_EPSILON));
    pusher->v.velocity[0] = 100;
    pusher->v.nextthink = 10;
    edict_t *crate = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(-60, -300, 24 + DIST_EPSILON));
    crate->v.flags = FL_ONGROUND;
    Frames(10);
    EXPECT_EQ(pusher->v.solid, SOLID_BBOX);
    EXPECT_NEAR(pusher->v.origin[0], 0, 1e-3);
    // Both boxes are 32 wide, so centres at least 32 apart mean that the crate was pushed ahead
    // and the two don't overlap. The pusher started with a gap of 8 units and moved 100.
    EXPECT_GE(crate->v.origin[0] - pusher->v.origin[0], 32);
    // Traces meet it as a box, as before it pushed.
    const float zero[3] = {0, 0, 0};
    // A point trace along y at x 0, through the place where the pusher has ended up. The crate's
    // near side is at 16 or beyond, so it can't be what the trace meets.
    trace_t tr = SV_Move(V(0, -200, 24), zero, zero, V(0, -400, 24), MOVE_NORMAL, nullptr);
    EXPECT_EQ(tr.ent, pusher);
}

TEST_F(Physics, RemovedEntitiesGoNoFurtherInTheirFrame) {
    Precache("misc/h2ohit1.wav");
    // A monster in the water whose think removes it makes no splash for
    // leaving the water.
    edict_t *fish = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, V(-416, 0, 24 + DIST_EPSILON));
    fish->v.flags = FL_ONGROUND | FL_SWIM;
    fish->v.water_type = CONTENTS_WATER;
    fish->v.water_level = 1;
    fish->v.nextthink = static_cast<float>(sv.time);
    fish->v.think = Function("think_remove");

    // Something falling into a trap while every entity is relinked with
    // touching moves no more once the trap has removed it.
    edict_t *trap = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, V(0, -300, 100));
    trap->v.touch = Function("touch_remove_other");
    edict_t *box = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, -300, 110));
    box->v.velocity[2] = -50;
    Global("force_retouch") = 1;

    Frames(1);
    EXPECT_TRUE(fish->free);
    EXPECT_TRUE(box->free);
    EXPECT_TRUE(DatagramSounds().empty());
    // Had the frame gone on for the box, gravity would have made this -50 - 80 = -130.
    EXPECT_EQ(box->v.velocity[2], -50) << "no gravity for a removed entity";
    EXPECT_EQ(Global("force_retouch"), 0);
}

TEST_F(Physics, ABlockedPushersClockStandsExactlyStill) {
    // A door pressing a monster against the wall from the first frame, its
    // clock at a value that taking the frame off again would not give back.
    edict_t *door = Brush(DOOR_MODEL);
    // Puts the door's edge at 416 + 64 = 480, exactly at the near side of the monster, whose far
    // side is at the wall. Any push is therefore blocked from the first frame. The door was moved
    // after Brush linked it, hence the link below.
    door->v.origin[1] = 512 - 32 - 64;
    door->v.local_time = 0.125f;
    door->v.velocity[1] = 100;
    door->v.nextthink = 100;
    SV_LinkEdict(door, false);
    edict_t *monster = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, V(328, 512 - 16, 24 + DIST_EPSILON));
    monster->v.flags = FL_ONGROUND;
    for (int frame = 0; frame < 20; frame++) {
        Frames(1);
        // Compared bit for bit in each frame. A clock that was advanced and then wound back would
        // drift by rounding, and over many blocked frames the pusher would think at the wrong
        // time.
        ASSERT_EQ(door->v.local_time, 0.125f) << "frame " << frame;
        ASSERT_EQ(door->v.origin[1], 512 - 32 - 64);
    }
}
