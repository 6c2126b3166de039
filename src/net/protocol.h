// Numbers of the game protocol shared by server, client and demos: the
// message commands in both directions, the bits of the fast entity update,
// the client data block and the sound message, the temporary entity types and
// the statistics. The server's writers and the client's reader both use these
// names, so a layout cannot drift between the two ends.
#pragma once

#include "common/mathlib.h"

constexpr int PROTOCOL_VERSION = 15;

constexpr int DEFAULT_VIEWHEIGHT = 22; // view height the client data omits
constexpr int SIGNONS = 4;             // sign-on stages before the world is shown
constexpr int MAX_CL_STATS = 32;       // statistics the client keeps

// Server to client. ORDER matters: the numbers are the wire values.
enum svc_t {
    svc_bad = 0,
    svc_nop = 1,
    svc_disconnect = 2,
    svc_updatestat = 3,
    svc_version = 4,
    svc_setview = 5,
    svc_sound = 6,
    svc_time = 7,
    svc_print = 8,
    svc_stufftext = 9,
    svc_setangle = 10,
    svc_serverinfo = 11,
    svc_lightstyle = 12,
    svc_updatename = 13,
    svc_updatefrags = 14,
    svc_clientdata = 15,
    svc_stopsound = 16,
    svc_updatecolors = 17,
    svc_particle = 18,
    svc_damage = 19,
    svc_spawnstatic = 20,
    svc_spawnbinary = 21,
    svc_spawnbaseline = 22,
    svc_temp_entity = 23,
    svc_setpause = 24,
    svc_signonnum = 25,
    svc_centerprint = 26,
    svc_killedmonster = 27,
    svc_foundsecret = 28,
    svc_spawnstaticsound = 29,
    svc_intermission = 30,
    svc_finale = 31,
    svc_cdtrack = 32,
    svc_sellscreen = 33,
    svc_cutscene = 34,
    svc_count
};

// Client to server.
enum clc_t {
    clc_bad = 0,
    clc_nop = 1,
    clc_disconnect = 2,
    clc_move = 3,
    clc_stringcmd = 4,
    clc_count
};

// Fast entity update: the first byte has bit 7 set, so it cannot be an svc_
// number. Fields follow in the order model, frame, colormap, skin, effects,
// origin x, pitch, origin y, yaw, origin z, roll.
constexpr int EU_MOREBITS = 1 << 0;
constexpr int EU_ORIGIN1 = 1 << 1;
constexpr int EU_ORIGIN2 = 1 << 2;
constexpr int EU_ORIGIN3 = 1 << 3;
constexpr int EU_ANGLE2 = 1 << 4;
constexpr int EU_NOLERP = 1 << 5;
constexpr int EU_FRAME = 1 << 6;
constexpr int EU_SIGNAL = 1 << 7;
constexpr int EU_ANGLE1 = 1 << 8;
constexpr int EU_ANGLE3 = 1 << 9;
constexpr int EU_MODEL = 1 << 10;
constexpr int EU_COLORMAP = 1 << 11;
constexpr int EU_SKIN = 1 << 12;
constexpr int EU_EFFECTS = 1 << 13;
constexpr int EU_LONGENTITY = 1 << 14;

// Client data (svc_clientdata) flags.
constexpr int CD_VIEWHEIGHT = 1 << 0;
constexpr int CD_IDEALPITCH = 1 << 1;
constexpr int CD_PUNCH1 = 1 << 2;
constexpr int CD_PUNCH2 = 1 << 3;
constexpr int CD_PUNCH3 = 1 << 4;
constexpr int CD_VELOCITY1 = 1 << 5;
constexpr int CD_VELOCITY2 = 1 << 6;
constexpr int CD_VELOCITY3 = 1 << 7;
constexpr int CD_RESERVED = 1 << 8; // never set
constexpr int CD_ITEMS = 1 << 9;
constexpr int CD_ONGROUND = 1 << 10;
constexpr int CD_INWATER = 1 << 11;
constexpr int CD_WEAPONFRAME = 1 << 12;
constexpr int CD_ARMOR = 1 << 13;
constexpr int CD_WEAPON = 1 << 14;

// svc_sound flags.
constexpr int SF_VOLUME = 1 << 0;
constexpr int SF_ATTENUATION = 1 << 1;
constexpr int DEFAULT_SOUND_PACKET_VOLUME = 255;
constexpr float DEFAULT_SOUND_PACKET_ATTENUATION = 1.0f;

// Client statistics with a meaning to the engine.
enum stat_t {
    STAT_HEALTH = 0,
    STAT_FRAGS = 1,
    STAT_WEAPON = 2,
    STAT_AMMO = 3,
    STAT_ARMOR = 4,
    STAT_WEAPONFRAME = 5,
    STAT_SHELLS = 6,
    STAT_NAILS = 7,
    STAT_ROCKETS = 8,
    STAT_CELLS = 9,
    STAT_ACTIVEWEAPON = 10,
    STAT_TOTALSECRETS = 11,
    STAT_TOTALMONSTERS = 12,
    STAT_SECRETS = 13,
    STAT_MONSTERS = 14,
};

// Temporary entity types (svc_temp_entity).
enum temp_entity_t {
    TE_RICOCHET = 0,
    TE_RICOCHET2 = 1,
    TE_PUFF = 2,
    TE_EXPLOSION = 3,
    TE_BLOBEXPLOSION = 4,
    TE_BOLT1 = 5,
    TE_BOLT2 = 6,
    TE_WIZARDHIT = 7,
    TE_KNIGHTHIT = 8,
    TE_BOLT3 = 9,
    TE_LAVASPLASH = 10,
    TE_TELEPORT = 11,
    TE_EXPLOSION2 = 12,
    TE_BEAM = 13,
    TE_COUNT
};

// Game types in svc_serverinfo.
constexpr int GAME_COOP = 0;
constexpr int GAME_DEATHMATCH = 1;

// clc_move buttons.
constexpr int BUTTON_ATTACK = 1 << 0;
constexpr int BUTTON_JUMP = 1 << 1;

// One movement command: what clc_move carries (units per second).
struct usercmd_t {
    vec3_t viewangles;
    float forwardmove;
    float sidemove;
    float upmove;
};
