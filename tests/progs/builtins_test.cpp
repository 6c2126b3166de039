// The builtin functions, called by a program from our compiler in a level
// from our level compiler, through the real interpreter: entities and
// models, traces, numbers and their text, console variables and commands,
// precaching, the message writes and their destinations, and the checks
// that turn every bad value from the program into a run-time error.
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "net/protocol.h"
#include "render/model.h"
#include "server/server.h"
#include "server/world.h"
#include "testlevel.h"
#include "testsupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

// One game directory serves all tests of a suite. It is a pointer because it is filled in
// SetUpTestSuite and must be gone again in TearDownTestSuite, not at some point during static
// destruction. A fixture derived from Builtins is a suite of its own and builds the directory
// anew.
static tempdir_t *base;

// Every ordered comparison with NaN is false, so a check written as "too low or too high" lets it
// through. The tests below pass it wherever a builtin takes a limited number.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Tests talk to the program through its globals: they fill e1, s1, f1, v1 and the like, run a t_
// function with Call or Stops, and read the result from re, rs, rf or rv. The globals keep their
// values between calls, so a test sets only what changes.
struct Builtins : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(Test_BuildGame(base->path, std::string(BRASK_TEST_DATA) + "/builtins/arena.map",
                                   {std::string(BRASK_TEST_DATA) + "/builtins/builtins.bgc"}));
        // A second model file, for precaching one the level does not have yet.
        Test_WriteFile(*base / "zu1/progs/other.mdl",
                       Test_ReadFile(*base / "zu1/progs/player.mdl"));
    }
    static void TearDownTestSuite() {
        delete base;
        base = nullptr;
    }
    // The level is started again for each test, so spawned things, filled precache lists and a
    // forced sv.state do not reach the next one. gtest calls SetUp after construction, which is
    // why the virtual MaxClients() gives the derived fixture's number here.
    void SetUp() override {
        test_call_t r = Test_StartLevel(base->path, "arena", MaxClients());
        ASSERT_FALSE(r.stopped) << r.out;
    }
    // With one slot, entity 1 is the only client and any entity above it is not a client; several
    // tests use a spawned thing as the "not a client" case.
    virtual int MaxClients() const { return 1; }

    // The arguments and results of the program's t_ functions.
    static float &F(const char *name) { return Test_Global(name); }
    // A vector global takes three slots in a row, so the address of its first one serves as an
    // array of three.
    static float *V(const char *name) { return &Test_Global(name); }
    static void SetV(const char *name, float x, float y, float z) {
        float *v = V(name);
        v[0] = x;
        v[1] = y;
        v[2] = z;
    }
    // The program holds an entity as an integer offset, not as a pointer or a number: the world is
    // 0 and entity n is n times pr_edict_size. It must be stored as an int, since going through
    // float would change the bits.
    static void SetE(const char *name, const edict_t *e) {
        Test_GlobalInt(name) = EDICT_TO_PROG(e);
    }
    static void SetS(const char *name, const char *text) {
        Test_GlobalInt(name) = PR_SetString(text);
    }
    // The text is copied into a std::string, so it stays valid when a later call writes over the
    // buffer that the builtin returned.
    static std::string RS() { return PR_GetString(Test_GlobalInt("rs")); }
    static edict_t *RE() { return Test_GlobalEdict("re"); }

    // A player-sized box standing at the point, spawned by the program. The
    // arguments it uses are given back as they were.
    static edict_t *Thing(float x, float y, float z, int solid = SOLID_SLIDEBOX,
                          const char *classname = "thing") {
        // The three arguments are saved because tests spawn things between two calls of the same
        // function, as the trace test does. The result global re is not saved: it names the new
        // thing afterwards.
        vec3_t v1;
        VectorCopy(V("v1"), v1);
        float f1 = F("f1");
        int s1 = Test_GlobalInt("s1");
        SetV("v1", x, y, z);
        F("f1") = static_cast<float>(solid);
        SetS("s1", classname);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_FALSE(Test_Call("t_thing").stopped);
        VectorCopy(v1, V("v1"));
        F("f1") = f1;
        Test_GlobalInt("s1") = s1;
        return RE();
    }
    // Runs a t_ function that must end cleanly.
    static void Call(const char *function, edict_t *self = nullptr) {
        test_call_t r = Test_Call(function, self);
        EXPECT_FALSE(r.stopped) << function << ": " << r.out;
    }
    // Runs a t_ function that must stop the program; gives what it printed.
    static std::string Stops(const char *function, edict_t *self = nullptr) {
        // Both halves matter: the call must have stopped, and it must have stopped as a program
        // error and not for some other reason. The text goes back to the caller, who checks which
        // builtin complained and about what.
        test_call_t r = Test_Call(function, self);
        EXPECT_TRUE(r.stopped) << function;
        EXPECT_NE(r.out.find("Host_Error: Program error"), std::string::npos) << r.out;
        return r.out;
    }
    // The length is given explicitly because messages hold zero bytes, at which a plain C string
    // would end.
    static std::string Bytes(const sizebuf_t &buf) {
        return std::string(reinterpret_cast<const char *>(buf.data),
                           static_cast<size_t>(buf.cursize));
    }
    static client_t &Client1() { return svs.clients[0]; }
    // True when the buffer reads back as whole server commands by the
    // protocol's layouts, as a client would read it.
    static bool WellFormed(const sizebuf_t &buf) {
        // The check reads from the engine's one net_message, so the bytes are put there for its
        // duration. Working on a copy leaves the tested buffer untouched, and a fresh net_message
        // has its read state and flags cleared.
        static uint8_t copy[NET_MAXMESSAGE];
        std::memcpy(copy, buf.data, static_cast<size_t>(buf.cursize));
        sizebuf_t saved = net_message;
        net_message = {};
        net_message.data = copy;
        net_message.maxsize = sizeof(copy);
        net_message.cursize = buf.cursize;
        bool ok = Proto_CheckServerMessage();
        // Put back before returning, so that the engine goes on with its own buffer and not with
        // the static copy.
        net_message = saved;
        return ok;
    }
};

static bool Has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

//
// Entities and placement
//

TEST_F(Builtins, SpawnRemoveFindAndNextEntity) {
    edict_t *a = Thing(-200, 100, 24, SOLID_SLIDEBOX, "apple");
    edict_t *b = Thing(-100, 100, 24, SOLID_SLIDEBOX, "pear");
    edict_t *c = Thing(0, 150, 24, SOLID_SLIDEBOX, "apple");
    // The checks below need neighbours: next_entity from the one before a must skip the freed a
    // and land on b.
    ASSERT_EQ(NUM_FOR_EDICT(b), NUM_FOR_EDICT(a) + 1);
    ASSERT_EQ(NUM_FOR_EDICT(c), NUM_FOR_EDICT(b) + 1);
    EXPECT_FALSE(a->free);

    // find: the next match after start, the world after the last.
    SetE("e1", sv.edicts);
    SetS("s1", "apple");
    Call("t_find");
    EXPECT_EQ(RE(), a);
    // The search begins after the start entity. Started at a, which matches itself, it must give
    // c; otherwise a program looping over matches would never move on.
    SetE("e1", a);
    Call("t_find");
    EXPECT_EQ(RE(), c);
    SetE("e1", c);
    Call("t_find");
    EXPECT_EQ(RE(), sv.edicts);
    // No match at all gives the world as well, the same answer as running off the end, so a
    // program needs only one test to end its loop.
    SetE("e1", sv.edicts);
    SetS("s1", "plum");
    Call("t_find");
    EXPECT_EQ(RE(), sv.edicts);

    // remove frees; find and next_entity skip free entities.
    SetE("e1", a);
    Call("t_remove");
    EXPECT_TRUE(a->free);
    EXPECT_EQ(a->area.prev, nullptr) << "unlinked";
    SetE("e1", sv.edicts);
    SetS("s1", "apple");
    Call("t_find");
    EXPECT_EQ(RE(), c);
    SetE("e1", EDICT_NUM(NUM_FOR_EDICT(a) - 1));
    Call("t_next_entity");
    EXPECT_EQ(RE(), b) << "past the free one";
    SetE("e1", c);
    Call("t_next_entity");
    EXPECT_EQ(RE(), sv.edicts) << "after the last one";

    // The world holds the level and cannot go.
    SetE("e1", sv.edicts);
    // The refusal has to come before anything is freed, which the next line confirms.
    EXPECT_TRUE(Has(Stops("t_remove"), "PF_remove: the world cannot be removed"));
    EXPECT_FALSE(sv.edicts->free);
}

