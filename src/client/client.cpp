// The client's records, its connection to the server and its frame: the
// replies to the sign-on stages, reading the server's messages each frame,
// placing the entities between the last two updates (with the lights their
// effects make), and sending the movement command and queued commands.
#include "client/client.h"

#include "client/cl_demo.h"
#include "client/cl_input.h"
#include "client/cl_parse.h"
#include "client/view.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/cache.h"
#include "host/host.h"
#include "net/net.h"
#include "render/gl_screen.h"
#include "render/in.h"
#include "render/model.h"
#include "render/vid.h"
#include "server/server.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// cls outlives a level: CL_ClearState empties only its outgoing message, while cl is wiped whole
// each time server information arrives.
client_static_t cls;
client_state_t cl;

// Indexed by the server's entity numbers, with the world in slot 0. Slots from cl.numentities up
// are not in use yet; CL_EntityNum raises that count.
entity_t cl_entities[MAX_EDICTS];
entity_t cl_static_entities[MAX_STATIC_ENTITIES];
entity_t cl_temp_entities[MAX_TEMP_ENTITIES];
beam_t cl_beams[MAX_BEAMS];
dlight_t cl_dlights[MAX_DLIGHTS];
lightstyle_t cl_lightstyle[MAX_LIGHTSTYLES];
efrag_t cl_efrags[MAX_EFRAGS];
staticsound_t cl_static_sounds[MAX_STATIC_SOUNDS];
// Pointers into cl_entities, gathered afresh by each CL_RelinkEntities.
entity_t *cl_visedicts[MAX_VISEDICTS];
int cl_numvisedicts;

cvar_t cl_name = {"_cl_name", "player", true};
cvar_t cl_color = {"_cl_color", "0", true};
cvar_t cl_shownet = {"cl_shownet", "0"};
cvar_t cl_nolerp = {"cl_nolerp", "0"};
cvar_t lookspring = {"lookspring", "0", true};
cvar_t lookstrafe = {"lookstrafe", "0", true};
cvar_t sensitivity = {"sensitivity", "3", true};
cvar_t m_pitch = {"m_pitch", "0.022", true};
cvar_t m_yaw = {"m_yaw", "0.022", true};
cvar_t m_forward = {"m_forward", "1", true};
cvar_t m_side = {"m_side", "0.8", true};

// Seconds of system time between keep-alives while a level loads.
constexpr double KEEPALIVE_INTERVAL = 5.0;
// Never interpolate across more than this: a longer gap is a stall.
constexpr float MAX_LERP_GAP = 0.1f;
// A move this long between two messages is a teleport, not a motion.
constexpr float MAX_LERP_DISTANCE = 100;

//
// Level state
//

void CL_ClearState() {
    if (!sv.active)
        Host_ClearMemory();

    // Precache pointers become null and counts zero, so CL_ParseServerInfo must call this before
    // it stores anything of the new level.
    cl = {};
    // Commands still queued were meant for the level that is going away.
    SZ_Clear(&cls.message);

    std::memset(cl_entities, 0, sizeof(cl_entities));
    std::memset(cl_static_entities, 0, sizeof(cl_static_entities));
    std::memset(cl_temp_entities, 0, sizeof(cl_temp_entities));
    std::memset(cl_beams, 0, sizeof(cl_beams));
    std::memset(cl_dlights, 0, sizeof(cl_dlights));
    std::memset(cl_lightstyle, 0, sizeof(cl_lightstyle));
    std::memset(cl_efrags, 0, sizeof(cl_efrags));
    std::memset(cl_static_sounds, 0, sizeof(cl_static_sounds));
    cl_numvisedicts = 0;

    // Chains the fragments through entnext in array order into one free list. CL_UnlinkEfrags
    // later pushes used ones back onto its head, so the order does not last.
    cl.freeefrags = &cl_efrags[0];
    for (int i = 0; i < MAX_EFRAGS - 1; i++)
        cl_efrags[i].entnext = &cl_efrags[i + 1];
    cl_efrags[MAX_EFRAGS - 1].entnext = nullptr;
}

