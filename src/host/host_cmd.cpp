// Host commands: the console commands that start and stop games and act on
// the players. Many exist on both sides of the connection: typed at this
// console they go to the server as a string command (forwarded); run by the
// server for a client (src_client) they act on that client's player entity.
// Saved games ("save", "load") are in host_save.cpp.
#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/host.h"
#include "host/host_save.h"
#include "net/net.h"
#include "render/gl_screen.h"
#include "render/model.h"
#include "server/server.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

bool noclip_anglehack;

static_assert(std::size(client_state_t{}.modelprecache) == MAX_MODELS);

// Where the player's commands go: typed here they are the server's to run,
// so they are sent there and nothing else happens.
static bool Host_Forward() {
    if (cmd_source != src_command)
        return false;
    Cmd_ForwardToServer();
    return true;
}

// The cheats do nothing in a deathmatch for a client without privileges.
static bool Host_CheatsRefused() {
    return pr_global_struct->deathmatch && !host_client->privileged;
}

static int Host_ClientSlot(const client_t *client) {
    return static_cast<int>(client - svs.clients);
}

//
// Information
//

static void Host_Status_f() {
    void (*print)(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    if (cmd_source == src_command) {
        if (!sv.active) {
            Cmd_ForwardToServer();
            return;
        }
        print = Con_Printf;
    } else {
        print = SV_ClientPrintf;
    }

    print("host:    %s\n", hostname.string);
    print("version: %4.2f\n", static_cast<double>(SERVER_VERSION));
    print("map:     %s\n", sv.name);
    print("players: %i active (%i max)\n\n", net_activeconnections, svs.maxclients);
    for (int j = 0; j < svs.maxclients; j++) {
        const client_t *client = &svs.clients[j];
        if (!client->active)
            continue;
        int seconds = static_cast<int>(net_time - client->netconnection->connect_time);
        int minutes = seconds / 60;
        int hours = 0;
        if (minutes) {
            seconds -= minutes * 60;
            hours = minutes / 60;
            minutes -= hours * 60;
        }
        print("#%-2u %-16.16s  %3i  %2i:%02i:%02i\n", static_cast<unsigned>(j + 1), client->name,
              Q_ftol(client->edict->v.frags), hours, minutes, seconds);
        print("   %s\n", client->netconnection->address);
    }
}

static void Host_Version_f() {
    Con_Printf("Version %4.2f\n", static_cast<double>(SERVER_VERSION));
    Con_Printf("Exe: " __TIME__ " " __DATE__ "\n");
}

static void Host_Ping_f() {
    if (Host_Forward())
        return;
    SV_ClientPrintf("Client ping times:\n");
    for (int i = 0; i < svs.maxclients; i++) {
        const client_t *client = &svs.clients[i];
        if (!client->active)
            continue;
        float total = 0;
        for (float t : client->ping_times)
            total += t;
        total /= NUM_PING_TIMES;
        SV_ClientPrintf("%4i %s\n", Q_ftol(total * 1000), client->name);
    }
}

//
// Leaving
//

static void Host_Quit_f() {
    // The confirmation page belongs to the menus, which this program does
    // not have yet: the command quits at once.
    CL_Disconnect();
    Host_ShutdownServer(false);
    Sys_Quit();
}

//
// Cheats
//

static void Host_God_f() {
    if (Host_Forward() || Host_CheatsRefused())
        return;
    sv_player->v.flags = static_cast<float>(Q_ftol(sv_player->v.flags) ^ FL_GODMODE);
    SV_ClientPrintf(Q_ftol(sv_player->v.flags) & FL_GODMODE ? "godmode ON\n" : "godmode OFF\n");
}

static void Host_Notarget_f() {
    if (Host_Forward() || Host_CheatsRefused())
        return;
    sv_player->v.flags = static_cast<float>(Q_ftol(sv_player->v.flags) ^ FL_NOTARGET);
    SV_ClientPrintf(Q_ftol(sv_player->v.flags) & FL_NOTARGET ? "notarget ON\n" : "notarget OFF\n");
}

static void Host_Fly_f() {
    if (Host_Forward() || Host_CheatsRefused())
        return;
    if (sv_player->v.movetype != MOVETYPE_FLY) {
        sv_player->v.movetype = MOVETYPE_FLY;
        SV_ClientPrintf("flymode ON\n");
    } else {
        sv_player->v.movetype = MOVETYPE_WALK;
        SV_ClientPrintf("flymode OFF\n");
    }
}

static void Host_Noclip_f() {
    if (Host_Forward() || Host_CheatsRefused())
        return;
    if (sv_player->v.movetype != MOVETYPE_NOCLIP) {
        noclip_anglehack = true;
        sv_player->v.movetype = MOVETYPE_NOCLIP;
        SV_ClientPrintf("noclip ON\n");
    } else {
        noclip_anglehack = false;
        sv_player->v.movetype = MOVETYPE_WALK;
        SV_ClientPrintf("noclip OFF\n");
    }
}

// Item bits "give" knows: the base game's seven weapons are 1, 2, 4 ...
// 64; with "-mirelo" four more weapons are given by their keys.
constexpr int IT_FIRST_WEAPON = 1;
constexpr int IT_LAST_WEAPON = 64;
constexpr int MIRELO_IT_WEAPON_0 = 128;
constexpr int MIRELO_IT_WEAPON_6 = 16;
constexpr int MIRELO_IT_WEAPON_6A = 0x10000;
constexpr int MIRELO_IT_WEAPON_9 = 0x800000;

// A field of the program by name (an expansion's ammunition), set when the
// program has it.
static void Host_SetField(const char *name, float value) {
    if (float *field = GetEdictFieldValue(sv_player, name))
        *field = value;
}

// "give ITEM [VALUE]": a weapon by its number, or health or ammunition by
// its letter.
static void Host_Give_f() {
    if (Host_Forward() || Host_CheatsRefused())
        return;

    const char *t = Cmd_Argv(1);
    float v = static_cast<float>(COM_atoi(Cmd_Argv(2)));
    bool mirelo = COM_CheckParm("-mirelo");
    bool tessan = COM_CheckParm("-tessan");
    entvars_t &p = sv_player->v;
    int items = Q_ftol(p.items);
    // With "-tessan" a weapon above the base game's fires the second ammunition
    // of its kind.
    bool second = p.weapon > IT_LAST_WEAPON;

    switch (t[0]) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        if (mirelo && t[0] == '6')
            items |= t[1] == 'a' ? MIRELO_IT_WEAPON_6A : MIRELO_IT_WEAPON_6;
        else if (mirelo && t[0] == '9')
            items |= MIRELO_IT_WEAPON_9;
        else if (mirelo && t[0] == '0')
            items |= MIRELO_IT_WEAPON_0;
        else if (t[0] >= '2' && t[0] <= '8')
            items |= IT_FIRST_WEAPON << (t[0] - '2');
        p.items = static_cast<float>(items);
        break;
    case 'h': p.health = v; break;
    case 's':
        if (tessan)
            Host_SetField("ammo_shells1", v);
        p.ammo_shells = v;
        break;
    case 'n':
        if (!tessan) {
            p.ammo_nails = v;
            break;
        }
        Host_SetField("ammo_nails1", v);
        if (!second)
            p.ammo_nails = v;
        break;
    case 'l':
        if (!tessan)
            break;
        Host_SetField("ammo_lava_nails", v);
        if (second)
            p.ammo_nails = v;
        break;
    case 'r':
        if (!tessan) {
            p.ammo_rockets = v;
            break;
        }
        Host_SetField("ammo_rockets1", v);
        if (!second)
            p.ammo_rockets = v;
        break;
    case 'm':
        if (!tessan)
            break;
        Host_SetField("ammo_multi_rockets", v);
        if (second)
            p.ammo_rockets = v;
        break;
    case 'c':
        if (!tessan) {
            p.ammo_cells = v;
            break;
        }
        Host_SetField("ammo_cells1", v);
        if (!second)
            p.ammo_cells = v;
        break;
    case 'p':
        if (!tessan)
            break;
        Host_SetField("ammo_plasma", v);
        if (second)
            p.ammo_cells = v;
        break;
    default: break;
    }
}

