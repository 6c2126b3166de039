// Saved games: what "save" writes and "load" restores (the level, the
// entities with their free slots, the saved globals, the light styles, the
// server's clock, the spawn parameters), byte for byte on a second save;
// strings of any text; the refusals; a failed write that keeps the old
// file; and damaged files refused with the running game left as it was.
#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/host_save.h"
#include "host/hunk.h"
#include "hosttest.h"
#include "server/server.h"
#include "server/world.h"
#include "testlevel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

// Drives "save" and "load" through the console of a running test server and checks the files they
// leave and the game they bring back. Play sets up a game with known oddities, and Snapshot turns
// the whole saved state into plain strings and numbers, so that it can be compared after a load
// has replaced the level. Some tests save, load and save again; others feed "load" hand-built text
// from Test_SaveText or break the conditions "save" needs. Play must come before anything that
// touches the player or the entities. The last test does the round trip in the real program.
struct Savegames : hostgame_t {
    // A game under way: the player moved, hurt and armed, a marker removed,
    // a light style changed, the clock past its start.
    void Play() {
        std::string log = Console("map hall");
        ASSERT_TRUE(sv.active) << log;
        SignOn();
        // The frames let the markers think, so saved_count is above zero by the time a test saves
        // it.
        Run(40);
        edict_t *p = Player();
        p->v.health = 42;
        p->v.items = 5;
        // Both coordinates are exact in binary and short in decimal, so they survive being written
        // as text and can be compared with plain equality later.
        p->v.origin[0] = 100.5f;
        p->v.origin[1] = -20.25f;
        SV_LinkEdict(p, false); // as the game does after any move
        // Leaves a free slot in the middle of the entity list. A load must keep that gap, or the
        // entities after it would change numbers and references to them would point elsewhere.
        ED_Free(Marker(1));
        sv.lightstyles[5] = "abcxyz";
        svs.clients[0].spawn_parms[3] = 7.5f;
    }

    // The n-th marker of the level, counting from 0.
    static edict_t *Marker(int n) {
        for (int i = 0; i < sv.num_edicts; i++) {
            edict_t *e = EDICT_NUM(i);
            // The countdown comes last in the condition, so only live markers use it up. With n =
            // 1 the first marker lowers it to 0 and the second one matches. After Play has freed a
            // marker, the same n can therefore mean a different entity.
            if (!e->free && !std::strcmp(PR_GetString(e->v.classname), "marker") && n-- == 0)
                return e;
        }
        return nullptr;
    }

    std::string SavePath(const std::string &name) const { return *base / ("zu1/" + name); }

    // A copy of everything a saved game holds, to compare before and after.
    struct snapshot_t {
        std::string name;
        double time;
        int num_edicts;
        std::vector<std::string> styles;
        std::vector<float> parms;
        std::vector<std::string> entities; // each entity's saved text
        std::string globals;
    };
    // Gives the text the saving code writes for one entity, or for the saved globals when e is
    // null.
    static std::string Text(edict_t *e) {
        char *buf = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&buf, &size);
        if (e)
            ED_Write(f, e);
        else
            ED_WriteGlobals(f);
        // The stream's buffer and size are only final once it is closed, so the string is built
        // after this. The buffer then belongs to the caller and has to be freed.
        fclose(f);
        std::string s(buf, size);
        free(buf);
        return s;
    }
    static snapshot_t Snapshot() {
        snapshot_t s;
        s.name = sv.name;
        s.time = sv.time;
        s.num_edicts = sv.num_edicts;
        // A style never set is a null pointer and is recorded as an empty string; the load test
        // relies on this to tell which styles should come back as "m".
        for (const char *style : sv.lightstyles)
            s.styles.push_back(style ? style : "");
        s.parms.assign(svs.clients[0].spawn_parms, svs.clients[0].spawn_parms + NUM_SPAWN_PARMS);
        // Free slots are included, so the index in the list is the entity number and a shifted or
        // filled slot shows up as a difference.
        for (int i = 0; i < sv.num_edicts; i++)
            s.entities.push_back(Text(EDICT_NUM(i)));
        s.globals = Text(nullptr);
        return s;
    }
};