//
// Connecting and leaving
//

void CL_EstablishConnection(const char *host) {
    if (cls.state == ca_dedicated)
        return;
    if (cls.demoplayback)
        return;

    // Must come before NET_Connect: it closes and clears cls.netcon. If the connect then fails,
    // the client is already left disconnected.
    CL_Disconnect();

    cls.netcon = NET_Connect(host);
    if (!cls.netcon)
        Host_Error("CL_Connect: connect failed\n");
    Con_DPrintf("CL_EstablishConnection: connected to %s\n", host);

    cls.demonum = -1; // a connection leaves the demo loop
    cls.state = ca_connected;
    // svc_signonnum accepts only a stage above the current one, so a new connection has to start
    // from 0.
    cls.signon = 0;
}

void CL_Disconnect() {
    // The sound system stops every sound here once it runs.

    if (cls.demoplayback) {
        // Playback is tested first because a demo can run with the state at ca_connected too, as
        // CL_WriteToServer allows for, and then there is no server to say goodbye to.
        CL_StopPlayback();
    } else if (cls.state == ca_connected) {
        if (cls.demorecording)
            CL_StopRecording();

        Con_DPrintf("Sending clc_disconnect\n");
        // Emptied first so that the one disconnect byte fits and travels alone. It goes out
        // unreliably because the connection is closed right after, with no time for a resend.
        SZ_Clear(&cls.message);
        MSG_WriteByte(&cls.message, clc_disconnect);
        NET_SendUnreliableMessage(cls.netcon, &cls.message);
        SZ_Clear(&cls.message);
        NET_Close(cls.netcon);
        cls.netcon = nullptr;

        // Set before the server is shut down, so that another CL_Disconnect from there would find
        // no connection left to close.
        cls.state = ca_disconnected;
        if (sv.active)
            Host_ShutdownServer(false);
    }

    cls.demoplayback = cls.timedemo = false;
    cls.signon = 0;
}

// CL_Disconnect stops the local server only on its connected path; the second check catches one
// still active when the client was playing a demo or not connected.
void CL_Disconnect_f() {
    CL_Disconnect();
    if (sv.active)
        Host_ShutdownServer(false);
}

// Queues all of the text or none of it: on false cls.message is unchanged. "begin" needs 5 + 2 = 7
// free bytes. The text leaves with the next CL_WriteToServer that can send.
bool CL_QueueStringCmd(const char *text) {
    int len = static_cast<int>(std::strlen(text));
    // The command byte, the text and its terminator.
    if (cls.message.maxsize - cls.message.cursize < len + 2)
        return false;
    MSG_WriteByte(&cls.message, clc_stringcmd);
    MSG_WriteString(&cls.message, text);
    return true;
}

// A sign-on reply must reach the server. Lines the player forwarded while
// the level loaded give way to it when both do not fit.
static void CL_QueueSignonCmd(const char *text) {
    if (CL_QueueStringCmd(text))
        return;
    Con_Printf("Commands waiting for the server were dropped to sign on\n");
    SZ_Clear(&cls.message);
    // The whole buffer is free now, so a second failure means the text can never fit.
    if (!CL_QueueStringCmd(text))
        Host_Error("CL_SignonReply: a reply of %i characters does not fit",
                   static_cast<int>(std::strlen(text)));
}

