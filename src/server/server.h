// The server's records: the level being run (sv), what persists across levels
// (svs) and one record per client slot.
#pragma once

#include "common/sizebuf.h"
#include "console/cvar.h"
#include "progs/progs.h"

#include "net/protocol.h"

struct model_t;
struct bsocket_t;

constexpr int MAX_SCOREBOARD = 16; // client slots
constexpr int MIN_CLIENT_RECORDS = 4;
constexpr int MAX_MSGLEN = 8000;   // reliable message buffer of a client
constexpr int MAX_DATAGRAM = 1024; // one unreliable datagram
constexpr int MAX_SIGNON = 8192;   // the level's sign-on buffer
// What of it a level may fill: the whole of it must fit one client message
// with the stage number after it, and room for text queued before it.
constexpr int MAX_SIGNON_DATA = MAX_MSGLEN - 256;
constexpr int NUM_SPAWN_PARMS = 16;
constexpr int NUM_PING_TIMES = 16;
constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int MAX_LIGHTSTYLES = 64;
constexpr float SERVER_VERSION = 1.09f; // printed in the connection data

// Entity effects bits.
constexpr int EF_BRIGHTFIELD = 1;
constexpr int EF_MUZZLEFLASH = 2;
constexpr int EF_BRIGHTLIGHT = 4;
constexpr int EF_DIMLIGHT = 8;

enum server_state_t {
    ss_loading, // spawning a level: precaching and sign-on writes are allowed
    ss_active,
};

struct client_t {
    bool active;         // the slot holds a connection
    bool spawned;        // entered the game ("begin"); receives datagrams
    bool privileged;     // set by nothing: read by the cheat commands
    bool sendsignon;     // the next sign-on stage may be sent now
    double last_message; // realtime of the last reliable send or keep-alive
    bsocket_t *netconnection;
    usercmd_t cmd;     // last movement command
    sizebuf_t message; // reliable output, overflow allowed
    unsigned char msgbuf[MAX_MSGLEN];
    edict_t *edict; // the client's entity: slot number + 1
    char name[32];
    int colors; // top * 16 + bottom
    float ping_times[NUM_PING_TIMES];
    int num_pings;
    float spawn_parms[NUM_SPAWN_PARMS];
    int old_frags; // frags last announced; -999999 after a drop
};

struct server_static_t {
    int maxclients;      // player slots of the current game
    int maxclientslimit; // client records allocated
    client_t *clients;
    float serverflags;       // level-completion flags kept across levels
    bool changelevel_issued; // a level change is queued for this level
};

// The level being run; cleared to zero at each spawn.
struct server_t {
    bool active; // a level is loaded and running
    bool paused;
    bool loadgame; // restoring a saved game: spawn parameters survive
    double time;   // 1.0 at spawn, advanced by physics
    int lastcheck; // the checkclient builtin's current client
    double lastchecktime;
    char name[64];      // the level's name
    char modelname[64]; // "maps/%s.bsp"
    model_t *worldmodel;
    const char *model_precache[MAX_MODELS]; // null ends the list
    model_t *models[MAX_MODELS];
    const char *sound_precache[MAX_SOUNDS]; // null ends the list
    const char *lightstyles[MAX_LIGHTSTYLES];
    int num_edicts; // one past the highest slot used in this level
    int max_edicts;
    edict_t *edicts; // pr_edict_size bytes each
    server_state_t state;
    sizebuf_t datagram; // shared unreliable data of the frame
    unsigned char datagram_buf[MAX_DATAGRAM];
    sizebuf_t reliable_datagram; // shared reliable data of the frame
    unsigned char reliable_datagram_buf[MAX_DATAGRAM];
    sizebuf_t signon; // baselines, static entities and sounds
    unsigned char signon_buf[MAX_SIGNON];
};

extern server_t sv;
extern server_static_t svs;
extern client_t *host_client; // the client being worked on
extern int current_skill;     // the skill the level was spawned with, 0 to 3

// Entity values in the program are byte offsets from the first record.
inline int EDICT_TO_PROG(const edict_t *e) {
    return static_cast<int>(reinterpret_cast<const uint8_t *>(e) -
                            reinterpret_cast<const uint8_t *>(sv.edicts));
}
inline edict_t *PROG_TO_EDICT(int e) {
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(sv.edicts) + e);
}
inline edict_t *NEXT_EDICT(edict_t *e) {
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(e) + pr_edict_size);
}
inline edict_t *G_EDICT(int o) {
    return PROG_TO_EDICT(G_INT(o));
}
inline void RETURN_EDICT(const edict_t *e) {
    G_INT(OFS_RETURN) = EDICT_TO_PROG(e);
}

// Precache index of a model name; an empty or missing name is 0, a name not
// in the list is fatal.
int SV_ModelIndex(const char *name);
// Sounds and particles go into the frame's shared datagram and are dropped
// silently once it holds more than MAX_DATAGRAM - 16 bytes.
void SV_StartSound(edict_t *entity, int channel, const char *sample, int volume, float attenuation);
void SV_StartParticle(const vec3_t org, const vec3_t dir, int color, int count);

extern edict_t *sv_player; // the entity of the client whose commands run

extern cvar_t sv_maxvelocity;
extern cvar_t sv_gravity;
extern cvar_t sv_friction;
extern cvar_t sv_edgefriction;
extern cvar_t sv_stopspeed;
extern cvar_t sv_maxspeed;
extern cvar_t sv_accelerate;
extern cvar_t sv_idealpitchscale;
extern cvar_t sv_aim;
extern cvar_t sv_nostep;

// Registers the server's variables and the inline model names.
void SV_Init();
// Loads a level and its program and spawns its entities; on a missing
// level prints "Couldn't spawn server" and leaves no server running.
void SpawnServer(const char *server);
void SV_SaveSpawnparms();
void SV_SendReconnect();

// The server frame's steps.
void SV_ClearDatagram();
void Host_CheckForNewClients();
void SV_RunClients();
void SV_SendClientMessages();

void SV_SendServerinfo(client_t *client);
void SV_WriteClientdataToMessage(edict_t *ent, sizebuf_t *msg);
void SV_SetIdealPitch(edict_t *ent);
// Disconnects host_client; a crash drop tells nobody and runs no program code.
void SV_DropClient(bool crash);
