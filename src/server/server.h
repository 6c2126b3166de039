// The server's records: the level being run (sv), what persists across levels
// (svs) and one record per client slot.
#pragma once

#include "common/sizebuf.h"

constexpr int MAX_SCOREBOARD = 16; // client slots
constexpr int MIN_CLIENT_RECORDS = 4;
constexpr int MAX_MSGLEN = 8000; // reliable message buffer of a client
constexpr int MAX_DATAGRAM = 1024;
constexpr int NUM_SPAWN_PARMS = 16;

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
};

extern server_t sv;
extern server_static_t svs;
extern client_t *host_client; // the client being worked on