static void Host_Kill_f() {
    if (Host_Forward())
        return;
    if (sv_player->v.health <= 0) {
        SV_ClientPrintf("Can't suicide -- allready dead!\n");
        return;
    }
    pr_global_struct->time = static_cast<float>(sv.time);
    pr_global_struct->self = EDICT_TO_PROG(sv_player);
    PR_ExecuteProgram(pr_global_struct->client_kill);
}

static void Host_Pause_f() {
    if (Host_Forward())
        return;
    if (!pausable.value) {
        SV_ClientPrintf("Pause not allowed.\n");
        return;
    }
    sv.paused = !sv.paused;
    const char *who = PR_GetString(sv_player->v.netname);
    if (sv.paused)
        SV_BroadcastPrintf("%s paused the game\n", who);
    else
        SV_BroadcastPrintf("%s unpaused the game\n", who);
    MSG_WriteByte(&sv.reliable_datagram, svc_setpause);
    MSG_WriteByte(&sv.reliable_datagram, sv.paused);
}

//
// Starting and changing levels
//

// "map LEVEL [spawn parameters...]": starts a new game on a level.
static void Host_Map_f() {
    if (cmd_source != src_command)
        return;

    cls.demonum = -1; // stop the demo loop in case this fails

    CL_Disconnect();
    Host_ShutdownServer(false);

    key_dest = key_game;
    SCR_BeginLoadingPlaque();

    // The line is kept for the menus to start the game again; one that does
    // not fit whole is not kept at all, since a cut one would start another.
    cls.mapstring[0] = 0;
    int len = 0;
    for (int i = 0; i < Cmd_Argc(); i++)
        len += static_cast<int>(std::strlen(Cmd_Argv(i))) + 1;
    if (len + 1 < static_cast<int>(sizeof(cls.mapstring))) {
        for (int i = 0; i < Cmd_Argc(); i++) {
            COM_strlcat(cls.mapstring, Cmd_Argv(i), sizeof(cls.mapstring));
            COM_strlcat(cls.mapstring, " ", sizeof(cls.mapstring));
        }
        COM_strlcat(cls.mapstring, "\n", sizeof(cls.mapstring));
    } else {
        Con_Printf("map line too long to remember\n");
    }

    svs.serverflags = 0;

    char name[MAX_QPATH];
    COM_strlcpy(name, Cmd_Argv(1), sizeof(name));
    SpawnServer(name);
    if (!sv.active)
        return;

    if (cls.state != ca_dedicated) {
        cls.spawnparms[0] = 0;
        for (int i = 2; i < Cmd_Argc(); i++) {
            COM_strlcat(cls.spawnparms, Cmd_Argv(i), sizeof(cls.spawnparms));
            COM_strlcat(cls.spawnparms, " ", sizeof(cls.spawnparms));
        }
        Cmd_ExecuteString("connect local", src_command);
    }
}