TEST_F(Savegames, LoadRestoresWhatSaveWrote) {
    Play();
    float count = Test_Global("saved_count");
    ASSERT_GT(count, 0) << "the markers have been counting";
    // Kept as a number, not a pointer, because the load spawns the level again. Further down this
    // turns out to be the slot Play freed, so a reference to a free entity has to survive too.
    int target = NUM_FOR_EDICT(Test_GlobalEdict("saved_target"));
    snapshot_t before = Snapshot();

    std::string log = Console("save quick");
    EXPECT_EQ(log, "Saving game to " + SavePath("quick.sav") + "...\ndone.\n");
    EXPECT_FALSE(Test_FileExists(SavePath("quick.sav.tmp")));
    std::string file = Test_ReadFile(SavePath("quick.sav"));
    std::istringstream lines(file);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "5");
    std::getline(lines, line);
    EXPECT_EQ(line.size(), 39u);
    for (int i = 0; i < 4; i++)
        std::getline(lines, line);
    EXPECT_EQ(line, "7.500000") << "the fourth spawn parameter";
    EXPECT_NE(file.find("\"saved_count\" \""), std::string::npos);
    EXPECT_EQ(file.find("scratch_count"), std::string::npos) << "transient";
    EXPECT_EQ(file.find("saved_spot"), std::string::npos) << "vectors are never saved";

    // The game goes on and changes, then the file brings it back.
    Run(30);
    // Values that differ from the saved ones, so a load that restored nothing could not pass.
    Player()->v.health = 1;
    Test_Global("saved_count") = 99;
    log = Console("load quick");
    ASSERT_TRUE(sv.active) << log;
    EXPECT_EQ(log.find("Loading game from " + SavePath("quick.sav") + "...\n"), 0u) << log;
    EXPECT_TRUE(sv.paused) << "until the player is back";
    EXPECT_TRUE(sv.loadgame);

    snapshot_t after = Snapshot();
    EXPECT_EQ(after.name, before.name);
    // The clock is written with six decimals, so it may be off by half of the last one: 3.1234567
    // would come back as 3.123457, a difference of 0.0000003.
    EXPECT_NEAR(after.time, before.time, 5e-7);
    EXPECT_EQ(after.num_edicts, before.num_edicts);
    EXPECT_EQ(after.parms, before.parms);
    // A style that was never set is saved as "m", so it comes back as "m" and not as empty.
    for (int i = 0; i < MAX_LIGHTSTYLES; i++)
        EXPECT_EQ(after.styles[i], before.styles[i].empty() ? "m" : before.styles[i]) << i;
    EXPECT_EQ(after.globals, before.globals);
    EXPECT_EQ(Test_Global("saved_count"), count);
    EXPECT_EQ(NUM_FOR_EDICT(Test_GlobalEdict("saved_target")), target);
    EXPECT_EQ(after.entities, before.entities);
    EXPECT_TRUE(EDICT_NUM(target)->free) << "the removed marker's slot";
    EXPECT_FALSE(EDICT_NUM(target - 1)->free);
    EXPECT_EQ(Player()->v.health, 42);
    EXPECT_EQ(Player()->v.origin[1], -20.25f);

    // Saved again at once, the file is the same to the byte.
    EXPECT_EQ(Console("save again"), "Saving game to " + SavePath("again.sav") + "...\ndone.\n");
    EXPECT_EQ(Test_ReadFile(SavePath("again.sav")), file);

    // The player comes back into the game as it was saved: its entity came
    // with the file, so the program does not put it in again.
    SignOn();
    // The load left the server paused; finishing the sign-on is what sets it going, so the frames
    // run below count again.
    EXPECT_FALSE(sv.paused);
    EXPECT_EQ(Player()->v.health, 42);
    EXPECT_EQ(Player()->v.origin[0], 100.5f);
    EXPECT_EQ(svs.clients[0].spawn_parms[3], 7.5f);
    Run(40);
    EXPECT_GT(Test_Global("saved_count"), count) << "the markers think again";
}

TEST_F(Savegames, StringsOfAnyTextComeBack) {
    Play();
    // Each text strains the quoting in its own way. A real line break and a backslash followed by
    // n must stay different, a backslash at the end must not swallow the closing quote, and braces
    // inside a string must not end the block.
    const std::vector<std::string> texts = {
        "say \"hi\"",
        "back\\slash",
        "two\nlines",
        "}brace first",
        "{",
        "tab\tand\rcr",
        "ends in \\",
        "\\n as text",
        "\"",
        "\\\\\\q",
        "a}b{c",
        "",
        std::string(1000, 'x') + "\"",
    };
    // Static and not changed after the assignment, so the characters handed to PR_SetString stay
    // in place beyond the end of the test body.
    static std::vector<std::string> keep;
    keep = texts;
    std::vector<int> holders;
    for (const std::string &text : keep) {
        edict_t *e = ED_Alloc();
        e->v.classname = PR_SetString("holder");
        e->v.netname = PR_SetString(text.c_str());
        // Numbers again, since the pointers mean nothing once the level has been spawned anew.
        holders.push_back(NUM_FOR_EDICT(e));
    }
    Test_GlobalInt("saved_note") = PR_SetString(keep[0].c_str());

    ASSERT_NE(Console("save strings").find("done.\n"), std::string::npos);
    std::string file = Test_ReadFile(SavePath("strings.sav"));
    std::string log = Console("load strings");
    ASSERT_TRUE(sv.active) << log;
    for (size_t i = 0; i < keep.size(); i++)
        EXPECT_EQ(PR_GetString(EDICT_NUM(holders[i])->v.netname), keep[i]) << i;
    EXPECT_STREQ(PR_GetString(Test_GlobalInt("saved_note")), keep[0].c_str());
    Console("save strings2");
    // Equal files show that quoting and reading back are exact inverses: nothing is escaped twice
    // on the second save.
    EXPECT_EQ(Test_ReadFile(SavePath("strings2.sav")), file);
}