// Both builtins change the box and must relink the entity, because traces and touches go by absmin
// and absmax. Those are checked here along with the fields that were set.
TEST_F(Builtins, SetoriginAndSetsizeLinkTheBox) {
    edict_t *e = Thing(-200, 100, 24);
    SetE("e1", e);
    SetV("v1", -150, 120, 40);
    Call("t_setorigin");
    EXPECT_EQ(e->v.origin[0], -150);
    EXPECT_EQ(e->v.absmin[0], -150 - 16 - 1) << "linked: the box and its one-unit margin";
    EXPECT_EQ(e->v.absmax[2], 40 + 32 + 1);

    // With the origin still at (-150, 120, 40), the new box gives size x 8 - -8 = 16, size z 6 -
    // -2 = 8, and an absmax y of 120 + 4 + 1 = 125.
    SetV("v1", -8, -4, -2);
    SetV("v2", 8, 4, 6);
    Call("t_setsize");
    EXPECT_EQ(e->v.size[0], 16);
    EXPECT_EQ(e->v.size[2], 8);
    EXPECT_EQ(e->v.absmax[1], 120 + 4 + 1);

    // 9 is above the maximum of 8 and plainly backwards. NaN is not greater than 8, so a bare
    // "mins > maxs" would accept it; it has to be refused all the same, before the entity is
    // changed.
    for (float bad : {9.0f, NaN}) {
        SetV("v1", bad, -4, -2);
        SetV("v2", 8, 4, 6);
        EXPECT_TRUE(Has(Stops("t_setsize"), "backwards mins/maxs")) << bad;
        EXPECT_EQ(e->v.mins[0], -8) << "left as it was";
    }
}

TEST_F(Builtins, SetmodelFindsThePrecacheSlotAndTakesTheModelsSize) {
    // The level is slot 1, its door "*1" slot 2, the worldspawn's model slot 3.
    ASSERT_STREQ(sv.model_precache[2], "*1");
    ASSERT_STREQ(sv.model_precache[3], "progs/player.mdl");
    edict_t *door = nullptr;
    // The world, entity 0, is left out of the search for the door.
    for (int i = 1; i < sv.num_edicts; i++)
        if (!std::strcmp(PR_GetString(EDICT_NUM(i)->v.classname), "func_door"))
            door = EDICT_NUM(i);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->v.modelindex, 2);
    // A brush model's box comes from the map in level coordinates, so the door's mins are near 448
    // and not centred on zero.
    EXPECT_EQ(door->v.mins[0], sv.models[2]->mins[0]);
    EXPECT_NEAR(door->v.mins[0], 448, 1);
    EXPECT_NEAR(door->v.maxs[2], 128, 1);

    edict_t *e = Thing(-200, 100, 24);
    SetE("e1", e);
    SetS("s1", "progs/player.mdl");
    Call("t_setmodel");
    EXPECT_EQ(e->v.modelindex, 3);
    EXPECT_STREQ(PR_GetString(e->v.model), "progs/player.mdl");
    // The thing was spawned with a box from -24 to 32 in height. A maxs z of 16 therefore shows
    // that the size was taken from the model and did not stay as it was.
    EXPECT_EQ(e->v.mins[0], -16);
    EXPECT_EQ(e->v.maxs[2], 16);

    // The empty name is slot 0: no model and no size.
    SetS("s1", "");
    Call("t_setmodel");
    EXPECT_EQ(e->v.modelindex, 0);
    EXPECT_EQ(e->v.size[0], 0);

    SetS("s1", "progs/ghost.mdl");
    // A name that is not in the list stops the program; setmodel does not load it, even though the
    // level is running.
    EXPECT_TRUE(Has(Stops("t_setmodel"), "no precache: progs/ghost.mdl\n"));
}

TEST_F(Builtins, PrecacheListsEndAtTheFirstEmptySlotAndAtTheirSize) {
    edict_t *e = Thing(-200, 100, 24);
    SetE("e1", e);
    // A name past an empty slot is not found...
    static const char later[] = "later";
    // Slots 1 to 3 are in use and slot 4 is empty, so the search must end at 4 and never see this
    // one. The list holds bare pointers, which is why the text is static.
    sv.model_precache[5] = later;
    SetS("s1", "later");
    EXPECT_TRUE(Has(Stops("t_setmodel"), "no precache: later"));
    // ...and a full list is searched no further than its end.
    static const char filler[] = "filler";
    // This leaves no empty slot to end the search, so only the size of the array can. Without that
    // bound, looking for "beyond" would read past the list.
    for (int i = 4; i < MAX_MODELS; i++)
        sv.model_precache[i] = filler;
    SetS("s1", "beyond");
    EXPECT_TRUE(Has(Stops("t_setmodel"), "no precache: beyond"));
    SetS("s1", "filler");
    Call("t_setmodel");
    // The name stands in every slot from 4 on; the first match wins.
    EXPECT_EQ(e->v.modelindex, 4);
}

TEST_F(Builtins, PrecachingOnlyWhileTheLevelLoads) {
    EXPECT_EQ(sv.sound_precache[1], std::string("misc/hum.wav"));
    EXPECT_EQ(sv.sound_precache[2], std::string("misc/drip.wav"));
    EXPECT_EQ(sv.sound_precache[3], nullptr);

    // The name is already in slot 1, and still each call is refused: the state of the server is
    // looked at before the list is.
    for (const char *f :
         {"t_precache_sound", "t_precache_model", "t_precache_sound2", "t_precache_model2"}) {
        SetS("s1", "misc/hum.wav");
        EXPECT_TRUE(Has(Stops(f), "PF_Precache_*: Precache can only be done in spawn functions"))
            << f;
    }
    // Files are only named for the tools, at any time.
    for (const char *f : {"t_precache_file", "t_precache_file2"}) {
        SetS("s1", "maps/next.bsp");
        Call(f);
        EXPECT_EQ(RS(), "maps/next.bsp");
    }

    // The state is forced back by hand so that the calls just refused are allowed.
    sv.state = ss_loading;
    SetS("s1", "misc/drip.wav");
    Call("t_precache_sound");
    EXPECT_EQ(RS(), "misc/drip.wav") << "the argument comes back";
    EXPECT_EQ(sv.sound_precache[3], nullptr) << "already listed";

    // None of these begins with a printable character: the end of the string, a space, a control
    // character, and a byte above 127, which is negative where char is signed.
    for (const char *bad : {"", " misc/x.wav", "\x01x", "\xe9t\xe9.wav"}) {
        SetS("s1", bad);
        EXPECT_TRUE(Has(Stops("t_precache_sound"), "Bad string")) << bad;
    }

    // Slots 3 to 255 take 253 more names; the next is one too many.
    static std::vector<std::string> names;
    // The vector is static, so a repeated run would find the old names in it. All names are added
    // before the first c_str() is taken, because growing the vector moves the strings and would
    // leave earlier pointers dangling.
    names.clear();
    for (int i = 0; i < 254; i++)
        names.push_back("misc/sound" + std::to_string(i) + ".wav");
    // Name i goes to slot i + 3, so the last one, 252, fills slot 255. Both spellings of the
    // builtin take turns to show that they share one list.
    for (int i = 0; i < 253; i++) {
        SetS("s1", names[static_cast<size_t>(i)].c_str());
        Call(i % 2 ? "t_precache_sound" : "t_precache_sound2");
    }
    EXPECT_EQ(sv.sound_precache[255], names[252]);
    SetS("s1", names[253].c_str());
    EXPECT_TRUE(Has(Stops("t_precache_sound"), "PF_precache_sound: overflow"));
    // A name that is already listed is accepted even when the list is full, since it needs no new
    // slot.
    SetS("s1", names[0].c_str());
    Call("t_precache_sound");
}

