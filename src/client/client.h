// The client's records. The static record lives for the whole run; it says
// whether this program has a client at all and whether it is connected.
#pragma once

#include "common/sizebuf.h"
#include "net/protocol.h"

// The client's state for the game it is in, cleared at every new connection.
struct client_state_t {
    int intermission; // 0 none, 1 intermission, 2 finale, 3 cutscene
    double time;      // client time, kept between the last two server times
    bool paused;      // the server says the game is paused
};

extern client_state_t cl;

enum cactive_t {
    ca_dedicated = 0,    // a dedicated server: there is no client
    ca_disconnected = 1, // in the console, not connected
    ca_connected = 2,    // talking to a server
};

struct bsocket_t;

struct client_static_t {
    cactive_t state;
    char mapstring[64];    // the last "map" line, for the menus to start again
    char spawnparms[2048]; // sent with "spawn"; set by "map"
    int demonum;           // index into the demo loop, -1 when it is off
    bool demoplayback;
    bool timedemo;
    int signon;        // sign-on steps completed
    bsocket_t *netcon; // the connection to the server
    sizebuf_t message; // reliable messages to the server
};

extern client_static_t cls;

// Leaves the server (or stops a demo) and shuts a local server down.
void CL_Disconnect();
