// Numbers of the game protocol shared by server, client and demos: the
// message commands in both directions, the bits of the fast entity update,
// the client data block and the sound message, the temporary entity types and
// the statistics. The server's writers and the client's reader both use these
// names, so a layout cannot drift between the two ends. The layouts of the
// message bodies and the names printed for them follow the numbers.
#pragma once

#include "common/mathlib.h"

#include <iterator>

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

//
// Message layouts
//

// The wire encoding of one field; common/msg.h writes and reads each one.
enum msg_field_t : char {
    MF_CHAR = 'c',
    MF_BYTE = 'b',
    MF_SHORT = 's',
    MF_LONG = 'l',
    MF_FLOAT = 'f',
    MF_STRING = 'z',
    MF_COORD = 'o',
    MF_ANGLE = 'a',
};

// How a command's body is laid out after its command byte.
enum msg_body_t {
    MB_FIELDS,     // the fields, in order
    MB_INVALID,    // never valid on the wire
    MB_SOUND,      // a flag byte, then sound_fields
    MB_CLIENTDATA, // a flag short, then clientdata_fields
    MB_SERVERINFO, // the fields, then the model names and the sound names, each list
                   // ended by an empty string
    MB_TEMPENTITY, // a type byte, then te_fields[type]
};

struct msg_layout_t {
    const char *name; // printed by message traces
    msg_body_t body;
    const char *fields; // one msg_field_t code per field, in wire order
};

// A field present only when its bit is set in the command's flags; bit 0
// marks a field that is always present.
struct msg_flagged_field_t {
    int bit;
    msg_field_t type;
};

constexpr int MAX_PRECACHE_NAMES = 255; // names in each list of svc_serverinfo (indices 1..255)

// ORDER svc_t
inline constexpr msg_layout_t svc_layouts[] = {
    {"svc_bad", MB_INVALID, ""},
    {"svc_nop", MB_FIELDS, ""},
    {"svc_disconnect", MB_FIELDS, ""},
    {"svc_updatestat", MB_FIELDS, "bl"},          // index, value
    {"svc_version", MB_FIELDS, "l"},              // protocol version
    {"svc_setview", MB_FIELDS, "s"},              // view entity
    {"svc_sound", MB_SOUND, ""},                  //
    {"svc_time", MB_FIELDS, "f"},                 // server time
    {"svc_print", MB_FIELDS, "z"},                // text
    {"svc_stufftext", MB_FIELDS, "z"},            // console text
    {"svc_setangle", MB_FIELDS, "aaa"},           // pitch, yaw, roll
    {"svc_serverinfo", MB_SERVERINFO, "lbbz"},    // version, slots, game type, level name
    {"svc_lightstyle", MB_FIELDS, "bz"},          // style, pattern
    {"svc_updatename", MB_FIELDS, "bz"},          // slot, name
    {"svc_updatefrags", MB_FIELDS, "bs"},         // slot, frags
    {"svc_clientdata", MB_CLIENTDATA, ""},        //
    {"svc_stopsound", MB_FIELDS, "s"},            // entity * 8 + channel
    {"svc_updatecolors", MB_FIELDS, "bb"},        // slot, top * 16 + bottom
    {"svc_particle", MB_FIELDS, "ooocccbb"},      // origin, direction * 16, count, colour
    {"svc_damage", MB_FIELDS, "bbooo"},           // armour, blood, source
    {"svc_spawnstatic", MB_FIELDS, "bbbboaoaoa"}, // model, frame, colormap, skin, origin/angle
    {"svc_spawnbinary", MB_INVALID, ""},
    {"svc_spawnbaseline", MB_FIELDS, "sbbbboaoaoa"}, // entity, then as svc_spawnstatic
    {"svc_temp_entity", MB_TEMPENTITY, ""},
    {"svc_setpause", MB_FIELDS, "b"},
    {"svc_signonnum", MB_FIELDS, "b"},
    {"svc_centerprint", MB_FIELDS, "z"},
    {"svc_killedmonster", MB_FIELDS, ""},
    {"svc_foundsecret", MB_FIELDS, ""},
    {"svc_spawnstaticsound", MB_FIELDS, "ooobbb"}, // position, sound, volume, attenuation * 64
    {"svc_intermission", MB_FIELDS, ""},
    {"svc_finale", MB_FIELDS, "z"},
    {"svc_cdtrack", MB_FIELDS, "bb"}, // track, loop track
    {"svc_sellscreen", MB_FIELDS, ""},
    {"svc_cutscene", MB_FIELDS, "z"},
};
static_assert(std::size(svc_layouts) == svc_count);

