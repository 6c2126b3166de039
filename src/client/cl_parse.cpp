// The server's messages applied to the client: the level from the server
// information, baselines and fast updates of entities, the player's client
// data and statistics, light styles, the scoreboard with its colour
// translations, scenery and its sounds, and the sign-on stages. Messages
// come from the server or from a demo file, so every number read is checked
// before it indexes anything, and a bad message ends the game.
#include "client/cl_parse.h"

#include "client/client.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "host/hunk.h"
#include "render/gl_screen.h"
#include "render/model.h"
#include "render/vid.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Player skins keep these palette ranges for the colours of their clothes.
constexpr int TOP_RANGE = 16;
constexpr int BOTTOM_RANGE = 96;
// Server times past this would overflow the light styles' and animations'
// clocks (tenths of a second as an int); no server runs that long.
constexpr float MAX_SERVER_TIME = 1e8f;

// A message that ends in the middle of a command leaves values of -1 behind;
// none of them may be used.
static void CL_CheckRead() {
    if (msg_badread)
        Host_Error("CL_ParseServerMessage: Bad server message");
}

// A fast update or baseline may name a skin the model does not have.
static int CL_ModelSkin(model_t *model, int skin) {
    if (!model || model->type != mod_alias)
        return skin;
    const aliashdr_t *hdr = static_cast<const aliashdr_t *>(Mod_Extradata(model));
    return skin >= 0 && skin < hdr->numskins ? skin : 0;
}

//
// The level
//

void CL_ParseServerInfo() {
    Con_DPrintf("Serverinfo packet received.\n");
    CL_ClearState();

    // A level the client cannot load ends the game: the rest of the message
    // and the sign-on that follows would describe a level it does not have.
    int version = MSG_ReadLong();
    if (version != PROTOCOL_VERSION)
        Host_Error("Server returned version %i, not %i", version, PROTOCOL_VERSION);

    int maxclients = MSG_ReadByte();
    if (maxclients < 1 || maxclients > MAX_SCOREBOARD)
        Host_Error("Bad maxclients (%u) from server", static_cast<unsigned>(maxclients));
    cl.maxclients = maxclients;
    cl.scores = static_cast<scoreboard_t *>(
        Hunk_AllocName(cl.maxclients * static_cast<int>(sizeof(scoreboard_t)), "scores"));

    cl.gametype = MSG_ReadByte();

    const char *str = MSG_ReadString();
    COM_strlcpy(cl.levelname, str, sizeof(cl.levelname));

    Con_Printf("\n\n\35\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36\36"
               "\36\36\36\36\36\36\36\36\36\36\37\n\n");
    Con_Printf("%c%s\n", 2, str);

    // A name that does not fit is refused, not cut: a cut one names another
    // file.
    int nummodels = 1;
    for (;; nummodels++) {
        str = MSG_ReadString();
        if (!str[0])
            break;
        if (nummodels == MAX_MODELS)
            Host_Error("Server sent too many model precaches");
        if (std::strlen(str) >= MAX_QPATH)
            Host_Error("model name too long: %.*s...", MAX_QPATH - 1, str);
        COM_strlcpy(cl.model_name[nummodels], str, MAX_QPATH);
        Mod_TouchModel(str);
    }

    int numsounds = 1;
    for (;; numsounds++) {
        str = MSG_ReadString();
        if (!str[0])
            break;
        if (numsounds == MAX_SOUNDS)
            Host_Error("Server sent too many sound precaches");
        if (std::strlen(str) >= MAX_QPATH)
            Host_Error("sound name too long: %.*s...", MAX_QPATH - 1, str);
        COM_strlcpy(cl.sound_name[numsounds], str, MAX_QPATH);
    }
    CL_CheckRead();

    for (int i = 1; i < nummodels; i++) {
        cl.modelprecache[i] = Mod_ForName(cl.model_name[i], false);
        if (!cl.modelprecache[i])
            Host_Error("Model %s not found", cl.model_name[i]);
        CL_KeepaliveMessage();
    }
    // The sound system loads cl.sound_name into cl.soundprecache here.

    cl.worldmodel = cl.modelprecache[1];
    if (!cl.worldmodel || cl.worldmodel->type != mod_brush)
        Host_Error("CL_ParseServerInfo: the server's first model %s is not a level",
                   nummodels > 1 ? cl.model_name[1] : "(none)");
    cl_entities[0].model = cl.worldmodel;

    Hunk_Check();
    noclip_anglehack = false; // "noclip" ends with the level
}

