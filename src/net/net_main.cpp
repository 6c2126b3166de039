// The network layer's public operations: connection records, the calls that
// pass to the owning driver (and into the run recording when one is made),
// the server search, the deferred procedures and the console commands
// "slist", "listen", "maxplayers" and "port".
#include "net/net.h"

#include "client/client.h"
#include "common/common.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net_loop.h"
#include "net/net_vcr.h"
#include "server/server.h"
#include "sys/sys.h"

#include <iterator>

// ORDER of the table: driver 0 is the one "local" connects through and the
// one playback replaces.
static constexpr net_driver_t net_driver_table[] = {
    {"Loopback", false, Loop_Init, Loop_Listen, Loop_SearchForHosts, Loop_Connect,
     Loop_CheckNewConnections, Loop_GetMessage, Loop_SendMessage, Loop_SendUnreliableMessage,
     Loop_CanSendMessage, Loop_CanSendUnreliableMessage, Loop_Close, Loop_Shutdown},
};
// NET_Init copies this table into net_drivers entry by entry, so it must fit there.
static_assert(std::size(net_driver_table) <= MAX_NET_DRIVERS);

net_driver_t net_drivers[MAX_NET_DRIVERS];
int net_numdrivers;
// Loops over the drivers use this global as their counter, because a driver reads it while it
// runs: Loop_SearchForHosts stores it in the host cache and NET_AllocBSocket in the new record. A
// loop that runs to its end leaves it equal to net_numdrivers, which is out of range, so code that
// calls a driver directly sets it first.
int net_current_driver;

double net_time;
bool net_listening;
int net_port = DEFAULT_NET_PORT;
int net_default_port = DEFAULT_NET_PORT;
int net_activeconnections;

bsocket_t *net_activesockets;
bsocket_t *net_freesockets;

host_cache_entry_t hostcache[HOSTCACHESIZE];
int hostcache_count;
bool slist_in_progress;

cvar_t net_messagetimeout = {"net_messagetimeout", "300"};
cvar_t hostname = {"hostname", "UNNAMED"};

// Settings of a serial and modem link, kept in "config.cfg" for the menus;
// no driver of this engine reads them.
static cvar_t config_com_port = {"_config_com_port", "0x3f8", true};
static cvar_t config_com_irq = {"_config_com_irq", "4", true};
static cvar_t config_com_baud = {"_config_com_baud", "57600", true};
static cvar_t config_com_modem = {"_config_com_modem", "1", true};
static cvar_t config_modem_dialtype = {"_config_modem_dialtype", "T", true};
static cvar_t config_modem_clear = {"_config_modem_clear", "ATZ", true};
static cvar_t config_modem_init = {"_config_modem_init", "", true};
static cvar_t config_modem_hangup = {"_config_modem_hangup", "AT H", true};

static struct {
    // NET_SocketNumber derives a record's number from its offset in this array, so records stay
    // where they are and only their list links change.
    bsocket_t *sockets; // every record, free or active
    int numsockets;

    poll_procedure_t *pollprocedures; // pending, sorted by due_time

    // The server search.
    bool slist_silent;           // print nothing
    bool slist_local;            // include driver 0
    double slist_start_time;     // net time the search began
    // NET_PrintSlist starts here, so repeated polls print an entry once; NET_PrintSlistHeader sets
    // it back to 0.
    int slist_last_shown;        // cache entries printed so far
    poll_procedure_t slist_send; // asks the drivers to send queries
    poll_procedure_t slist_poll; // collects the answers
} net;

//
// Connection records
//

void NET_SetTime() {
    net_time = Sys_FloatTime();
}

// Moves the head of the free list to the head of the active list and resets the state left by its
// previous user. The driver fills in address and driver_data afterwards.
bsocket_t *NET_AllocBSocket() {
    // Only a driver allocates, inside a call that named it the current one.
    BRASK_ASSERT(net_current_driver >= 0 && net_current_driver < net_numdrivers);
    bsocket_t *sock = net_freesockets;
    if (!sock)
        return nullptr;
    // The count rises when the server accepts a connection, not here. With maxclients 1 and a
    // count of 0, Loop_Connect can therefore take both of its records, one after the other.
    if (net_activeconnections >= svs.maxclients)
        return nullptr;

    net_freesockets = sock->next;
    sock->next = net_activesockets;
    net_activesockets = sock;

    sock->disconnected = false;
    sock->connect_time = net_time;
    sock->last_message_time = net_time;
    COM_strlcpy(sock->address, "UNSET ADDRESS", sizeof(sock->address));
    sock->driver = net_current_driver;
    sock->socket = 0;
    sock->driver_data = nullptr;
    sock->can_send = true;
    sock->send_next = false;
    sock->ack_sequence = 0;
    sock->send_sequence = 0;
    sock->unreliable_send_sequence = 0;
    sock->send_message_length = 0;
    sock->receive_sequence = 0;
    sock->unreliable_receive_sequence = 0;
    sock->receive_length = 0;
    return sock;
}

