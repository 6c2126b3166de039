// The server's records: the level being run (sv), what persists across levels
// (svs) and one record per client slot.
#pragma once

#include "common/sizebuf.h"
#include "progs/progs.h"

struct model_t;

constexpr int MAX_SCOREBOARD = 16; // client slots
constexpr int MIN_CLIENT_RECORDS = 4;
constexpr int MAX_MSGLEN = 8000; // reliable message buffer of a client
constexpr int MAX_DATAGRAM = 1024;
constexpr int NUM_SPAWN_PARMS = 16;
constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;

enum server_state_t {
    ss_loading, // spawning a level: precaching and world writes are allowed
    ss_active,
};

struct client_t {
    bool active;       // the slot is in use
    bool spawned;      // receives world updates
    sizebuf_t message; // reliable messages to the client
    unsigned char msgbuf[MAX_MSGLEN];
    char name[32];
    int old_frags;
};

struct server_static_t {
    int maxclients;      // player slots of the current game
    int maxclientslimit; // client records allocated
    client_t *clients;
    int serverflags;
};

struct server_t {
    bool active; // a level is running
    bool paused;
    double time;
    server_state_t state;
    char name[64]; // the level's name
    char modelname[64];
    model_t *worldmodel;
    const char *model_precache[MAX_MODELS];
    model_t *models[MAX_MODELS];
    int num_edicts; // one past the highest slot used in this level
    int max_edicts;
    edict_t *edicts; // pr_edict_size bytes each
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
