// The host: start-up in a fixed order, the frame with its time filter and
// abort point, the early ends of a game, shutdown and "config.cfg".
#include "host/host.h"

#include "client/client.h"
#include "client/view.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/keys.h"
#include "host/hunk.h"
#include "net/net.h"
#include "net/net_vcr.h"
#include "net/protocol.h"
#include "progs/progs.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/in.h"
#include "render/model.h"
#include "render/render.h"
#include "render/vid.h"
#include "render/wad.h"
#include "server/server.h"
#include "server/sv_phys.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Brings the engine up, runs its frames and ends games or the whole run. Host_Init starts the
// subsystems in order and finally marks the hunk; Host_ClearMemory later frees everything above
// that mark. Host_Frame passes through the time filter, then input, commands, network, server,
// client and screen. Host_Error and Host_EndGame leave a frame from any depth by throwing
// host_abort_t, which Host_FrameInner catches. The functions that drop a client or send to a
// single one act on host_client, so it must point at the right record before they are called.
hostparms_t host_parms;
// Set at the end of Host_Init. Until then Host_WriteConfiguration does nothing, so a start-up that
// fails halfway cannot replace the saved settings with incomplete ones.
bool host_initialized;
// Length in seconds of the current frame: between 0.001 and 0.1, unless host_framerate sets it.
double host_frametime;
// The sum of the adjusted frame lengths, so it can drift away from realtime, which adds up the
// time as it was passed in.
double host_time;
double realtime;
int host_framecount;
// Zero until Host_Init has placed its mark; Host_ClearMemory then leaves the hunk alone.
int host_hunklevel;
unsigned char *host_basepal;
unsigned char *host_colormap;

static struct {
    double oldrealtime; // realtime of the last frame that ran
    int minimum_memory;
    bool inerror;
    bool shutting_down;
    // serverprofile accumulation
    double profile_total;
    int profile_count;
    // host_speeds reference: time 3 of the previous frame
    double speeds_time3;
} host;

cvar_t host_framerate = {"host_framerate", "0"};
cvar_t host_speeds = {"host_speeds", "0"};
cvar_t sys_ticrate = {"sys_ticrate", "0.05"};
cvar_t serverprofile = {"serverprofile", "0"};
cvar_t fraglimit = {"fraglimit", "0", false, true};
cvar_t timelimit = {"timelimit", "0", false, true};
cvar_t teamplay = {"teamplay", "0", false, true};
cvar_t samelevel = {"samelevel", "0"};
cvar_t noexit = {"noexit", "0", false, true};
cvar_t skill = {"skill", "1"};
cvar_t developer = {"developer", "0"};
cvar_t deathmatch = {"deathmatch", "0"};
cvar_t coop = {"coop", "0"};
cvar_t pausable = {"pausable", "1"};
cvar_t temp1 = {"temp1", "0"};

//
// Early ends of a game
//

void Host_Error(const char *error, ...) {
    // The cleanup below can itself raise an error; this turns such a second entry into a fatal one
    // instead of an endless recursion.
    if (host.inerror)
        Sys_Error("Host_Error: recursively entered");
    host.inerror = true;
    SCR_EndLoadingPlaque();

    char string[1024];
    va_list ap;
    va_start(ap, error);
    vsnprintf(string, sizeof(string), error, ap);
    va_end(ap);
    Con_Printf("Host_Error: %s\n", string);

    // Passing false makes this a polite shutdown: clients are told, and the game program sees them
    // leave.
    if (sv.active)
        Host_ShutdownServer(false);

    // A dedicated server has no client side to fall back to, so the error ends the program.
    if (cls.state == ca_dedicated)
        Sys_Error("Host_Error: %s\n", string);

    CL_Disconnect();
    // Takes the client out of the demo loop, so that a later Host_EndGame disconnects instead of
    // starting another demo.
    cls.demonum = -1;
    // Must be cleared before the throw, or the next error in a later frame would count as
    // recursive.
    host.inerror = false;
    throw host_abort_t{};
}