TEST_F(Builtins, PrecachingAModelLoadsIt) {
    // Precaching is refused in a running level, so the loading state comes first. Slot 4 is then
    // the first empty one, and the list of names and the list of models must be filled at the same
    // index.
    sv.state = ss_loading;
    SetS("s1", "progs/other.mdl");
    Call("t_precache_model");
    EXPECT_EQ(RS(), "progs/other.mdl");
    ASSERT_STREQ(sv.model_precache[4], "progs/other.mdl");
    ASSERT_NE(sv.models[4], nullptr);
    EXPECT_EQ(sv.models[4]->type, mod_alias);
    SetS("s1", "progs/player.mdl");
    Call("t_precache_model2");
    EXPECT_EQ(sv.model_precache[5], nullptr) << "already listed";

    // A model the game names must be there: the level cannot go on without
    // it, and stops naming both (the engine goes on).
    SetS("s1", "progs/missing.mdl");
    EXPECT_TRUE(Has(Stops("t_precache_model"), "progs/missing.mdl not found (level arena)"));
    // The failed load must not leave its name behind: a listed name without a model would later be
    // found by setmodel.
    EXPECT_EQ(sv.model_precache[5], nullptr) << "nothing listed for it";
}

TEST_F(Builtins, MakeStaticWritesTheSignonAndFreesTheEntity) {
    edict_t *e = Thing(-200, 100, 24);
    SetE("e1", e);
    SetS("s1", "progs/player.mdl");
    Call("t_setmodel");
    e->v.frame = 2;
    e->v.skin = 1;
    e->v.angles[1] = 90;
    // Loading the level may already have written to the signon, so only the bytes added from here
    // on are compared.
    int start = sv.signon.cursize;
    Call("t_make_static");
    EXPECT_TRUE(e->free);
    // The command is followed by model index 3, frame 2, a zero and skin 1, then a coordinate and
    // an angle for each axis. Coordinates are 16-bit counts of eighths, low byte first: -1600 is
    // 0xf9c0, sent as c0 f9. Angles are 256ths of a turn: 90 * 256 / 360 = 64.
    const std::string want = {svc_spawnstatic, 3, 2, 0, 1,
                              // x: coord -200 * 8 = -1600, angle 0
                              '\xc0', '\xf9', 0,
                              // y: coord 800, angle 90 degrees = 64
                              '\x20', '\x03', 64,
                              // z: coord 192, angle 0
                              '\xc0', 0, 0};
    EXPECT_EQ(Bytes(sv.signon).substr(static_cast<size_t>(start)), want);
    EXPECT_TRUE(WellFormed(sv.signon));

    // A model set by hand must still be precached.
    e = Thing(-200, 100, 24);
    // Setting the field directly goes round setmodel and its precache check, so make_static has to
    // look the name up itself.
    e->v.model = PR_SetString("progs/ghost.mdl");
    SetE("e1", e);
    EXPECT_TRUE(Has(Stops("t_make_static"), "model progs/ghost.mdl is not precached"));
    SetE("e1", sv.edicts);
    EXPECT_TRUE(Has(Stops("t_make_static"), "the world cannot be made static"));
}

TEST_F(Builtins, SetSpawnParmsCopiesAClientsParameters) {
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        Client1().spawn_parms[i] = static_cast<float>(10 + i);
    // Entity 1 belongs to client 0, as the world takes number 0. Values 10 to 25 differ from slot
    // to slot, so a shifted or repeated parameter would show.
    SetE("e1", EDICT_NUM(1));
    Call("t_set_spawn_parms");
    EXPECT_EQ(pr_global_struct->parm1, 10);
    EXPECT_EQ(pr_global_struct->parm16, 25);

    edict_t *e = Thing(-200, 100, 24);
    // One is below the range of clients and one above it: the world is 0, and the thing comes
    // after the single client slot.
    const edict_t *not_clients[] = {sv.edicts, e};
    for (const edict_t *bad : not_clients) {
        SetE("e1", bad);
        EXPECT_TRUE(Has(Stops("t_set_spawn_parms"), "Entity is not a client"));
    }
}

TEST_F(Builtins, FindRadiusChainsFromTheHighestNumberDown) {
    edict_t *a = Thing(-200, 100, 24);
    edict_t *b = Thing(-150, 100, 24);
    edict_t *far = Thing(100, -150, 24);
    // At 5 units from the point this is the nearest of all, so only its SOLID_NOT keeps it out of
    // the chain.
    edict_t *notsolid = Thing(-180, 100, 24, SOLID_NOT);
    // Centres are 4 units above the origins (the box is -24 to 32).
    SetV("v1", -175, 100, 28);
    // The centres of a and b are each 25 units from the point, within 30. Each entity found is put
    // at the head of the chain, so it reads b, a, world, and the world ends it.
    F("f1") = 30;
    Call("t_find_radius");
    EXPECT_EQ(RE(), b);
    EXPECT_EQ(PROG_TO_EDICT(b->v.chain), a);
    EXPECT_EQ(PROG_TO_EDICT(a->v.chain), sv.edicts) << "the first found ends the chain";
    (void)far;
    (void)notsolid;

    // Radius 0: only a centre exactly at the point.
    SetV("v1", -150, 100, 28);
    F("f1") = 0;
    Call("t_find_radius");
    EXPECT_EQ(RE(), b);
    EXPECT_EQ(PROG_TO_EDICT(b->v.chain), sv.edicts);
    // Half a unit off is already outside a radius of 0.
    SetV("v1", -150, 100.5f, 28);
    Call("t_find_radius");
    EXPECT_EQ(RE(), sv.edicts) << "nothing found";
}

//
// Traces and contents
//

TEST_F(Builtins, TracelineThroughTheLevelAndItsEntities) {
    globalvars_t *g = pr_global_struct;
    // Along y = 0 the pillar's west face stands at x = -32.
    SetV("v1", -200, 0, 64);
    SetV("v2", 200, 0, 64);
    F("f1") = 0;
    SetE("e1", EDICT_NUM(1));
    Call("t_traceline");
    // A trace stops DIST_EPSILON short of the face it hits. From -200 to the face at -32 is 168 of
    // the 400 units, so the fraction is just under 0.42.
    EXPECT_NEAR(g->trace_endpos[0], -32 - DIST_EPSILON, 1e-3);
    EXPECT_NEAR(g->trace_fraction, (168 - DIST_EPSILON) / 400, 1e-5);
    // The normal points back toward the start, and the distance is measured along it: -32 * -1 =
    // 32.
    EXPECT_EQ(g->trace_plane_normal[0], -1);
    EXPECT_EQ(g->trace_plane_dist, 32);
    EXPECT_EQ(g->trace_ent, 0) << "the world";
    EXPECT_EQ(g->trace_startsolid, 0);
    EXPECT_EQ(g->trace_inopen, 1);

    // A monster in the way is hit, unless monsters are left out or it is the
    // entity passed.
    edict_t *m = Thing(-100, 0, 40);
    Call("t_traceline");
    EXPECT_EQ(PROG_TO_EDICT(g->trace_ent), m);
    // The box reaches 16 units from its origin, so its west face is at -100 - 16 = -116. The
    // arguments are still those of the first trace because Thing gives them back.
    EXPECT_NEAR(g->trace_endpos[0], -116, 0.1);
    F("f1") = MOVE_NOMONSTERS;
    Call("t_traceline");
    EXPECT_EQ(g->trace_ent, 0);
    F("f1") = 0;
    // With monsters counted again, only being the passed entity lets the trace go through m to the
    // pillar.
    SetE("e1", m);
    Call("t_traceline");
    EXPECT_EQ(g->trace_ent, 0);
    EXPECT_NEAR(g->trace_endpos[0], -32, 0.1);

    // Down into the pool: nothing hit, through air and water.
    SetV("v1", 160, 192, 200);
    SetV("v2", 160, 192, 48);
    Call("t_traceline");
    EXPECT_EQ(g->trace_fraction, 1);
    // The two flags do not exclude each other: the line starts in air at 200 and ends in water at
    // 48, so both are set.
    EXPECT_EQ(g->trace_inwater, 1);
    EXPECT_EQ(g->trace_inopen, 1);
    EXPECT_EQ(g->trace_ent, 0) << "none is the world too";
    EXPECT_EQ(g->trace_endpos[2], 48);

    // Wholly inside the pillar.
    SetV("v1", 0, 0, 64);
    SetV("v2", 0, 10, 64);
    Call("t_traceline");
    // Both ends lie in solid and the line never leaves it. startsolid alone would mean a start in
    // solid with a way out.
    EXPECT_EQ(g->trace_allsolid, 1);
    EXPECT_EQ(g->trace_startsolid, 1);
}

