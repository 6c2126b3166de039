// The host tests' game, server and loopback client.
#include "hosttest.h"

#include "client/client.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "console/cvar.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "testlevel.h"

#include <cstring>
#include <filesystem>

// Builds a game once for the suite, starts a server on it for each test, and plays the client's
// half of the loopback connection by hand. Start puts the shared globals in a known state. SignOn
// then takes a connection and calls Run, which alternates a server Frame with a client Pump. Pump
// reads what the server sent, queues replies in outgoing_ and sends them as one message, so the
// server sees a reply in a later Frame. Console and AsClient go round the connection and execute a
// line directly.
tempdir_t *hostgame_t::base;

void hostgame_t::SetUpTestSuite() {
    base = new tempdir_t;
    ASSERT_TRUE(Test_BuildGame(base->path, std::string(BRASK_TEST_DATA) + "/host/hall.map",
                               {Test_GameSource("world.bgc"), Test_GameSource("client.bgc"),
                                std::string(BRASK_TEST_DATA) + "/host/host.bgc"}));
    std::filesystem::copy_file(*base / "zu1/maps/hall.bsp", *base / "zu1/maps/hall2.bsp");
}

void hostgame_t::TearDownTestSuite() {
    delete base;
    base = nullptr;
}

void hostgame_t::Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"-basedir", base->path});
    testing::internal::CaptureStderr();
    Test_StartServer(args);
    testing::internal::GetCapturedStderr();
    // Registered by the client's start-up in a whole program.
    static cvar_t cl_name = {"_cl_name", "player", true};
    static cvar_t cl_color = {"_cl_color", "0", true};
    // The initialisers above run once per process. Without these assignments a value set by one
    // test would still be there after the next Start.
    cl_name = {"_cl_name", "player", true};
    cl_color = {"_cl_color", "0", true};
    Cvar_RegisterVariable(&cl_name);
    Cvar_RegisterVariable(&cl_color);
    // Static because cls.message keeps pointing at it after Start returns.
    static unsigned char message[1024];
    cls.message = {};
    cls.message.data = message;
    cls.message.maxsize = sizeof(message);
    cl = {};
    client = nullptr;
    // Every level spawn frees the hunk back to here, as after start-up.
    host_hunklevel = Hunk_LowMark();
    printed.clear();
    outgoing_.clear();
}

std::string hostgame_t::Console(const std::string &line) {
    testing::internal::CaptureStderr();
    // Host_Error and Host_EndGame leave by throwing host_abort_t. Catching it here lets the
    // capture end, so the text printed before the throw is returned and the next capture can
    // begin.
    try {
        Cmd_ExecuteString(line.c_str(), src_command);
    } catch (const host_abort_t &) {
    }
    return testing::internal::GetCapturedStderr();
}

// The texts of a reliable message's prints.
static std::string Test_Prints(const sizebuf_t &buf, int from) {
    std::string out;
    // The MSG_Read functions read from net_message, so it is borrowed here. Its size is put back
    // afterwards but its bytes are not, so a received message must not be half read when this is
    // called.
    sizebuf_t save = net_message;
    std::memcpy(net_message.data, buf.data + from, static_cast<size_t>(buf.cursize - from));
    net_message.cursize = buf.cursize - from;
    MSG_BeginReading();
    for (int cmd; (cmd = MSG_ReadByte()) != -1;) {
        // Other commands are parsed just to get past them, since the next command starts where
        // this one ends.
        if (cmd == svc_print) {
            out += MSG_ReadString();
        } else if (!Proto_ReadServerCommand(cmd, nullptr, nullptr)) {
            ADD_FAILURE() << "malformed message";
            break;
        }
    }
    net_message.cursize = save.cursize;
    return out;
}

std::string hostgame_t::AsClient(const std::string &line) {
    host_client = &svs.clients[0];
    sv_player = host_client->edict;
    // The buffer may already hold unsent data. With 40 bytes in it, reading starts at offset 40
    // and gives just what this line added.
    int from = host_client->message.cursize;
    Cmd_ExecuteString(line.c_str(), src_client);
    return Test_Prints(svs.clients[0].message, from);
}

void hostgame_t::Frame() {
    constexpr double dt = 1.0 / 72;
    // A fixed step takes the place of the host's time filter, so results do not depend on the real
    // clock.
    host_frametime = dt;
    realtime += dt;
    pr_global_struct->frame_time = static_cast<float>(dt);
    SV_ClearDatagram();
    // New clients are accepted before input is read, and physics runs before the send, so the
    // messages carry the state after this frame's movement.
    Host_CheckForNewClients();
    SV_RunClients();
    if (!sv.paused)
        SV_Physics();
    SV_SendClientMessages();
}

void hostgame_t::Send(const std::string &text) {
    outgoing_.push_back(text);
}

void hostgame_t::Pump() {
    for (int r; (r = NET_GetMessage(client)) > 0;) {
        // Result 2 is an unreliable message. It is taken off the queue and ignored, as prints and
        // sign-on stages are looked for in reliable ones.
        if (r != 1)
            continue;
        MSG_BeginReading();
        for (int cmd; (cmd = MSG_ReadByte()) != -1;) {
            if (cmd == svc_print) {
                printed += MSG_ReadString();
                continue;
            }
            if (cmd == svc_signonnum) {
                // The client's replies to each stage.
                int stage = MSG_ReadByte();
                if (stage == 1) {
                    outgoing_.push_back("prespawn");
                } else if (stage == 2) {
                    // The server reads the lines in this order, so the name and colours come
                    // before the spawn.
                    outgoing_.push_back("name \"tester\"\n");
                    outgoing_.push_back("color 3 4\n");
                    outgoing_.push_back(std::string("spawn ") + cls.spawnparms);
                } else if (stage == 3) {
                    outgoing_.push_back("begin");
                }
                continue;
            }
            if (!Proto_ReadServerCommand(cmd, nullptr, nullptr)) {
                ADD_FAILURE() << "malformed message from the server";
                return;
            }
        }
    }
    // One reliable message in flight at a time, as the client sends them.
    if (outgoing_.empty() || !NET_CanSendMessage(client))
        return;
    uint8_t data[2048];
    sizebuf_t msg = {};
    msg.data = data;
    msg.maxsize = sizeof(data);
    // All waiting lines share one message, as a command byte and a string apiece. If the previous
    // message is still unread, they stay in outgoing_ for a later Pump.
    for (const std::string &line : outgoing_) {
        MSG_WriteByte(&msg, clc_stringcmd);
        MSG_WriteString(&msg, line.c_str());
    }
    outgoing_.clear();
    ASSERT_EQ(NET_SendMessage(client, &msg), 1);
}

void hostgame_t::Run(int frames) {
    for (int i = 0; i < frames; i++) {
        Frame();
        Pump();
    }
}

void hostgame_t::SignOn() {
    client = cls.state == ca_connected ? cls.netcon : NET_Connect("local");
    ASSERT_NE(client, nullptr);
    // The limit of 20 frames turns a stuck sign-on into a failure below instead of an endless
    // loop.
    for (int i = 0; i < 20 && !svs.clients[0].spawned; i++)
        Run(1);
    ASSERT_TRUE(svs.clients[0].spawned);
    Run(2);
}

edict_t *hostgame_t::Player() {
    return svs.clients[0].edict;
}
