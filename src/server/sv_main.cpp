// The server's work around the physics: spawning a level with its precache
// lists and baselines, accepting clients and sending them the level's
// information, and every frame each client's datagram (its own status and
// the entities it may see) and reliable messages. Sounds and particles of
// the frame go into the shared datagram.
#include "server/server.h"

#include "client/client.h"
#include "common/common.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net.h"
#include "render/gl_screen.h"
#include "render/model.h"
#include "server/sv_phys.h"
#include "server/world.h"
#include "sys/sys.h"

#include <charconv>
#include <cmath>
#include <cstring>

cvar_t sv_maxvelocity = {"sv_maxvelocity", "2000"};
cvar_t sv_gravity = {"sv_gravity", "800", false, true};
cvar_t sv_friction = {"sv_friction", "4", false, true};
// The console name has no sv_ prefix, so users and configs must say "edgefriction", not the name
// of the C++ variable.
cvar_t sv_edgefriction = {"edgefriction", "2"};
cvar_t sv_stopspeed = {"sv_stopspeed", "100"};
cvar_t sv_maxspeed = {"sv_maxspeed", "320", false, true};
cvar_t sv_accelerate = {"sv_accelerate", "10"};
cvar_t sv_idealpitchscale = {"sv_idealpitchscale", "0.8"};
cvar_t sv_aim = {"sv_aim", "0.93"};
cvar_t sv_nostep = {"sv_nostep", "0"};

// "*0" ... "*255": the names inline models are precached under.
static char localmodels[MAX_MODELS][5];

// Must run before the first SpawnServer, which puts pointers to the names built here into the
// model precache list. The names live in static storage, so they outlast the memory cleared
// between levels.
void SV_Init() {
    Cvar_RegisterVariable(&sv_maxvelocity);
    Cvar_RegisterVariable(&sv_gravity);
    Cvar_RegisterVariable(&sv_friction);
    Cvar_RegisterVariable(&sv_edgefriction);
    Cvar_RegisterVariable(&sv_stopspeed);
    Cvar_RegisterVariable(&sv_maxspeed);
    Cvar_RegisterVariable(&sv_accelerate);
    Cvar_RegisterVariable(&sv_idealpitchscale);
    Cvar_RegisterVariable(&sv_aim);
    Cvar_RegisterVariable(&sv_nostep);

    // "*N" for every inline model; to_chars, because the compiler cannot
    // always see that N below MAX_MODELS fits the name.
    for (int i = 0; i < MAX_MODELS; i++) {
        char *name = localmodels[i];
        name[0] = '*';
        // The end passed is one byte short of the field, which keeps room for the terminator. For
        // 255 the digits fill bytes 1 to 3 and the zero goes into byte 4, the last one.
        std::to_chars_result r = std::to_chars(name + 1, name + sizeof(localmodels[i]) - 1, i);
        *r.ptr = 0;
    }
}

//
// Sounds and particles of the frame
//

void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count) {
    // A particle message takes 12 bytes: the type, three 2-byte coordinates, three direction
    // bytes, count and colour. Starting with at least 16 bytes free means it is written whole or
    // not at all.
    if (sv.datagram.cursize > MAX_DATAGRAM - 16)
        return;
    MSG_WriteByte(&sv.datagram, svc_particle);
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(&sv.datagram, org[i]);
    for (int i = 0; i < 3; i++) {
        // The direction travels as a signed byte in sixteenths of a unit: 1.5 is sent as 24, and
        // anything above 127 / 16, about 7.94, is held at 127.
        float v = dir[i] * 16;
        // Clamp as a float first: a huge direction must not overflow the int.
        int d = v > 127 ? 127 : v < -128 ? -128 : static_cast<int>(v);
        MSG_WriteChar(&sv.datagram, d);
    }
    MSG_WriteByte(&sv.datagram, count);
    MSG_WriteByte(&sv.datagram, color);
}