TEST_F(Builtins, PointContentsOfTheArena) {
    // In order: open floor, the pillar, the inside of the 64-high ledge, the pool, the air above
    // the pool, and the closed room.
    struct {
        float x, y, z;
        int contents;
    } cases[] = {{0, -150, 40, CONTENTS_EMPTY},    {0, 0, 40, CONTENTS_SOLID},
                 {-400, -160, 32, CONTENTS_SOLID}, {160, 192, 48, CONTENTS_WATER},
                 {160, 192, 120, CONTENTS_EMPTY},  {0, 480, 64, CONTENTS_EMPTY}};
    for (const auto &c : cases) {
        SetV("v1", c.x, c.y, c.z);
        Call("t_point_contents");
        EXPECT_EQ(F("rf"), c.contents) << c.x << " " << c.y << " " << c.z;
    }
}

TEST_F(Builtins, DropToFloorLandsOnTheFloorOrTheLedge) {
    // The box reaches 24 below its origin, so it rests at 0 + 24 on the floor and at 64 + 24 = 88
    // on the ledge. From 300 its bottom is at 276, more than the 256 units a drop may cover, and
    // it stays where it was.
    struct {
        float x, y, z;
        float result, landed_z;
    } cases[] = {
        {-100, -160, 100, 1, 24}, // the floor
        {-450, -160, 200, 1, 88}, // the ledge, 64 high
        {-100, 160, 300, 0, 300}, // nothing within 256 units
        {0, 0, 64, 0, 64},        // inside the pillar
    };
    for (const auto &c : cases) {
        edict_t *e = Thing(c.x, c.y, c.z);
        // Cleared so that FL_ONGROUND afterwards can only have come from the drop.
        e->v.flags = 0;
        Call("t_drop_to_floor", e);
        EXPECT_EQ(F("rf"), c.result) << c.z;
        EXPECT_NEAR(e->v.origin[2], c.landed_z, 0.05) << c.z;
        EXPECT_EQ((Q_ftol(e->v.flags) & FL_ONGROUND) != 0, c.result == 1);
        if (c.result == 1) {
            EXPECT_EQ(e->v.ground_entity, 0) << "standing on the world";
            // absmin lies 24 below the origin plus the one-unit margin. It would still show the
            // old height if the origin had been changed without linking.
            EXPECT_NEAR(e->v.absmin[2], c.landed_z - 25, 0.05) << "relinked";
        }
    }
}

TEST_F(Builtins, CheckBottomOnLedges) {
    // Heights are origins, with the feet 24 lower: 24 stands on the floor, 88 on the ledge, and 42
    // on a step 18 high. The pair at the inner corner differs by 9 units on each axis, which moves
    // the box corner from (-408, -56) to (-417, -65) and back over the ledge.
    struct {
        float x, y, z;
        float supported;
        const char *where;
    } cases[] = {
        {-100, -160, 24, 1, "on the floor"},
        {-450, -160, 88, 1, "in the middle of the ledge"},
        {-330, -160, 88, 0, "two corners a few units past the edge"},
        {-310, -160, 88, 0, "its middle past the edge"},
        {-424, -72, 88, 0, "one corner over the drop at the L's inner corner"},
        {-433, -81, 88, 1, "that corner back on the ledge"},
        {-100, -160, 70, 0, "in the air"},
        {330, -140, 42, 1, "astride the 18-unit step"},
    };
    for (const auto &c : cases) {
        edict_t *e = Thing(c.x, c.y, c.z);
        SetE("e1", e);
        Call("t_check_bottom");
        EXPECT_EQ(F("rf"), c.supported) << c.where;
    }
}

TEST_F(Builtins, CheckclientSeesOneClientAtATime) {
    edict_t *player = EDICT_NUM(1);
    // A client without health is passed over, so this has to be set before the builtin can return
    // anyone. The dead case at the end takes it away again.
    player->v.health = 100;
    SetV("v1", -200, 100, 24);
    VectorCopy(V("v1"), player->v.origin);
    // Sight is judged from the eyes, the origin plus view_offset, for the client and for the
    // entity that asks.
    player->v.view_offset[2] = 22;

    edict_t *watcher = Thing(200, -150, 24);
    watcher->v.view_offset[2] = 22;
    edict_t *elsewhere = Thing(0, 480, 24);
    elsewhere->v.view_offset[2] = 22;

    Call("t_checkclient", watcher);
    EXPECT_EQ(RE(), player);
    EXPECT_EQ(sv.lastcheck, 1);
    Call("t_checkclient", elsewhere);
    EXPECT_EQ(RE(), sv.edicts) << "the closed room does not see the arena";
    // The client's place and view are unchanged from the first, successful call; only its health
    // can make the answer differ.
    player->v.health = 0;
    Call("t_checkclient", watcher);
    EXPECT_EQ(RE(), sv.edicts) << "dead";
}

// Adds a second client slot, so that entities 1 and 2 are both clients and can take turns.
struct BuiltinsTwoPlayers : Builtins {
    int MaxClients() const override { return 2; }
};

TEST_F(BuiltinsTwoPlayers, CheckclientTakesTurnsEveryTenthOfASecond) {
    for (int i = 1; i <= 2; i++) {
        edict_t *p = EDICT_NUM(i);
        p->v.health = 100;
        p->v.origin[0] = -200;
        p->v.origin[1] = 100.0f * i;
        p->v.origin[2] = 24;
        p->v.view_offset[2] = 22;
    }
    edict_t *watcher = Thing(200, -150, 24);
    std::vector<int> seen;
    // A new client is chosen only when a tenth of a second has passed since the last choice. 1.0
    // picks client 2 and 1.05 keeps it; 1.25 picks 1 and 1.3 keeps it; 1.5 goes round to 2 again.
    for (double t : {1.0, 1.05, 1.25, 1.3, 1.5}) {
        sv.time = t;
        Call("t_checkclient", watcher);
        seen.push_back(NUM_FOR_EDICT(RE()));
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 2, 1, 1, 2}));

    // A client marked not to be targeted is passed over.
    EDICT_NUM(1)->v.flags = FL_NOTARGET;
    // Client 2 was the last choice, so this turn would be client 1's. Its flag sends the search
    // on, and it comes back round to 2.
    sv.time = 1.7;
    Call("t_checkclient", watcher);
    EXPECT_EQ(NUM_FOR_EDICT(RE()), 2);
}

TEST_F(Builtins, AimBendsTowardATargetInSight) {
    edict_t *shooter = Thing(-200, 0, 24);
    SetE("e1", shooter);
    // aim starts from the global v_forward and not from the shooter's angles, so the direction is
    // set here directly.
    pr_global_struct->v_forward[0] = 1;
    auto aim = [&] {
        Call("t_aim");
        // Copied out at once, as each call writes rv anew.
        return std::vector<float>(V("rv"), V("rv") + 3);
    };
    // Nothing to aim at: straight ahead (the pillar is no target).
    std::vector<float> ahead = {1, 0, 0};
    EXPECT_EQ(aim(), ahead);

    // A target above the line, inside the cone: aimed at, heading kept.
    // (y 30 keeps it off the straight line.)
    edict_t *target = Thing(-100, 30, 60);
    target->v.take_damage = 2;
    std::vector<float> got = aim();
    // From origin to origin the target is 100 ahead, 30 to the side and 36 up. The sideways part
    // is dropped and the rest scaled to length 1: len is about 106.28, giving roughly (0.941, 0,
    // 0.339).
    float len = std::sqrt(100.0f * 100 + 36 * 36);
    EXPECT_NEAR(got[0], 100 / len, 1e-5);
    EXPECT_EQ(got[1], 0);
    EXPECT_NEAR(got[2], 36 / len, 1e-5);

    // sv_aim 1 leaves only the straight line.
    Cvar_Set("sv_aim", "1");
    EXPECT_EQ(aim(), ahead);
    Cvar_Set("sv_aim", "0.93");

    // Team mates are not aimed at in team play.
    Cvar_Set("teamplay", "1");
    shooter->v.team = 3;
    target->v.team = 3;
    EXPECT_EQ(aim(), ahead);
    // The same target in another team is aimed at again, so it was the team and nothing else that
    // ruled it out.
    target->v.team = 4;
    EXPECT_NE(aim(), ahead);
    Cvar_Set("teamplay", "0");

    // A target on the straight line is taken at once, as it is, over the
    // one the cone would bend toward.
    edict_t *inline_target = Thing(-140, 0, 44);
    inline_target->v.take_damage = 2;
    EXPECT_EQ(aim(), ahead);
}

