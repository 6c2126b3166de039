// The client's records. The static record lives for the whole run; it says
// whether this program has a client at all and whether it is connected.
#pragma once

#include "common/sizebuf.h"
#include "net/protocol.h"

// The client's state for the game it is in, cleared at every new connection.
struct client_state_t {
    bool paused; // the server says the game is paused
};

extern client_state_t cl;

enum cactive_t {
    ca_dedicated = 0,    // a dedicated server: there is no client
    ca_disconnected = 1, // in the console, not connected
    ca_connected = 2,    // talking to a server
};

struct client_static_t {
    cactive_t state;
    int demonum; // index into the demo loop, -1 when it is off
    bool demoplayback;
    bool timedemo;
    int signon;        // sign-on steps completed
    sizebuf_t message; // reliable messages to the server
};

extern client_static_t cls;