TEST_F(Savegames, TheCommentIsOneBoundedWord) {
    Play();
    // The tab, the line break and the spaces must all become underscores, as the comment has to
    // read as one word. The kills start at column 22, right after "Rooms", so the rest of the name
    // is overwritten or cut.
    COM_strlcpy(cl.levelname, "The\tHall of\nMany Rooms\x7f and more", sizeof(cl.levelname));
    struct {
        // Each count has three columns and is held to -99 to 999, so the largest int shows as 999
        // and the smallest as -99. The smallest is written as a subtraction because 2147483648
        // does not fit an int.
        int killed, total;
        const char *kills;
    } cases[] = {{3, 10, "kills:  3/ 10"},
                 {2147483647, -2147483647 - 1, "kills:999/-99"},
                 {-5, 1000, "kills: -5/999"}};
    for (const auto &c : cases) {
        cl.stats[STAT_MONSTERS] = c.killed;
        cl.stats[STAT_TOTALMONSTERS] = c.total;
        char comment[SAVEGAME_COMMENT_LENGTH + 1];
        Host_SavegameComment(comment);
        std::string expected = std::string("The_Hall_of_Many_Rooms") + c.kills;
        std::replace(expected.begin(), expected.end(), ' ', '_');
        // Name and kills take 22 + 13 = 35 characters; the remainder is filled with underscores,
        // so every comment has the same length.
        expected.resize(SAVEGAME_COMMENT_LENGTH, '_');
        EXPECT_EQ(std::string(comment), expected);
    }
}

TEST_F(Savegames, SaveRefusesWhatItCannotWrite) {
    // Has to run before Play, while no level is up.
    EXPECT_EQ(Console("save x"), "Not playing a local game.\n");
    Play();
    struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"save", "save <savename> : save a game\n"},
        {"save a b", "save <savename> : save a game\n"},
        {"save ../x", "Relative pathnames are not allowed.\n"},
        {"save a..b", "Relative pathnames are not allowed.\n"},
        {"save /tmp/x", "Absolute pathnames are not allowed.\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Console(c.line), c.message) << c.line;
    EXPECT_EQ(Console("save " + std::string(200, 'n')), "Savegame name too long.\n");

    // The extension is always ".sav": no name reaches another file.
    std::string pak = Test_ReadFile(*base / "zu1/progs.dat");
    Console("save progs.dat");
    EXPECT_EQ(Test_ReadFile(*base / "zu1/progs.dat"), pak);
    EXPECT_TRUE(Test_FileExists(SavePath("progs.dat.sav")));
    // A name that already ends in ".sav" does not get a second one, while "progs.dat" above keeps
    // its ending and has ".sav" added.
    Console("save named.sav");
    EXPECT_TRUE(Test_FileExists(SavePath("named.sav")));

    cl.intermission = 1;
    EXPECT_EQ(Console("save x"), "Can't save in intermission.\n");
    // Cleared again so that the next refusal can only come from the player's health.
    cl.intermission = 0;
    Player()->v.health = 0;
    EXPECT_EQ(Console("save x"), "Can't savegame with a dead player\n");
    EXPECT_FALSE(Test_FileExists(SavePath("x.sav")));

    // A multi-player game is not saved.
    Start({"-listen", "2"});
    Console("map hall");
    EXPECT_EQ(Console("save x"), "Can't save multiplayer games.\n");
}