// The same level again from its start.
static void Host_Restart_f() {
    if (cls.demoplayback || !sv.active || cmd_source != src_command)
        return;
    char mapname[sizeof(sv.name)];
    COM_strlcpy(mapname, sv.name, sizeof(mapname));
    SpawnServer(mapname);
}

// The game goes on in another level, the players keeping what the program
// carries over in their spawn parameters.
static void Host_Changelevel_f() {
    if (Cmd_Argc() != 2) {
        Con_Printf("changelevel <levelname> : continue game on a new level\n");
        return;
    }
    if (!sv.active || cls.demoplayback) {
        Con_Printf("Only the server may changelevel\n");
        return;
    }
    SV_SaveSpawnparms();
    char level[MAX_QPATH];
    COM_strlcpy(level, Cmd_Argv(1), sizeof(level));
    SpawnServer(level);
}

// The sign-on starts over, as after a level change.
static void Host_Reconnect_f() {
    SCR_BeginLoadingPlaque();
    cls.signon = 0;
}

static void Host_Connect_f() {
    cls.demonum = -1;
    if (cls.demoplayback) {
        CL_StopPlayback();
        CL_Disconnect();
    }
    char name[MAX_QPATH];
    COM_strlcpy(name, Cmd_Argv(1), sizeof(name));
    CL_EstablishConnection(name);
    Host_Reconnect_f();
}