void SV_StartSound(edict_t *entity, int channel, const char *sample, int volume,
                   float attenuation) {
    // The argument checks come before the test for a full datagram, so a bad call from the program
    // stops the server at once instead of only on quiet frames.
    if (volume < 0 || volume > 255)
        Sys_Error("SV_StartSound: volume = %i", volume);
    if (!(attenuation >= 0 && attenuation <= 4))
        Sys_Error("SV_StartSound: attenuation = %f", static_cast<double>(attenuation));
    if (channel < 0 || channel > 7)
        Sys_Error("SV_StartSound: channel = %i", channel);

    // The longest sound message is 13 bytes, with both optional bytes present, so the 16 bytes
    // kept free here are enough for it.
    if (sv.datagram.cursize > MAX_DATAGRAM - 16)
        return;

    // The search starts at 1 because slot 0 holds the empty name. It ends at the first null or at
    // the end of the table, and both mean the sample was not precached. Unlike a missing model in
    // SV_ModelIndex, that only costs a console line and the sound.
    int sound_num = 1;
    for (; sound_num < MAX_SOUNDS && sv.sound_precache[sound_num]; sound_num++)
        if (!std::strcmp(sample, sv.sound_precache[sound_num]))
            break;
    if (sound_num == MAX_SOUNDS || !sv.sound_precache[sound_num]) {
        Con_Printf("SV_StartSound: %s not precacheed\n", sample);
        return;
    }

    int ent = NUM_FOR_EDICT(entity);
    // Volume and attenuation are sent only when they differ from the defaults. The mask goes out
    // ahead of them so that the reader knows which of the two bytes follow.
    int field_mask = 0;
    if (volume != DEFAULT_SOUND_PACKET_VOLUME)
        field_mask |= SF_VOLUME;
    if (attenuation != DEFAULT_SOUND_PACKET_ATTENUATION)
        field_mask |= SF_ATTENUATION;

    MSG_WriteByte(&sv.datagram, svc_sound);
    MSG_WriteByte(&sv.datagram, field_mask);
    if (field_mask & SF_VOLUME)
        MSG_WriteByte(&sv.datagram, volume);
    if (field_mask & SF_ATTENUATION)
        MSG_WriteByte(&sv.datagram, static_cast<int>(attenuation * 64));
    // The channel fills the low three bits, which is why it may not exceed 7: entity 5 on channel
    // 2 is sent as 5 * 8 + 2 = 42.
    MSG_WriteShort(&sv.datagram, (ent << 3) | channel);
    MSG_WriteByte(&sv.datagram, sound_num);
    // The sound comes from the middle of the entity's box, not from its origin. With origin 100,
    // mins -16 and maxs 48 on an axis, the coordinate sent is 116. Brush models often have their
    // origin at zero, so the origin alone would put their sounds in the wrong place.
    for (int i = 0; i < 3; i++)
        MSG_WriteCoord(&sv.datagram,
                       entity->v.origin[i] + 0.5f * (entity->v.mins[i] + entity->v.maxs[i]));
}

//
// Connecting
//

void SV_SendServerinfo(client_t *client) {
    // Everything here is queued in the client's reliable buffer and leaves with the next
    // SV_SendClientMessages. It serves both a new connection and a client that stays on through a
    // level change.
    MSG_WriteByte(&client->message, svc_print);
    char message[2048];
    snprintf(message, sizeof(message), "%c\nVERSION %4.2f SERVER (%i CRC)", 2,
             static_cast<double>(SERVER_VERSION), pr_crc);
    MSG_WriteString(&client->message, message);

    MSG_WriteByte(&client->message, svc_serverinfo);
    MSG_WriteLong(&client->message, PROTOCOL_VERSION);
    MSG_WriteByte(&client->message, svs.maxclients);
    MSG_WriteByte(&client->message, !coop.value && deathmatch.value ? GAME_DEATHMATCH : GAME_COOP);

    // The reader keeps at most 2047 characters of any string.
    const char *title = PR_GetString(sv.edicts->v.message);
    COM_strlcpy(message, title, sizeof(message));
    MSG_WriteString(&client->message, message);

    // Names go out in slot order from 1, so the reader can number them by counting and later
    // messages can send just the index. The zero byte after each list reads as an empty string and
    // ends it.
    for (int i = 1; i < MAX_MODELS && sv.model_precache[i]; i++)
        MSG_WriteString(&client->message, sv.model_precache[i]);
    MSG_WriteByte(&client->message, 0);
    for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i]; i++)
        MSG_WriteString(&client->message, sv.sound_precache[i]);
    MSG_WriteByte(&client->message, 0);

    int track = static_cast<int>(sv.edicts->v.sounds);
    MSG_WriteByte(&client->message, svc_cdtrack);
    MSG_WriteByte(&client->message, track);
    MSG_WriteByte(&client->message, track);

    MSG_WriteByte(&client->message, svc_setview);
    // The view is attached to the client's own entity, so client->edict must already be set when
    // this runs.
    MSG_WriteShort(&client->message, NUM_FOR_EDICT(client->edict));

    MSG_WriteByte(&client->message, svc_signonnum);
    MSG_WriteByte(&client->message, 1);

    // Lets SV_SendClientMessages send the queued data although the client is not in the game yet.
    // Clearing spawned stops the entity datagrams until the client has gone through sign-on again.
    client->sendsignon = true;
    client->spawned = false;
}

