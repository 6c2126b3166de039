// Host commands: the console commands that start and stop games and act on
// the players, and the sign-on steps a connecting client asks for.
#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/host.h"
#include "net/net.h"
#include "render/gl_screen.h"
#include "render/model.h"
#include "server/server.h"

#include <cstring>

static void Host_Quit_f() {
    Host_ShutdownServer(false);
    Sys_Quit();
}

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
    ent = EDICT_NUM(1 + static_cast<int>(host_client - svs.clients));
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

void Host_InitCommands() {
    Cmd_AddCommand("quit", Host_Quit_f);
    Cmd_AddCommand("map", Host_Map_f);
    Cmd_AddCommand("spawn", Host_Spawn_f);
    Cmd_AddCommand("begin", Host_Begin_f);
    Cmd_AddCommand("prespawn", Host_PreSpawn_f);
}