//
// Entities
//

void CL_ParseModel(int bits) {
    // The first entity update completes the sign-on.
    if (cls.signon == SIGNONS - 1) {
        cls.signon = SIGNONS;
        CL_SignonReply();
    }

    if (bits & EU_MOREBITS)
        bits |= MSG_ReadByte() << 8;
    int num = bits & EU_LONGENTITY ? MSG_ReadShort() : MSG_ReadByte();
    CL_CheckRead();
    entity_t *ent = CL_EntityNum(num);

    // Everything is read before anything is used.
    int modnum = bits & EU_MODEL ? MSG_ReadByte() : ent->baseline.modelindex;
    int frame = bits & EU_FRAME ? MSG_ReadByte() : ent->baseline.frame;
    int colormap = bits & EU_COLORMAP ? MSG_ReadByte() : ent->baseline.colormap;
    int skin = bits & EU_SKIN ? MSG_ReadByte() : ent->baseline.skin;
    int effects = bits & EU_EFFECTS ? MSG_ReadByte() : ent->baseline.effects;
    vec3_t origin, angles;
    for (int i = 0; i < 3; i++) {
        origin[i] = bits & (EU_ORIGIN1 << i) ? MSG_ReadCoord() : ent->baseline.origin[i];
        int anglebit = i == 0 ? EU_ANGLE1 : i == 1 ? EU_ANGLE2 : EU_ANGLE3;
        angles[i] = bits & anglebit ? MSG_ReadAngle() : ent->baseline.angles[i];
    }
    CL_CheckRead();
    if (colormap > cl.maxclients)
        Host_Error("i >= cl.maxclients");

    // Not in the previous message: nothing to interpolate from.
    bool forcelink = ent->msgtime != cl.mtime[1];
    ent->msgtime = cl.mtime[0];

    model_t *model = cl.modelprecache[modnum];
    if (model != ent->model) {
        ent->model = model;
        if (model)
            ent->syncbase =
                model->synctype == ST_RAND ? static_cast<float>(rand() & 0x7fff) / 0x7fff : 0;
        else
            forcelink = true; // it comes back where it reappears
        // A player's skin is translated into its colours here once the
        // renderer draws players.
    }

    ent->frame = frame;
    ent->colormap = colormap ? cl.scores[colormap - 1].translations : vid.colormap;
    ent->skinnum = CL_ModelSkin(model, skin);
    ent->effects = effects;

    VectorCopy(ent->msgorigins[0], ent->msgorigins[1]);
    VectorCopy(ent->msgangles[0], ent->msgangles[1]);
    VectorCopy(origin, ent->msgorigins[0]);
    VectorCopy(angles, ent->msgangles[0]);

    if (bits & EU_NOLERP)
        ent->forcelink = true;

    if (forcelink) {
        VectorCopy(ent->msgorigins[0], ent->msgorigins[1]);
        VectorCopy(ent->msgorigins[0], ent->origin);
        VectorCopy(ent->msgangles[0], ent->msgangles[1]);
        VectorCopy(ent->msgangles[0], ent->angles);
        ent->forcelink = true;
    }
}

void CL_ParseBaseline(entity_t *ent) {
    entity_state_t b = {};
    b.modelindex = MSG_ReadByte();
    b.frame = MSG_ReadByte();
    b.colormap = MSG_ReadByte();
    b.skin = MSG_ReadByte();
    for (int i = 0; i < 3; i++) {
        b.origin[i] = MSG_ReadCoord();
        b.angles[i] = MSG_ReadAngle();
    }
    CL_CheckRead();
    ent->baseline = b;
}

void CL_ParseStatic() {
    if (cl.numstatics >= MAX_STATIC_ENTITIES)
        Host_Error("Too many static entities");
    entity_t *ent = &cl_static_entities[cl.numstatics];
    CL_ParseBaseline(ent);
    cl.numstatics++;

    ent->model = cl.modelprecache[ent->baseline.modelindex];
    ent->frame = ent->baseline.frame;
    ent->colormap = vid.colormap;
    ent->skinnum = CL_ModelSkin(ent->model, ent->baseline.skin);
    ent->effects = ent->baseline.effects;
    VectorCopy(ent->baseline.origin, ent->origin);
    VectorCopy(ent->baseline.angles, ent->angles);
    // The renderer links it into the leaves its box touches.
}