//
// Names, colours and talk
//

static void Host_Name_f() {
    if (Cmd_Argc() == 1) {
        Con_Printf("\"name\" is \"%s\"\n", Cvar_VariableString("_cl_name"));
        return;
    }
    char newName[16];
    COM_strlcpy(newName, Cmd_Argc() == 2 ? Cmd_Argv(1) : Cmd_Args(), sizeof(newName));

    if (cmd_source == src_command) {
        if (!std::strcmp(Cvar_VariableString("_cl_name"), newName))
            return;
        Cvar_Set("_cl_name", newName);
        if (cls.state == ca_connected)
            Cmd_ForwardToServer();
        return;
    }

    if (host_client->name[0] && std::strcmp(host_client->name, "unconnected") &&
        std::strcmp(host_client->name, newName))
        Con_Printf("%s renamed to %s\n", host_client->name, newName);
    COM_strlcpy(host_client->name, newName, sizeof(host_client->name));
    sv_player->v.netname = PR_SetString(host_client->name);

    MSG_WriteByte(&sv.reliable_datagram, svc_updatename);
    MSG_WriteByte(&sv.reliable_datagram, Host_ClientSlot(host_client));
    MSG_WriteString(&sv.reliable_datagram, host_client->name);
}

// A colour of the 14 the skins have: its low four bits, at most 13.
static int Host_Color(const char *text) {
    int c = COM_atoi(text) & 15;
    return c > 13 ? 13 : c;
}

static void Host_Color_f() {
    if (Cmd_Argc() == 1) {
        int c = static_cast<int>(Cvar_VariableValue("_cl_color"));
        Con_Printf("\"color\" is \"%i %i\"\n", c >> 4, c & 15);
        Con_Printf("color <0-13> [0-13]\n");
        return;
    }
    int top = Host_Color(Cmd_Argv(1));
    int bottom = Cmd_Argc() == 2 ? top : Host_Color(Cmd_Argv(2));
    int playercolor = top * 16 + bottom;

    if (cmd_source == src_command) {
        Cvar_SetValue("_cl_color", static_cast<float>(playercolor));
        if (cls.state == ca_connected)
            Cmd_ForwardToServer();
        return;
    }

    host_client->colors = playercolor;
    sv_player->v.team = static_cast<float>(bottom + 1);
    MSG_WriteByte(&sv.reliable_datagram, svc_updatecolors);
    MSG_WriteByte(&sv.reliable_datagram, Host_ClientSlot(host_client));
    MSG_WriteByte(&sv.reliable_datagram, host_client->colors);
}

// A talk line: the marker of a highlighted, sounding line, the prefix, the
// text cut to what fits, and a newline, in 64 characters. The text loses
// surrounding double quotes. A long name is cut so the text keeps room.
constexpr int MAX_TALK = 64;
constexpr int MAX_TALK_PREFIX_NAME = 30;