void Host_EndGame(const char *message, ...) {
    char string[1024];
    va_list ap;
    va_start(ap, message);
    vsnprintf(string, sizeof(string), message, ap);
    va_end(ap);
    Con_DPrintf("Host_EndGame: %s\n", string);

    // The server goes down before the client moves on to the next demo or disconnects.
    if (sv.active)
        Host_ShutdownServer(false);

    if (cls.state == ca_dedicated)
        Sys_Error("Host_EndGame: %s\n", string);

    // The end of a demo of the loop starts the next one.
    if (cls.demonum != -1)
        CL_NextDemo();
    else
        CL_Disconnect();

    throw host_abort_t{};
}

//
// Text to clients
//

// One message of text to a client's reliable buffer.
static void Host_SendText(client_t *cl, int svc, const char *text) {
    // The text is only queued in the client's buffer; nothing is sent here.
    MSG_WriteByte(&cl->message, svc);
    MSG_WriteString(&cl->message, text);
}

void SV_BroadcastPrintf(const char *fmt, ...) {
    char string[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(string, sizeof(string), fmt, ap);
    va_end(ap);

    for (int i = 0; i < svs.maxclients; i++) {
        client_t *cl = &svs.clients[i];
        // A client that is connected but has not spawned yet gets no broadcast text.
        if (cl->active && cl->spawned)
            Host_SendText(cl, svc_print, string);
    }
}

void SV_ClientPrintf(const char *fmt, ...) {
    char string[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(string, sizeof(string), fmt, ap);
    va_end(ap);
    // The recipient is whichever client host_client points to, so the caller must have set it.
    Host_SendText(host_client, svc_print, string);
}

void Host_ClientCommands(const char *fmt, ...) {
    char string[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(string, sizeof(string), fmt, ap);
    va_end(ap);
    // Takes the same path as SV_ClientPrintf, but the message type marks the text as commands to
    // run instead of text to show.
    Host_SendText(host_client, svc_stufftext, string);
}

//
// Server and memory
//

void SV_DropClient(bool crash) {
    // After a crash the farewell message, the program's disconnect function and the log line are
    // all left out; only the record is closed and the others are told.
    if (!crash) {
        // A polite drop: tell the client and let the program clean up.
        if (NET_CanSendMessage(host_client->netconnection)) {
            MSG_WriteByte(&host_client->message, svc_disconnect);
            NET_SendMessage(host_client->netconnection, &host_client->message);
        }
        // The disconnect function runs only for a client that had spawned and has an entity for
        // self to refer to.
        if (host_client->edict && host_client->spawned) {
            // The drop can happen while self is in use for another entity, so it is put back after
            // the call.
            int saveSelf = pr_global_struct->self;
            pr_global_struct->self = EDICT_TO_PROG(host_client->edict);
            PR_ExecuteProgram(pr_global_struct->client_disconnect);
            pr_global_struct->self = saveSelf;
        }
        Sys_Printf("Client %s removed\n", host_client->name);
    }

    NET_Close(host_client->netconnection);
    host_client->netconnection = nullptr;
    host_client->active = false;
    host_client->name[0] = 0;
    host_client->old_frags = -999999;
    net_activeconnections--;

    // The position in the client array is the number the other clients know this player by.
    int slot = static_cast<int>(host_client - svs.clients);
    for (int i = 0; i < svs.maxclients; i++) {
        client_t *client = svs.clients + i;
        // The dropped client was marked inactive above, so it is skipped here too. The rest
        // receive an empty name, zero frags and zero colours, which blanks the slot.
        if (!client->active)
            continue;
        MSG_WriteByte(&client->message, svc_updatename);
        MSG_WriteByte(&client->message, slot);
        MSG_WriteString(&client->message, "");
        MSG_WriteByte(&client->message, svc_updatefrags);
        MSG_WriteByte(&client->message, slot);
        MSG_WriteShort(&client->message, 0);
        MSG_WriteByte(&client->message, svc_updatecolors);
        MSG_WriteByte(&client->message, slot);
        MSG_WriteByte(&client->message, 0);
    }
}

void Host_ShutdownServer(bool crash) {
    if (!sv.active)
        return;
    // Cleared before anything else, so that a nested call during the shutdown returns at the check
    // above.
    sv.active = false;

    if (cls.state == ca_connected)
        CL_Disconnect();

    // Flush what the clients are still owed, for at most three seconds.
    double start = Sys_FloatTime();
    int count;
    // Each pass sends to the clients that can take a message and counts those that cannot. The
    // loop ends when none is left waiting or the time is up, and the time is tested after a pass,
    // so at least one is made.
    do {
        count = 0;
        host_client = svs.clients;
        for (int i = 0; i < svs.maxclients; i++, host_client++) {
            if (!host_client->active || !host_client->message.cursize)
                continue;
            if (NET_CanSendMessage(host_client->netconnection)) {
                NET_SendMessage(host_client->netconnection, &host_client->message);
                SZ_Clear(&host_client->message);
            } else {
                // What is read is ignored; the client counts as waiting and is tried again on the
                // next pass.
                NET_GetMessage(host_client->netconnection);
                count++;
            }
        }
        if (Sys_FloatTime() - start > 3.0)
            break;
    } while (count);

    // Four bytes are ample for the single disconnect byte written below.
    uint8_t message[4];
    sizebuf_t buf = {};
    buf.data = message;
    buf.maxsize = sizeof(message);
    MSG_WriteByte(&buf, svc_disconnect);
    count = NET_SendToAll(&buf, 5);
    if (count)
        Con_Printf("Host_ShutdownServer: NET_SendToAll failed for %u clients\n",
                   static_cast<unsigned>(count));

    // host_client itself walks the array, because SV_DropClient takes its client from there.
    host_client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, host_client++)
        if (host_client->active)
            SV_DropClient(crash);

    sv = {};
    // Clears all the allocated records, which can be more than maxclients. The array and the
    // limits in svs stay, ready for the next server.
    for (int i = 0; i < svs.maxclientslimit; i++)
        svs.clients[i] = {};
}

void Host_ClearMemory() {
    Con_DPrintf("Clearing memory\n");
    Mod_ClearAll();
    // Everything allocated before the mark, such as the client records, survives; what was loaded
    // later is released in one step.
    if (host_hunklevel)
        Hunk_FreeToLowMark(host_hunklevel);
    cls.signon = 0;
    sv = {};
    cl = {};
}

//
// Configuration
//

// Written under a temporary name and renamed over the old file only when
// every write succeeded, so a full disk never leaves a short configuration.
void Host_WriteConfiguration() {
    if (!host_initialized)
        return;

    char path[MAX_OSPATH], tmp[MAX_OSPATH];
    int n1 = snprintf(path, sizeof(path), "%s/config.cfg", com_gamedir);
    int n2 = snprintf(tmp, sizeof(tmp), "%s/config.cfg.tmp", com_gamedir);
    FILE *f = nullptr;
    // Both names must have fitted: a cut-off path would name a different file. If either is too
    // long, f stays null and the failure is reported below.
    if (n1 < static_cast<int>(sizeof(path)) && n2 < static_cast<int>(sizeof(tmp)))
        f = fopen(tmp, "w");
    if (!f) {
        Con_Printf("Couldn't write config.cfg.\n");
        return;
    }

    bool ok = Key_WriteBindings(f);
    // The call stands to the left of ok, so it runs even when an earlier step failed, and one
    // failure is still remembered to the end. The lines below keep the same order, which also
    // means the file is always closed.
    ok = Cvar_WriteVariables(f) && ok;
    // Buffered text may reach the disk only here, so a full disk can show up in the flush or the
    // close even when every write seemed to succeed.
    ok = fflush(f) == 0 && ok;
    ok = !ferror(f) && ok;
    ok = fclose(f) == 0 && ok;
    // The rename is not tried after a failed write. In either case the temporary file is removed
    // and the old configuration stays as it was.
    if (!ok || rename(tmp, path) != 0) {
        remove(tmp);
        Con_Printf("Couldn't write config.cfg.\n");
    }
}

//
// Start-up
//

void Host_InitLocal() {
    Host_InitCommands();

    Cvar_RegisterVariable(&host_framerate);
    Cvar_RegisterVariable(&host_speeds);
    Cvar_RegisterVariable(&sys_ticrate);
    Cvar_RegisterVariable(&serverprofile);
    Cvar_RegisterVariable(&fraglimit);
    Cvar_RegisterVariable(&timelimit);
    Cvar_RegisterVariable(&teamplay);
    Cvar_RegisterVariable(&samelevel);
    Cvar_RegisterVariable(&noexit);
    Cvar_RegisterVariable(&skill);
    Cvar_RegisterVariable(&developer);
    Cvar_RegisterVariable(&deathmatch);
    Cvar_RegisterVariable(&coop);
    Cvar_RegisterVariable(&pausable);
    Cvar_RegisterVariable(&temp1);

    // Player slots.
    svs.maxclients = 1;
    cls.state = ca_disconnected;
    // The result is the switch's position in the argument list, or 0 when it is absent.
    int i = COM_CheckParm("-dedicated");
    if (i) {
        cls.state = ca_dedicated;
        // The count is the argument after the switch. For "brask -dedicated 12", i is 1 and
        // com_argc is 3, so argument 2 gives 12 slots; with the switch in last place there is
        // nothing to read and the count is 8.
        svs.maxclients = i != com_argc - 1 ? COM_atoi(com_argv[i + 1]) : 8;
    }
    i = COM_CheckParm("-listen");
    if (i) {
        if (cls.state == ca_dedicated)
            Sys_Error("Only one of -dedicated or -listen can be specified");
        svs.maxclients = i != com_argc - 1 ? COM_atoi(com_argv[i + 1]) : 8;
    }
    // A count below 1 becomes 8, not 1, and a count that is too large is cut to MAX_SCOREBOARD.
    if (svs.maxclients < 1)
        svs.maxclients = 8;
    else if (svs.maxclients > MAX_SCOREBOARD)
        svs.maxclients = MAX_SCOREBOARD;

    // At least MIN_CLIENT_RECORDS records are allocated even for a single player, so the number of
    // slots can differ from the size of the array. Host_InitLocal runs before the hunk mark is
    // taken, so the records last for the whole run.
    svs.maxclientslimit = svs.maxclients < MIN_CLIENT_RECORDS ? MIN_CLIENT_RECORDS : svs.maxclients;
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));

    // Any game with more than one slot starts out as deathmatch; a single slot turns it off.
    Cvar_SetValue("deathmatch", svs.maxclients > 1 ? 1.0f : 0.0f);

    host_time = 1.0;
}