//
// The player
//

void CL_ParseClientdata(int bits) {
    cl.viewheight = bits & CD_VIEWHEIGHT ? MSG_ReadChar() : DEFAULT_VIEWHEIGHT;
    cl.idealpitch = bits & CD_IDEALPITCH ? MSG_ReadChar() : 0;

    VectorCopy(cl.mvelocity[0], cl.mvelocity[1]);
    for (int i = 0; i < 3; i++) {
        cl.punchangle[i] = bits & (CD_PUNCH1 << i) ? MSG_ReadChar() : 0;
        cl.mvelocity[0][i] = bits & (CD_VELOCITY1 << i) ? MSG_ReadChar() * 16.0f : 0;
    }

    // The items long is always sent. A bit newly set is an item just
    // picked up: the status bar flashes it from now.
    unsigned items = static_cast<unsigned>(MSG_ReadLong());
    if (items != static_cast<unsigned>(cl.items)) {
        for (int j = 0; j < 32; j++)
            if ((items & (1u << j)) && !(static_cast<unsigned>(cl.items) & (1u << j)))
                cl.itemgettime[j] = static_cast<float>(cl.time);
        cl.items = static_cast<int>(items);
    }

    cl.onground = bits & CD_ONGROUND;
    cl.inwater = bits & CD_INWATER;

    cl.stats[STAT_WEAPONFRAME] = bits & CD_WEAPONFRAME ? MSG_ReadByte() : 0;
    cl.stats[STAT_ARMOR] = bits & CD_ARMOR ? MSG_ReadByte() : 0;
    cl.stats[STAT_WEAPON] = bits & CD_WEAPON ? MSG_ReadByte() : 0;
    cl.stats[STAT_HEALTH] = MSG_ReadShort();
    cl.stats[STAT_AMMO] = MSG_ReadByte();
    for (int i = 0; i < 4; i++)
        cl.stats[STAT_SHELLS + i] = MSG_ReadByte();

    int weapon = MSG_ReadByte();
    if (standard_game)
        cl.stats[STAT_ACTIVEWEAPON] = weapon;
    else // the number of the weapon's bit; a number past the bits is no weapon
        cl.stats[STAT_ACTIVEWEAPON] =
            weapon >= 0 && weapon < 32 ? static_cast<int>(1u << weapon) : 0;
}

//
// The scoreboard
//

void CL_NewTranslation(int slot) {
    if (slot < 0 || slot >= cl.maxclients)
        Host_Error("CL_NewTranslation: slot > cl.maxclients");
    scoreboard_t *sb = &cl.scores[slot];

    // Without a colour map (no video) each light level maps every colour to
    // itself.
    const unsigned char *source = vid.colormap;
    unsigned char *dest = sb->translations;
    for (int i = 0; i < VID_GRADES * 256; i++)
        dest[i] = source ? source[i] : static_cast<unsigned char>(i & 255);

    int top = sb->colors & 0xf0;
    int bottom = (sb->colors & 15) << 4;
    for (int row = 0; row < VID_GRADES; row++, dest += 256) {
        const unsigned char *src = dest; // the row as copied above
        unsigned char copy[256];
        std::memcpy(copy, src, sizeof(copy));
        // The upper half of the palette runs from light to dark.
        for (int j = 0; j < 16; j++) {
            dest[TOP_RANGE + j] = copy[top < 128 ? top + j : top + 15 - j];
            dest[BOTTOM_RANGE + j] = copy[bottom < 128 ? bottom + j : bottom + 15 - j];
        }
    }
    // The renderer translates the player's skin here once it draws players.
}

//
// Sounds
//