static void Host_TalkLine(char (&line)[MAX_TALK], const char *prefix, const char *args) {
    int n = snprintf(line, sizeof(line), "%s", prefix);
    int room = MAX_TALK - 2 - n;
    if (room < 0)
        room = 0;

    const char *p = args;
    int len = static_cast<int>(std::strlen(p));
    if (*p == '"') {
        p++;
        len -= 2;
        if (len < 0)
            len = 0;
    }
    if (len > room)
        len = room;
    snprintf(line + n, sizeof(line) - n, "%.*s\n", len, p);
}

static void Host_Say(bool teamonly) {
    bool fromServer = false;
    if (cmd_source == src_command) {
        if (cls.state != ca_dedicated) {
            Cmd_ForwardToServer();
            return;
        }
        fromServer = true;
        teamonly = false;
    }
    if (Cmd_Argc() < 2)
        return;

    client_t *save = host_client;
    char prefix[MAX_TALK];
    if (fromServer)
        snprintf(prefix, sizeof(prefix), "\1<%.*s> ", MAX_TALK_PREFIX_NAME, hostname.string);
    else
        snprintf(prefix, sizeof(prefix), "\1%.*s: ", MAX_TALK_PREFIX_NAME, save->name);
    char text[MAX_TALK];
    Host_TalkLine(text, prefix, Cmd_Args());

    for (int j = 0; j < svs.maxclients; j++) {
        client_t *client = &svs.clients[j];
        if (!client->active || !client->spawned)
            continue;
        if (teamplay.value && teamonly && client->edict->v.team != save->edict->v.team)
            continue;
        host_client = client;
        SV_ClientPrintf("%s", text);
    }
    host_client = save;

    Sys_Printf("%s", text + 1);
}

static void Host_Say_f() {
    Host_Say(false);
}

static void Host_Say_Team_f() {
    Host_Say(true);
}

static void Host_Tell_f() {
    if (Host_Forward())
        return;
    if (Cmd_Argc() < 3)
        return;

    char prefix[MAX_TALK];
    snprintf(prefix, sizeof(prefix), "%.*s: ", MAX_TALK_PREFIX_NAME, host_client->name);
    char text[MAX_TALK];
    Host_TalkLine(text, prefix, Cmd_Args());

    client_t *save = host_client;
    for (int j = 0; j < svs.maxclients; j++) {
        client_t *client = &svs.clients[j];
        if (!client->active || !client->spawned)
            continue;
        if (COM_strcasecmp(client->name, Cmd_Argv(1)))
            continue;
        host_client = client;
        SV_ClientPrintf("%s", text);
        break;
    }
    host_client = save;
}

//
// Kicking
//

// "kick NAME [reason]" or "kick # SLOT [reason]".
static void Host_Kick_f() {
    if (cmd_source == src_command) {
        if (!sv.active) {
            Cmd_ForwardToServer();
            return;
        }
    } else if (Host_CheatsRefused()) {
        return;
    }

    client_t *save = host_client;
    client_t *target = nullptr;
    bool byNumber = Cmd_Argc() > 2 && !std::strcmp(Cmd_Argv(1), "#");
    if (byNumber) {
        int i = Q_ftol(COM_atof(Cmd_Argv(2))) - 1;
        if (i < 0 || i >= svs.maxclients || !svs.clients[i].active)
            return;
        target = &svs.clients[i];
    } else {
        for (int i = 0; i < svs.maxclients && !target; i++)
            if (svs.clients[i].active && !COM_strcasecmp(svs.clients[i].name, Cmd_Argv(1)))
                target = &svs.clients[i];
    }
    if (!target)
        return;

    char who[32];
    if (cmd_source == src_command)
        COM_strlcpy(who, cls.state == ca_dedicated ? "Console" : Cvar_VariableString("_cl_name"),
                    sizeof(who));
    else
        COM_strlcpy(who, save->name, sizeof(who));

    // Nobody kicks themselves.
    if (target == save && cmd_source != src_command)
        return;

    // The reason is what follows the name, or the "#" and the number.
    const char *message = nullptr;
    if (Cmd_Argc() > 2) {
        message = COM_Parse(Cmd_Args());
        if (byNumber)
            message = COM_Parse(message);
        while (message && (*message == ' ' || *message == '\t'))
            message++;
        if (message && !*message)
            message = nullptr;
    }

    host_client = target;
    if (message)
        SV_ClientPrintf("Kicked by %s: %s\n", who, message);
    else
        SV_ClientPrintf("Kicked by %s\n", who);
    SV_DropClient(false);
    host_client = save;
}