// Answers the stage in cls.signon, which the caller sets first: svc_signonnum for a numbered
// stage, CL_ParseModel for the last one, when the first entity update arrives.
void CL_SignonReply() {
    Con_DPrintf("CL_SignonReply: %i\n", cls.signon);

    switch (cls.signon) {
    case 1: CL_QueueSignonCmd("prespawn"); break;

    case 2: {
        char name[MAX_SIGNON_NAME + 1];
        COM_strlcpy(name, cl_name.string, sizeof(name));
        // Both colours share one number, the first in the high four bits: 77 is sent as "color 4
        // 13", since 77 >> 4 is 4 and 77 & 15 is 13.
        int color = static_cast<int>(cl_color.value);
        size_t parmslen = std::strlen(cls.spawnparms);
        if (parmslen > MAX_SPAWNPARMS_SENT)
            Con_Printf("Spawn parameters cut to %i characters\n", MAX_SPAWNPARMS_SENT);
        // "spawn " takes 6 characters and the terminator 1, so 8 extra bytes hold the longest cut
        // parameters.
        char spawn[MAX_SPAWNPARMS_SENT + 8];
        snprintf(spawn, sizeof(spawn), "spawn %.*s", MAX_SPAWNPARMS_SENT, cls.spawnparms);

        // The three go together: the name and colours must be set before
        // the player spawns.
        char namecmd[MAX_SIGNON_NAME + 16], colorcmd[48];
        snprintf(namecmd, sizeof(namecmd), "name \"%s\"\n", name);
        snprintf(colorcmd, sizeof(colorcmd), "color %i %i\n", color >> 4, color & 15);
        // The 6 is a command byte and a terminator for each of the three. Room is made for all of
        // them beforehand because CL_QueueSignonCmd empties the message when a text does not fit,
        // which could throw away a name or colour queued just before.
        int need =
            static_cast<int>(std::strlen(namecmd) + std::strlen(colorcmd) + std::strlen(spawn)) + 6;
        if (cls.message.maxsize - cls.message.cursize < need) {
            Con_Printf("Commands waiting for the server were dropped to sign on\n");
            SZ_Clear(&cls.message);
        }
        CL_QueueSignonCmd(namecmd);
        CL_QueueSignonCmd(colorcmd);
        CL_QueueSignonCmd(spawn);
        break;
    }

    case 3:
        CL_QueueSignonCmd("begin");
        Cache_Report();
        break;

    // The last stage sends nothing; it only ends the loading screen.
    case 4: SCR_EndLoadingPlaque(); break;

    default: break;
    }
}

// Called between model loads in CL_ParseServerInfo, that is, in the middle of parsing net_message.
// It reads what is waiting, puts the half-read message back, and then sends a nop if the last one
// is old enough.
void CL_KeepaliveMessage() {
    static double lastmsg;
    // The message being parsed is set aside while the waiting ones are read.
    static uint8_t olddata[NET_MAXMESSAGE];

    if (sv.active)
        return; // the server runs in this very loop
    if (cls.demoplayback)
        return;

    // This copies the sizes and the data pointer, not the bytes, which is why they are saved
    // separately in olddata.
    sizebuf_t old = net_message;
    int oldreadcount = msg_readcount;
    bool oldbadread = msg_badread;
    std::memcpy(olddata, net_message.data, static_cast<size_t>(net_message.cursize));

    for (;;) {
        // 0 means nothing is waiting. While a level loads only nop datagrams are acceptable:
        // anything else would be lost when the old message is restored below, so it ends the game
        // instead.
        int ret = CL_GetMessage();
        if (ret == 0)
            break;
        if (ret == -1)
            Host_Error("CL_KeepaliveMessage: CL_GetMessage failed");
        if (ret == 1)
            Host_Error("CL_KeepaliveMessage: received a message");
        MSG_BeginReading();
        if (MSG_ReadByte() != svc_nop)
            Host_Error("CL_KeepaliveMessage: datagram wasn't a nop");
    }

    // The reading position and the bad-read flag go back together with the bytes, so
    // CL_ParseServerInfo continues as if nothing had been read in between.
    net_message.cursize = old.cursize;
    std::memcpy(net_message.data, olddata, static_cast<size_t>(old.cursize));
    msg_readcount = oldreadcount;
    msg_badread = oldbadread;

    double time = Sys_FloatTime();
    // Only the sending is limited; waiting messages are read on each call.
    if (time - lastmsg < KEEPALIVE_INTERVAL)
        return;
    lastmsg = time;

    Con_Printf("--> client to server keepalive\n");
    // A buffer of its own leaves the commands queued in cls.message untouched.
    uint8_t data[8];
    sizebuf_t msg = {};
    msg.data = data;
    msg.maxsize = sizeof(data);
    MSG_WriteByte(&msg, clc_nop);
    NET_SendMessage(cls.netcon, &msg);
}