// "gfx/palette.lmp" is 256 colours of red, green and blue; "gfx/colormap.lmp"
// 64 light levels of 256 entries. Neither has a picture header.
constexpr int PALETTE_SIZE = 256 * 3;
constexpr int COLORMAP_SIZE = 64 * 256;

// The palette and colour map stay on the hunk for the whole run.
static unsigned char *Host_LoadLump(const char *name, int minsize) {
    unsigned char *data = COM_LoadHunkFile(name);
    if (!data)
        Sys_Error("Couldn't load %s", name);
    // com_filesize belongs to the latest load, so it is tested before another file is read. The
    // size is a minimum: a longer file passes.
    if (com_filesize < minsize)
        Sys_Error("%s is %i bytes, not the %i it needs", name, com_filesize, minsize);
    return data;
}

static void Host_InitVideo() {
    // The palette has to be in memory first, because VID_Init is given it.
    host_basepal = Host_LoadLump("gfx/palette.lmp", PALETTE_SIZE);
    host_colormap = Host_LoadLump("gfx/colormap.lmp", COLORMAP_SIZE);
    VID_Init(host_basepal);
    Draw_Init();
    SCR_Init();
    CL_Init();
    IN_Init();
}

// Run recording or playback. A playback takes the whole argument list from
// the recording, so the rest of start-up sees the recorded run's switches.
static void Host_InitVCR() {
    if (COM_CheckParm("-playback")) {
        // Two arguments are the program's name and the switch itself.
        if (com_argc != 2)
            Sys_Error("No other parameters allowed with -playback\n");
        VCR_StartPlayback("brask.vcr", &host_parms.argc, &host_parms.argv);
        // The recorded list goes through the normal argument set-up, which may change it, so the
        // result is copied back into host_parms.
        COM_InitArgv(host_parms.argc, host_parms.argv);
        host_parms.argc = com_argc;
        host_parms.argv = com_argv;
        return;
    }
    if (COM_CheckParm("-record")) {
        // The switches "-safe" adds are left out: the replay adds them again.
        int argc = com_argc - (COM_CheckParm("-safe") ? NUM_SAFE_ARGVS : 0);
        VCR_StartRecording("brask.vcr", argc, com_argv);
    }
}