// Initialises the slot for a new connection and sends it the level.
static void SV_ConnectClient(int clientnum) {
    client_t *client = svs.clients + clientnum;
    Con_DPrintf("Client %s connected\n", client->netconnection->address);

    // When a saved game is being restored the slot already holds the player's parameters. They are
    // set aside here because the whole record is zeroed below.
    float spawn_parms[NUM_SPAWN_PARMS];
    if (sv.loadgame)
        std::memcpy(spawn_parms, client->spawn_parms, sizeof(spawn_parms));

    // The caller stored the connection in the slot beforehand; it has to be carried over the
    // clearing too.
    bsocket_t *netconnection = client->netconnection;
    *client = {};
    client->netconnection = netconnection;
    COM_strlcpy(client->name, "unconnected", sizeof(client->name));
    client->active = true;
    client->spawned = false;
    // Entity 0 is the world, so slot 0 plays entity 1, slot 1 entity 2 and so on. SpawnServer
    // reserves these entities for the clients.
    client->edict = EDICT_NUM(clientnum + 1);
    // The buffer points into the record itself, so it can only be set up after the record has been
    // cleared.
    client->message.data = client->msgbuf;
    client->message.maxsize = sizeof(client->msgbuf);
    // A client that falls too far behind is then marked as overflowed, and SV_SendClientMessages
    // drops that client alone.
    client->message.allowoverflow = true;

    if (sv.loadgame) {
        std::memcpy(client->spawn_parms, spawn_parms, sizeof(spawn_parms));
    } else {
        // The program sets up a new player's parameters; self is not set.
        PR_ExecuteProgram(pr_global_struct->set_new_parms);
        // Reads parm1 and the globals after it as one array, which relies on the NUM_SPAWN_PARMS
        // parameters lying next to each other in the program's globals.
        for (int i = 0; i < NUM_SPAWN_PARMS; i++)
            client->spawn_parms[i] = (&pr_global_struct->parm1)[i];
    }

    SV_SendServerinfo(client);
}

// Takes in connections until none is waiting, so several players can join in one frame. Each gets
// the lowest inactive slot.
void Host_CheckForNewClients() {
    while (bsocket_t *ret = NET_CheckNewConnections()) {
        int i = 0;
        for (; i < svs.maxclients; i++)
            if (!svs.clients[i].active)
                break;
        // Running out of slots here is fatal: the connection has already been accepted and there
        // is no record to attach it to.
        if (i == svs.maxclients)
            Sys_Error("Host_CheckForNewClients: no free clients");

        // Must be set before SV_ConnectClient, which prints the connection's address and keeps the
        // pointer while resetting the slot.
        svs.clients[i].netconnection = ret;
        SV_ConnectClient(i);
        net_activeconnections++;
    }
}

//
// Per-frame messages
//

void SV_ClearDatagram() {
    SZ_Clear(&sv.datagram);
}

// Leaves of the world within 8 units of a point, their rows ORed together:
// a view point close to a wall sees what is behind the wall's near side.
static uint8_t fatpvs[MAX_VIS_ROW];
// Bytes of fatpvs in use for the current level, set by SV_FatPVS before the walk that reads it.
static int fatbytes;

// Walks down the tree from a node and merges the visibility row of each leaf it reaches. It loops
// while the point is clearly on one side of the plane and recurses only when both sides are
// needed.
static void SV_AddToFatPVS(const vec3_t org, mnode_t *node) {
    for (;;) {
        // Negative contents mark a leaf, and only then is the cast to mleaf_t valid. Solid leaves
        // add nothing to the row.
        if (node->contents < 0) {
            if (node->contents != CONTENTS_SOLID) {
                const uint8_t *pvs = Mod_LeafPVS(reinterpret_cast<mleaf_t *>(node), sv.worldmodel);
                for (int i = 0; i < fatbytes; i++)
                    fatpvs[i] |= pvs[i];
            }
            return;
        }
        mplane_t *plane = node->plane;
        float d = DotProduct(org, plane->normal) - plane->dist;
        if (d > 8) {
            node = node->children[0];
        } else if (d < -8) {
            node = node->children[1];
        } else {
            // The point is within 8 units of the plane, say d = 3, so both sides count: the front
            // by recursion, the back by going on with the loop.
            SV_AddToFatPVS(org, node->children[0]);
            node = node->children[1];
        }
    }
}

// The result is the shared static row, overwritten by the next call, so it must be used up before
// another client's view is worked out.
static uint8_t *SV_FatPVS(const vec3_t org) {
    // Rounds up generously, one bit per leaf: 96 leaves need 12 bytes and get 127 >> 3 = 15. The
    // limit below keeps the row inside fatpvs.
    fatbytes = (sv.worldmodel->numleafs + 31) >> 3;
    if (fatbytes > MAX_VIS_ROW)
        fatbytes = MAX_VIS_ROW;
    std::memset(fatpvs, 0, fatbytes);
    SV_AddToFatPVS(org, sv.worldmodel->nodes);
    return fatpvs;
}

// The largest fast update: flag bytes, a long entity number and every field.
constexpr int MAX_ENTITY_UPDATE = 2 + 2 + 5 + 6 + 3;