void CL_ParseStartSoundPacket() {
    // Read whole and checked; the sound system plays it.
    [[maybe_unused]] struct {
        int volume; // 0..255
        float attenuation;
        int sound; // precache index
        vec3_t pos;
    } s;
    int field_mask = MSG_ReadByte();
    s.volume = field_mask & SF_VOLUME ? MSG_ReadByte() : DEFAULT_SOUND_PACKET_VOLUME;
    s.attenuation =
        field_mask & SF_ATTENUATION ? MSG_ReadByte() / 64.0f : DEFAULT_SOUND_PACKET_ATTENUATION;
    int channel = MSG_ReadShort();
    s.sound = MSG_ReadByte();
    for (int i = 0; i < 3; i++)
        s.pos[i] = MSG_ReadCoord();
    CL_CheckRead();

    int ent = channel >> 3;
    channel &= 7;
    if (ent < 0 || ent >= MAX_EDICTS)
        Host_Error("CL_ParseStartSoundPacket: ent = %i", ent);
    // The sound system starts cl.soundprecache[s.sound] here on the entity's
    // channel.
}

void CL_ParseStaticSound() {
    staticsound_t s = {};
    for (int i = 0; i < 3; i++)
        s.origin[i] = MSG_ReadCoord();
    s.sound = MSG_ReadByte();
    s.volume = MSG_ReadByte();
    s.attenuation = MSG_ReadByte();
    CL_CheckRead();

    // As many as the sound system has channels for them.
    if (cl.num_staticsounds == MAX_STATIC_SOUNDS) {
        Con_Printf("total_channels == MAX_CHANNELS\n");
        return;
    }
    cl_static_sounds[cl.num_staticsounds++] = s;
}

//
// The message
//

// The commands whose effects belong to the view, the particles, the sound
// system and the temporary entities: their bodies are read by the layout
// and checked, and the effect is theirs to show.
static void CL_SkipCommand(int cmd) {
    if (!Proto_ReadServerCommand(cmd, nullptr, nullptr)) {
        CL_CheckRead();
        if (cmd == svc_temp_entity)
            Host_Error("CL_ParseTEnt: bad type");
        Host_Error("CL_ParseServerMessage: Illegible server message\n");
    }
}

// The trace of "cl_shownet 2": each command's offset and name.
static void CL_ShowNet(int offset, const char *s) {
    if (cl_shownet.value == 2)
        Con_Printf("%3i:%s\n", offset, s);
}

static int CL_ReadSlot(const char *what) {
    int i = MSG_ReadByte();
    CL_CheckRead();
    if (i >= cl.maxclients)
        Host_Error("CL_ParseServerMessage: %s > MAX_SCOREBOARD", what);
    return i;
}

