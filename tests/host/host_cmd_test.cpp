// The host commands on a running server: starting and changing levels with
// the spawn parameters carried over, the cheats and who may use them, every
// kind of "give", the talk, kick and status lines, names and colours, the
// demo loop and the model viewer; and the forwarding of player commands
// typed at the local console.
#include "client/client.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "hosttest.h"
#include "net/net.h"
#include "render/model.h"
#include "server/server.h"
#include "testlevel.h"

#include <cstring>

using HostCommands = hostgame_t;

TEST_F(HostCommands, AreRegisteredInTheirOrder) {
    for (const char *name :
         {"status",      "quit",     "god",       "notarget",  "fly",      "map",      "restart",
          "changelevel", "connect",  "reconnect", "name",      "noclip",   "version",  "say",
          "say_team",    "tell",     "color",     "kill",      "pause",    "spawn",    "begin",
          "prespawn",    "kick",     "ping",      "load",      "save",     "give",     "startdemos",
          "demos",       "stopdemo", "viewmodel", "viewframe", "viewnext", "viewprev", "mcache"})
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    EXPECT_EQ(Console("version").find("Version 1.09\nExe: "), 0u);
}

TEST_F(HostCommands, ChangelevelCarriesTheSpawnParameters) {
    std::string log = Console("map hall");
    ASSERT_TRUE(sv.active) << log;
    EXPECT_STREQ(cls.mapstring, "map hall \n");
    SignOn();
    EXPECT_EQ(Player()->v.health, 100) << "set_new_parms gives a new player 100";

    // The program carries the health over in parm1.
    Player()->v.health = 57;
    log = Console("changelevel hall2");
    ASSERT_TRUE(sv.active) << log;
    EXPECT_STREQ(sv.name, "hall2");
    EXPECT_EQ(svs.clients[0].spawn_parms[0], 57);
    // The connected client hears "reconnect" and signs on again.
    SignOn();
    EXPECT_EQ(Player()->v.health, 57);

    // "restart" starts the level over; "map" starts a new game.
    Console("restart");
    EXPECT_STREQ(sv.name, "hall2");
    SignOn();
    EXPECT_EQ(Player()->v.health, 57);
    Console("map hall");
    SignOn();
    EXPECT_EQ(Player()->v.health, 100);

    EXPECT_EQ(Console("changelevel"), "changelevel <levelname> : continue game on a new level\n");
    Console("map nosuchlevel");
    EXPECT_FALSE(sv.active);
    EXPECT_EQ(Console("changelevel hall"), "Only the server may changelevel\n");
}

TEST_F(HostCommands, MapConnectsTheLocalClient) {
    Console("map hall one two");
    ASSERT_TRUE(sv.active);
    EXPECT_STREQ(cls.mapstring, "map hall one two \n");
    EXPECT_STREQ(cls.spawnparms, "one two ");
    ASSERT_EQ(cls.state, ca_connected) << "map ran \"connect local\"";
    EXPECT_EQ(cls.signon, 0);
    EXPECT_EQ(cls.demonum, -1);
    // The client signs on over its own connection and sends the parameters.
    SignOn();
    EXPECT_STREQ(svs.clients[0].name, "tester");

    // A line too long to keep is not kept at all.
    std::string line = "map hall " + std::string(80, 'x');
    Console(line);
    EXPECT_STREQ(cls.mapstring, "");
}