// Sends the entities this client may see as differences from their baselines. Fields that match
// are left out, and the client fills them in from the baseline it got at sign-on, so the stored
// baselines must not change while the level runs.
static void SV_WriteEntitiesToClient(edict_t *clent, sizebuf_t *msg) {
    vec3_t org;
    VectorAdd(clent->v.origin, clent->v.view_offset, org);
    const uint8_t *pvs = SV_FatPVS(org);

    edict_t *ent = NEXT_EDICT(sv.edicts);
    for (int e = 1; e < sv.num_edicts; e++, ent = NEXT_EDICT(ent)) {
        // The client's own entity skips these tests and is sent even without a model or when no
        // leaf matches.
        if (ent != clent) {
            if (!ent->v.modelindex || !*PR_GetString(ent->v.model))
                continue;
            // An entity is visible if one of the leaves it touches has its bit set in the row:
            // leaf 19 is bit 3 of byte 2. An entity linked into no leaf fails the test and is left
            // out.
            int i = 0;
            for (; i < ent->num_leafs; i++)
                if (pvs[ent->leafnums[i] >> 3] & (1 << (ent->leafnums[i] & 7)))
                    break;
            if (i == ent->num_leafs)
                continue;
        }

        // An update begun with fewer than 16 bytes left stops the list; one
        // that would not fit whole is never started, so the datagram stays
        // well formed.
        if (msg->maxsize - msg->cursize < 16 || msg->maxsize - msg->cursize < MAX_ENTITY_UPDATE) {
            Con_Printf("packet overflow\n");
            return;
        }

        int bits = 0;
        for (int i = 0; i < 3; i++) {
            // Moves of up to 0.1 units from the baseline are not sent, so float noise in a resting
            // entity costs no bytes.
            float miss = ent->v.origin[i] - ent->baseline.origin[i];
            if (miss < -0.1f || miss > 0.1f)
                bits |= EU_ORIGIN1 << i;
        }
        if (ent->v.angles[0] != ent->baseline.angles[0])
            bits |= EU_ANGLE1;
        if (ent->v.angles[1] != ent->baseline.angles[1])
            bits |= EU_ANGLE2;
        if (ent->v.angles[2] != ent->baseline.angles[2])
            bits |= EU_ANGLE3;
        if (ent->v.movetype == MOVETYPE_STEP)
            bits |= EU_NOLERP;
        if (ent->baseline.colormap != ent->v.colormap)
            bits |= EU_COLORMAP;
        if (ent->baseline.skin != ent->v.skin)
            bits |= EU_SKIN;
        if (ent->baseline.frame != ent->v.frame)
            bits |= EU_FRAME;
        if (ent->baseline.effects != ent->v.effects)
            bits |= EU_EFFECTS;
        if (ent->baseline.modelindex != ent->v.modelindex)
            bits |= EU_MODEL;
        if (e >= 256)
            bits |= EU_LONGENTITY;
        // Has to come after the other flags are set, as it tests whether any of them lies above
        // the first byte. Only then is a second flag byte written.
        if (bits >= 256)
            bits |= EU_MOREBITS;

        MSG_WriteByte(msg, bits | EU_SIGNAL);
        if (bits & EU_MOREBITS)
            MSG_WriteByte(msg, bits >> 8);
        if (bits & EU_LONGENTITY)
            MSG_WriteShort(msg, e);
        else
            MSG_WriteByte(msg, e);

        // The order of the fields is part of the protocol and is not the order of the flag tests
        // above: origin and angle alternate axis by axis. The reader has no other way to tell the
        // fields apart.
        if (bits & EU_MODEL)
            MSG_WriteByte(msg, Q_ftol(ent->v.modelindex));
        if (bits & EU_FRAME)
            MSG_WriteByte(msg, Q_ftol(ent->v.frame));
        if (bits & EU_COLORMAP)
            MSG_WriteByte(msg, Q_ftol(ent->v.colormap));
        if (bits & EU_SKIN)
            MSG_WriteByte(msg, Q_ftol(ent->v.skin));
        if (bits & EU_EFFECTS)
            MSG_WriteByte(msg, Q_ftol(ent->v.effects));
        if (bits & EU_ORIGIN1)
            MSG_WriteCoord(msg, ent->v.origin[0]);
        if (bits & EU_ANGLE1)
            MSG_WriteAngle(msg, ent->v.angles[0]);
        if (bits & EU_ORIGIN2)
            MSG_WriteCoord(msg, ent->v.origin[1]);
        if (bits & EU_ANGLE2)
            MSG_WriteAngle(msg, ent->v.angles[1]);
        if (bits & EU_ORIGIN3)
            MSG_WriteCoord(msg, ent->v.origin[2]);
        if (bits & EU_ANGLE3)
            MSG_WriteAngle(msg, ent->v.angles[2]);
    }
}

// The lowest set bit's number, for the active weapon with an expansion
// switch. A weapon with no bit set still needs its byte: 0 is written.
static int SV_LowestBit(int value) {
    // For example 48, which is 16 + 32, gives 4, and 4096 gives 12.
    for (int i = 0; i < 32; i++)
        if (value & (1 << i))
            return i;
    return 0;
}