//
// Numbers, vectors and their text
//

TEST_F(Builtins, VectorBuiltinsOnKnownValues) {
    // The square of 1e20 is 1e40, more than a float holds, so the length has to be summed in a
    // wider type. A yaw below zero gets 360 added, as -90 becomes 270, but only after the fraction
    // is cut off.
    struct {
        const char *function;
        vec3_t in;
        float result; // vector_length, vector_to_yaw
    } floats[] = {
        {"t_vector_length", {3, 4, 12}, 13},    {"t_vector_length", {1e20f, 0, 0}, 1e20f},
        {"t_vector_to_yaw", {1, 1, 0}, 45},     {"t_vector_to_yaw", {0, -1, 0}, 270},
        {"t_vector_to_yaw", {-1, 0, 0}, 180},   {"t_vector_to_yaw", {0, 0, 5}, 0},
        {"t_vector_to_yaw", {1, -0.01f, 0}, 0}, // -0.57 degrees cuts to 0, not 359
    };
    for (const auto &c : floats) {
        SetV("v1", c.in[0], c.in[1], c.in[2]);
        Call(c.function);
        // Compared to within a few float steps, which suits results as far apart as 13 and 1e20; a
        // fixed tolerance would not.
        EXPECT_FLOAT_EQ(F("rf"), c.result) << c.function << " " << c.in[0] << " " << c.in[1];
    }

    // Straight up or down has no heading, so its yaw is 0 and pitch is set to 90 or 270. For (-1,
    // 0, -1) the pitch of -45 becomes 315, and the heading along -x is 180.
    struct {
        const char *function;
        vec3_t in, out;
    } vectors[] = {
        {"t_normalize", {3, 4, 0}, {0.6f, 0.8f, 0}},
        {"t_normalize", {0, 0, 0}, {0, 0, 0}},
        {"t_normalize", {0, 3e30f, 0}, {0, 1, 0}}, // its square overflows a float
        {"t_vector_to_angles", {0, 0, -1}, {270, 0, 0}},
        {"t_vector_to_angles", {0, 0, 1}, {90, 0, 0}},
        {"t_vector_to_angles", {1, 1, 0}, {0, 45, 0}},
        {"t_vector_to_angles", {1, 0, 1}, {45, 0, 0}},
        {"t_vector_to_angles", {-1, 0, -1}, {315, 180, 0}},
    };
    for (const auto &c : vectors) {
        SetV("v1", c.in[0], c.in[1], c.in[2]);
        Call(c.function);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(V("rv")[i], c.out[i], 1e-6) << c.function << " " << i;
    }

    // Pitch runs the other way here than in t_vector_to_angles: a pitch of 90 looks straight down,
    // while the angles given for straight up are also 90. Code that feeds one into the other must
    // turn the sign round. At zero angles, right is -y.
    struct {
        vec3_t angles, forward, right, up;
    } axes[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 90, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{90, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
    };
    for (const auto &c : axes) {
        SetV("v1", c.angles[0], c.angles[1], c.angles[2]);
        Call("t_makevectors");
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(pr_global_struct->v_forward[i], c.forward[i], 1e-6);
            EXPECT_NEAR(pr_global_struct->v_right[i], c.right[i], 1e-6);
            EXPECT_NEAR(pr_global_struct->v_up[i], c.up[i], 1e-6);
        }
    }
}

TEST_F(Builtins, RoundingAndOtherNumbers) {
    const float big = 3e9f;
    // Halves go away from zero: 2.5 + 0.5 is cut to 3, and -2.5 - 0.5 to -3, while 0.49 + 0.5 is
    // cut to 0. The largest int, 2147483647, has no float of its own and reads back as 2147483648.
    struct {
        const char *function;
        float in, out;
    } cases[] = {
        {"t_round", 2.5f, 3},
        {"t_round", -2.5f, -3},
        {"t_round", 0.49f, 0},
        {"t_round", -0.49f, 0},
        {"t_round", big, 2147483648.0f}, // saturated at the int range
        {"t_round", -big, -2147483648.0f},
        {"t_round", NaN, 0},
        {"t_floor", -1.5f, -2},
        {"t_floor", 1.5f, 1},
        {"t_ceil", -1.5f, -1},
        {"t_ceil", 1.25f, 2},
        {"t_fabs", -7.25f, 7.25f},
    };
    for (const auto &c : cases) {
        F("f1") = c.in;
        Call(c.function);
        EXPECT_EQ(F("rf"), c.out) << c.function << " " << c.in;
    }

    // Both halves of the range must turn up in 200 draws, which catches a generator stuck at one
    // value or scaled wrongly. Both ends, 0 and 1, are allowed.
    bool low = false, high = false;
    for (int i = 0; i < 200; i++) {
        Call("t_random");
        float r = F("rf");
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 1);
        (r < 0.5f ? low : high) = true;
    }
    EXPECT_TRUE(low && high);
}

TEST_F(Builtins, NumbersAsText) {
    // A whole number that fits an int is printed without padding; anything else gets one decimal
    // in a width of five, so 3.75 is "  3.8". -2147483648 still fits an int, but 2147483648 does
    // not, hence its ".0".
    struct {
        float in;
        const char *text;
    } cases[] = {
        {3, "3"},
        {-12, "-12"},
        {3.75f, "  3.8"},
        {-0.5f, " -0.5"},
        {0, "0"},
        {1234567.5f, "1234567.5"},
        // Whole numbers beyond the int range are written out in full.
        {2147483648.0f, "2147483648.0"},
        {-2147483648.0f, "-2147483648"},
        {3e38f, "300000000549775575777803994281145270272.0"},
        {NaN, "  nan"},
    };
    for (const auto &c : cases) {
        F("f1") = c.in;
        Call("t_float_to_string");
        EXPECT_EQ(RS(), c.text) << c.in;
    }

    SetV("v1", 1, -2.25f, 300);
    Call("t_vector_to_string");
    // Components are always printed with a decimal, even whole ones, and padded to five characters
    // each.
    EXPECT_EQ(RS(), "'  1.0  -2.2 300.0'");
    SetV("v1", -3.4e38f, -3.4e38f, -3.4e38f);
    Call("t_vector_to_string");
    // The longest component is a sign, 39 digits, a point and one decimal, 42 characters. Two
    // quotes and two spaces add 4, making 130 in all; a smaller buffer would cut the text or be
    // overrun.
    EXPECT_EQ(RS().size(), 3 * 42 + 4u) << "the longest vector fits whole";
    // One buffer serves both: the text lasts until the next call.
    int value = Test_GlobalInt("rs");
    F("f1") = 5;
    Call("t_float_to_string");
    // The string value is the same number as before, so a program that keeps a result across a
    // second call sees the new text under the old value.
    EXPECT_EQ(Test_GlobalInt("rs"), value);
    EXPECT_EQ(RS(), "5");
}

//
// Console: variables, commands and prints
//

TEST_F(Builtins, CvarAndCvarSet) {
    SetS("s1", "skill");
    Call("t_cvar");
    EXPECT_EQ(F("rf"), 1);
    SetS("s1", "teamplay");
    SetS("s2", "3");
    Call("t_cvar_set");
    // Read from the engine's own variable, to show that the change reaches its numeric value.
    EXPECT_EQ(teamplay.value, 3);
    SetS("s1", "no_such_variable");
    Call("t_cvar");
    EXPECT_EQ(F("rf"), 0);
    SetS("s2", "1");
    // Setting an unknown variable prints a note and lets the program go on; reading one gives 0.
    test_call_t r = Test_Call("t_cvar_set");
    EXPECT_TRUE(Has(r.out, "Cvar_Set: variable no_such_variable not found"));
}

