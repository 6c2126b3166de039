// The loopback driver. Each message is appended to the peer's receive queue
// as a frame: kind (1 reliable, 2 unreliable), 16-bit length, one byte of
// padding, the bytes, then padding to a multiple of 4. A reliable message
// stays in flight (the sender's can_send false) until the peer reads it.
//
// The queue has room for one full reliable message beside a full datagram.
// Unreliable frames may be dropped to make room: when one does not fit it is
// refused, and a reliable one that does not fit pushes out queued unreliable
// frames, oldest first. Only a reliable message sent while earlier reliable
// ones still fill the queue (a caller that ignored can_send) is fatal.
#include "net/net_loop.h"

#include "client/client.h"
#include "common/common.h"
#include "console/console.h"
#include "server/server.h"
#include "sys/sys.h"

#include <cstring>

static_assert(MAX_DATAGRAM <= NET_MAXDATAGRAM, "a server datagram fits the loopback queue");
static_assert(LOOP_QUEUE_SIZE >= MAX_MSGLEN + 4 + MAX_DATAGRAM + 4,
              "a client's reliable buffer and datagram fit together");

enum loop_kind_t {
    LOOP_RELIABLE = 1,
    LOOP_UNRELIABLE = 2,
};

constexpr int LOOP_FRAME_HEADER = 4;

static struct {
    bsocket_t *client; // the local client's end, address "localhost"
    bsocket_t *server; // the server's end, address "LOCAL"
    bool connect_pending;
} loop;

static int Loop_FrameSize(int length) {
    return (LOOP_FRAME_HEADER + length + 3) & ~3;
}

static int Loop_FrameLength(const uint8_t *frame) {
    return frame[1] | (frame[2] << 8);
}

static bsocket_t *Loop_Peer(const bsocket_t *sock) {
    return static_cast<bsocket_t *>(sock->driver_data);
}

static void Loop_ResetEnd(bsocket_t *sock) {
    sock->receive_length = 0;
    sock->send_message_length = 0;
    sock->can_send = true;
}

static void Loop_Append(bsocket_t *peer, loop_kind_t kind, const sizebuf_t *data) {
    uint8_t *frame = peer->receive_buffer + peer->receive_length;
    int size = Loop_FrameSize(data->cursize);
    frame[0] = static_cast<uint8_t>(kind);
    frame[1] = static_cast<uint8_t>(data->cursize);
    frame[2] = static_cast<uint8_t>(data->cursize >> 8);
    frame[3] = 0;
    std::memcpy(frame + LOOP_FRAME_HEADER, data->data, static_cast<size_t>(data->cursize));
    std::memset(frame + LOOP_FRAME_HEADER + data->cursize, 0,
                static_cast<size_t>(size - LOOP_FRAME_HEADER - data->cursize));
    peer->receive_length += size;
}

// Removes queued unreliable frames, oldest first, until size more bytes fit.
static bool Loop_MakeRoom(bsocket_t *peer, int size) {
    int pos = 0;
    while (peer->receive_length + size > LOOP_QUEUE_SIZE && pos < peer->receive_length) {
        uint8_t *frame = peer->receive_buffer + pos;
        int framesize = Loop_FrameSize(Loop_FrameLength(frame));
        if (frame[0] != LOOP_UNRELIABLE) {
            pos += framesize;
            continue;
        }
        std::memmove(frame, frame + framesize,
                     static_cast<size_t>(peer->receive_length - pos - framesize));
        peer->receive_length -= framesize;
    }
    return peer->receive_length + size <= LOOP_QUEUE_SIZE;
}

int Loop_Init() {
    if (cls.state == ca_dedicated)
        return -1;
    return 0;
}

void Loop_Listen(bool) {}

void Loop_Shutdown() {}

void Loop_Reset() {
    loop = {};
}