// ORDER clc_t
inline constexpr msg_layout_t clc_layouts[] = {
    {"clc_bad", MB_INVALID, ""},
    {"clc_nop", MB_FIELDS, ""},
    {"clc_disconnect", MB_FIELDS, ""},
    {"clc_move", MB_FIELDS, "faaasssbb"}, // time, angles, moves, buttons, impulse
    {"clc_stringcmd", MB_FIELDS, "z"},
};
static_assert(std::size(clc_layouts) == clc_count);

// ORDER temp_entity_t
inline constexpr const char *te_fields[] = {
    "ooo",     // TE_RICOCHET
    "ooo",     // TE_RICOCHET2
    "ooo",     // TE_PUFF
    "ooo",     // TE_EXPLOSION
    "ooo",     // TE_BLOBEXPLOSION
    "soooooo", // TE_BOLT1: entity, start, end
    "soooooo", // TE_BOLT2
    "ooo",     // TE_WIZARDHIT
    "ooo",     // TE_KNIGHTHIT
    "soooooo", // TE_BOLT3
    "ooo",     // TE_LAVASPLASH
    "ooo",     // TE_TELEPORT
    "ooobb",   // TE_EXPLOSION2: position, first colour, colour count
    "soooooo", // TE_BEAM
};
static_assert(std::size(te_fields) == TE_COUNT);

// A fast update after its flag bytes and entity number (a short with
// EU_LONGENTITY, else a byte).
inline constexpr msg_flagged_field_t eu_fields[] = {
    {EU_MODEL, MF_BYTE},   {EU_FRAME, MF_BYTE},    {EU_COLORMAP, MF_BYTE}, {EU_SKIN, MF_BYTE},
    {EU_EFFECTS, MF_BYTE}, {EU_ORIGIN1, MF_COORD}, {EU_ANGLE1, MF_ANGLE},  {EU_ORIGIN2, MF_COORD},
    {EU_ANGLE2, MF_ANGLE}, {EU_ORIGIN3, MF_COORD}, {EU_ANGLE3, MF_ANGLE},
};

// svc_clientdata after its flag short: punch and velocity interleave per axis.
inline constexpr msg_flagged_field_t clientdata_fields[] = {
    {CD_VIEWHEIGHT, MF_CHAR},  // view height
    {CD_IDEALPITCH, MF_CHAR},  // ideal pitch
    {CD_PUNCH1, MF_CHAR},      // punch angle x
    {CD_VELOCITY1, MF_CHAR},   // velocity x / 16
    {CD_PUNCH2, MF_CHAR},      // punch angle y
    {CD_VELOCITY2, MF_CHAR},   // velocity y / 16
    {CD_PUNCH3, MF_CHAR},      // punch angle z
    {CD_VELOCITY3, MF_CHAR},   // velocity z / 16
    {0, MF_LONG},              // items
    {CD_WEAPONFRAME, MF_BYTE}, // weapon frame
    {CD_ARMOR, MF_BYTE},       // armour
    {CD_WEAPON, MF_BYTE},      // weapon model index
    {0, MF_SHORT},             // health
    {0, MF_BYTE},              // current ammunition
    {0, MF_BYTE},              // shells
    {0, MF_BYTE},              // nails
    {0, MF_BYTE},              // rockets
    {0, MF_BYTE},              // cells
    {0, MF_BYTE},              // active weapon
};

// svc_sound after its flag byte.
inline constexpr msg_flagged_field_t sound_fields[] = {
    {SF_VOLUME, MF_BYTE},      // volume
    {SF_ATTENUATION, MF_BYTE}, // attenuation * 64
    {0, MF_SHORT},             // entity * 8 + channel
    {0, MF_BYTE},              // sound index
    {0, MF_COORD},             // position x
    {0, MF_COORD},             // position y
    {0, MF_COORD},             // position z
};

// Names for traces; a number outside the table gets a name that says so.
const char *Proto_SvcName(int cmd);
const char *Proto_ClcName(int cmd);

// One field as the layout reader reports it.
struct msg_value_t {
    msg_field_t type;
    int i;         // char, byte, short, long
    float f;       // float, coord, angle
    const char *s; // string: valid until the next read
};
using msg_visit_t = void (*)(void *ctx, const msg_value_t &value);

// Reads the body of one command from net_message by its layout, the command
// byte already read: an svc_ number or the first byte of a fast update
// (bit 7 set). Each field is reported in wire order, flags and list ends
// included; visit may be nullptr. False for a command that is never valid,
// a bad temporary entity type, too many names, or a body past the end.
bool Proto_ReadServerCommand(int cmd, msg_visit_t visit, void *ctx);
bool Proto_ReadClientCommand(int cmd, msg_visit_t visit, void *ctx);
// Reads all of net_message as a server or client message: true when every
// command is valid and whole.
bool Proto_CheckServerMessage();
bool Proto_CheckClientMessage();
