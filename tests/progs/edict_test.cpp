// The text form of entities and saved globals: reading a level's entity
// list with its key rules, escapes and spawn filter; writing entities and
// globals back; and the errors of malformed text.
#include "client/client.h"
#include "common/files.h"
#include "console/cmd.h"
#include "host/host.h"
#include "host/hunk.h"
#include "progs/progs.h"
#include "server/server.h"
#include "testsupport.h"

#include <gtest/gtest.h>

// These tests feed entity and globals text to the engine's parser and check the outcome through
// fields, program globals and captured standard error. One program is compiled for the whole
// suite, and each test then starts the engine and loads that program afresh. Text goes in through
// ED_LoadFromFile, whose spawn functions leave their trace in the globals "spawned" and "last".
// The writing tests go the other way, through a temporary file, and parse the result again.
static tempdir_t *base;

struct Edicts : ::testing::Test {
    static void SetUpTestSuite() {
        base = new tempdir_t;
        ASSERT_TRUE(
            Test_CompileProgram({Test_GameSource("system.bgc"), Test_GameSource("engine.bgc"),
                                 std::string(BRASK_TEST_DATA) + "/progs/spawn.bgc"},
                                *base / "zu1/progs.dat"));
    }
    // Runs inside death tests too, so standard error is left alone.
    void SetUp() override {
        // The order matters: the program is found under the base directory, and pr_edict_size must
        // be known from it before the entity records are allocated. Clearing sv comes before its
        // fields are filled in.
        Test_StartEngine({"-basedir", base->path});
        COM_Init(".");
        Cvar_RegisterVariable(&deathmatch);
        PR_LoadProgs();
        cls.state = ca_disconnected;
        sv = {};
        svs.maxclients = 1;
        sv.max_edicts = MAX_EDICTS;
        // Slot 0 is the world and slot 1 the single client, so the first entity spawned after
        // worldspawn gets number 2.
        sv.num_edicts = svs.maxclients + 1;
        sv.edicts = static_cast<edict_t *>(Hunk_AllocName(MAX_EDICTS * pr_edict_size, "edicts"));
        sv.state = ss_loading;
        current_skill = 1;
    }
    // Returns what the load printed. An abort thrown by the load would leave the capture open, so
    // tests that expect one capture for themselves.
    static std::string Spawn(const char *text) {
        testing::internal::CaptureStderr();
        ED_LoadFromFile(text);
        return testing::internal::GetCapturedStderr();
    }
    // The name must be one the program defines, because the lookup's result is used unchecked.
    static float &Global(const char *name) { return pr_globals[ED_FindGlobal(name)->ofs]; }
    // An entity global holds an integer in a float's slot, so its bits are reinterpreted, not
    // converted.
    static edict_t *Last() { return PROG_TO_EDICT(reinterpret_cast<int &>(Global("last"))); }
    // A null entity selects the globals instead. The file is closed before it is read back, so
    // that buffered text has reached it.
    static std::string Written(edict_t *e) {
        tempdir_t dir;
        std::string path = dir / "out.txt";
        FILE *f = fopen(path.c_str(), "w");
        if (e)
            ED_Write(f, e);
        else
            ED_WriteGlobals(f);
        fclose(f);
        return Test_ReadFile(path);
    }
};

TEST_F(Edicts, KeysFollowTheLevelRules) {
    std::string out = Spawn("{ \"classname\" \"worldspawn\" \"message\" \"a\\nb\" }\n"
                            "{ \"classname\" \"lamp\" \"angle\" \"90\" \"origin  \" \"1 2 3\"\n"
                            "  \"light\" \"200\" \"_color\" \"1 0 0\" \"health\" \"5.5x\"\n"
                            "  \"netname\" \"a\\tb\\\\\" \"wibble\" \"1\" }\n");
    EXPECT_EQ(Global("spawned"), 2);
    edict_t *lamp = Last();
    // The single number of "angle" becomes the middle component of angles, giving 0 90 0.
    EXPECT_EQ(lamp->v.angles[1], 90);
    EXPECT_EQ(lamp->v.angles[0], 0);
    EXPECT_EQ(lamp->v.origin[2], 3) << "trailing spaces of a key are dropped";
    EXPECT_EQ(*GetEdictFieldValue(lamp, "light_lev"), 200);
    // Reading the number stops at the x.
    EXPECT_EQ(lamp->v.health, 5.5f);
    EXPECT_STREQ(PR_GetString(lamp->v.netname), "a\\b\\");
    EXPECT_STREQ(PR_GetString(sv.edicts->v.message), "a\nb");
    EXPECT_NE(out.find("'wibble' is not a field\n"), std::string::npos);
    EXPECT_EQ(out.find("_color"), std::string::npos) << "dropped without a word";
}