// The first record gives 1, the second 2, so 0 stands for no record. The pointer must come from
// the array NET_Init allocated.
int NET_SocketNumber(const bsocket_t *sock) {
    BRASK_ASSERT(sock >= net.sockets && sock < net.sockets + net.numsockets);
    return static_cast<int>(sock - net.sockets) + 1;
}

void NET_FreeBSocket(bsocket_t *sock) {
    // link points at the pointer that leads to the record, either the list head or the next field
    // before it, so removing the first record needs no special case.
    bsocket_t **link = &net_activesockets;
    while (*link && *link != sock)
        link = &(*link)->next;
    if (!*link)
        Sys_Error("NET_FreeBSocket: not active\n");
    *link = sock->next;

    // The record goes to the head of the free list and is the next one handed out. The
    // disconnected flag makes the public calls refuse a pointer that a caller still holds.
    sock->next = net_freesockets;
    net_freesockets = sock;
    sock->disconnected = true;
}

//
// Deferred procedures
//

void SchedulePollProcedure(poll_procedure_t *proc, double timeOffset) {
    // The due time must be set before the walk, which compares against it. The record itself is
    // linked, not a copy, so it has to stay alive while pending and must not be scheduled again
    // until NET_Poll has taken it off the list.
    proc->due_time = Sys_FloatTime() + timeOffset;
    poll_procedure_t **link = &net.pollprocedures;
    // The walk stops at the first entry that is not earlier. With entries due at 5.0 and 5.2, one
    // due at 5.1 lands between them; one due at exactly 5.2 goes ahead of the older entry.
    while (*link && (*link)->due_time < proc->due_time)
        link = &(*link)->next;
    proc->next = *link;
    *link = proc;
}

void NET_Poll() {
    NET_SetTime();
    while (poll_procedure_t *pp = net.pollprocedures) {
        // The list is sorted, so once the first entry is not yet due, nothing behind it is either.
        if (pp->due_time > net_time)
            break;
        // Unlinking comes before the call so that the procedure may schedule its own record again,
        // as both search procedures do.
        net.pollprocedures = pp->next;
        pp->procedure(pp->arg);
    }
}

//
// Server search
//

static void NET_PrintSlistHeader() {
    Con_Printf("Server          Map             Users\n");
    Con_Printf("--------------- --------------- -----\n");
    net.slist_last_shown = 0;
}

static void NET_PrintSlist() {
    for (int n = net.slist_last_shown; n < hostcache_count; n++) {
        const host_cache_entry_t &h = hostcache[n];
        // An entry without a player limit is printed without the users column.
        if (h.max_users)
            Con_Printf("%-15.15s %-15.15s %2u/%2u\n", h.name, h.map, static_cast<unsigned>(h.users),
                       static_cast<unsigned>(h.max_users));
        else
            Con_Printf("%-15.15s %-15.15s\n", h.name, h.map);
    }
    net.slist_last_shown = hostcache_count;
}

static void NET_PrintSlistTrailer() {
    if (hostcache_count)
        Con_Printf("== end list ==\n\n");
    else
        Con_Printf("No Brask servers found.\n\n");
}

// Drivers asked during a search: driver 0 only when the search includes it.
static void NET_SearchDrivers(bool xmit) {
    for (net_current_driver = 0; net_current_driver < net_numdrivers; net_current_driver++) {
        if (net_current_driver == 0 && !net.slist_local)
            continue;
        if (net_drivers[net_current_driver].initialized)
            net_drivers[net_current_driver].SearchForHosts(xmit);
    }
}

// Runs at the first poll after the search starts, when hardly any time has passed, and so
// schedules itself once more 0.75 seconds later. By then the 0.5 second limit is over, which makes
// two rounds of queries in all.
static void NET_SlistSend(void *) {
    NET_SearchDrivers(true);
    if (Sys_FloatTime() - net.slist_start_time < 0.5)
        SchedulePollProcedure(&net.slist_send, 0.75);
}