//
// The sign-on steps a client asks for
//

// Sign-on stage 2: the level's baselines, static entities and sounds.
static void Host_PreSpawn_f() {
    if (cmd_source == src_command) {
        Con_Printf("prespawn is not valid from the console\n");
        return;
    }
    if (host_client->spawned) {
        Con_Printf("prespawn not valid -- allready spawned\n");
        return;
    }

    SZ_Write(&host_client->message, sv.signon.data, sv.signon.cursize);
    MSG_WriteByte(&host_client->message, svc_signonnum);
    MSG_WriteByte(&host_client->message, 2);
    host_client->sendsignon = true;
}

// Sign-on stage 3: the player enters the level and learns its state.
static void Host_Spawn_f() {
    if (cmd_source == src_command) {
        Con_Printf("spawn is not valid from the console\n");
        return;
    }
    if (host_client->spawned) {
        Con_Printf("Spawn not valid -- allready spawned\n");
        return;
    }

    edict_t *ent = host_client->edict;
    if (sv.loadgame) {
        // The entity came back with the saved game.
        sv.paused = false;
    } else {
        std::memset(&ent->v, 0, progs->entityfields * 4);
        ent->v.colormap = static_cast<float>(NUM_FOR_EDICT(ent));
        ent->v.team = static_cast<float>((host_client->colors & 15) + 1);
        ent->v.netname = PR_SetString(host_client->name);

        for (int i = 0; i < NUM_SPAWN_PARMS; i++)
            (&pr_global_struct->parm1)[i] = host_client->spawn_parms[i];

        pr_global_struct->time = static_cast<float>(sv.time);
        pr_global_struct->self = EDICT_TO_PROG(sv_player);
        PR_ExecuteProgram(pr_global_struct->client_connect);

        if (Sys_FloatTime() - host_client->netconnection->connect_time <= sv.time)
            Sys_Printf("%s entered the game\n", host_client->name);

        PR_ExecuteProgram(pr_global_struct->put_client_in_server);
    }

    sizebuf_t *msg = &host_client->message;
    SZ_Clear(msg);

    MSG_WriteByte(msg, svc_time);
    MSG_WriteFloat(msg, static_cast<float>(sv.time));

    client_t *client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, client++) {
        MSG_WriteByte(msg, svc_updatename);
        MSG_WriteByte(msg, i);
        MSG_WriteString(msg, client->name);
        MSG_WriteByte(msg, svc_updatefrags);
        MSG_WriteByte(msg, i);
        MSG_WriteShort(msg, client->old_frags);
        MSG_WriteByte(msg, svc_updatecolors);
        MSG_WriteByte(msg, i);
        MSG_WriteByte(msg, client->colors);
    }

    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        MSG_WriteByte(msg, svc_lightstyle);
        MSG_WriteByte(msg, i);
        MSG_WriteString(msg, sv.lightstyles[i]);
    }

    MSG_WriteByte(msg, svc_updatestat);
    MSG_WriteByte(msg, STAT_TOTALSECRETS);
    MSG_WriteLong(msg, Q_ftol(pr_global_struct->total_secrets));
    MSG_WriteByte(msg, svc_updatestat);
    MSG_WriteByte(msg, STAT_TOTALMONSTERS);
    MSG_WriteLong(msg, Q_ftol(pr_global_struct->total_monsters));
    MSG_WriteByte(msg, svc_updatestat);
    MSG_WriteByte(msg, STAT_SECRETS);
    MSG_WriteLong(msg, Q_ftol(pr_global_struct->found_secrets));
    MSG_WriteByte(msg, svc_updatestat);
    MSG_WriteByte(msg, STAT_MONSTERS);
    MSG_WriteLong(msg, Q_ftol(pr_global_struct->killed_monsters));

    // The view starts where the entity faces; a roll is never sent.
    ent = EDICT_NUM(1 + Host_ClientSlot(host_client));
    MSG_WriteByte(msg, svc_setangle);
    MSG_WriteAngle(msg, ent->v.angles[0]);
    MSG_WriteAngle(msg, ent->v.angles[1]);
    MSG_WriteAngle(msg, 0);

    SV_WriteClientdataToMessage(sv_player, msg);

    MSG_WriteByte(msg, svc_signonnum);
    MSG_WriteByte(msg, 3);
    host_client->sendsignon = true;
}

