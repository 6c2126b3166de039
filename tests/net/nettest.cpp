// Shared set-up of the network tests.
#include "nettest.h"

#include "client/client.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net_vcr.h"
#include "server/server.h"
#include "testsupport.h"

#include <algorithm>
#include <gtest/gtest.h>

// The order matters: the engine core comes up first because the client records are taken from the
// hunk, and the client and server globals are filled in before NET_Init runs. A "-dedicated"
// argument changes just the client state here. The switch itself still reaches the engine through
// args.
void NetTest_Start(const std::vector<std::string> &args, int maxclients) {
    Test_StartEngine(args);
    Cvar_RegisterVariable(&deathmatch);

    cls = {};
    cls.state = std::find(args.begin(), args.end(), "-dedicated") != args.end() ? ca_dedicated
                                                                                : ca_disconnected;
    sv = {};
    svs = {};
    svs.maxclients = maxclients;
    // The array is sized by the limit, not by maxclients, so a one-player start still has
    // MIN_CLIENT_RECORDS records behind it.
    svs.maxclientslimit = std::max(maxclients, MIN_CLIENT_RECORDS);
    svs.clients = static_cast<client_t *>(
        Hunk_AllocName(svs.maxclientslimit * static_cast<int>(sizeof(client_t)), "clients"));
    host_time = 1.0;
    NET_Init();
}

test_message_t::test_message_t(const std::string &text) : bytes(text.begin(), text.end()) {
    buf = {};
    // buf points into the storage of bytes, so bytes must not be resized while buf is in use, and
    // a copied message would still point at the original's storage.
    buf.data = bytes.data();
    buf.maxsize = buf.cursize = static_cast<int>(bytes.size());
}

test_message_t::test_message_t(size_t length, uint8_t fill) : bytes(length, fill) {
    buf = {};
    buf.data = bytes.data();
    buf.maxsize = buf.cursize = static_cast<int>(bytes.size());
}

std::string NetTest_Received() {
    return std::string(reinterpret_cast<const char *>(net_message.data),
                       static_cast<size_t>(net_message.cursize));
}

std::string NetTest_Output(const std::function<void()> &f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

void NetTest_ConnectLocal(bsocket_t **client, bsocket_t **server) {
    *client = NET_Connect("local");
    ASSERT_NE(*client, nullptr);
    *server = NET_CheckNewConnections();
    ASSERT_NE(*server, nullptr);
}

// VCR_StartPlayback swaps argc and argv for the recorded ones. The program name at argv[0] is
// skipped, as NetTest_Start takes switches alone.
void NetTest_StartPlayback(const std::string &path) {
    static const char *program[] = {"brask"};
    int argc = 1;
    const char **argv = program;
    VCR_StartPlayback(path.c_str(), &argc, &argv);
    NetTest_Start(std::vector<std::string>(argv + 1, argv + argc));
}

void NetTest_ReplayRecording() {
    while (const vcr_record_t *rec = VCR_NextRecord()) {
        host_time = rec->time;
        if (rec->op == VCR_OP_CONNECT) {
            NET_CheckNewConnections();
            continue;
        }
        bsocket_t *sock = net_activesockets;
        // During playback driver_data carries the recorded identifier as a number, not a pointer
        // to follow.
        for (bsocket_t *s = net_activesockets; s; s = s->next)
            if (reinterpret_cast<intptr_t>(s->driver_data) == rec->session)
                sock = s;
        if (!sock)
            return;
        // Sends get an empty message.
        uint8_t none = 0;
        sizebuf_t data = {false, false, &none, 1, 0};
        switch (rec->op) {
        case VCR_OP_GETMESSAGE: NET_GetMessage(sock); break;
        case VCR_OP_SENDMESSAGE: NET_SendMessage(sock, &data); break;
        case VCR_OP_CANSENDMESSAGE: NET_CanSendMessage(sock); break;
        }
    }
}