// Collects answers about every 0.1 seconds until 1.5 seconds have passed since the start, then
// ends the search.
static void NET_SlistPoll(void *) {
    NET_SearchDrivers(false);
    if (!net.slist_silent)
        NET_PrintSlist();

    if (Sys_FloatTime() - net.slist_start_time < 1.5) {
        SchedulePollProcedure(&net.slist_poll, 0.1);
        return;
    }

    if (!net.slist_silent)
        NET_PrintSlistTrailer();
    // Clearing this flag releases the wait in NET_ConnectHost. The two settings below return to
    // their defaults, so a later "slist" prints again even after a quiet search.
    slist_in_progress = false;
    net.slist_silent = false;
    net.slist_local = true;
}

void NET_Slist_f() {
    // While a search runs its two poll records may still be linked in the pending list, and
    // scheduling them a second time would break its links.
    if (slist_in_progress)
        return;

    if (!net.slist_silent) {
        Con_Printf("Looking for Brask servers...\n");
        NET_PrintSlistHeader();
    }

    slist_in_progress = true;
    net.slist_start_time = Sys_FloatTime();

    // Scheduling only queues the two procedures. Nothing touches the host cache until the next
    // NET_Poll, so the count can still be cleared below.
    SchedulePollProcedure(&net.slist_send, 0.0);
    SchedulePollProcedure(&net.slist_poll, 0.1);

    hostcache_count = 0;
}

//
// Connections
//

// The connect name of the cached server called name, or nullptr.
static const char *NET_CachedConnectName(const char *name) {
    // Case is ignored and the first match wins. The result points into hostcache, so it holds only
    // until a new search overwrites the entry.
    for (int n = 0; n < hostcache_count; n++)
        if (!COM_strcasecmp(name, hostcache[n].name))
            return hostcache[n].connect_name;
    return nullptr;
}

// Asks the first numdrivers initialised drivers in turn; the first
// connection wins. A failure lists what the last search found.
static bsocket_t *NET_TryDrivers(const char *host, int numdrivers) {
    // On success the loop returns at once and net_current_driver stays at the driver that made the
    // connection.
    for (net_current_driver = 0; net_current_driver < numdrivers; net_current_driver++) {
        if (!net_drivers[net_current_driver].initialized)
            continue;
        if (bsocket_t *ret = net_drivers[net_current_driver].Connect(host))
            return ret;
    }

    Con_Printf("\n");
    // The header also resets slist_last_shown, so the whole cache is listed here, even entries a
    // search has already printed.
    NET_PrintSlistHeader();
    NET_PrintSlist();
    NET_PrintSlistTrailer();
    return nullptr;
}

static bsocket_t *NET_ConnectHost(const char *host) {
    // An empty name is treated like none at all: both lead to the search for a single server.
    if (host && !*host)
        host = nullptr;

    if (host) {
        // "local" skips the cache and the search and asks driver 0 alone.
        if (!COM_strcasecmp(host, "local"))
            return NET_TryDrivers(host, 1);
        if (const char *name = NET_CachedConnectName(host))
            return NET_TryDrivers(name, net_numdrivers);
    }

    // Not known yet: search first, quietly when a name was given.
    net.slist_silent = host != nullptr;
    NET_Slist_f();
    // This blocks the caller for about 1.5 seconds. The loop has to call NET_Poll itself, since
    // the search advances only through its deferred procedures. If a search was already running,
    // NET_Slist_f started nothing and the loop waits for that one.
    while (slist_in_progress) {
        Sys_Sleep(1);
        NET_Poll();
    }

    if (!host) {
        // Without a name the choice must be unambiguous: no server or several servers found means
        // failure.
        if (hostcache_count != 1)
            return nullptr;
        host = hostcache[0].connect_name;
        Con_Printf("Connecting to...\n%s @ %s\n\n", hostcache[0].name, host);
    }
    // A name the search found is replaced by its connect name: for a local server called "Arena",
    // "arena" becomes "local", which Loop_Connect accepts. An unknown name is passed on as typed
    // for the drivers to judge.
    if (const char *name = NET_CachedConnectName(host))
        host = name;
    return NET_TryDrivers(host, net_numdrivers);
}