//
// Entities and lights
//

entity_t *CL_EntityNum(int num) {
    if (num < 0 || num >= MAX_EDICTS)
        Host_Error("CL_EntityNum: %i is an invalid number", num);
    // Fills the gap up to num, so no slot below cl.numentities lacks a colour map: with 2 in use,
    // asking for 5 prepares 2 to 5 and leaves the count at 6. This may be the first mention of an
    // entity, by baseline or by update.
    while (cl.numentities <= num) {
        cl_entities[cl.numentities].colormap = vid.colormap;
        cl.numentities++;
    }
    return &cl_entities[num];
}

model_t *CL_WeaponModel() {
    int i = cl.stats[STAT_WEAPON];
    // svc_updatestat can store any long in this statistic, so it is checked before it indexes. 0
    // gives null, as precaches are filled from 1.
    if (i < 0 || i >= MAX_MODELS)
        return nullptr;
    return cl.modelprecache[i];
}

// Looks for the owner's light, then an expired one, and at last takes slot 0 even if it still
// shines, so the result is never null. The light comes back zeroed except for its key; the caller
// sets origin, radius and die. Key 0 means no owner and skips the first search.
dlight_t *CL_AllocDlight(int key) {
    // The owner's own light first, so an effect keeps one light.
    if (key) {
        for (dlight_t &dl : cl_dlights) {
            if (dl.key == key) {
                dl = {};
                dl.key = key;
                return &dl;
            }
        }
    }
    for (dlight_t &dl : cl_dlights) {
        if (dl.die < cl.time) {
            dl = {};
            dl.key = key;
            return &dl;
        }
    }
    dlight_t &dl = cl_dlights[0];
    dl = {};
    dl.key = key;
    return &dl;
}

void CL_DecayLights() {
    float time = static_cast<float>(cl.time - cl.oldtime);
    for (dlight_t &dl : cl_dlights) {
        if (dl.die < cl.time || !dl.radius)
            continue;
        // decay is in units of radius per second: a radius of 200 with a decay of 300 is 170 after
        // 0.1 seconds. At 0 the light is skipped from then on.
        dl.radius -= time * dl.decay;
        if (dl.radius < 0)
            dl.radius = 0;
    }
}

// Returns how far cl.time lies between the last two server times, mtime[1] the older and mtime[0]
// the newer, and pulls cl.time back when it has strayed outside them. With 10.00 and 10.05, a
// clock at 10.02 gives 0.4.
float CL_LerpPoint() {
    float f = static_cast<float>(cl.mtime[0] - cl.mtime[1]);
    // A zero gap must not reach the division below. In these cases the entities stand exactly at
    // the newest update.
    if (!f || cl_nolerp.value || cls.timedemo || sv.active) {
        cl.time = cl.mtime[0];
        return 1;
    }
    if (f > MAX_LERP_GAP) {
        // Times of 10.0 and 10.5 become 10.4 and 10.5. CL_ParseModel's test against mtime[1] is
        // not upset, because svc_time overwrites it with mtime[0] first.
        cl.mtime[1] = cl.mtime[0] - MAX_LERP_GAP;
        f = MAX_LERP_GAP;
    }

    float frac = static_cast<float>((cl.time - cl.mtime[1]) / f);
    if (frac < 0) {
        // An overshoot within one hundredth of the gap is only clamped, so small drift does not
        // make the clock jump; the same holds past the other end.
        if (frac < -0.01f)
            cl.time = cl.mtime[1];
        return 0;
    }
    if (frac > 1) {
        if (frac > 1.01f)
            cl.time = cl.mtime[0];
        return 1;
    }
    return frac;
}