void Loop_SearchForHosts(bool) {
    if (!sv.active)
        return;

    // The name fields hold 15 characters; longer names are cut.
    host_cache_entry_t &h = hostcache[0];
    hostcache_count = 1;
    if (!COM_strcmp(hostname.string, "UNNAMED"))
        COM_strlcpy(h.name, "local", sizeof(h.name));
    else
        COM_strlcpy(h.name, hostname.string, sizeof(h.name));
    COM_strlcpy(h.map, sv.name, sizeof(h.map));
    h.users = net_activeconnections;
    h.max_users = svs.maxclients;
    h.driver = net_current_driver;
    COM_strlcpy(h.connect_name, "local", sizeof(h.connect_name));
}

bsocket_t *Loop_Connect(const char *host) {
    if (COM_strcmp(host, "local"))
        return nullptr;

    if (!loop.client) {
        loop.client = NET_AllocBSocket();
        if (!loop.client) {
            Con_Printf("Loop_Connect: no bsocket available\n");
            return nullptr;
        }
        COM_strlcpy(loop.client->address, "localhost", sizeof(loop.client->address));
    }
    if (!loop.server) {
        loop.server = NET_AllocBSocket();
        if (!loop.server) {
            Con_Printf("Loop_Connect: no bsocket available\n");
            return nullptr;
        }
        COM_strlcpy(loop.server->address, "LOCAL", sizeof(loop.server->address));
    }

    Loop_ResetEnd(loop.client);
    Loop_ResetEnd(loop.server);
    loop.client->driver_data = loop.server;
    loop.server->driver_data = loop.client;
    loop.connect_pending = true;
    return loop.client;
}

bsocket_t *Loop_CheckNewConnections() {
    if (!loop.connect_pending)
        return nullptr;
    loop.connect_pending = false;
    Loop_ResetEnd(loop.client);
    Loop_ResetEnd(loop.server);
    return loop.server;
}

int Loop_GetMessage(bsocket_t *sock) {
    if (sock->receive_length == 0)
        return 0;

    const uint8_t *frame = sock->receive_buffer;
    int kind = frame[0];
    int length = Loop_FrameLength(frame);

    SZ_Clear(&net_message);
    SZ_Write(&net_message, frame + LOOP_FRAME_HEADER, length);

    int size = Loop_FrameSize(length);
    sock->receive_length -= size;
    if (sock->receive_length)
        std::memmove(sock->receive_buffer, sock->receive_buffer + size,
                     static_cast<size_t>(sock->receive_length));

    if (kind == LOOP_RELIABLE && Loop_Peer(sock))
        Loop_Peer(sock)->can_send = true;
    return kind;
}

int Loop_SendMessage(bsocket_t *sock, sizebuf_t *data) {
    bsocket_t *peer = Loop_Peer(sock);
    if (!peer)
        return -1;

    if (data->cursize > NET_MAXMESSAGE || !Loop_MakeRoom(peer, Loop_FrameSize(data->cursize)))
        Sys_Error("Loop_SendMessage: overflow\n");

    Loop_Append(peer, LOOP_RELIABLE, data);
    sock->can_send = false;
    return 1;
}

int Loop_SendUnreliableMessage(bsocket_t *sock, sizebuf_t *data) {
    bsocket_t *peer = Loop_Peer(sock);
    if (!peer)
        return -1;

    if (data->cursize > NET_MAXMESSAGE ||
        peer->receive_length + Loop_FrameSize(data->cursize) > LOOP_QUEUE_SIZE)
        return 0;

    Loop_Append(peer, LOOP_UNRELIABLE, data);
    return 1;
}

bool Loop_CanSendMessage(bsocket_t *sock) {
    if (!Loop_Peer(sock))
        return false;
    return sock->can_send;
}

bool Loop_CanSendUnreliableMessage(bsocket_t *) {
    return true;
}

void Loop_Close(bsocket_t *sock) {
    if (bsocket_t *peer = Loop_Peer(sock))
        peer->driver_data = nullptr;
    Loop_ResetEnd(sock);
    if (sock == loop.client)
        loop.client = nullptr;
    else if (sock == loop.server)
        loop.server = nullptr;
}