TEST_F(Savegames, AFailedWriteKeepsTheOldFile) {
    Play();
    ASSERT_NE(Console("save keep").find("done."), std::string::npos);
    std::string old = Test_ReadFile(SavePath("keep.sav"));
    // Makes the new save differ from the old one, so the comparison below would notice if the old
    // file had been replaced.
    Player()->v.health = 77;

    // The disk fills up: every write after the first few bytes fails.
    std::filesystem::create_symlink("/dev/full", SavePath("keep.sav.tmp"));
    std::string log = Console("save keep");
    EXPECT_NE(log.find("ERROR: couldn't write " + SavePath("keep.sav") + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("done."), std::string::npos);
    EXPECT_EQ(Test_ReadFile(SavePath("keep.sav")), old);
    // The failed save must clear away its temporary name, which the next step also needs free to
    // make a directory there.
    EXPECT_FALSE(std::filesystem::is_symlink(SavePath("keep.sav.tmp")));

    // The temporary name cannot be opened at all.
    std::filesystem::create_directory(SavePath("keep.sav.tmp"));
    log = Console("save keep");
    EXPECT_NE(log.find("ERROR: couldn't open.\n"), std::string::npos) << log;
    EXPECT_EQ(Test_ReadFile(SavePath("keep.sav")), old);
}

// A save file's text with its parts replaceable.
static std::string Test_SaveText(const std::string &version, const std::string &comment,
                                 const std::string &skill, const std::string &level,
                                 const std::string &style0, const std::string &blocks) {
    // The expected messages count lines in this layout: version on 1, comment on 2, sixteen spawn
    // parameters on 3 to 18, skill on 19, level on 20, time on 21 and the first light style on 22.
    std::string s = version + "\n" + comment + "\n";
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        s += "1.000000\n";
    s += skill + "\n" + level + "\n" + "12.500000\n";
    s += style0 + "\n";
    for (int i = 1; i < MAX_LIGHTSTYLES; i++)
        s += "m\n";
    // The first block holds the globals and the ones after it the entities from 0 up, which is why
    // the cases below often open with an empty "{ }".
    return s + blocks;
}

TEST_F(Savegames, DamagedFilesAreRefusedAndTheGameGoesOn) {
    Play();
    ASSERT_NE(Console("save good").find("done."), std::string::npos);
    std::string good = Test_ReadFile(SavePath("good.sav"));
    size_t blocks = good.find("{");
    ASSERT_NE(blocks, std::string::npos);
    std::string goodblocks = good.substr(blocks);

    // One block for the globals and then MAX_EDICTS + 1 for entities, one more than the table can
    // hold.
    std::string many = "{\n}\n";
    for (int i = 0; i < MAX_EDICTS + 1; i++)
        many += "{\n}\n";
    std::string comment(39, '_');
    // Most cases damage one part and keep the rest valid, so the message names that part. "short"
    // cuts at 60 bytes: version and comment take 42, and the 18 left hold at most two parameters
    // of nine bytes or more. With both the comment and the level name too long, the comment is
    // reported, as it comes first.
    struct {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"version", Test_SaveText("4", comment, "1", "hall", "m", goodblocks),
         "Savegame is version 4, not 5\n"},
        {"empty", "", "line 1: the file ends before the version"},
        {"short", good.substr(0, 60), "the file ends before the spawn parameter"},
        {"number", Test_SaveText("5", comment, "one", "hall", "m", goodblocks),
         "line 19: the skill is not a number"},
        {"C1",
         Test_SaveText("5", std::string(40000, 'c'), "1", std::string(5000, 'l'), "m", goodblocks),
         "line 2: the comment is longer than 32767 characters"},
        {"C1 name", Test_SaveText("5", comment, "1", std::string(5000, 'l'), "m", goodblocks),
         "line 20: the level name is longer than 63 characters"},
        {"style", Test_SaveText("5", comment, "1", "hall", std::string(64, 'a'), goodblocks),
         "line 22: the light style is longer than 63 characters"},
        {"count", Test_SaveText("5", comment, "1", "hall", "m", many),
         "save file has too many entities"},
        {"brace", Test_SaveText("5", comment, "1", "hall", "m", "{ }\nx { }\n"),
         "entity block 0 doesn't start with {"},
        {"eof", Test_SaveText("5", comment, "1", "hall", "m", "{ }\n{ \"health\" \"3\"\n"),
         "entity 0: EOF without closing brace"},
        {"value", Test_SaveText("5", comment, "1", "hall", "m", "{ }\n{ \"health\" }\n"),
         "entity 0: closing brace without data"},
        {"function",
         Test_SaveText("5", comment, "1", "hall", "m", "{ }\n{ \"think\" \"nosuch\" }\n"),
         "entity 0: no function nosuch"},
        {"entity", Test_SaveText("5", comment, "1", "hall", "m", "{ \"saved_target\" \"600\" }\n"),
         "globals: no entity 600"},
        {"zero", Test_SaveText("5", comment, "1", "hall", "m", "{ }\n") + '\0' + "{ }\n",
         "the file holds a zero byte"},
    };

    // Taken once and compared after every case, so a change left behind by one refused file is
    // caught even if it builds up slowly.
    snapshot_t before = Snapshot();
    int high = Hunk_HighMark(); // ends any temporary allocation
    for (const auto &c : cases) {
        Test_WriteFile(SavePath("bad.sav"), c.text);
        std::string log = Console("load bad");
        EXPECT_EQ(Hunk_HighUsed(), high) << c.what << ": the text's memory is given back";
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        // Stops here if the server went down, since the snapshot below reads its entities.
        ASSERT_TRUE(sv.active) << c.what;
        EXPECT_TRUE(svs.clients[0].active) << c.what << ": the player is still there";
        snapshot_t after = Snapshot();
        EXPECT_EQ(after.entities, before.entities) << c.what;
        EXPECT_EQ(after.globals, before.globals) << c.what;
        // Exact here, unlike after a successful load: a refused file must not touch the clock at
        // all.
        EXPECT_EQ(after.time, before.time) << c.what;
    }

    EXPECT_EQ(Console("load ../good"), "Relative pathnames are not allowed.\n");
    EXPECT_EQ(Console("load nothing"),
              "Loading game from " + SavePath("nothing.sav") + "...\nERROR: couldn't open.\n");
    EXPECT_EQ(Console("load"), "load <savename> : load a game\n");
    EXPECT_TRUE(sv.active);
}