void Host_Init(const hostparms_t &parms) {
    // The switches are looked up before com_argc and com_argv are assigned below, so the argument
    // list must already have been set up by the caller.
    host.minimum_memory = (COM_CheckParm("-tessan") || COM_CheckParm("-mirelo"))
                              ? MINIMUM_MEMORY_EXPANSION
                              : MINIMUM_MEMORY;

    host_parms = parms;
    // Lowers the heap to exactly the minimum, however much memory was offered; the check below
    // then passes.
    if (COM_CheckParm("-minmemory"))
        host_parms.memsize = host.minimum_memory;
    if (host_parms.memsize < host.minimum_memory)
        Sys_Error("Only %4.1f megs of memory available, can't execute game",
                  host_parms.memsize / 1048576.0);

    com_argc = host_parms.argc;
    com_argv = host_parms.argv;

    // Comes before the subsystems because they take their memory from the hunk, as Host_InitLocal
    // does for the client records.
    Memory_Init(host_parms.membase, host_parms.memsize);
    Cbuf_Init();
    Cmd_Init();
    V_Init();
    Chase_Init();
    // Has to precede COM_Init and Host_InitLocal, which would otherwise act on the switches of the
    // playback command instead of the recorded ones.
    Host_InitVCR();
    COM_Init(host_parms.basedir);
    Host_InitLocal();
    W_LoadWadFile("gfx.wad");
    Key_Init();
    Con_Init();
    PR_Init();
    Mod_Init();
    NET_Init();
    SV_Init();

    Con_Printf("Exe: " __TIME__ " " __DATE__ "\n");
    Con_Printf("%4.1f megabyte heap\n", host_parms.memsize / (1024 * 1024.0));

    // Runs for a dedicated server as well, unlike the video start-up below.
    R_InitTextures();

    if (cls.state != ca_dedicated)
        Host_InitVideo();

    // The script is only queued here; it runs when a frame reaches Cbuf_Execute.
    Cbuf_InsertText("exec brask.rc\n");

    // An allocation of no bytes that serves as a named marker in the hunk. The mark taken after it
    // separates what lasts for the whole run from what Host_ClearMemory may free.
    Hunk_AllocName(0, "-HOST_HUNKLEVEL-");
    host_hunklevel = Hunk_LowMark();

    host_initialized = true;
    Sys_Printf("========Brask Initialized=========\n");
}