TEST_F(Builtins, LocalCommandAndChangeLevelReachTheCommandBuffer) {
    SetS("s1", "echo hello\n");
    Call("t_local_command");
    EXPECT_EQ(Bytes(cmd_text), "echo hello\n");
    // The buffer is not run here, so the text has to be cleared by hand for the next checks to
    // find it empty.
    SZ_Clear(&cmd_text);

    // Names that would make more than one command, or none, are refused.
    const std::string longname(64, 'a');
    // The name is put into a "changelevel ..." line, where a semicolon or newline would start
    // another command, and a space or quote would change how the line is split. An empty name and
    // one of 64 letters are refused too.
    for (const char *bad :
         {"e1m1;quit", "e1m1\nquit", "two words", "\"quoted\"", "", "a\\b", longname.c_str()}) {
        SetS("s1", bad);
        EXPECT_TRUE(Has(Stops("t_change_level"), "PF_change_level: \"")) << bad;
        EXPECT_EQ(cmd_text.cursize, 0);
        // A refused name must leave this flag clear, or the one change allowed per level would be
        // used up by it.
        EXPECT_FALSE(svs.changelevel_issued);
    }

    SetS("s1", "maps-2/e1_m2");
    Call("t_change_level");
    EXPECT_EQ(Bytes(cmd_text), "changelevel maps-2/e1_m2\n");
    EXPECT_TRUE(svs.changelevel_issued);
    // Only once per level, whatever comes next.
    SetS("s1", "start");
    Call("t_change_level");
    // Even a name that would be refused does not stop the program now: the flag is looked at first
    // and ends the call before the name is checked.
    SetS("s1", "bad;name");
    Call("t_change_level");
    EXPECT_EQ(Bytes(cmd_text), "changelevel maps-2/e1_m2\n");
}

TEST_F(Builtins, PrintsGoToTheRightPlaces) {
    SetS("s1", "hello ");
    SetS("s2", "there\n");
    Call("t_broadcast_print");
    // The arguments are joined into one string behind the command byte and sent with a closing
    // zero.
    EXPECT_EQ(Bytes(Client1().message), std::string(1, svc_print) + "hello there\n" + '\0');
    SZ_Clear(&Client1().message);

    SetE("e1", EDICT_NUM(1));
    Call("t_client_print");
    Call("t_center_print");
    // The command is built from s1 alone, so it carries "hello " where the two prints carry both
    // strings.
    Call("t_client_command");
    EXPECT_EQ(Bytes(Client1().message), std::string(1, svc_print) + "hello there\n" + '\0' +
                                            char(svc_centerprint) + "hello there\n" + '\0' +
                                            char(svc_stufftext) + "hello " + '\0');
    EXPECT_TRUE(WellFormed(Client1().message));

    // Not a client: a note for prints, an error for commands.
    SZ_Clear(&Client1().message);
    SetE("e1", Thing(-200, 100, 24));
    for (const char *f : {"t_client_print", "t_center_print"}) {
        test_call_t r = Test_Call(f);
        EXPECT_FALSE(r.stopped);
        EXPECT_TRUE(Has(r.out, "tried to sprint to a non-client\n")) << f;
    }
    EXPECT_TRUE(Has(Stops("t_client_command"), "Parm 0 not a client"));
    EXPECT_EQ(Client1().message.cursize, 0);

    Cvar_Set("developer", "0");
    EXPECT_FALSE(Has(Test_Call("t_developer_print").out, "hello there"));
    Cvar_Set("developer", "1");
    EXPECT_TRUE(Has(Test_Call("t_developer_print").out, "hello there\n"));
}

// Eight arguments of 2000 characters make 16000, far beyond any message string. What counts is
// that the joined text is shortened within its buffer and still ends with a zero.
TEST_F(Builtins, JoinedTextIsCutNotWrittenPast) {
    static const std::string chunk(2000, 'x');
    SetS("s1", chunk.c_str());
    SetE("e1", EDICT_NUM(1));
    Call("t_client_print8");
    std::string msg = Bytes(Client1().message);
    // One command byte, 2047 characters and the closing zero make 2049 bytes.
    ASSERT_EQ(msg.size(), 1 + 2047 + 1u) << "the longest string a client keeps";
    EXPECT_EQ(msg.substr(1, 2047), std::string(2047, 'x'));
    EXPECT_EQ(msg.back(), 0);

    SZ_Clear(&Client1().message);
    Call("t_broadcast_print8");
    msg = Bytes(Client1().message);
    EXPECT_EQ(msg[0], svc_print);
    EXPECT_EQ(msg.back(), 0);
    // The broadcast is held only to the upper limit, as it may be cut shorter. The last check
    // finds the first byte after the command that is not an x, which must be the final zero:
    // nothing foreign crept in.
    EXPECT_LE(msg.size(), 1 + 2047 + 1u);
    EXPECT_EQ(msg.find_first_not_of('x', 1), msg.size() - 1);
}

TEST_F(Builtins, ErrorBuiltinsEndTheGame) {
    // Both builtins print self, so it gets a class name that can be found in the output. They
    // differ in what is left: error keeps the entity, object_error frees it, and so the order of
    // the two calls matters.
    edict_t *e = Thing(-200, 100, 24, SOLID_SLIDEBOX, "culprit");
    SetS("s1", "here");
    std::string out = Stops("t_error", e);
    EXPECT_TRUE(Has(out, "======SERVER ERROR in t_error:\nno way here\n")) << out;
    EXPECT_TRUE(Has(out, "culprit")) << "self is printed";
    EXPECT_FALSE(e->free);

    out = Stops("t_object_error", e);
    EXPECT_TRUE(Has(out, "======OBJECT ERROR in t_object_error:\nno way here\n")) << out;
    EXPECT_TRUE(e->free);
    // The interpreter starts afresh afterwards.
    Call("t_spawn");
}

TEST_F(Builtins, DebuggingBuiltins) {
    // A break in a loop only prints.
    F("f1") = 1000;
    test_call_t r = Test_Call("t_break_loop");
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(F("rf"), 1000);
    size_t breaks = 0;
    // Each pass of the loop prints once and carries on, so the output must hold the line exactly
    // 1000 times.
    for (size_t at = r.out.find("break statement\n"); at != std::string::npos;
         at = r.out.find("break statement\n", at + 1))
        breaks++;
    EXPECT_EQ(breaks, 1000u);

    // Tracing shows the statements between on and off, and only those.
    F("f1") = 4;
    r = Test_Call("t_trace");
    EXPECT_EQ(F("rf"), 9);
    // The multiplication lies between tracing on and off and the addition outside, so one opcode
    // must appear in the output and the other must not.
    EXPECT_TRUE(Has(r.out, "MUL_F")) << r.out;
    EXPECT_FALSE(Has(r.out, "ADD_F")) << r.out;
    EXPECT_FALSE(pr_trace);

    edict_t *e = Thing(-200, 100, 24, SOLID_SLIDEBOX, "printed");
    SetE("e1", e);
    r = Test_Call("t_print_entity");
    EXPECT_TRUE(Has(r.out, "EDICT " + std::to_string(NUM_FOR_EDICT(e)) + ":\n"));
    EXPECT_TRUE(Has(r.out, "printed"));
    r = Test_Call("t_print_all_entities");
    EXPECT_TRUE(Has(r.out, std::to_string(sv.num_edicts) + " entities\n"));
    EXPECT_TRUE(Has(r.out, "EDICT 0:\n"));
}

TEST_F(Builtins, EmptyNumbersStopTheProgram) {
    // A number without a builtin still has an entry that can be called; it stops the program with
    // this message.
    EXPECT_TRUE(Has(Stops("t_builtin5"), "unimplemented bulitin"));
    EXPECT_TRUE(Has(Stops("t_builtin71"), "unimplemented bulitin"));
    for (int n : {0, 33, 39, 42, 50, 60, 66})
        EXPECT_NE(pr_builtins[n], pr_builtins[1]) << n;
}

//
// Sounds, effects and light styles
//

