// The network layer: connections (bsocket_t) and whole messages moved over
// them by a table of drivers, the server search with its host cache, the
// deferred procedures polled each frame, and the hooks that record a run.
// Reliable messages arrive in order with at most one in flight per
// connection; unreliable ones may be dropped when there is no room.
#pragma once

#include "common/msg.h"
#include "common/sizebuf.h"
#include "console/cvar.h"

#include <cstdint>

constexpr int NET_NAMELEN = 64;         // a connection's address text, with its terminator
constexpr int NET_MAXDATAGRAM = 1024;   // the largest unreliable message anyone sends
constexpr int HOSTCACHESIZE = 8;        // servers a search remembers
constexpr int MAX_NET_DRIVERS = 8;      // room in the driver table
constexpr int DEFAULT_NET_PORT = 26000; // shown and stored; no driver of ours uses it

// The loopback queue holds one full reliable message and one full datagram,
// each with its 4-byte frame header: in one frame the server queues a
// client's datagram and then its reliable buffer, and both must fit.
constexpr int LOOP_QUEUE_SIZE = (NET_MAXMESSAGE + 4) + (NET_MAXDATAGRAM + 4);
static_assert(LOOP_QUEUE_SIZE % 4 == 0, "frames start on multiples of 4");

// One connection. Records are allocated once from the hunk and move between
// the free list and the active list; the reserved fields belong to datagram
// drivers, which this engine does not have.
struct bsocket_t {
    bsocket_t *next; // link in the free or the active list
    double connect_time;
    double last_message_time;
    double last_send_time; // reserved
    bool disconnected;     // on the free list
    bool can_send;         // false while a reliable message is in flight
    bool send_next;        // reserved
    int driver;            // index into net_drivers
    int landriver;         // reserved
    int socket;            // the driver's handle; 0 at allocation
    // The driver's link: for loopback the peer connection, for playback the
    // recorded connection identifier.
    void *driver_data;
    // Reserved for datagram drivers.
    unsigned ack_sequence;
    unsigned send_sequence;
    unsigned unreliable_send_sequence;
    int send_message_length;
    uint8_t send_message[NET_MAXMESSAGE];
    unsigned receive_sequence;
    unsigned unreliable_receive_sequence;
    // Framed incoming messages (loopback).
    int receive_length;
    uint8_t receive_buffer[LOOP_QUEUE_SIZE];
    uint8_t addr[16]; // reserved: the peer's socket address
    char address[NET_NAMELEN];
};

// One driver: its name, whether it initialised, and its operations.
struct net_driver_t {
    const char *name;
    bool initialized;
    int (*Init)(); // -1: cannot run here
    void (*Listen)(bool state);
    void (*SearchForHosts)(bool xmit);
    bsocket_t *(*Connect)(const char *host);
    bsocket_t *(*CheckNewConnections)();
    int (*GetMessage)(bsocket_t *sock);
    int (*SendMessage)(bsocket_t *sock, sizebuf_t *data);
    int (*SendUnreliableMessage)(bsocket_t *sock, sizebuf_t *data);
    bool (*CanSendMessage)(bsocket_t *sock);
    bool (*CanSendUnreliableMessage)(bsocket_t *sock);
    void (*Close)(bsocket_t *sock);
    void (*Shutdown)();
};

// One server a search found.
struct host_cache_entry_t {
    char name[16];
    char map[16];
    char connect_name[32]; // what to hand to a driver's Connect
    int users;
    int max_users;
    int driver;
    int ldriver;      // reserved
    uint8_t addr[16]; // reserved
};

// A call deferred to a later NET_Poll; pending ones are sorted by due_time.
struct poll_procedure_t {
    poll_procedure_t *next;
    double due_time;
    void (*procedure)(void *arg);
    void *arg;
};

extern net_driver_t net_drivers[MAX_NET_DRIVERS];
extern int net_numdrivers;
extern int net_current_driver; // the driver being called; read when it allocates

extern double net_time; // refreshed at the start of every public operation
extern bool net_listening;
extern int net_port;
extern int net_default_port;
// Connections the server accepted; the server raises it, dropping a client
// lowers it, and allocation refuses new records once it reaches the slots.
extern int net_activeconnections;

extern bsocket_t *net_activesockets;
extern bsocket_t *net_freesockets;

extern host_cache_entry_t hostcache[HOSTCACHESIZE];
extern int hostcache_count;
extern bool slist_in_progress;

extern cvar_t net_messagetimeout;
extern cvar_t hostname;

void NET_Init();
void NET_Shutdown();
void NET_Poll();

bsocket_t *NET_Connect(const char *host); // empty or nullptr: the one server a search finds
bsocket_t *NET_CheckNewConnections();
void NET_Close(bsocket_t *sock);

// -1 lost or invalid, 0 nothing waiting, 1 reliable, 2 unreliable; the
// message is in net_message for 1 and 2.
int NET_GetMessage(bsocket_t *sock);
int NET_SendMessage(bsocket_t *sock, sizebuf_t *data);           // 1 sent, -1 invalid
int NET_SendUnreliableMessage(bsocket_t *sock, sizebuf_t *data); // 1, 0 dropped, -1
bool NET_CanSendMessage(bsocket_t *sock);
// Sends a reliable message to every active client; the number of clients
// not yet finished when blocktime seconds ran out.
int NET_SendToAll(sizebuf_t *data, int blocktime);

void NET_Slist_f();

// For drivers: take a record off the free list, or nullptr when none is free
// or the server's slots are all taken.
bsocket_t *NET_AllocBSocket();
void NET_FreeBSocket(bsocket_t *sock);
// 1 and up: the record's place among all records, unique among the
// connections open at any time (the run recording's identifier).
int NET_SocketNumber(const bsocket_t *sock);
void NET_SetTime();

// Runs procedure at the next NET_Poll at least timeOffset seconds from now.
void SchedulePollProcedure(poll_procedure_t *proc, double timeOffset);