void Host_Shutdown() {
    // An error during shutdown can lead back here; the second call returns so that nothing is
    // closed twice.
    if (host.shutting_down) {
        printf("recursive shutdown\n");
        return;
    }
    host.shutting_down = true;
    // No frame is drawn from here on.
    scr_disabled_for_loading = true;

    // Written before the subsystems are closed down.
    Host_WriteConfiguration();

    NET_Shutdown();
    IN_Shutdown();
    // Matches Host_Init, which starts video only when the server is not dedicated.
    if (cls.state != ca_dedicated)
        VID_Shutdown();
}

//
// The frame
//

// Refuses frames that come faster than 72 a second; fixes or clamps the
// length of the ones it accepts.
static bool Host_FilterTime(float time) {
    // Added even when the frame is refused, so short calls accumulate. With calls 5 ms apart, 5
    // and 10 ms are refused and 15 ms passes the limit of about 13.9 ms.
    realtime += time;

    // A timed demo runs as fast as it can, so the limit does not apply to it.
    if (!cls.timedemo && realtime - host.oldrealtime < 1.0 / 72.0)
        return false;

    host_frametime = realtime - host.oldrealtime;
    host.oldrealtime = realtime;

    if (host_framerate.value > 0) {
        // A fixed length replaces the measured one and is not clamped.
        host_frametime = host_framerate.value;
    } else {
        // After a stall of two seconds the game advances by only 0.1, instead of taking one huge
        // step through the physics.
        if (host_frametime > 0.1)
            host_frametime = 0.1;
        if (host_frametime < 0.001)
            host_frametime = 0.001;
    }
    return true;
}