// Writes the client's own status and also changes the entity: the damage counters and fix_angle
// are zeroed once written, so each hit or forced turn is reported a single time. Calling it twice
// in a frame would leave them out of the second message.
void SV_WriteClientdataToMessage(edict_t *ent, sizebuf_t *msg) {
    if (ent->v.damage_taken || ent->v.damage_saved) {
        edict_t *other = PROG_TO_EDICT(ent->v.damage_inflictor);
        MSG_WriteByte(msg, svc_damage);
        MSG_WriteByte(msg, Q_ftol(ent->v.damage_saved));
        MSG_WriteByte(msg, Q_ftol(ent->v.damage_taken));
        // The middle of the inflictor's box, which tells the client where the damage came from.
        for (int i = 0; i < 3; i++)
            MSG_WriteCoord(msg, other->v.origin[i] + 0.5f * (other->v.mins[i] + other->v.maxs[i]));
        ent->v.damage_taken = 0;
        ent->v.damage_saved = 0;
    }

    SV_SetIdealPitch(ent);

    if (ent->v.fix_angle) {
        MSG_WriteByte(msg, svc_setangle);
        for (int i = 0; i < 3; i++)
            MSG_WriteAngle(msg, ent->v.angles[i]);
        ent->v.fix_angle = 0;
    }

    int bits = 0;
    if (ent->v.view_offset[2] != DEFAULT_VIEWHEIGHT)
        bits |= CD_VIEWHEIGHT;
    if (ent->v.ideal_pitch)
        bits |= CD_IDEALPITCH;

    // The upper bits of the items word carry extra state. If the program has an items2 field, its
    // bits start at bit 23; otherwise the server flags start at bit 28, so flags of 3 set bits 28
    // and 29.
    int items;
    if (const float *items2 = GetEdictFieldValue(ent, "items2"))
        items = Q_ftol(ent->v.items) | (Q_ftol(*items2) << 23);
    else
        items = Q_ftol(ent->v.items) | (Q_ftol(pr_global_struct->server_flags) << 28);
    // The item and weapon flags are set unconditionally because both values are written below
    // without a test. Making either optional means changing the flag and the write together.
    bits |= CD_ITEMS;

    if (static_cast<int>(ent->v.flags) & FL_ONGROUND)
        bits |= CD_ONGROUND;
    if (ent->v.water_level >= 2)
        bits |= CD_INWATER;
    for (int i = 0; i < 3; i++) {
        if (ent->v.punch_angle[i])
            bits |= CD_PUNCH1 << i;
        if (ent->v.velocity[i])
            bits |= CD_VELOCITY1 << i;
    }
    if (ent->v.weapon_frame)
        bits |= CD_WEAPONFRAME;
    if (ent->v.armor_value)
        bits |= CD_ARMOR;
    bits |= CD_WEAPON;

    MSG_WriteByte(msg, svc_clientdata);
    MSG_WriteShort(msg, bits);
    if (bits & CD_VIEWHEIGHT)
        MSG_WriteChar(msg, Q_ftol(ent->v.view_offset[2]));
    if (bits & CD_IDEALPITCH)
        MSG_WriteChar(msg, Q_ftol(ent->v.ideal_pitch));
    for (int i = 0; i < 3; i++) {
        if (bits & (CD_PUNCH1 << i))
            MSG_WriteChar(msg, Q_ftol(ent->v.punch_angle[i]));
        // Velocity is sent in steps of 16 units to fit a signed byte: the default sv_maxvelocity
        // of 2000 becomes 125, just under the limit of 127.
        if (bits & (CD_VELOCITY1 << i))
            MSG_WriteChar(msg, Q_ftol(ent->v.velocity[i] / 16));
    }
    MSG_WriteLong(msg, items);
    if (bits & CD_WEAPONFRAME)
        MSG_WriteByte(msg, Q_ftol(ent->v.weapon_frame));
    if (bits & CD_ARMOR)
        MSG_WriteByte(msg, Q_ftol(ent->v.armor_value));
    // A weapon model the program did not precache is fatal here, through SV_ModelIndex; an empty
    // name is sent as 0.
    MSG_WriteByte(msg, SV_ModelIndex(PR_GetString(ent->v.weapon_model)));

    MSG_WriteShort(msg, Q_ftol(ent->v.health));
    MSG_WriteByte(msg, Q_ftol(ent->v.current_ammo));
    MSG_WriteByte(msg, Q_ftol(ent->v.ammo_shells));
    MSG_WriteByte(msg, Q_ftol(ent->v.ammo_nails));
    MSG_WriteByte(msg, Q_ftol(ent->v.ammo_rockets));
    MSG_WriteByte(msg, Q_ftol(ent->v.ammo_cells));

    // With either expansion switch the weapon goes out as a bit number, since a weapon flag above
    // 128 would not fit in the byte.
    if (COM_CheckParm("-mirelo") || COM_CheckParm("-tessan"))
        MSG_WriteByte(msg, SV_LowestBit(Q_ftol(ent->v.weapon)));
    else
        MSG_WriteByte(msg, Q_ftol(ent->v.weapon));
}