TEST_F(Builtins, SoundsParticlesAndAmbientSounds) {
    edict_t *e = Thing(-200, 100, 24);
    SetE("e1", e);
    F("f1") = 2; // channel
    SetS("s1", "misc/drip.wav");
    F("f2") = 0.5; // volume
    F("f3") = 2;   // attenuation
    Call("t_sound");
    int ent = NUM_FOR_EDICT(e);
    // The mask says that volume and attenuation follow: 0.5 * 255 is cut to 127, and 2 * 64 = 128.
    // Entity and channel share a 16-bit word with the channel in the low three bits, low byte
    // first, and 2 is the sound's precache slot.
    std::string want = {svc_sound, SF_VOLUME | SF_ATTENUATION,  127,
                        (char)128, char((ent << 3 | 2) & 0xff), char((ent << 3 | 2) >> 8),
                        2};
    EXPECT_EQ(Bytes(sv.datagram).substr(0, want.size()), want);
    // The remaining 6 bytes are the position, three coordinates of two bytes each.
    EXPECT_EQ(sv.datagram.cursize, static_cast<int>(want.size()) + 6);
    EXPECT_TRUE(WellFormed(sv.datagram));

    // Out of range: the program's error, not the engine's end.
    struct {
        float channel, volume, attenuation;
        const char *message;
    } bad[] = {{2, 2, 1, "SV_StartSound: volume = 510"},
               {2, -0.5f, 1, "SV_StartSound: volume = -127"},
               {2, NaN, 1, "SV_StartSound: volume = nan"},
               {2, 1, 4.5f, "SV_StartSound: attenuation = 4.5"},
               {2, 1, NaN, "SV_StartSound: attenuation = nan"},
               {8, 1, 1, "SV_StartSound: channel = 8"},
               {-1, 1, 1, "SV_StartSound: channel = -1"}};
    for (const auto &c : bad) {
        F("f1") = c.channel;
        F("f2") = c.volume;
        F("f3") = c.attenuation;
        EXPECT_TRUE(Has(Stops("t_sound"), c.message)) << c.message;
    }

    SZ_Clear(&sv.datagram);
    // The position goes out in eighths: 64, 128, 192. The direction goes out in sixteenths of a
    // unit in a signed byte, so 1 is 16 and -10, which would be -160, is held at -128. f2 is
    // written before f1.
    SetV("v1", 8, 16, 24);
    SetV("v2", 1, 0, -10);
    F("f1") = 73;
    F("f2") = 20;
    Call("t_particle");
    EXPECT_EQ(Bytes(sv.datagram), (std::string{svc_particle, 64, 0, (char)128, 0, (char)192, 0, 16,
                                               0, (char)-128, 20, 73}));
    EXPECT_TRUE(WellFormed(sv.datagram));

    int start = sv.signon.cursize;
    // The position becomes 8, 16 and 24 eighths, followed by slot 1, the volume 1 * 255 = 255 and
    // the attenuation 3 * 64 = 192.
    SetV("v1", 1, 2, 3);
    SetS("s1", "misc/hum.wav");
    F("f1") = 1;
    F("f2") = 3;
    Call("t_ambient_sound");
    EXPECT_EQ(Bytes(sv.signon).substr(static_cast<size_t>(start)),
              (std::string{svc_spawnstaticsound, 8, 0, 16, 0, 24, 0, 1, (char)255, (char)192}));
    EXPECT_TRUE(WellFormed(sv.signon));
    SetS("s1", "misc/none.wav");
    // A sound that is not listed only prints a note here, unlike setmodel, which stops the program
    // for a missing model name.
    test_call_t r = Test_Call("t_ambient_sound");
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(Has(r.out, "no precache: misc/none.wav\n"));
}

TEST_F(Builtins, LightStylesAreStoredAndSentOnceActive) {
    // Set by worldspawn while loading: stored, not sent.
    EXPECT_STREQ(sv.lightstyles[1], "az");
    EXPECT_EQ(Client1().message.cursize, 0);

    F("f1") = 63;
    SetS("s1", "zzaa");
    Call("t_light_style");
    EXPECT_STREQ(sv.lightstyles[63], "zzaa");
    EXPECT_EQ(Bytes(Client1().message), (std::string{svc_lightstyle, 63, 'z', 'z', 'a', 'a', 0}));
    EXPECT_TRUE(WellFormed(Client1().message));

    // Styles run from 0 to 63. -1e30 is reported as the lowest int, since the conversion
    // saturates, while NaN would convert to the valid style 0 and has to be caught before that.
    struct {
        float style;
        const char *message;
    } bad[] = {{-1, "style -1 is"},
               {64, "style 64 is"},
               {1e9f, "style 1000000000 is"},
               {-1e30f, "style -2147483648 is"},
               {NaN, "style nan is"}};
    for (const auto &c : bad) {
        F("f1") = c.style;
        EXPECT_TRUE(Has(Stops("t_light_style"), std::string("PF_light_style: ") + c.message))
            << c.style;
    }
    F("f1") = 0.9f; // truncated, as a C cast does
    SetS("s1", "b");
    Call("t_light_style");
    EXPECT_STREQ(sv.lightstyles[0], "b");
}

//
// Message writes
//

TEST_F(Builtins, WritesLandInTheBufferOfTheirDestination) {
    // Destination 1 means the client named by msg_entity, so this must be set before that row; the
    // other three have one shared buffer each.
    pr_global_struct->msg_entity = EDICT_TO_PROG(EDICT_NUM(1));
    struct {
        float dest;
        sizebuf_t *buf;
    } dests[] = {
        {0, &sv.datagram}, {1, &Client1().message}, {2, &sv.reliable_datagram}, {3, &sv.signon}};
    for (const auto &d : dests) {
        // The signon already holds what the level wrote while loading, so each row compares only
        // its own bytes.
        int start = d.buf->cursize;
        F("f1") = d.dest;
        F("f2") = -2;
        Call("t_write_byte");
        Call("t_write_char");
        Call("t_write_short");
        Call("t_write_long");
        F("f2") = 1.5f;
        Call("t_write_coord");
        F("f2") = 90;
        Call("t_write_angle");
        SetS("s1", "hi");
        Call("t_write_string");
        SetE("e1", EDICT_NUM(1));
        Call("t_write_entity");
        // -2 is fe as a byte and as a char, fe ff as a short and fe ff ff ff as a long, low byte
        // first. 1.5 is 12 eighths, 90 degrees is 64, the string ends with a zero, and entity 1 is
        // sent as a short.
        const std::string want = {(char)0xfe, (char)0xfe, (char)0xfe, (char)0xff,
                                  (char)0xfe, (char)0xff, (char)0xff, (char)0xff,
                                  12,         0,          64,         'h',
                                  'i',        0,          1,          0};
        EXPECT_EQ(Bytes(*d.buf).substr(static_cast<size_t>(start)), want) << d.dest;
    }

    // Values outside a field's range keep their low bits; the conversion
    // saturates first.
    SZ_Clear(&sv.datagram);
    F("f1") = 0;
    F("f2") = 300;
    Call("t_write_byte");
    F("f2") = 1e6;
    Call("t_write_short");
    F("f2") = 1e9;
    Call("t_write_coord");
    F("f2") = 3e9;
    Call("t_write_long");
    F("f2") = NaN;
    Call("t_write_angle");
    // 300 keeps 44, and 1000000 is 0xf4240 and keeps 40 42. 1e9 in eighths and 3e9 both saturate
    // at 0x7fffffff, of which the coordinate sends ff ff and the long ff ff ff 7f. NaN becomes 0.
    EXPECT_EQ(Bytes(sv.datagram), (std::string{44, 0x40, 0x42, (char)0xff, (char)0xff, (char)0xff,
                                               (char)0xff, (char)0xff, 0x7f, 0}));
}

TEST_F(Builtins, BadDestinationsAndFullBuffersStopTheProgram) {
    for (float dest : {-1.0f, 4.0f, 1e9f, NaN}) {
        F("f1") = dest;
        F("f2") = 1;
        EXPECT_TRUE(Has(Stops("t_write_byte"), "WriteDest: bad destination")) << dest;
    }
    F("f1") = 1;
    edict_t *monster = Thing(-200, 100, 24);
    // The world, an entity above the client slots, a value inside an entity, and one before the
    // first entity: each has to be refused before it is used to find a client.
    for (int value : {0, EDICT_TO_PROG(monster), 3, -pr_edict_size}) {
        pr_global_struct->msg_entity = value;
        EXPECT_TRUE(Has(Stops("t_write_byte"), "WriteDest: not a client")) << value;
    }

    // The shared datagram takes 1024 bytes and no more.
    F("f1") = 0;
    // Four bytes at a time fill the buffer to exactly its limit, so the next single byte is the
    // first that does not fit. It must be refused without changing cursize.
    for (int i = 0; i < MAX_DATAGRAM / 4; i++)
        Call("t_write_long");
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM);
    EXPECT_TRUE(Has(Stops("t_write_byte"), "PF_write_byte: the message buffer is full"));
    EXPECT_EQ(sv.datagram.cursize, MAX_DATAGRAM);
    // A client's reliable message may overflow: its owner drops the client.
    F("f1") = 1;
    pr_global_struct->msg_entity = EDICT_TO_PROG(EDICT_NUM(1));
    std::string out;
    // The loop runs once more than fits, so the last write overflows. That sets the flag and
    // prints a note but does not stop the program.
    for (int i = 0; i <= MAX_MSGLEN / 4; i++)
        out += Test_Call("t_write_long").out;
    EXPECT_TRUE(Client1().message.overflowed);
    EXPECT_TRUE(Has(out, "SZ_GetSpace: overflow"));
}