TEST_F(Savegames, OlderFilesReadWhatTheyCan) {
    Play();
    ASSERT_NE(Console("save good").find("done."), std::string::npos);
    std::string good = Test_ReadFile(SavePath("good.sav"));
    std::string goodblocks = good.substr(good.find("{"));
    // Fractional skills from older files, line endings of another system.
    struct {
        const char *skill;
        float expected;
    } cases[] = {{"2", 2}, {"1.95", 2}, {"1.8", 1}, {"0.000000", 0}};
    // The table rules out both plain truncation and rounding to the nearest: 1.95 becomes 2, but
    // 1.8 becomes 1.
    for (const auto &c : cases) {
        std::string text = Test_SaveText("5", "comment", c.skill, "hall", "m", goodblocks);
        Test_WriteFile(SavePath("old.sav"), text);
        std::string log = Console("load old");
        ASSERT_TRUE(sv.active) << log;
        EXPECT_EQ(skill.value, c.expected) << c.skill;
        // The time Test_SaveText writes, not the one from Play's game, so it shows the header was
        // really used.
        EXPECT_EQ(sv.time, 12.5);
    }
    std::string crlf;
    // Every line of the file gets a carriage return, inside the blocks too. If the reader kept
    // them, the style checked below would be "abc" with a carriage return at its end.
    for (char ch : Test_SaveText("5", "comment", "1", "hall", "abc", goodblocks)) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    Test_WriteFile(SavePath("old.sav"), crlf);
    std::string log = Console("load old");
    ASSERT_TRUE(sv.active) << log;
    EXPECT_STREQ(sv.lightstyles[0], "abc");
    EXPECT_EQ(Player()->v.health, 42);
}

TEST_F(Savegames, TheProgramSavesAndLoads) {
    Test_WriteGameData(*base / "zu1");
    // The start script adds no commands of its own to those given with a plus sign below.
    Test_WriteFile(*base / "zu1/brask.rc", "stuffcmds\n");
    // The fixed frame time makes the clock advance in equal steps, and each "+wait" lets a frame
    // pass before the first save. No wait stands between "+load" and the second save, so the game
    // has no time to move on and both files can match.
    run_result_t r = Test_Run(Test_BraskBinary(),
                              {"-basedir", base->path, "-dedicated", "1", "+host_framerate", "0.05",
                               "+map", "hall", "+wait", "+wait", "+wait", "+save", "run", "+load",
                               "run", "+save", "again", "+quit"},
                              base->path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Saving game to " + SavePath("again.sav") + "...\ndone.\n"),
              std::string::npos)
        << r.err;
    std::string saved = Test_ReadFile(SavePath("run.sav"));
    // Makes sure the level's entities are in the file, so the comparison that follows is not
    // between two saves without them.
    EXPECT_NE(saved.find("\"classname\" \"marker\""), std::string::npos);
    EXPECT_EQ(Test_ReadFile(SavePath("again.sav")), saved);
}