void CL_ParseServerMessage() {
    if (cl_shownet.value == 1)
        Con_Printf("%i ", net_message.cursize);
    else if (cl_shownet.value == 2)
        Con_Printf("------------------\n");

    cl.onground = false; // unless the client data says so

    MSG_BeginReading();
    for (;;) {
        CL_CheckRead();

        int offset = msg_readcount;
        int cmd = MSG_ReadByte();
        if (cmd == -1) {
            CL_ShowNet(offset, "END OF MESSAGE");
            return;
        }

        if (cmd & EU_SIGNAL) {
            CL_ShowNet(offset, "fast update");
            CL_ParseModel(cmd & 127);
            continue;
        }

        // A number past the table prints as unknown, then is refused.
        CL_ShowNet(offset, Proto_SvcName(cmd));

        switch (cmd) {
        case svc_nop: break;

        case svc_time: {
            float time = MSG_ReadFloat();
            CL_CheckRead();
            // A time the clocks cannot run from ends the game.
            if (!std::isfinite(time) || time < 0 || time > MAX_SERVER_TIME)
                Host_Error("svc_time: %g is not a server time", static_cast<double>(time));
            cl.mtime[1] = cl.mtime[0];
            cl.mtime[0] = time;
            break;
        }

        case svc_clientdata: {
            int bits = MSG_ReadShort() & 0xffff;
            CL_ParseClientdata(bits);
            break;
        }

        case svc_version: {
            int i = MSG_ReadLong();
            CL_CheckRead();
            if (i != PROTOCOL_VERSION)
                Host_Error("CL_ParseServerMessage: Server is protocol %i instead of %i\n", i,
                           PROTOCOL_VERSION);
            break;
        }

        case svc_disconnect: Host_EndGame("Server disconnected\n");

        case svc_print: Con_Printf("%s", MSG_ReadString()); break;

        case svc_centerprint: SCR_CenterPrint(MSG_ReadString()); break;

        case svc_stufftext: Cbuf_AddText(MSG_ReadString()); break;

        case svc_damage: CL_SkipCommand(cmd); break;

        case svc_serverinfo:
            CL_ParseServerInfo();
            vid.recalc_refdef = 1;
            break;

        case svc_setangle:
            for (int i = 0; i < 3; i++)
                cl.viewangles[i] = MSG_ReadAngle();
            break;

        case svc_setview: {
            int i = MSG_ReadShort();
            CL_CheckRead();
            // The view follows an entity; the world cannot be one.
            if (i < 1 || i >= MAX_EDICTS)
                Host_Error("svc_setview: %i is not an entity", i);
            cl.viewentity = i;
            break;
        }

        case svc_lightstyle: {
            int i = MSG_ReadByte();
            const char *pattern = MSG_ReadString();
            CL_CheckRead();
            if (i >= MAX_LIGHTSTYLES)
                Host_Error("svc_lightstyle > MAX_LIGHTSTYLES");
            // A longer pattern is cut: the style is only letters to step through.
            COM_strlcpy(cl_lightstyle[i].map, pattern, MAX_STYLESTRING);
            cl_lightstyle[i].length = static_cast<int>(std::strlen(cl_lightstyle[i].map));
            break;
        }

        case svc_sound: CL_ParseStartSoundPacket(); break;

        case svc_stopsound: CL_SkipCommand(cmd); break;

        case svc_updatename: {
            int i = CL_ReadSlot("svc_updatename");
            COM_strlcpy(cl.scores[i].name, MSG_ReadString(), MAX_SCOREBOARDNAME);
            break;
        }

        case svc_updatefrags: {
            int i = CL_ReadSlot("svc_updatefrags");
            cl.scores[i].frags = MSG_ReadShort();
            break;
        }

        case svc_updatecolors: {
            int i = CL_ReadSlot("svc_updatecolors");
            int colors = MSG_ReadByte();
            CL_CheckRead();
            cl.scores[i].colors = colors;
            CL_NewTranslation(i);
            break;
        }

        case svc_particle: CL_SkipCommand(cmd); break;

        case svc_spawnbaseline: {
            int i = MSG_ReadShort();
            CL_CheckRead();
            CL_ParseBaseline(CL_EntityNum(i));
            break;
        }

        case svc_spawnstatic: CL_ParseStatic(); break;

        case svc_temp_entity: CL_SkipCommand(cmd); break;

        case svc_setpause: cl.paused = MSG_ReadByte() > 0; break;

        case svc_signonnum: {
            int i = MSG_ReadByte();
            CL_CheckRead();
            if (i <= cls.signon)
                Host_Error("Received signon %i when at %i", i, cls.signon);
            cls.signon = i;
            CL_SignonReply();
            break;
        }

        case svc_killedmonster: cl.stats[STAT_MONSTERS]++; break;

        case svc_foundsecret: cl.stats[STAT_SECRETS]++; break;

        case svc_updatestat: {
            int i = MSG_ReadByte();
            int value = MSG_ReadLong();
            CL_CheckRead();
            if (i < 0 || i >= MAX_CL_STATS)
                Host_Error("svc_updatestat: %i is invalid", i);
            cl.stats[i] = value;
            break;
        }

        case svc_spawnstaticsound: CL_ParseStaticSound(); break;

        case svc_cdtrack:
            cl.cdtrack = MSG_ReadByte();
            cl.looptrack = MSG_ReadByte();
            // CD audio plays cls.forcetrack instead while a demo is played
            // or recorded and it forces one.
            break;

        case svc_intermission:
            cl.intermission = 1;
            cl.completedtime = static_cast<int>(cl.time);
            vid.recalc_refdef = 1;
            break;

        case svc_finale:
            cl.intermission = 2;
            cl.completedtime = static_cast<int>(cl.time);
            vid.recalc_refdef = 1;
            SCR_CenterPrint(MSG_ReadString());
            break;

        case svc_cutscene:
            cl.intermission = 3;
            cl.completedtime = static_cast<int>(cl.time);
            vid.recalc_refdef = 1;
            SCR_CenterPrint(MSG_ReadString());
            break;

        case svc_sellscreen: Cmd_ExecuteString("help", src_command); break;

        default: Host_Error("CL_ParseServerMessage: Illegible server message\n");
        }
    }
}