TEST_F(HostCommands, CheatsWorkOutsideDeathmatch) {
    Console("map hall");
    SignOn();
    struct {
        const char *line;
        const char *on, *off;
    } cases[] = {
        {"god", "godmode ON\n", "godmode OFF\n"},
        {"notarget", "notarget ON\n", "notarget OFF\n"},
        {"fly", "flymode ON\n", "flymode OFF\n"},
        {"noclip", "noclip ON\n", "noclip OFF\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AsClient(c.line), c.on);
        EXPECT_EQ(AsClient(c.line), c.off);
    }
    AsClient("god");
    EXPECT_TRUE(Q_ftol(Player()->v.flags) & FL_GODMODE);
    AsClient("notarget");
    EXPECT_TRUE(Q_ftol(Player()->v.flags) & FL_NOTARGET);
    AsClient("fly");
    EXPECT_EQ(Player()->v.movetype, MOVETYPE_FLY);
    AsClient("noclip");
    EXPECT_EQ(Player()->v.movetype, MOVETYPE_NOCLIP);
    EXPECT_TRUE(noclip_anglehack);
    AsClient("noclip");
    EXPECT_EQ(Player()->v.movetype, MOVETYPE_WALK) << "noclip off walks, whatever came before";
    EXPECT_FALSE(noclip_anglehack);
}

TEST_F(HostCommands, CheatsAreRefusedInDeathmatch) {
    Cvar_Set("deathmatch", "1");
    Console("map hall");
    SignOn();
    ASSERT_EQ(pr_global_struct->deathmatch, 1);
    float flags = Player()->v.flags, movetype = Player()->v.movetype;
    float items = Player()->v.items, health = Player()->v.health;
    for (const char *line : {"god", "notarget", "fly", "noclip", "give 5", "give h 999"})
        EXPECT_EQ(AsClient(line), "") << line;
    EXPECT_EQ(Player()->v.flags, flags);
    EXPECT_EQ(Player()->v.movetype, movetype);
    EXPECT_EQ(Player()->v.items, items);
    EXPECT_EQ(Player()->v.health, health);
    // Kicking is a cheat too: a client cannot kick anyone.
    AsClient("kick tester");
    EXPECT_TRUE(svs.clients[0].active);

    // A privileged client may.
    svs.clients[0].privileged = true;
    EXPECT_EQ(AsClient("god"), "godmode ON\n");
}

TEST_F(HostCommands, PlayerCommandsTypedHereGoToTheServer) {
    // A local game: "god" at this console is sent as a string command, and
    // the server's answer comes back.
    Console("map hall");
    SignOn();
    struct {
        const char *line, *sent;
    } cases[] = {{"god", "god \n"},
                 {"kill", "kill \n"},
                 {"pause", "pause \n"},
                 {"ping", "ping \n"},
                 {"fly", "fly \n"},
                 {"give h 5", "give h 5"},
                 {"say hi there", "say hi there"},
                 {"tell tester hi", "tell tester hi"}};
    for (const auto &c : cases) {
        SZ_Clear(&cls.message);
        EXPECT_EQ(Console(c.line), "") << c.line;
        ASSERT_GT(cls.message.cursize, 1) << c.line;
        EXPECT_EQ(cls.message.data[0], clc_stringcmd) << c.line;
        EXPECT_EQ(
            std::string(reinterpret_cast<char *>(cls.message.data) + 1, cls.message.cursize - 1),
            std::string(c.sent) + '\0');
    }
    SZ_Clear(&cls.message);
    Console("god");
    Send(reinterpret_cast<char *>(cls.message.data) + 1);
    SZ_Clear(&cls.message);
    printed.clear();
    Run(3);
    EXPECT_EQ(printed, "godmode ON\n");

    // Not connected, nothing can be sent.
    CL_Disconnect();
    EXPECT_EQ(Console("god"), "Can't \"god\", not connected\n");
    // "status" without a server asks the server; with one it answers here.
    EXPECT_EQ(Console("status"), "Can't \"status\", not connected\n");
}

TEST_F(HostCommands, GiveOfEveryKind) {
    struct {
        std::vector<std::string> args; // switches
        float weapon;
        const char *line;
        float items;
        std::vector<std::pair<const char *, float>> fields;
    } cases[] = {
        {{}, 0, "give 2", 1, {}},
        {{}, 0, "give 5", 8, {}},
        {{}, 0, "give 8", 64, {}},
        {{}, 0, "give 9", 0, {}},
        {{}, 0, "give 1", 0, {}},
        {{}, 0, "give 0", 0, {}},
        {{}, 0, "give 6a", 16, {}},
        {{}, 0, "give h 42", 0, {{"health", 42}}},
        {{}, 0, "give s 10", 0, {{"ammo_shells", 10}, {"ammo_shells1", 0}}},
        {{}, 0, "give n 11", 0, {{"ammo_nails", 11}}},
        {{}, 0, "give r 12", 0, {{"ammo_rockets", 12}}},
        {{}, 0, "give c 13", 0, {{"ammo_cells", 13}}},
        {{}, 0, "give l 14", 0, {{"ammo_lava_nails", 0}, {"ammo_nails", 0}}},
        {{}, 0, "give x 15", 0, {}},
        {{"-mirelo"}, 0, "give 6a", 0x10000, {}},
        {{"-mirelo"}, 0, "give 6", 16, {}},
        {{"-mirelo"}, 0, "give 9", 0x800000, {}},
        {{"-mirelo"}, 0, "give 0", 128, {}},
        {{"-mirelo"}, 0, "give 3", 2, {}},
        {{"-tessan"}, 1, "give s 7", 0, {{"ammo_shells", 7}, {"ammo_shells1", 7}}},
        {{"-tessan"}, 1, "give n 8", 0, {{"ammo_nails", 8}, {"ammo_nails1", 8}}},
        {{"-tessan"}, 128, "give n 8", 0, {{"ammo_nails", 0}, {"ammo_nails1", 8}}},
        {{"-tessan"}, 1, "give l 9", 0, {{"ammo_nails", 0}, {"ammo_lava_nails", 9}}},
        {{"-tessan"}, 128, "give l 9", 0, {{"ammo_nails", 9}, {"ammo_lava_nails", 9}}},
        {{"-tessan"}, 1, "give r 3", 0, {{"ammo_rockets", 3}, {"ammo_rockets1", 3}}},
        {{"-tessan"}, 128, "give m 4", 0, {{"ammo_rockets", 4}, {"ammo_multi_rockets", 4}}},
        {{"-tessan"}, 1, "give m 4", 0, {{"ammo_rockets", 0}, {"ammo_multi_rockets", 4}}},
        {{"-tessan"}, 1, "give c 5", 0, {{"ammo_cells", 5}, {"ammo_cells1", 5}}},
        {{"-tessan"}, 128, "give p 6", 0, {{"ammo_cells", 6}, {"ammo_plasma", 6}}},
        {{"-tessan"}, 128, "give c 5", 0, {{"ammo_cells", 0}, {"ammo_cells1", 5}}},
    };
    for (const auto &c : cases) {
        Start(c.args);
        Console("map hall");
        SignOn();
        edict_t *p = Player();
        p->v.items = 0;
        p->v.weapon = c.weapon;
        p->v.health = p->v.ammo_shells = p->v.ammo_nails = p->v.ammo_rockets = p->v.ammo_cells = 0;
        EXPECT_EQ(AsClient(c.line), "") << c.line;
        EXPECT_EQ(p->v.items, c.items) << c.line;
        for (const auto &[field, value] : c.fields)
            EXPECT_EQ(*GetEdictFieldValue(p, field), value) << c.line << " " << field;
    }
}

TEST_F(HostCommands, NamesAndColours) {
    Console("map hall");
    SignOn();
    // The sign-on's name and colours.
    EXPECT_STREQ(svs.clients[0].name, "tester");
    EXPECT_EQ(svs.clients[0].colors, 3 * 16 + 4);

    testing::internal::CaptureStderr();
    AsClient("name abcdefghijklmnopqrst");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tester renamed to abcdefghijklmno\n");
    EXPECT_STREQ(svs.clients[0].name, "abcdefghijklmno") << "cut to 15 characters";
    EXPECT_STREQ(PR_GetString(Player()->v.netname), "abcdefghijklmno");
    AsClient("name two words");
    EXPECT_STREQ(svs.clients[0].name, "two words");

    struct {
        const char *line;
        int colors;
    } colours[] = {
        {"color 15", 13 * 16 + 13}, {"color 3 16", 3 * 16 + 0}, {"color 2 7", 2 * 16 + 7}};
    for (const auto &c : colours) {
        AsClient(c.line);
        EXPECT_EQ(svs.clients[0].colors, c.colors) << c.line;
        EXPECT_EQ(Player()->v.team, (c.colors & 15) + 1) << c.line;
    }
    // Every client hears of both changes.
    printed.clear();
    Run(2);
    SZ_Clear(&sv.reliable_datagram);

    // At the console they set the client's own variables.
    EXPECT_EQ(Console("name"), "\"name\" is \"player\"\n");
    Console("name somebody");
    EXPECT_STREQ(Cvar_VariableString("_cl_name"), "somebody");
    Console("color 4 15");
    EXPECT_EQ(Cvar_VariableValue("_cl_color"), 4 * 16 + 13);
    EXPECT_EQ(Console("color"), "\"color\" is \"4 13\"\ncolor <0-13> [0-13]\n");
}

TEST_F(HostCommands, StatusPingAndVersion) {
    Console("map hall");
    SignOn();
    Player()->v.frags = 3;
    std::string status = Console("status");
    EXPECT_EQ(status.substr(0, status.find("#1 ")), "host:    UNNAMED\nversion: 1.09\n"
                                                    "map:     hall\n"
                                                    "players: 1 active (1 max)\n\n");
    EXPECT_EQ(status.substr(status.find("#1 ")), "#1  tester              3   0:00:00\n   LOCAL\n");
    // Asked by a client, the answer goes to it.
    EXPECT_EQ(AsClient("status"), status);

    for (float &t : svs.clients[0].ping_times)
        t = 0.125f;
    EXPECT_EQ(AsClient("ping"), "Client ping times:\n 125 tester\n");
}

TEST_F(HostCommands, TalkLinesFitTheirBuffer) {
    Console("map hall");
    SignOn();
    EXPECT_EQ(AsClient("say \"hello there\""), "\1tester: hello there\n") << "quotes go";
    EXPECT_EQ(AsClient("say hello there"), "\1tester: hello there\n");
    EXPECT_EQ(AsClient("say \""), "\1tester: \n") << "a lone quote";
    EXPECT_EQ(AsClient("say"), "");
    std::string longtext(100, 'x');
    std::string line = AsClient("say " + longtext);
    EXPECT_EQ(line, "\1tester: " + std::string(62 - 9, 'x') + "\n");
    EXPECT_EQ(AsClient("say_team team talk"), "\1tester: team talk\n");
    EXPECT_EQ(AsClient("tell tester hi"), "tester: tester hi\n");
    EXPECT_EQ(AsClient("tell nobody hi"), "");

    // A dedicated server speaks as its host name, however long it is: the
    // name is cut and the text keeps its room.
    Start({"-dedicated", "1"});
    Console("map hall");
    Cvar_Set("hostname", std::string(300, 'h').c_str());
    std::string expected(1, '<');
    expected.append(30, 'h').append("> ").append(62 - 34, 'x').append("\n");
    EXPECT_EQ(Console("say " + longtext), expected);
}

TEST_F(HostCommands, KickPauseAndKill) {
    Cvar_Set("developer", "0");
    Console("map hall");
    SignOn();

    // Slots are counted from 1; one that holds nobody is left alone.
    Console("kick # 9 bye");
    Console("kick # 2 bye");
    EXPECT_TRUE(svs.clients[0].active);
    EXPECT_EQ(AsClient("kick tester"), "") << "nobody kicks themselves";
    EXPECT_TRUE(svs.clients[0].active);

    EXPECT_EQ(AsClient("pause"), "tester paused the game\n");
    EXPECT_TRUE(sv.paused);
    EXPECT_EQ(AsClient("pause"), "tester unpaused the game\n");
    EXPECT_FALSE(sv.paused);
    Cvar_Set("pausable", "0");
    EXPECT_EQ(AsClient("pause"), "Pause not allowed.\n");
    EXPECT_FALSE(sv.paused);

    // The program's kill function starts the player again.
    Player()->v.health = 5;
    EXPECT_EQ(AsClient("kill"), "");
    EXPECT_EQ(Player()->v.health, 100);
    Player()->v.health = 0;
    EXPECT_EQ(AsClient("kill"), "Can't suicide -- allready dead!\n");

    std::string log = Console("kick # 1 see you later");
    EXPECT_FALSE(svs.clients[0].active);
    Pump();
    EXPECT_NE(printed.find("Kicked by player: see you later\n"), std::string::npos) << printed;
}

TEST_F(HostCommands, TheDemoLoop) {
    // A dedicated server has no demos: it starts the first level instead.
    Start({"-dedicated", "1"});
    SZ_Clear(&cmd_text);
    Console("startdemos a b");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cmd_text.data), cmd_text.cursize),
              "map start\n");
    SZ_Clear(&cmd_text);

    Start({});
    std::string line = "startdemos";
    for (int i = 1; i <= 10; i++)
        line += " demo" + std::to_string(i);
    EXPECT_EQ(Console(line), "Max 8 demos in demoloop\n8 demo(s) in loop\n");
    EXPECT_STREQ(cls.demos[7], "demo8");
    // No game runs: the loop starts with the first demo.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cmd_text.data), cmd_text.cursize),
              "playdemo demo1\n");
    EXPECT_EQ(cls.demonum, 1);
    SZ_Clear(&cmd_text);

    // A shorter list replaces the longer one; names are cut to 15.
    Console("startdemos a_rather_long_demo_name b");
    EXPECT_STREQ(cls.demos[0], "a_rather_long_d");
    EXPECT_STREQ(cls.demos[2], "");
    SZ_Clear(&cmd_text);

    // "demos" goes back to the loop; past the last name it starts again.
    cls.demonum = 2;
    Console("demos");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cmd_text.data), cmd_text.cursize),
              "playdemo a_rather_long_d\n");
    SZ_Clear(&cmd_text);

    // "map" stops the loop.
    Console("map hall");
    EXPECT_EQ(cls.demonum, -1);
    Console("stopdemo");
    EXPECT_EQ(cls.state, ca_connected) << "no demo plays, so nothing stops";
}