// Builds and sends one client's unreliable datagram. Returns false when the send failed and the
// client was dropped. SV_DropClient works on host_client, so the argument must be that same
// client.
static bool SV_SendClientDatagram(client_t *client) {
    uint8_t buf[MAX_DATAGRAM];
    sizebuf_t msg = {};
    msg.data = buf;
    msg.maxsize = sizeof(buf);

    MSG_WriteByte(&msg, svc_time);
    MSG_WriteFloat(&msg, static_cast<float>(sv.time));

    // The client's own status goes first, so when space runs short it is entities, and then the
    // shared sounds and particles, that are lost.
    SV_WriteClientdataToMessage(client->edict, &msg);
    SV_WriteEntitiesToClient(client->edict, &msg);

    // The shared datagram is added whole or not at all, because a part of it could end in the
    // middle of a message. With 900 bytes written, 100 more are added but 200 are left out for
    // this client.
    if (msg.cursize + sv.datagram.cursize < msg.maxsize)
        SZ_Write(&msg, sv.datagram.data, sv.datagram.cursize);

    if (NET_SendUnreliableMessage(client->netconnection, &msg) == -1) {
        SV_DropClient(true);
        return false;
    }
    return true;
}

// Copies the frame's shared reliable data and changed scores into the clients' own buffers. It
// moves host_client along as its loop variable, so the caller has to set it again afterwards.
static void SV_UpdateToReliableMessages() {
    host_client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, host_client++) {
        if (!host_client->edict)
            continue;
        int frags = Q_ftol(host_client->edict->v.frags);
        // Only a change since the last announcement is sent, and it goes to every active client,
        // including the one whose score it is.
        if (host_client->old_frags == frags)
            continue;
        for (int j = 0; j < svs.maxclients; j++) {
            client_t *client = &svs.clients[j];
            if (!client->active)
                continue;
            MSG_WriteByte(&client->message, svc_updatefrags);
            MSG_WriteByte(&client->message, i);
            MSG_WriteShort(&client->message, frags);
        }
        host_client->old_frags = frags;
    }

    for (int j = 0; j < svs.maxclients; j++) {
        client_t *client = &svs.clients[j];
        if (client->active)
            SZ_Write(&client->message, sv.reliable_datagram.data, sv.reliable_datagram.cursize);
    }
    // Cleared only once all active clients have their copy; otherwise the same data would go out
    // again next frame.
    SZ_Clear(&sv.reliable_datagram);
}

// Keeps a quiet connection alive during sign-on. Like the datagram it drops host_client on
// failure, and it restarts the five-second wait through last_message.
static void SV_SendNop(client_t *client) {
    uint8_t buf[4];
    sizebuf_t msg = {};
    msg.data = buf;
    msg.maxsize = sizeof(buf);
    MSG_WriteChar(&msg, svc_nop);
    if (NET_SendUnreliableMessage(client->netconnection, &msg) == -1)
        SV_DropClient(true);
    client->last_message = realtime;
}

// A muzzle flash lasts one frame, so its bit is removed after all clients have been sent their
// updates. Doing this earlier would hide the flash from those served later.
static void SV_CleanupEnts() {
    edict_t *ent = NEXT_EDICT(sv.edicts);
    for (int e = 1; e < sv.num_edicts; e++, ent = NEXT_EDICT(ent))
        ent->v.effects = static_cast<float>(static_cast<int>(ent->v.effects) & ~EF_MUZZLEFLASH);
}

// Shared reliable data is spread first so that it can leave in this same frame. Then each active
// client gets its datagram if it is in the game, and its reliable buffer if the connection can
// take it.
void SV_SendClientMessages() {
    SV_UpdateToReliableMessages();

    host_client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, host_client++) {
        if (!host_client->active)
            continue;

        if (host_client->spawned) {
            if (!SV_SendClientDatagram(host_client))
                continue;
        } else if (!host_client->sendsignon) {
            // Nothing goes out until the client asks for the next stage.
            if (realtime - host_client->last_message > 5)
                SV_SendNop(host_client);
            continue;
        }

        // An overflowed buffer has lost data the client was bound to receive, so the connection
        // cannot go on and is dropped.
        if (host_client->message.overflowed) {
            SV_DropClient(true);
            host_client->message.overflowed = false;
            continue;
        }

        if (host_client->message.cursize) {
            // While the connection cannot accept another reliable message, the data stays in the
            // buffer and is tried again next frame, with later messages added behind it.
            if (!NET_CanSendMessage(host_client->netconnection))
                continue;
            if (NET_SendMessage(host_client->netconnection, &host_client->message) == -1)
                SV_DropClient(true);
            SZ_Clear(&host_client->message);
            host_client->last_message = realtime;
            // One sign-on stage has left. A client not yet in the game gets nothing more than
            // keep-alives until sendsignon is set again.
            host_client->sendsignon = false;
        }
    }

    SV_CleanupEnts();
}

//
// Level spawn
//

int SV_ModelIndex(const char *name) {
    if (!name || !name[0])
        return 0;
    // The index found is what goes over the network, and it agrees with the client's numbering
    // because SV_SendServerinfo sends this same list in order.
    for (int i = 0; i < MAX_MODELS && sv.model_precache[i]; i++)
        if (!std::strcmp(sv.model_precache[i], name))
            return i;
    Sys_Error("SV_ModelIndex: model %s not precached", name);
}