bsocket_t *NET_Connect(const char *host) {
    NET_SetTime();

    // A played-back run answers the connect from the recording: the search
    // that may come first in a live run has no part in it.
    if (VCR_IsPlayingBack()) {
        // Playback bypasses NET_TryDrivers, so the current driver has to be set here for
        // NET_AllocBSocket.
        net_current_driver = 0;
        return net_drivers[0].Connect(host ? host : "");
    }

    bsocket_t *ret = NET_ConnectHost(host);
    // A failed connect is recorded too, as nullptr.
    if (vcr_recording)
        VCR_RecordConnect(ret);
    return ret;
}

// Returns at most one new connection per call, from the first driver that has one.
bsocket_t *NET_CheckNewConnections() {
    NET_SetTime();

    for (net_current_driver = 0; net_current_driver < net_numdrivers; net_current_driver++) {
        if (!net_drivers[net_current_driver].initialized)
            continue;
        // Driver 0 is asked even when the server is not listening, so the local client can still
        // join.
        if (net_current_driver && !net_listening)
            continue;
        bsocket_t *ret = net_drivers[net_current_driver].CheckNewConnections();
        if (ret) {
            if (vcr_recording)
                VCR_RecordConnect(ret);
            return ret;
        }
    }

    // A call that finds nothing is recorded as well, so the recording holds one result per call.
    if (vcr_recording)
        VCR_RecordConnect(nullptr);
    return nullptr;
}

void NET_Close(bsocket_t *sock) {
    // Closing nullptr or a record already on the free list does nothing.
    if (!sock || sock->disconnected)
        return;

    NET_SetTime();
    net_current_driver = sock->driver;
    // The driver goes first because it still needs driver_data: Loop_Close uses it to detach the
    // peer, whose later sends then return -1. Only after that does the record go back to the free
    // list.
    net_drivers[sock->driver].Close(sock);
    NET_FreeBSocket(sock);
}

int NET_GetMessage(bsocket_t *sock) {
    if (!sock)
        return -1;
    if (sock->disconnected) {
        Con_Printf("NET_GetMessage: disconnected socket\n");
        return -1;
    }

    NET_SetTime();
    net_current_driver = sock->driver;
    int ret = net_drivers[sock->driver].GetMessage(sock);

    // Datagram drivers time a silent peer out; driver 0 never loses one.
    if (ret == 0 && sock->driver) {
        // The value is in seconds, 300 by default. NET_Close frees the record, so the caller must
        // drop its pointer on -1.
        if (net_time - sock->last_message_time > net_messagetimeout.value) {
            NET_Close(sock);
            return -1;
        }
    }
    if (ret > 0 && sock->driver)
        sock->last_message_time = net_time;

    if (vcr_recording)
        VCR_RecordGetMessage(sock, ret);
    return ret;
}

// Both kinds of send share the checks and the recording.
static int NET_Send(bsocket_t *sock, sizebuf_t *data, bool reliable) {
    if (!sock)
        return -1;
    // A freed record still carries its old driver index, so this check has to come before the
    // driver call.
    if (sock->disconnected) {
        Con_Printf("NET_SendMessage: disconnected socket\n");
        return -1;
    }

    NET_SetTime();
    net_current_driver = sock->driver;
    const net_driver_t &d = net_drivers[sock->driver];
    int r = reliable ? d.SendMessage(sock, data) : d.SendUnreliableMessage(sock, data);

    if (vcr_recording)
        VCR_RecordSendMessage(sock, r);
    return r;
}

int NET_SendMessage(bsocket_t *sock, sizebuf_t *data) {
    return NET_Send(sock, data, true);
}

int NET_SendUnreliableMessage(bsocket_t *sock, sizebuf_t *data) {
    return NET_Send(sock, data, false);
}

bool NET_CanSendMessage(bsocket_t *sock) {
    if (!sock || sock->disconnected)
        return false;

    NET_SetTime();
    net_current_driver = sock->driver;
    bool r = net_drivers[sock->driver].CanSendMessage(sock);

    if (vcr_recording)
        VCR_RecordCanSendMessage(sock, r);
    return r;
}