// A difference of angles brought into -180 .. 180.
static float CL_AngleDelta(float d) {
    // Makes a turn take the short way round: from 350 to 10 the raw difference is -340, which
    // becomes 20. One correction is enough for angles that are each within a single turn.
    if (d > 180)
        return d - 360;
    if (d < -180)
        return d + 360;
    return d;
}

// Returns the fragments linking an entity into leaves to the free list.
static void CL_UnlinkEfrags(entity_t *ent) {
    efrag_t *ef = ent->efrag;
    while (ef) {
        // Each fragment sits in two lists, the entity's by entnext and the leaf's by leafnext.
        // Walking the address of the link lets the first fragment of a leaf be removed like any
        // other.
        efrag_t **prev = &ef->leaf->efrags;
        while (*prev && *prev != ef)
            prev = &(*prev)->leafnext;
        if (*prev)
            *prev = ef->leafnext;
        // Must be read before entnext is reused for the free list.
        efrag_t *next = ef->entnext;
        ef->entnext = cl.freeefrags;
        cl.freeefrags = ef;
        ef = next;
    }
    ent->efrag = nullptr;
}

// The lights an entity's effects give it this frame.
static void CL_EffectLights(entity_t *ent, int num) {
    // All the cases below ask for a light under the same key, so an entity has one light and a
    // later case replaces an earlier one: a muzzle flash together with EF_DIMLIGHT shows the dim
    // light.
    if (ent->effects & EF_MUZZLEFLASH) {
        vec3_t fv, rv, uv;
        dlight_t *dl = CL_AllocDlight(num);
        VectorCopy(ent->origin, dl->origin);
        dl->origin[2] += 16;
        AngleVectors(ent->angles, fv, rv, uv);
        VectorMA(dl->origin, 18, fv, dl->origin);
        // 200 to 231, drawn anew each frame, which makes the light flicker.
        dl->radius = static_cast<float>(200 + (rand() & 31));
        dl->minlight = 32;
        // Lasts a tenth of a second, so the flash outlives the frame that made it.
        dl->die = static_cast<float>(cl.time) + 0.1f;
    }
    if (ent->effects & EF_BRIGHTLIGHT) {
        dlight_t *dl = CL_AllocDlight(num);
        VectorCopy(ent->origin, dl->origin);
        dl->origin[2] += 16;
        dl->radius = static_cast<float>(400 + (rand() & 31));
        // Just long enough for this frame; the light goes out by itself once the effect bit is no
        // longer set.
        dl->die = static_cast<float>(cl.time) + 0.001f;
    }
    if (ent->effects & EF_DIMLIGHT) {
        dlight_t *dl = CL_AllocDlight(num);
        VectorCopy(ent->origin, dl->origin);
        dl->radius = static_cast<float>(200 + (rand() & 31));
        dl->die = static_cast<float>(cl.time) + 0.001f;
    }
    // Particle fields and trails are drawn by the particle system from these
    // same records; a rocket's trail also carries a light.
    if (ent->model && (ent->model->flags & MF_ROCKET) &&
        !(ent->model->flags & (MF_GIB | MF_ZOMGIB | MF_TRACER | MF_TRACER2))) {
        dlight_t *dl = CL_AllocDlight(num);
        VectorCopy(ent->origin, dl->origin);
        dl->radius = 200;
        dl->die = static_cast<float>(cl.time) + 0.01f;
    }
}