// Records each entity's starting state and writes it to the sign-on buffer.
// SV_WriteEntitiesToClient later compares against these same values.
static void SV_CreateBaseline() {
    for (int entnum = 0; entnum < sv.num_edicts; entnum++) {
        edict_t *svent = EDICT_NUM(entnum);
        if (svent->free)
            continue;
        // The world and the player slots get a baseline even without a model; other entities need
        // one, as they cannot be seen otherwise.
        if (entnum > svs.maxclients && !svent->v.modelindex)
            continue;

        VectorCopy(svent->v.origin, svent->baseline.origin);
        VectorCopy(svent->v.angles, svent->baseline.angles);
        svent->baseline.frame = Q_ftol(svent->v.frame);
        svent->baseline.skin = Q_ftol(svent->v.skin);
        // Player entities may have no model yet, so they are given the player model and their own
        // number as colormap. The program must therefore have precached "progs/player.mdl", or
        // SV_ModelIndex stops the server.
        if (entnum > 0 && entnum <= svs.maxclients) {
            svent->baseline.colormap = entnum;
            svent->baseline.modelindex = SV_ModelIndex("progs/player.mdl");
        } else {
            svent->baseline.colormap = 0;
            svent->baseline.modelindex = SV_ModelIndex(PR_GetString(svent->v.model));
        }

        // One baseline takes 16 bytes, so the 7744 bytes of MAX_SIGNON_DATA hold at most 484 of
        // them, less whatever static entities and sounds have already used.
        MSG_WriteByte(&sv.signon, svc_spawnbaseline);
        MSG_WriteShort(&sv.signon, entnum);
        MSG_WriteByte(&sv.signon, svent->baseline.modelindex);
        MSG_WriteByte(&sv.signon, svent->baseline.frame);
        MSG_WriteByte(&sv.signon, svent->baseline.colormap);
        MSG_WriteByte(&sv.signon, svent->baseline.skin);
        for (int i = 0; i < 3; i++) {
            MSG_WriteCoord(&sv.signon, svent->baseline.origin[i]);
            MSG_WriteAngle(&sv.signon, svent->baseline.angles[i]);
        }
    }
}

// Tells the connected clients to reconnect by sending them a console command. The message goes
// straight to the network and not through the clients' own buffers.
void SV_SendReconnect() {
    uint8_t data[128];
    sizebuf_t msg = {};
    msg.data = data;
    msg.maxsize = sizeof(data);
    MSG_WriteChar(&msg, svc_stufftext);
    MSG_WriteString(&msg, "reconnect\n");
    NET_SendToAll(&msg, 5);

    // The local client runs the command at once; a dedicated server has none.
    if (cls.state != ca_dedicated)
        Cmd_ExecuteString("reconnect\n", src_command);
}

// Lets the program store what each player carries to the next level. It needs the old level's
// program and entities, so it has to run before SpawnServer clears them.
void SV_SaveSpawnparms() {
    svs.serverflags = pr_global_struct->server_flags;

    host_client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, host_client++) {
        if (!host_client->active)
            continue;
        pr_global_struct->self = EDICT_TO_PROG(host_client->edict);
        PR_ExecuteProgram(pr_global_struct->set_change_parms);
        for (int j = 0; j < NUM_SPAWN_PARMS; j++)
            host_client->spawn_parms[j] = (&pr_global_struct->parm1)[j];
    }
}

// Sizes a buffer over storage inside the server record.
static void SV_InitBuffer(sizebuf_t *buf, uint8_t *data, int size) {
    *buf = {};
    buf->data = data;
    buf->maxsize = size;
}