TEST_F(HostCommands, TheModelViewer) {
    EXPECT_EQ(Console("viewframe 1"), "No viewthing on map\n");
    Console("map hall");
    edict_t *view = nullptr;
    for (int i = 0; i < sv.num_edicts && !view; i++)
        if (!std::strcmp(PR_GetString(EDICT_NUM(i)->v.classname), "viewthing"))
            view = EDICT_NUM(i);
    ASSERT_NE(view, nullptr);
    int index = Q_ftol(view->v.modelindex);
    ASSERT_GT(index, 0);

    // The client's model table has what the server precached.
    EXPECT_EQ(Console("viewframe 1"), "The viewthing shows no alias model\n");
    model_t *player = Mod_ForName("progs/player.mdl", true);
    cl.modelprecache[index] = player;
    int last = player->numframes - 1;

    Console("viewframe 99");
    EXPECT_EQ(view->v.frame, last);
    Console("viewframe -5");
    EXPECT_EQ(view->v.frame, 0);
    EXPECT_EQ(Console("viewprev"), "frame 0: stand1\n") << "at the first it stays";
    EXPECT_EQ(Console("viewnext"), "frame 1: stand2\n");
    view->v.frame = static_cast<float>(last);
    std::string at_last = Console("viewnext");
    EXPECT_EQ(Console("viewnext"), at_last) << "at the last it stays";
    EXPECT_EQ(view->v.frame, last);

    // A model index outside the table, or a model that is not an alias
    // model, is refused.
    view->v.modelindex = 300;
    EXPECT_EQ(Console("viewnext"), "The viewthing has no model index\n");
    view->v.modelindex = static_cast<float>(index);
    EXPECT_EQ(Console("viewmodel maps/hall.bsp"), "maps/hall.bsp is not an alias model\n");
    EXPECT_NE(Console("viewmodel progs/nothing.mdl").find("Can't load progs/nothing.mdl\n"),
              std::string::npos);
    view->v.frame = 4;
    EXPECT_EQ(Console("viewmodel progs/player.mdl"), "");
    EXPECT_EQ(view->v.frame, 0);
    EXPECT_EQ(cl.modelprecache[index], player);
}

TEST_F(HostCommands, SignOnStepsComeOnlyFromClients) {
    EXPECT_EQ(Console("prespawn"), "prespawn is not valid from the console\n");
    EXPECT_EQ(Console("spawn"), "spawn is not valid from the console\n");
    EXPECT_EQ(Console("begin"), "begin is not valid from the console\n");
    // And a client cannot start a level or save or load a game.
    Console("map hall");
    SignOn();
    for (const char *line : {"map hall2", "save x", "load x"})
        EXPECT_EQ(AsClient(line), "") << line;
    EXPECT_STREQ(sv.name, "hall");
}