// The client has everything: from now on it gets the world every frame.
static void Host_Begin_f() {
    if (cmd_source == src_command) {
        Con_Printf("begin is not valid from the console\n");
        return;
    }
    host_client->spawned = true;
}

//
// The demo loop
//

static void Host_Startdemos_f() {
    if (cls.state == ca_dedicated) {
        // A dedicated server has no demos to show; it starts a game instead.
        if (!sv.active)
            Cbuf_AddText("map start\n");
        return;
    }

    int c = Cmd_Argc() - 1;
    if (c > MAX_DEMOS) {
        Con_Printf("Max %i demos in demoloop\n", MAX_DEMOS);
        c = MAX_DEMOS;
    }
    Con_Printf("%i demo(s) in loop\n", c);

    // A shorter list replaces a longer one whole.
    for (int i = 0; i < MAX_DEMOS; i++)
        COM_strlcpy(cls.demos[i], i < c ? Cmd_Argv(i + 1) : "", sizeof(cls.demos[i]));

    if (!sv.active && cls.demonum != -1 && !cls.demoplayback) {
        cls.demonum = 0;
        CL_NextDemo();
    } else {
        cls.demonum = -1;
    }
}

// Back to the demo loop.
static void Host_Demos_f() {
    if (cls.state == ca_dedicated)
        return;
    if (cls.demonum == -1)
        cls.demonum = 1;
    CL_Disconnect_f();
    CL_NextDemo();
}

static void Host_Stopdemo_f() {
    if (cls.state == ca_dedicated || !cls.demoplayback)
        return;
    CL_StopPlayback();
    CL_Disconnect();
}

//
// Looking at models: the level's "viewthing" entity shows the model and
// frame chosen here, through the client's model table.
//

static edict_t *Host_FindViewthing() {
    for (int i = 0; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (!e->free && !std::strcmp(PR_GetString(e->v.classname), "viewthing"))
            return e;
    }
    Con_Printf("No viewthing on map\n");
    return nullptr;
}

// The viewthing's entry in the client's model table: a precache index of
// 1 ... MAX_MODELS - 1, or -1.
static int Host_ViewthingIndex(const edict_t *e) {
    float index = e->v.modelindex;
    if (!(index >= 1 && index < MAX_MODELS)) {
        Con_Printf("The viewthing has no model index\n");
        return -1;
    }
    return static_cast<int>(index);
}

// The viewthing with the alias model it shows, or nullptr with a message.
static edict_t *Host_Viewthing(model_t **model) {
    edict_t *e = Host_FindViewthing();
    if (!e)
        return nullptr;
    int index = Host_ViewthingIndex(e);
    if (index < 0)
        return nullptr;
    model_t *m = cl.modelprecache[index];
    if (!m || m->type != mod_alias || m->numframes < 1) {
        Con_Printf("The viewthing shows no alias model\n");
        return nullptr;
    }
    *model = m;
    return e;
}