// Replaces the running level. The order matters throughout: clients are warned before the old
// memory goes, the program is loaded before the entities it sizes, precache lists are filled
// before entities spawn, and baselines are taken after they have settled.
void SpawnServer(const char *server) {
    if (hostname.string[0] == 0)
        Cvar_Set("hostname", "UNNAMED");
    scr_centertime_off = 0;

    Con_DPrintf("SpawnServer: %s\n", server);
    svs.changelevel_issued = false;

    if (sv.active)
        SV_SendReconnect();

    if (coop.value)
        Cvar_SetValue("deathmatch", 0);
    // Rounds to the nearest skill and holds it within 0 to 3: 1.6 becomes 2 and 5 becomes 3. The
    // result is written back so that the variable shows the skill really in use.
    current_skill = static_cast<int>(skill.value + 0.5f);
    if (current_skill < 0)
        current_skill = 0;
    if (current_skill > 3)
        current_skill = 3;
    Cvar_SetValue("skill", static_cast<float>(current_skill));

    // The name may point into the level being freed: copy it first.
    char name[sizeof(sv.name)];
    COM_strlcpy(name, server, sizeof(name));

    Host_ClearMemory();
    // Only the level's record is wiped. The client slots and the server flags are in svs and carry
    // over.
    sv = {};
    COM_strlcpy(sv.name, name, sizeof(sv.name));

    PR_LoadProgs();

    sv.max_edicts = MAX_EDICTS;
    // The size of an entity depends on the fields the program declares, so this must follow
    // PR_LoadProgs. For the same reason entities are stepped through with NEXT_EDICT, not with
    // plain pointer arithmetic.
    sv.edicts = static_cast<edict_t *>(Hunk_AllocName(sv.max_edicts * pr_edict_size, "edicts"));
    SV_InitBuffer(&sv.datagram, sv.datagram_buf, sizeof(sv.datagram_buf));
    SV_InitBuffer(&sv.reliable_datagram, sv.reliable_datagram_buf,
                  sizeof(sv.reliable_datagram_buf));
    // The sign-on data goes to each client in one reliable message, after
    // which only the stage number follows: a level whose data would not fit
    // is refused below rather than dropping every client that tries to enter.
    SV_InitBuffer(&sv.signon, sv.signon_buf, MAX_SIGNON_DATA);
    sv.signon.allowoverflow = true;

    // The world and one entity per client slot are reserved before the level's own entities. The
    // slots' pointers still refer to the old level's array and are set anew here.
    sv.num_edicts = svs.maxclients + 1;
    for (int i = 0; i < svs.maxclients; i++)
        svs.clients[i].edict = EDICT_NUM(i + 1);

    sv.state = ss_loading;
    sv.paused = false;
    sv.time = 1.0;

    // A name too long for the file name cannot name a level.
    char modelname[sizeof(sv.modelname) + sizeof(sv.name)];
    // The folder and extension add 9 characters, so level names of up to 54 fit the 64-byte field.
    // The full name is built in a larger buffer so that its real length can be tested, and a
    // cut-off name is not loaded by mistake.
    snprintf(modelname, sizeof(modelname), "maps/%s.bsp", sv.name);
    COM_strlcpy(sv.modelname, modelname, sizeof(sv.modelname));
    sv.worldmodel =
        std::strlen(modelname) < sizeof(sv.modelname) ? Mod_ForName(sv.modelname, false) : nullptr;
    if (!sv.worldmodel) {
        Con_Printf("Couldn't spawn server %s\n", sv.modelname);
        sv.active = false;
        return;
    }
    sv.models[1] = sv.worldmodel;

    // Every inline model takes a precache slot after the level itself; a
    // level with more than the table holds cannot be entered at all.
    if (sv.worldmodel->numsubmodels >= MAX_MODELS)
        Host_Error("level %s has %i inline models; at most %i fit", sv.name,
                   sv.worldmodel->numsubmodels, MAX_MODELS - 1);

    SV_ClearWorld();

    sv.sound_precache[0] = "";
    sv.model_precache[0] = "";
    sv.model_precache[1] = sv.modelname;
    // Inline model N takes slot N + 1, because slot 1 is the level itself: with three submodels,
    // "*1" goes to slot 2 and "*2" to slot 3. 255 submodels fill the table up to its last slot.
    for (int i = 1; i < sv.worldmodel->numsubmodels; i++) {
        sv.model_precache[1 + i] = localmodels[i];
        sv.models[i + 1] = Mod_ForName(localmodels[i], false);
    }

    edict_t *ent = EDICT_NUM(0);
    // Clears just the program's fields of the world entity, counted in 4-byte values. Its
    // modelindex of 1 below matches the level's precache slot.
    std::memset(&ent->v, 0, progs->entityfields * 4);
    ent->free = false;
    ent->v.model = PR_SetString(sv.worldmodel->name);
    ent->v.modelindex = 1;
    ent->v.solid = SOLID_BSP;
    ent->v.movetype = MOVETYPE_PUSH;

    if (coop.value)
        pr_global_struct->coop = coop.value;
    else
        pr_global_struct->deathmatch = deathmatch.value;
    pr_global_struct->map_name = PR_SetString(sv.name);
    pr_global_struct->server_flags = svs.serverflags;

    // Runs while the state is still ss_loading, since the entities' spawn code adds to the
    // precache lists and the sign-on buffer.
    ED_LoadFromFile(sv.worldmodel->entities);

    sv.active = true;
    sv.state = ss_active;

    // Two physics frames of a tenth of a second let entities drop and settle, so that the
    // baselines taken next match where they come to rest and later updates stay small.
    host_frametime = 0.1;
    SV_Physics();
    SV_Physics();

    SV_CreateBaseline();
    // Baselines are the last data written to the sign-on buffer, so one test here also covers the
    // static entities and sounds written while spawning.
    if (sv.signon.overflowed) {
        sv.active = false;
        Host_Error("level %s needs more than %i bytes of sign-on data", sv.name, MAX_SIGNON_DATA);
    }

    // Clients still connected from the previous level start sign-on again with the new lists;
    // those who join later get the same through SV_ConnectClient.
    host_client = svs.clients;
    for (int i = 0; i < svs.maxclients; i++, host_client++)
        if (host_client->active)
            SV_SendServerinfo(host_client);

    Con_DPrintf("Server spawned.\n");
}