void CL_RelinkEntities() {
    // Comes first because it may move cl.time, which the rotation and the lights' end times below
    // are computed from.
    float frac = CL_LerpPoint();
    cl_numvisedicts = 0;

    for (int i = 0; i < 3; i++)
        cl.velocity[i] = cl.mvelocity[1][i] + frac * (cl.mvelocity[0][i] - cl.mvelocity[1][i]);

    if (cls.demoplayback) {
        // The recorded view turns smoothly between the recorded angles.
        for (int j = 0; j < 3; j++) {
            float d = CL_AngleDelta(cl.mviewangles[0][j] - cl.mviewangles[1][j]);
            cl.viewangles[j] = cl.mviewangles[1][j] + frac * d;
        }
    }

    // 100 degrees a second, a full turn in 3.6 seconds. One angle serves all rotating models, so
    // they turn in step.
    float bobjrotate = anglemod(static_cast<float>(100 * cl.time));

    // Slot 0 is the world, which gets no updates and would be dropped by the msgtime test.
    for (int i = 1; i < cl.numentities; i++) {
        entity_t *ent = &cl_entities[i];
        if (!ent->model) {
            // It just went away: its links go with it.
            if (ent->forcelink)
                CL_UnlinkEfrags(ent);
            continue;
        }

        // Not in the last message: gone from view.
        if (ent->msgtime != cl.mtime[0]) {
            // If it returns after a missed message, CL_ParseModel sets forcelink, so it appears in
            // its new place instead of sliding there from the old one.
            ent->model = nullptr;
            continue;
        }

        // (The particle system draws trails from the origin before this move.)
        if (ent->forcelink) {
            VectorCopy(ent->msgorigins[0], ent->origin);
            VectorCopy(ent->msgangles[0], ent->angles);
        } else {
            vec3_t delta;
            float f = frac;
            // All three differences are taken before any is used: a jump on the last axis must
            // also stop the first two from being interpolated.
            for (int j = 0; j < 3; j++) {
                delta[j] = ent->msgorigins[0][j] - ent->msgorigins[1][j];
                if (delta[j] > MAX_LERP_DISTANCE || delta[j] < -MAX_LERP_DISTANCE)
                    f = 1;
            }
            for (int j = 0; j < 3; j++) {
                ent->origin[j] = ent->msgorigins[1][j] + f * delta[j];
                float d = CL_AngleDelta(ent->msgangles[0][j] - ent->msgangles[1][j]);
                ent->angles[j] = ent->msgangles[1][j] + f * d;
            }
        }

        if (ent->model->flags & MF_ROTATE)
            ent->angles[1] = bobjrotate;

        CL_EffectLights(ent, i);

        // Cleared only after use. In later frames before the next update the entity still stays
        // put, since CL_ParseModel made both stored positions equal.
        ent->forcelink = false;

        // The player's own body is left out of the first-person view, but only here, after its
        // lights have been made.
        if (i == cl.viewentity && !chase_active.value)
            continue;
        // Entities past the limit are simply not drawn this frame.
        if (cl_numvisedicts < MAX_VISEDICTS)
            cl_visedicts[cl_numvisedicts++] = ent;
    }
}

//
// The frame
//

void CL_ReadFromServer() {
    // CL_DecayLights measures the frame as cl.time - cl.oldtime, so the old time is kept before
    // the clock moves.
    cl.oldtime = cl.time;
    cl.time += host_frametime;

    int ret;
    // Takes in all waiting messages before anything is placed, and stops early if one of them ends
    // the connection.
    do {
        ret = CL_GetMessage();
        if (ret == -1)
            Host_Error("CL_ReadFromServer: lost server connection");
        if (!ret)
            break;
        cl.lastreceivedmessage = static_cast<float>(realtime);
        CL_ParseServerMessage();
    } while (ret && cls.state == ca_connected);

    if (cl_shownet.value)
        Con_Printf("\n");

    CL_RelinkEntities();
    // Beams of temporary entities are added to the view here once they exist.
}