// Frame numbers stay within the model's frames.
static float Host_ClampFrame(float frame, const model_t *m) {
    if (!(frame >= 0))
        return 0;
    if (frame > m->numframes - 1)
        return static_cast<float>(m->numframes - 1);
    return frame;
}

static void Host_PrintFrameName(model_t *m, int frame) {
    const aliashdr_t *hdr = static_cast<const aliashdr_t *>(Mod_Extradata(m));
    if (!hdr || frame < 0 || frame >= hdr->numframes)
        return;
    Con_Printf("frame %i: %s\n", frame, hdr->frames[frame].name);
}

static void Host_Viewmodel_f() {
    edict_t *e = Host_FindViewthing();
    if (!e)
        return;
    model_t *m = Mod_ForName(Cmd_Argv(1), false);
    if (!m) {
        Con_Printf("Can't load %s\n", Cmd_Argv(1));
        return;
    }
    if (m->type != mod_alias) {
        Con_Printf("%s is not an alias model\n", Cmd_Argv(1));
        return;
    }
    int index = Host_ViewthingIndex(e);
    if (index < 0)
        return;
    e->v.frame = 0;
    cl.modelprecache[index] = m;
}

static void Host_Viewframe_f() {
    model_t *m;
    edict_t *e = Host_Viewthing(&m);
    if (!e)
        return;
    e->v.frame = Host_ClampFrame(static_cast<float>(COM_atoi(Cmd_Argv(1))), m);
}

static void Host_Viewnext_f() {
    model_t *m;
    edict_t *e = Host_Viewthing(&m);
    if (!e)
        return;
    e->v.frame = Host_ClampFrame(Host_ClampFrame(e->v.frame, m) + 1, m);
    Host_PrintFrameName(m, static_cast<int>(e->v.frame));
}

static void Host_Viewprev_f() {
    model_t *m;
    edict_t *e = Host_Viewthing(&m);
    if (!e)
        return;
    e->v.frame = Host_ClampFrame(Host_ClampFrame(e->v.frame, m) - 1, m);
    Host_PrintFrameName(m, static_cast<int>(e->v.frame));
}

//
// Registration
//

struct host_command_t {
    const char *name;
    xcommand_t function;
};

static constexpr host_command_t host_commands[] = {
    {"status", Host_Status_f},
    {"quit", Host_Quit_f},
    {"god", Host_God_f},
    {"notarget", Host_Notarget_f},
    {"fly", Host_Fly_f},
    {"map", Host_Map_f},
    {"restart", Host_Restart_f},
    {"changelevel", Host_Changelevel_f},
    {"connect", Host_Connect_f},
    {"reconnect", Host_Reconnect_f},
    {"name", Host_Name_f},
    {"noclip", Host_Noclip_f},
    {"version", Host_Version_f},
    {"say", Host_Say_f},
    {"say_team", Host_Say_Team_f},
    {"tell", Host_Tell_f},
    {"color", Host_Color_f},
    {"kill", Host_Kill_f},
    {"pause", Host_Pause_f},
    {"spawn", Host_Spawn_f},
    {"begin", Host_Begin_f},
    {"prespawn", Host_PreSpawn_f},
    {"kick", Host_Kick_f},
    {"ping", Host_Ping_f},
    {"load", Host_Loadgame_f},
    {"save", Host_Savegame_f},
    {"give", Host_Give_f},
    {"startdemos", Host_Startdemos_f},
    {"demos", Host_Demos_f},
    {"stopdemo", Host_Stopdemo_f},
    {"viewmodel", Host_Viewmodel_f},
    {"viewframe", Host_Viewframe_f},
    {"viewnext", Host_Viewnext_f},
    {"viewprev", Host_Viewprev_f},
    {"mcache", Mod_Print},
};

void Host_InitCommands() {
    for (const host_command_t &c : host_commands)
        Cmd_AddCommand(c.name, c.function);
}