static void Host_ServerFrame() {
    // The game program must see the length of this frame before any of its code runs. The datagram
    // is emptied first, then filled by the steps that follow, and sent last.
    pr_global_struct->frame_time = static_cast<float>(host_frametime);
    SV_ClearDatagram();
    Host_CheckForNewClients();
    SV_RunClients();
    // A single-player game stands still while the console or a menu is up.
    if (!sv.paused && (svs.maxclients > 1 || key_dest == key_game))
        SV_Physics();
    // Sent even when the physics was skipped, so clients keep hearing from a paused server.
    SV_SendClientMessages();
}

static void Host_FrameInner(float time) {
    try {
        // The same generator serves the game program, monsters, particles
        // and sounds: it advances at least once a frame.
        rand();

        if (!Host_FilterTime(time))
            return;

        if (cls.state != ca_dedicated) {
            Sys_SendKeyEvents();
            IN_Commands();
        }

        // Comes after the key events, so commands they queue can take effect in this same frame.
        Cbuf_Execute();

        NET_Poll();

        // The local client's movement goes in before the server frame that
        // applies it.
        if (sv.active)
            CL_WriteToServer();

        // Terminal input (none on this system).
        while (const char *cmd = Sys_ConsoleInput())
            Cbuf_AddText(cmd);

        if (sv.active)
            Host_ServerFrame();

        // With no local server there is no server frame waiting for the movement, so it goes out
        // here, after the commands have run.
        if (!sv.active)
            CL_WriteToServer();

        // Advances after the server frame, so that frame still saw the old time, while the client
        // reads its messages under the new one.
        host_time += host_frametime;

        if (cls.state == ca_connected)
            CL_ReadFromServer();

        double time1 = 0, time2 = 0;
        if (host_speeds.value)
            time1 = Sys_FloatTime();
        SCR_UpdateScreen();
        if (host_speeds.value)
            time2 = Sys_FloatTime();

        // The sound system takes the view's position and axes here once it
        // runs.
        if (cls.signon == SIGNONS)
            CL_DecayLights();

        if (host_speeds.value) {
            double time3 = Sys_FloatTime();
            // The first figure runs from the end of the previous measured frame, so it includes
            // any wait between frames as well as the server's work. Each part is cut to whole
            // milliseconds before adding: 12.5, 6.25 and 1.5 print as 12, 6 and 1 with a total of
            // 19.
            int pass1 = static_cast<int>((time1 - host.speeds_time3) * 1000);
            host.speeds_time3 = time3;
            int pass2 = static_cast<int>((time2 - time1) * 1000);
            int pass3 = static_cast<int>((time3 - time2) * 1000);
            Con_Printf("%3i tot %3i server %3i gfx %3i snd\n", pass1 + pass2 + pass3, pass1, pass2,
                       pass3);
        }

        // Counts completed frames only; one that was refused by the filter or aborted does not get
        // this far.
        host_framecount++;
    } catch (const host_abort_t &) {
        // Host_Error or Host_EndGame already cleaned up; the frame ends here.
    }
}

void Host_Frame(float time) {
    if (!serverprofile.value) {
        Host_FrameInner(time);
        return;
    }

    double time1 = Sys_FloatTime();
    Host_FrameInner(time);
    double time2 = Sys_FloatTime();

    // Every call is counted, including those the time filter refused and those that were aborted,
    // since both return here normally.
    host.profile_total += time2 - time1;
    if (++host.profile_count < 1000)
        return;

    // The average in whole milliseconds: 2.5 seconds over 1000 calls is 2.5, printed as 2. The
    // sums then restart, so each report covers its own 1000 calls.
    int m = static_cast<int>(host.profile_total * 1000 / host.profile_count);
    host.profile_count = 0;
    host.profile_total = 0;
    int c = 0;
    for (int i = 0; i < svs.maxclients; i++)
        if (svs.clients[i].active)
            c++;
    Con_Printf("serverprofile: %2i clients %2i msec\n", c, m);
}