void CL_WriteToServer() {
    if (cls.state != ca_connected)
        return;

    // Until the sign-on is complete no movement is sent, but queued replies still go out below.
    if (cls.signon == SIGNONS) {
        usercmd_t cmd = {};
        // The keys fill the command first, the mouse then adjusts it and the view angles, and only
        // the finished result is sent.
        CL_BaseMove(&cmd);
        in_mousemove_t mouse = {};
        mouse.sensitivity = sensitivity.value;
        mouse.m_side = m_side.value;
        mouse.m_yaw = m_yaw.value;
        mouse.m_pitch = m_pitch.value;
        mouse.m_forward = m_forward.value;
        mouse.lookstrafe = lookstrafe.value != 0;
        // Bit 1 is KS_DOWN: whether the button is held now, whatever its edges.
        mouse.strafe = in_strafe.state & 1;
        mouse.mlook = in_mlook.state & 1;
        mouse.noclip_anglehack = noclip_anglehack;
        if (mouse.mlook)
            V_StopPitchDrift();
        IN_Move(&cmd, cl.viewangles, mouse);
        CL_SendMove(&cmd);
    }

    if (cls.demoplayback) {
        // No server reads these commands during a demo; they are dropped so that they do not pile
        // up.
        SZ_Clear(&cls.message);
        return;
    }

    if (!cls.message.cursize)
        return;
    // The commands stay in cls.message and are tried again next frame; it is emptied only after a
    // successful send.
    if (!NET_CanSendMessage(cls.netcon)) {
        Con_DPrintf("CL_WriteToServer: can't send\n");
        return;
    }
    if (NET_SendMessage(cls.netcon, &cls.message) == -1)
        Host_Error("CL_WriteToServer: lost server connection");
    SZ_Clear(&cls.message);
}

//
// Demo loop and commands
//

void CL_NextDemo() {
    if (cls.demonum == -1)
        return;

    // Past the last slot or at an empty name the loop starts over from the first demo; if that is
    // empty too, the loop is switched off with -1.
    if (cls.demonum >= MAX_DEMOS || !cls.demos[cls.demonum][0]) {
        cls.demonum = 0;
        if (!cls.demos[0][0]) {
            Con_Printf("No demos listed with startdemos\n");
            cls.demonum = -1;
            return;
        }
    }

    // Only when a demo follows: the plaque holds the screen until it runs.
    SCR_BeginLoadingPlaque();

    // Inserted ahead of commands already waiting in the buffer. The number then moves on, so the
    // next call plays the following demo.
    Cbuf_InsertText(va("playdemo %s\n", cls.demos[cls.demonum]));
    cls.demonum++;
}

static void CL_PrintEntities_f() {
    for (int i = 0; i < cl.numentities; i++) {
        const entity_t *ent = &cl_entities[i];
        Con_Printf("%3i:", i);
        if (!ent->model) {
            Con_Printf("EMPTY\n");
            continue;
        }
        Con_Printf("%s:%2i  (%5.1f,%5.1f,%5.1f) [%5.1f %5.1f %5.1f]\n", ent->model->name,
                   ent->frame, ent->origin[0], ent->origin[1], ent->origin[2], ent->angles[0],
                   ent->angles[1], ent->angles[2]);
    }
}

void CL_Init() {
    // Gives the outgoing message its storage, which must exist before any command is queued or
    // CL_ClearState empties it.
    SZ_Alloc(&cls.message, MAX_CLIENT_MESSAGE);

    CL_InitInput();

    Cvar_RegisterVariable(&cl_name);
    Cvar_RegisterVariable(&cl_color);
    Cvar_RegisterVariable(&cl_shownet);
    Cvar_RegisterVariable(&cl_nolerp);
    Cvar_RegisterVariable(&lookspring);
    Cvar_RegisterVariable(&lookstrafe);
    Cvar_RegisterVariable(&sensitivity);
    Cvar_RegisterVariable(&m_pitch);
    Cvar_RegisterVariable(&m_yaw);
    Cvar_RegisterVariable(&m_forward);
    Cvar_RegisterVariable(&m_side);

    Cmd_AddCommand("entities", CL_PrintEntities_f);
    Cmd_AddCommand("disconnect", CL_Disconnect_f);
    CL_InitDemo();
}