int NET_SendToAll(sizebuf_t *data, int blocktime) {
    // Slots without a connection, or no longer active, are done from the start.
    bool state1[MAX_SCOREBOARD]; // sent
    bool state2[MAX_SCOREBOARD]; // acknowledged
    int count = 0;

    // The two state arrays have MAX_SCOREBOARD entries, which caps the slots visited.
    int slots = svs.maxclients < MAX_SCOREBOARD ? svs.maxclients : MAX_SCOREBOARD;
    for (int i = 0; i < slots; i++) {
        client_t *cl = &svs.clients[i];
        state1[i] = state2[i] = true;
        if (!cl->netconnection || !cl->active)
            continue;
        // Loopback clients get the message at once and are not waited for, so they do not add to
        // count.
        if (cl->netconnection->driver == 0) {
            NET_SendMessage(cl->netconnection, data);
            continue;
        }
        state1[i] = state2[i] = false;
        count++;
    }

    double start = Sys_FloatTime();
    // A client passes through two stages: the message is sent once the connection can take it, and
    // counts as acknowledged when the connection can send again. For one remote client that is
    // ready throughout, pass one sends, pass two sees the acknowledgement, and pass three finds
    // nothing pending and leaves count at 0.
    while (count) {
        count = 0;
        for (int i = 0; i < slots; i++) {
            client_t *cl = &svs.clients[i];
            if (!state1[i]) {
                if (NET_CanSendMessage(cl->netconnection)) {
                    state1[i] = true;
                    NET_SendMessage(cl->netconnection, data);
                } else {
                    // Reading gives the driver a turn to take in what has arrived. A message
                    // returned here is not processed.
                    NET_GetMessage(cl->netconnection);
                }
                count++;
                continue;
            }
            if (!state2[i]) {
                if (NET_CanSendMessage(cl->netconnection))
                    state2[i] = true;
                else
                    NET_GetMessage(cl->netconnection);
                count++;
            }
        }
        // The limit is tested after a full pass, so one pass runs even with a blocktime of 0. It
        // is also what ends the wait for a connection that was closed meanwhile.
        if (Sys_FloatTime() - start > blocktime)
            break;
    }
    return count;
}

//
// Console commands
//

static void NET_Listen_f() {
    if (Cmd_Argc() != 2) {
        Con_Printf("\"listen\" is \"%u\"\n", net_listening ? 1u : 0u);
        return;
    }

    // A number other than 0 switches listening on; drivers that failed to initialise are not told.
    net_listening = COM_atoi(Cmd_Argv(1)) != 0;
    for (net_current_driver = 0; net_current_driver < net_numdrivers; net_current_driver++)
        if (net_drivers[net_current_driver].initialized)
            net_drivers[net_current_driver].Listen(net_listening);
}

static void NET_MaxPlayers_f() {
    if (Cmd_Argc() != 2) {
        Con_Printf("\"maxplayers\" is \"%u\"\n", static_cast<unsigned>(svs.maxclients));
        return;
    }
    if (sv.active) {
        Con_Printf("maxplayers can not be changed while a server is running.\n");
        return;
    }

    int n = COM_atoi(Cmd_Argv(1));
    if (n < 1)
        n = 1;
    // A number above the limit is cut and reported. With a limit of 4, "maxplayers 8" sets 4,
    // queues "listen 1" if needed and sets deathmatch to 1.
    if (n > svs.maxclientslimit) {
        n = svs.maxclientslimit;
        Con_Printf("\"maxplayers\" set to \"%u\"\n", static_cast<unsigned>(n));
    }

    // These commands are added to the command buffer rather than run here, so net_listening has
    // not changed yet when this function goes on.
    if (n == 1 && net_listening)
        Cbuf_AddText("listen 0\n");
    if (n > 1 && !net_listening)
        Cbuf_AddText("listen 1\n");

    svs.maxclients = n;
    Cvar_Set("deathmatch", n == 1 ? "0" : "1");
}

static void NET_Port_f() {
    if (Cmd_Argc() != 2) {
        Con_Printf("\"port\" is \"%u\"\n", static_cast<unsigned>(net_port));
        return;
    }

    int n = COM_atoi(Cmd_Argv(1));
    if (n < 1 || n > 65534) {
        Con_Printf("Bad value, must be between 1 and 65534\n");
        return;
    }

    net_default_port = n;
    net_port = n;
    if (net_listening) {
        // Stop and start again on the new port.
        Cbuf_AddText("listen 0\n");
        Cbuf_AddText("listen 1\n");
    }
}

//
// Start and end
//