//
// Bad values from the program
//

TEST_F(Builtins, BadEntityValuesAreRunTimeErrors) {
    edict_t *e = Thing(-200, 100, 24);
    SetS("s1", "progs/player.mdl");
    F("f1") = 1;
    F("f2") = 1;
    F("f3") = 1;
    // In order: before the first entity, one byte and half an entity off a boundary, the first
    // entity not in use, the first past the whole array, and the largest int. The misaligned ones
    // lie inside the array, so a range check alone would accept them.
    const int bad_values[] = {-pr_edict_size,
                              1,
                              pr_edict_size / 2,
                              sv.num_edicts * pr_edict_size,
                              MAX_EDICTS * pr_edict_size,
                              std::numeric_limits<int>::max()};
    // The other arguments are set to good values above, so the bad entity is the only thing each
    // of these can complain about.
    const char *takes_e1[] = {
        "t_remove",       "t_find",         "t_next_entity",    "t_setorigin",
        "t_setsize",      "t_setmodel",     "t_make_static",    "t_set_spawn_parms",
        "t_aim",          "t_check_bottom", "t_traceline",      "t_sound",
        "t_client_print", "t_center_print", "t_client_command", "t_print_entity",
        "t_write_entity"};
    for (int value : bad_values) {
        for (const char *f : takes_e1) {
            // The word is written directly, as SetE can only store the offset of a real entity.
            Test_GlobalInt("e1") = value;
            std::string out = Stops(f, e);
            EXPECT_TRUE(Has(out, ": bad entity " + std::to_string(value))) << f << " " << out;
        }
    }

    // self, and the entities a monster's fields name.
    EDICT_NUM(1)->v.health = 100; // so that checkclient goes on to look at self
    const char *use_self[] = {"t_drop_to_floor", "t_walk_move", "t_change_yaw", "t_move_to_goal",
                              "t_checkclient"};
    for (const char *f : use_self) {
        // No entity is passed to Stops in this loop, so the bad self is the one the program runs
        // with.
        pr_global_struct->self = 3;
        std::string out = Stops(f);
        EXPECT_TRUE(Has(out, "bad entity 3")) << f << " " << out;
    }
    e->v.goal_entity = 5;
    EXPECT_TRUE(Has(Stops("t_move_to_goal", e), "PF_move_to_goal: bad entity 5"));
    // Set back to the world first, so that the second error can only come from the enemy.
    e->v.goal_entity = 0;
    e->v.enemy = -8;
    EXPECT_TRUE(Has(Stops("t_move_to_goal", e), "PF_move_to_goal: bad entity -8"));
    // A flying monster's step looks at its enemy, which is still the bad -8 from above; the check
    // has to hold in the movement code as well as in the builtin.
    e->v.flags = FL_FLY;
    F("f1") = 0;
    F("f2") = 8;
    EXPECT_TRUE(Has(Stops("t_walk_move", e), "SV_MoveStep: bad entity -8"));
}

TEST_F(Builtins, FindRefusesAFieldOffsetOutsideTheEntity) {
    // Field values cannot be forged in the language; one set by hand in the
    // argument slot must still be checked.
    for (int field : {-1, progs->entityfields, 1 << 20}) {
        // The argument slots are filled as the interpreter would do it: start entity, field
        // offset, string, and then the argument count. Builtin 18, the find, is then called
        // without any compiled program around it.
        G_INT(OFS_PARM0) = 0;
        G_INT(OFS_PARM1) = field;
        G_INT(OFS_PARM2) = PR_SetString("thing");
        pr_argc = 3;
        // The call bypasses Test_Call, so the test has to capture the output and catch
        // host_abort_t, the exception a program error ends in, by itself.
        testing::internal::CaptureStderr();
        bool stopped = false;
        try {
            pr_builtins[18]();
        } catch (const host_abort_t &) {
            stopped = true;
        }
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(stopped) << field;
        EXPECT_TRUE(Has(out, "PF_Find: bad field offset " + std::to_string(field))) << out;
    }
}

TEST_F(Builtins, ABrushEntityWithABadModelIndexIsARunTimeError) {
    edict_t *e = Thing(-200, 100, 24);
    e->v.solid = SOLID_BSP;
    e->v.movetype = MOVETYPE_PUSH;
    // The entity was linked as a plain box. Linking it again after the change of solid makes the
    // trace below meet it as a brush entity.
    SV_LinkEdict(e, false);
    SetV("v1", -300, 100, 40);
    SetV("v2", -100, 100, 40);
    F("f1") = 0;
    SetE("e1", EDICT_NUM(1));
    // 1e10 does not fit an int and NaN compares with nothing, so both must be refused before the
    // value becomes an index. 200 is a plausible number, but this level has models only in slots 1
    // to 3.
    for (float index : {-1.0f, 256.0f, 1e10f, NaN, 200.0f}) {
        e->v.modelindex = index;
        std::string out = Stops("t_traceline");
        EXPECT_TRUE(Has(out, "SV_HullForEntity: bad model index")) << index << out;
    }
    e->v.modelindex = 2; // the door: a real brush model
    Call("t_traceline");
}

TEST_F(Builtins, EveryBuiltinSurvivesHostileArguments) {
    // Each builtin with every argument word, self and msg_entity set to one
    // hostile value: it returns or stops the program, and never reads or
    // writes outside what it owns (the sanitizer build checks that).
    auto bits = [](float f) {
        int i;
        std::memcpy(&i, &f, 4);
        return i;
    };
    edict_t *monster = Thing(-100, -160, 24);
    // Each word may be read as an int, a float, a string or an entity, depending on the builtin.
    // The list mixes valid values with offsets that are misaligned, extreme ints, both NaNs, an
    // infinity and floats beyond the int range.
    const int words[] = {0,
                         1,
                         -1,
                         3,
                         EDICT_TO_PROG(monster),
                         EDICT_TO_PROG(monster) + 4,
                         std::numeric_limits<int>::max(),
                         std::numeric_limits<int>::min(),
                         bits(NaN),
                         bits(-NaN),
                         bits(std::numeric_limits<float>::infinity()),
                         bits(-1e30f),
                         bits(1e30f),
                         bits(0.5f),
                         bits(64),
                         bits(300)};
    // With a bad self, many builtins stop at their first check, so the second pass gives them a
    // real one and gets further in. The third repeats that in the loading state, where the
    // precache functions do their work.
    struct {
        server_state_t state;
        bool real_self; // self the monster, not the hostile value
    } passes[] = {{ss_active, false}, {ss_active, true}, {ss_loading, true}};
    for (const auto &pass : passes)
        for (int n = 1; n < PR_NUM_BUILTINS; n++) {
            // Precaching a model that is not there stops the engine by design.
            if (n == 20 || n == 75)
                continue;
            for (int w : words) {
                // Set again before every call, along with the arguments, since a builtin may have
                // changed any of them.
                sv.state = pass.state;
                // Every parameter has three words, enough for a vector, and all of them are
                // filled.
                for (int i = OFS_PARM0; i < OFS_PARM0 + 3 * MAX_PARMS; i++)
                    G_INT(i) = w;
                pr_global_struct->self = pass.real_self ? EDICT_TO_PROG(monster) : w;
                pr_global_struct->msg_entity = w;
                pr_argc = MAX_PARMS;
                testing::internal::CaptureStderr();
                try {
                    pr_builtins[n]();
                } catch (const host_abort_t &) {
                }
                testing::internal::GetCapturedStderr();
                // One of the builtins turns tracing on, which would otherwise stay on for the rest
                // of the sweep.
                pr_trace = false;
                // Emptied after each call, so that a buffer filled by earlier ones does not make a
                // later builtin stop at "full" before it reaches its real work.
                SZ_Clear(&sv.datagram);
                SZ_Clear(&sv.reliable_datagram);
                SZ_Clear(&sv.signon);
                SZ_Clear(&cmd_text);
                ASSERT_FALSE(sv.edicts->free) << n;
                if (monster->free) // removed by the sweep: a new one
                    monster = Thing(-100, -160, 24);
            }
        }
}
