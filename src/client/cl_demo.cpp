// Demo recording and playback, and the single source of server messages:
// the connection while live (each message also written to the demo being
// recorded), the demo file while one plays. A demo file is outside input
// like any message: a damaged one ends the game with an error, never more.
#include "client/cl_demo.h"

#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "net/net.h"

#include <algorithm>
#include <climits>
#include <cstring>

//
// Recording
//

// A demo that cannot be written is stopped rather than left to look whole.
static void CL_DemoWriteFailed() {
    Con_Printf("ERROR: couldn't write the demo; recording stopped.\n");
    fclose(cls.demofile);
    cls.demofile = nullptr;
    cls.demorecording = false;
}

void CL_WriteDemoMessage() {
    uint8_t header[16];
    int32_t len = LittleLong(net_message.cursize);
    std::memcpy(header, &len, 4);
    for (int i = 0; i < 3; i++) {
        float f = LittleFloat(cl.viewangles[i]);
        std::memcpy(header + 4 + 4 * i, &f, 4);
    }
    size_t size = static_cast<size_t>(net_message.cursize);
    if (fwrite(header, 1, sizeof(header), cls.demofile) != sizeof(header) ||
        fwrite(net_message.data, 1, size, cls.demofile) != size || fflush(cls.demofile) != 0)
        CL_DemoWriteFailed();
}

void CL_StopRecording() {
    if (!cls.demorecording)
        return;

    // The last block says the game ended, so a demo loop moves on.
    SZ_Clear(&net_message);
    MSG_WriteByte(&net_message, svc_disconnect);
    CL_WriteDemoMessage();
    if (!cls.demorecording)
        return; // the write failed and closed it

    bool ok = fclose(cls.demofile) == 0;
    cls.demofile = nullptr;
    cls.demorecording = false;
    if (!ok) {
        Con_Printf("ERROR: couldn't write the demo; recording stopped.\n");
        return;
    }
    Con_Printf("Completed demo\n");
}

void CL_Stop_f() {
    if (cmd_source != src_command)
        return;
    if (!cls.demorecording) {
        Con_Printf("Not recording a demo.\n");
        return;
    }
    CL_StopRecording();
}

// "record <demoname> [<map> [cd track]]". The name always gets ".dem" and
// stays inside the game directory, so neither a typing slip nor a line a
// server stuffs can write over another file.
static void CL_Record_f() {
    if (cmd_source != src_command)
        return;

    int c = Cmd_Argc();
    if (c != 2 && c != 3 && c != 4) {
        Con_Printf("record <demoname> [<map> [cd track]]\n");
        return;
    }

    const char *demoname = Cmd_Argv(1);
    if (std::strstr(demoname, "..")) {
        Con_Printf("Relative pathnames are not allowed.\n");
        return;
    }
    if (!COM_ValidFileName(demoname)) {
        Con_Printf("Bad demo name \"%s\": it must be a path inside the game directory.\n",
                   demoname);
        return;
    }

    if (c == 2 && cls.state == ca_connected) {
        Con_Printf("Can not record - already connected to server\nClient demo recording must be "
                   "started before connecting\n");
        return;
    }

    int track = -1;
    if (c == 4) {
        track = COM_atoi(Cmd_Argv(3));
        Con_Printf("Forcing CD track to %i\n", track);
    }

    char name[MAX_OSPATH];
    bool hasdem = !COM_strcasecmp(COM_FileExtension(demoname), "dem");
    int n = snprintf(name, sizeof(name), "%s/%s%s", com_gamedir, demoname, hasdem ? "" : ".dem");
    if (n < 0 || n >= static_cast<int>(sizeof(name))) {
        Con_Printf("Bad demo name \"%s\": the path is too long.\n", demoname);
        return;
    }

    // The map starts before the file opens (its line is copied first: the
    // command reuses the argument table).
    if (c > 2) {
        char map[MAX_CMDLINE + 8];
        snprintf(map, sizeof(map), "map %s", Cmd_Argv(2));
        Cmd_ExecuteString(map, src_command);
    }

    // One demo at a time: a running one is finished first.
    CL_StopRecording();

    Con_Printf("recording to %s.\n", name);
    FILE *f = fopen(name, "wb");
    if (!f) {
        Con_Printf("ERROR: couldn't open.\n");
        return;
    }
    if (fprintf(f, "%i\n", track) < 0 || fflush(f) != 0) {
        fclose(f);
        Con_Printf("ERROR: couldn't write the demo; recording stopped.\n");
        return;
    }
    cls.demofile = f;
    cls.forcetrack = track;
    cls.demorecording = true;
}

//
// Playback
//