void NET_Init() {
    // A fresh start: the layer's records come from this hunk.
    net = {};
    // The zeroed state would leave driver 0 out of searches.
    net.slist_local = true;
    // SchedulePollProcedure fills in only the time and the link, so the procedures are set once
    // here.
    net.slist_send.procedure = NET_SlistSend;
    net.slist_poll.procedure = NET_SlistPoll;
    net_activesockets = nullptr;
    net_freesockets = nullptr;
    net_activeconnections = 0;
    net_listening = false;
    hostcache_count = 0;
    slist_in_progress = false;
    Loop_Reset();

    // The table is a constant template. The working copy is rebuilt because initialized and, for
    // playback, Init change at run time.
    for (int i = 0; i < MAX_NET_DRIVERS; i++)
        net_drivers[i] = {};
    net_numdrivers = static_cast<int>(std::size(net_driver_table));
    for (int i = 0; i < net_numdrivers; i++)
        net_drivers[i] = net_driver_table[i];

    // Init must be swapped before the driver loop at the end calls it.
    if (COM_CheckParm("-playback")) {
        net_numdrivers = 1;
        net_drivers[0].Init = VCR_Init;
    }

    // The first of the three options found, in this order, sets the port.
    int i = COM_CheckParm("-port");
    if (!i)
        i = COM_CheckParm("-udpport");
    if (!i)
        i = COM_CheckParm("-ipxport");
    if (i) {
        // The option must not be the last argument. With com_argc 3, "-port" at 1 reads argument
        // 2, while "-port" at 2 is an error.
        if (i >= com_argc - 1)
            Sys_Error("NET_Init: you must specify a number after -port");
        net_default_port = COM_atoi(com_argv[i + 1]);
    } else {
        net_default_port = DEFAULT_NET_PORT;
    }
    net_port = net_default_port;

    if (COM_CheckParm("-listen") || cls.state == ca_dedicated)
        net_listening = true;

    // One record for each possible client, plus one for the local client's own end of the loopback
    // pair. A limit of 4 gives 5 records, or 4 on a dedicated server, where Loop_Init refuses to
    // run.
    int records = svs.maxclientslimit;
    if (cls.state != ca_dedicated)
        records++;
    auto *socks = static_cast<bsocket_t *>(
        Hunk_AllocName(records * static_cast<int>(sizeof(bsocket_t)), "bsocket"));
    // Each record is pushed on the head of the list, so the last one in the array is handed out
    // first.
    for (int n = 0; n < records; n++) {
        socks[n].next = net_freesockets;
        net_freesockets = &socks[n];
        socks[n].disconnected = true;
    }
    net.sockets = socks;
    net.numsockets = records;

    // The drivers write incoming messages into this buffer, so it must exist before the first
    // NET_GetMessage.
    SZ_Alloc(&net_message, NET_MAXMESSAGE);

    Cvar_RegisterVariable(&net_messagetimeout);
    Cvar_RegisterVariable(&hostname);
    Cvar_RegisterVariable(&config_com_port);
    Cvar_RegisterVariable(&config_com_irq);
    Cvar_RegisterVariable(&config_com_baud);
    Cvar_RegisterVariable(&config_com_modem);
    Cvar_RegisterVariable(&config_modem_dialtype);
    Cvar_RegisterVariable(&config_modem_clear);
    Cvar_RegisterVariable(&config_modem_init);
    Cvar_RegisterVariable(&config_modem_hangup);

    Cmd_AddCommand("slist", NET_Slist_f);
    Cmd_AddCommand("listen", NET_Listen_f);
    Cmd_AddCommand("maxplayers", NET_MaxPlayers_f);
    Cmd_AddCommand("port", NET_Port_f);

    NET_SetTime();
    for (net_current_driver = 0; net_current_driver < net_numdrivers; net_current_driver++) {
        net_driver_t &d = net_drivers[net_current_driver];
        // A driver that cannot run keeps initialized false, and the loops over the drivers pass it
        // by.
        if (d.Init() == -1)
            continue;
        d.initialized = true;
        if (net_listening)
            d.Listen(true);
    }
}

void NET_Shutdown() {
    NET_SetTime();

    // NET_Close takes the head off the active list, so the loop ends when the list is empty. It
    // runs before the drivers shut down because closing still calls them.
    while (net_activesockets)
        NET_Close(net_activesockets);

    for (net_current_driver = 0; net_current_driver < net_numdrivers; net_current_driver++) {
        net_driver_t &d = net_drivers[net_current_driver];
        if (d.initialized) {
            d.Shutdown();
            d.initialized = false;
        }
    }

    VCR_CloseFile();
}