TEST_F(Edicts, EmptyBlocksAndUnknownClassesAreFreed) {
    std::string out = Spawn("{ \"classname\" \"worldspawn\" }\n{ }\n"
                            "{ \"classname\" \"no_such_thing\" }\n");
    EXPECT_NE(out.find("No classname for:\nFREE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("No spawn function for:\n"), std::string::npos);
    // Slots freed before server time 2 are reused at once: one slot served both.
    EXPECT_TRUE(EDICT_NUM(2)->free);
    EXPECT_EQ(sv.num_edicts, 3);
}

TEST_F(Edicts, TheSpawnFilterFollowsSkillOrDeathmatch) {
    const char *text = "{ \"classname\" \"worldspawn\" }\n"
                       "{ \"classname\" \"lamp\" \"spawnflags\" \"1024\" }\n"
                       "{ \"classname\" \"lamp\" \"spawnflags\" \"2048\" }\n";
    // At skill 1 both lamps join worldspawn, giving 3; at skill 3 the 1024 lamp is left out,
    // giving 2. With deathmatch on, skill 3 still gives 2, not 1, because the skill flag no longer
    // counts and only the 2048 lamp goes.
    struct {
        int skill;
        const char *dm;
        float spawned;
    } cases[] = {{1, "0", 3}, {3, "0", 2}, {3, "1", 2}, {0, "1", 2}};
    for (const auto &c : cases) {
        // Each case needs a fresh count and fresh slots. This also puts current_skill back to 1,
        // so it must come before the case's own settings.
        SetUp();
        current_skill = c.skill;
        Cvar_Set("deathmatch", c.dm);
        Spawn(text);
        EXPECT_EQ(Global("spawned"), c.spawned) << c.skill << " " << c.dm;
    }

    // Flags past the int range clamp to every flag; not a number is none.
    SetUp();
    Spawn("{ \"classname\" \"worldspawn\" }\n"
          "{ \"classname\" \"lamp\" \"spawnflags\" \"1e39\" }\n"
          "{ \"classname\" \"lamp\" \"spawnflags\" \"nan\" }\n");
    // The 1e39 lamp is filtered out and the nan lamp stays, which with worldspawn makes 2.
    EXPECT_EQ(Global("spawned"), 2);
}

TEST_F(Edicts, MalformedTextIsRefused) {
    // Broken structure ends the process with code 1, so it is checked in a child process; a bad
    // value further down throws host_abort_t and can be caught here.
    EXPECT_EXIT(ED_LoadFromFile("{ \"classname\" \"lamp\""), ::testing::ExitedWithCode(1),
                "ED_ParseEntity: EOF without closing brace");
    EXPECT_EXIT(ED_LoadFromFile("{ \"classname\" }"), ::testing::ExitedWithCode(1),
                "ED_ParseEntity: closing brace without data");
    // The expected message is a regular expression, hence the escaped brace.
    EXPECT_EXIT(ED_LoadFromFile("x {"), ::testing::ExitedWithCode(1),
                "ED_LoadFromFile: found x when expecting \\{");

    testing::internal::CaptureStderr();
    EXPECT_THROW(ED_LoadFromFile("{ \"classname\" \"lamp\" \"think\" \"none\" }"), host_abort_t);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Can't find function none\n"), std::string::npos);
    EXPECT_NE(out.find("ED_ParseEdict: parse error"), std::string::npos);
    testing::internal::CaptureStderr();
    EXPECT_THROW(ED_LoadFromFile("{ \"classname\" \"lamp\" \"enemy\" \"99999\" }"), host_abort_t);
    // Fetching the text ends the capture; only the throw matters here.
    testing::internal::GetCapturedStderr();
}

TEST_F(Edicts, ShortVectorsAndLongKeysStayInsideTheirBuffers) {
    std::string longkey(600, 'k');
    Spawn(("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"lamp\" \"origin\" \"7\" \"" +
           longkey + "\" \"1\" }")
              .c_str());
    EXPECT_EQ(Last()->v.origin[0], 7);
    // Components missing from the text read as 0.
    EXPECT_EQ(Last()->v.origin[1], 0);
}

TEST_F(Edicts, WritingGivesTextThatReadsBack) {
    edict_t *e = ED_Alloc();
    e->v.origin[0] = 1;
    e->v.origin[1] = 2;
    e->v.origin[2] = 3;
    e->v.classname = PR_SetString("lamp");
    std::string text = Written(e);
    // Fields still at zero are left out, so just the two that were set appear.
    EXPECT_EQ(text, "{\n\"origin\" \"1.000000 2.000000 3.000000\"\n\"classname\" \"lamp\"\n}\n");

    edict_t *copy = ED_Alloc();
    // Parsing starts after the opening brace, so the first character is skipped.
    ED_ParseEdict(text.c_str() + 1, copy);
    EXPECT_EQ(copy->v.origin[2], 3);
    EXPECT_STREQ(PR_GetString(copy->v.classname), "lamp");

    ED_Free(copy);
    // A freed entity still writes an empty block, which loads back as a free slot.
    EXPECT_EQ(Written(copy), "{\n}\n");
}

TEST_F(Edicts, OnlySavedScalarGlobalsAreWritten) {
    std::string text = Written(nullptr);
    EXPECT_NE(text.find("\"saved_count\" \"2.000000\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("saved_spot"), std::string::npos) << "vectors are never saved";
    EXPECT_EQ(text.find("scratch"), std::string::npos) << "transient";
    EXPECT_EQ(text.find("\"self\""), std::string::npos);

    testing::internal::CaptureStderr();
    // The text again starts past the opening brace. The unknown name is reported and skipped
    // without stopping the parse.
    ED_ParseGlobals("\"saved_count\" \"7\" \"nothing\" \"1\" }");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "'nothing' is not a global\n");
    EXPECT_EQ(Global("saved_count"), 7);
}

TEST_F(Edicts, TheConsoleListsAndCountsEntities) {
    PR_Init();
    Spawn("{ \"classname\" \"worldspawn\" }\n"
          "{ \"classname\" \"lamp\" \"model\" \"*1\" \"movetype\" \"4\" \"health\" \"3\" }\n");
    auto run = [](const char *line) {
        testing::internal::CaptureStderr();
        Cmd_ExecuteString(line, src_command);
        return testing::internal::GetCapturedStderr();
    };
    // The three active slots are the world, the client and the lamp; the lamp alone has a model,
    // counted under view, and its movetype of 4 counts as step.
    EXPECT_EQ(run("edictcount"), "num_edicts:  3\nactive    :  3\nview      :  1\n"
                                 "touch     :  0\nstep      :  1\n");
    std::string lamp = run("edict 2");
    EXPECT_NE(lamp.find("classname      lamp"), std::string::npos) << lamp;
    EXPECT_NE(lamp.find("health           3.0\n"), std::string::npos) << lamp;
    // A find result of 0 means the output begins with this text.
    EXPECT_EQ(run("edicts").find("3 entities\n"), 0u);
    // Numbers that name no entity are refused, negative ones too.
    for (const char *line : {"edict 3", "edict 600", "edict -1", "edict -2147483648"})
        EXPECT_EQ(run(line), "Bad edict number\n") << line;
}