bool CL_BeginPlayback(FILE *f, const char *name) {
    // The first line is the track: its digits, negative with a '-'.
    long long track = 0;
    bool neg = false;
    int n = 0;
    for (int c; (c = getc(f)) != '\n' && c != EOF;) {
        if (++n > DEMO_TRACK_CHARS) {
            fclose(f);
            Con_Printf("ERROR: %s is not a demo.\n", name);
            cls.demonum = -1;
            return false;
        }
        if (c == '-')
            neg = true;
        else if (c >= '0' && c <= '9')
            track = track * 10 + (c - '0');
    }
    track = std::clamp(neg ? -track : track, static_cast<long long>(INT_MIN),
                       static_cast<long long>(INT_MAX));

    cls.demofile = f;
    cls.demoplayback = true;
    cls.state = ca_connected;
    cls.forcetrack = static_cast<int>(track);
    return true;
}

static bool CL_PlayDemo(const char *arg) {
    CL_Disconnect();

    char name[MAX_OSPATH];
    COM_strlcpy(name, arg, sizeof(name));
    COM_DefaultExtension(name, ".dem", sizeof(name));

    Con_Printf("Playing demo from %s.\n", name);
    FILE *f = nullptr;
    COM_FOpenFile(name, &f);
    if (!f) {
        Con_Printf("ERROR: couldn't open.\n");
        cls.demonum = -1; // stop the demo loop
        return false;
    }
    return CL_BeginPlayback(f, name);
}

static void CL_PlayDemo_f() {
    if (cmd_source != src_command)
        return;
    if (Cmd_Argc() != 2) {
        Con_Printf("play <demoname> : plays a demo\n");
        return;
    }
    CL_PlayDemo(Cmd_Argv(1));
}

static void CL_TimeDemo_f() {
    if (cmd_source != src_command)
        return;
    if (Cmd_Argc() != 2) {
        Con_Printf("timedemo <demoname> : gets demo speeds\n");
        return;
    }
    // A demo that did not start leaves the frame rate alone.
    if (!CL_PlayDemo(Cmd_Argv(1)))
        return;

    // The first frame loads the level; counting starts after it.
    cls.timedemo = true;
    cls.tdstartframe = host_framecount;
    cls.tdlastframe = -1;
}

void CL_FinishTimeDemo() {
    cls.timedemo = false;

    int frames = host_framecount - cls.tdstartframe - 1;
    float time = static_cast<float>(realtime) - cls.tdstarttime;
    if (!time)
        time = 1;
    Con_Printf("%i frames %5.1f seconds %5.1f fps\n", frames, static_cast<double>(time),
               static_cast<double>(frames / time));
}

void CL_StopPlayback() {
    if (!cls.demoplayback)
        return;

    fclose(cls.demofile);
    cls.demofile = nullptr;
    cls.demoplayback = false;
    cls.state = ca_disconnected;

    if (cls.timedemo)
        CL_FinishTimeDemo();
}

// The next block of the demo, at the pace it was recorded once the client
// is in the game (before that every call reads one).
static int CL_GetDemoMessage() {
    if (cls.signon == SIGNONS) {
        if (cls.timedemo) {
            if (host_framecount == cls.tdlastframe)
                return 0; // one message a frame
            cls.tdlastframe = host_framecount;
            if (host_framecount == cls.tdstartframe + 1)
                cls.tdstarttime = static_cast<float>(realtime);
        } else if (cl.time <= cl.mtime[0]) {
            return 0; // not yet time for the next one
        }
    }

    uint8_t header[16];
    if (fread(header, 1, sizeof(header), cls.demofile) != sizeof(header)) {
        CL_StopPlayback(); // the end of the file
        return 0;
    }
    int32_t len;
    std::memcpy(&len, header, 4);
    len = LittleLong(len);

    VectorCopy(cl.mviewangles[0], cl.mviewangles[1]);
    for (int i = 0; i < 3; i++) {
        float f;
        std::memcpy(&f, header + 4 + 4 * i, 4);
        cl.mviewangles[0][i] = LittleFloat(f);
    }

    if (len < 0 || len > MAX_MSGLEN)
        Host_Error("bad demo message: %i bytes", static_cast<int>(len));
    if (fread(net_message.data, 1, static_cast<size_t>(len), cls.demofile) !=
        static_cast<size_t>(len)) {
        CL_StopPlayback();
        return 0;
    }
    net_message.cursize = len;
    return 1;
}

int CL_GetMessage() {
    if (cls.demoplayback)
        return CL_GetDemoMessage();

    int r;
    for (;;) {
        r = NET_GetMessage(cls.netcon);
        if (r != 1 && r != 2)
            return r;
        // A lone nop is the server's keep-alive while the client loads.
        if (net_message.cursize == 1 && net_message.data[0] == svc_nop)
            Con_Printf("<-- server to client keepalive\n");
        else
            break;
    }

    if (cls.demorecording)
        CL_WriteDemoMessage();
    return r;
}

void CL_InitDemo() {
    Cmd_AddCommand("record", CL_Record_f);
    Cmd_AddCommand("stop", CL_Stop_f);
    Cmd_AddCommand("playdemo", CL_PlayDemo_f);
    Cmd_AddCommand("timedemo", CL_TimeDemo_f);
}
