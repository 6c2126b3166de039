// Seeds and data the tool programs cannot make, made by the engine's own code
// during the build: a palette, pictures and raw lumps, messages in the
// message harness's layout, the entity lists of compiled levels, the mesh
// cache the engine writes for a model, a recorded run, and a demo the client
// records of a game with the server messages it holds.
//
//     fuzz_seeds palette FILE
//     fuzz_seeds lumps DIR
//     fuzz_seeds messages DIR
//     fuzz_seeds entities DIR LEVEL.bsp...
//     fuzz_seeds meshcache DIR MODEL.mdl
//     fuzz_seeds recording FILE
//     fuzz_seeds protocol DIR
//     fuzz_seeds clientmsg DIR
//     fuzz_seeds demo DEMODIR SERVERMSGDIR
#include "client/cl_input.h"
#include "client/client.h"
#include "common/files.h"
#include "common/msg.h"
#include "console/cmd.h"
#include "formats/bspfile.h"
#include "formats/wadfile.h"
#include "fuzz_engine.h"
#include "fuzz_progs_common.h"
#include "host/host.h"
#include "net/net.h"
#include "net/net_vcr.h"
#include "net/protocol.h"
#include "render/gl_mesh.h"
#include "render/model.h"
#include "sys/sys.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

static void Seeds_Palette(const std::string &path) {
    // A ramp through the colours, so nearest-colour searches have real work.
    std::vector<uint8_t> pal(768);
    for (int i = 0; i < 256; i++) {
        pal[3 * i] = static_cast<uint8_t>((i & 7) * 36);
        pal[3 * i + 1] = static_cast<uint8_t>(((i >> 3) & 7) * 36);
        pal[3 * i + 2] = static_cast<uint8_t>((i >> 6) * 85);
    }
    Fuzz_WriteFile(path, pal.data(), pal.size());
}

static std::vector<uint8_t> Seeds_Pic(int width, int height) {
    std::vector<uint8_t> pic(8);
    std::memcpy(&pic[0], &width, 4);
    std::memcpy(&pic[4], &height, 4);
    // A transparent border round a pattern.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pic.push_back(x == 0 || y == 0 || x == width - 1 || y == height - 1
                              ? 255
                              : static_cast<uint8_t>(x * 7 + y * 3));
    return pic;
}

static void Seeds_Lumps(const std::string &dir) {
    struct {
        const char *name;
        int width, height;
    } pics[] = {{"disc.lmp", 24, 24},
                {"num_0.lmp", 24, 24},
                {"small.lmp", 8, 8},
                {"wide.lmp", 32, 4},
                {"backtile.lmp", 64, 64}};
    for (const auto &p : pics) {
        std::vector<uint8_t> pic = Seeds_Pic(p.width, p.height);
        Fuzz_WriteFile(dir + "/" + p.name, pic.data(), pic.size());
    }
    std::vector<uint8_t> conchars(CONCHARS_SIZE);
    for (size_t i = 0; i < conchars.size(); i++)
        conchars[i] = (i / 128 + i) % 3 ? 0 : 15;
    Fuzz_WriteFile(dir + "/conchars.raw", conchars.data(), conchars.size());
    Seeds_Palette(dir + "/palette.pal");
}

// One value of each kind the harness reads, each after its selector byte.
static void Seeds_Messages(const std::string &dir) {
    static uint8_t buf[NET_MAXMESSAGE];
    sizebuf_t sb = {};
    auto begin = [&] {
        sb = {};
        sb.data = buf;
        sb.maxsize = sizeof(buf);
    };
    auto save = [&](const char *name) { Fuzz_WriteFile(dir + "/" + name, sb.data, sb.cursize); };

    begin();
    for (int round = 0; round < 2; round++) {
        MSG_WriteByte(&sb, 0);
        MSG_WriteChar(&sb, -5);
        MSG_WriteByte(&sb, 1);
        MSG_WriteByte(&sb, 200);
        MSG_WriteByte(&sb, 2);
        MSG_WriteShort(&sb, -12345);
        MSG_WriteByte(&sb, 3);
        MSG_WriteLong(&sb, 123456789);
        MSG_WriteByte(&sb, 4);
        MSG_WriteFloat(&sb, 3.25f);
        MSG_WriteByte(&sb, 5);
        MSG_WriteString(&sb, "maps/start.bsp");
        MSG_WriteByte(&sb, 6);
        MSG_WriteCoord(&sb, -1024.5f);
        MSG_WriteByte(&sb, 7);
        MSG_WriteAngle(&sb, 270);
    }
    save("every-kind");

    begin();
    for (const char *s : {"", "say hello\n", "progs/player.mdl", "\x01\x02 coloured"}) {
        MSG_WriteByte(&sb, 5);
        MSG_WriteString(&sb, s);
    }
    MSG_WriteByte(&sb, 5); // a string that runs off the end
    SZ_Write(&sb, "unterminated", 12);
    save("strings");

    begin();
    for (int i = 0; i < 32; i++) {
        MSG_WriteByte(&sb, 6 + (i & 1));
        if (i & 1)
            MSG_WriteAngle(&sb, static_cast<float>(i * 45));
        else
            MSG_WriteCoord(&sb, static_cast<float>(i * 100 - 1600));
    }
    save("coords");
}

// The entity lump of each level: the text spawn reads.
static void Seeds_Entities(const std::string &dir, int count, char **levels) {
    for (int i = 0; i < count; i++) {
        std::vector<uint8_t> bsp = Fuzz_ReadFile(levels[i]);
        dheader_t head;
        if (bsp.size() < sizeof(head))
            continue;
        std::memcpy(&head, bsp.data(), sizeof(head));
        const lump_t &l = head.lumps[LUMP_ENTITIES];
        if (l.fileofs < 0 || l.filelen < 0 ||
            static_cast<size_t>(l.fileofs) + static_cast<size_t>(l.filelen) > bsp.size())
            continue;
        std::string name = fs::path(levels[i]).stem().string() + ".ent";
        Fuzz_WriteFile(dir + "/" + name, bsp.data() + l.fileofs, static_cast<size_t>(l.filelen));
    }
}

// The engine writes a model's mesh cache the first time it loads it.
constexpr char seeds_model[] = "progs/mesh.mdl";

static void Seeds_LoadModel(const uint8_t *data, size_t size) {
    Fuzz_WriteFile(Fuzz_GamePath(seeds_model), data, size);
    Fuzz_StartEngine();
    Mod_Extradata(Mod_ForName(seeds_model, true));
}

// A run recorded as "-record" records one: a client connects, the two ends
// trade reliable and unreliable messages over a few frames, and it leaves.
static void Seeds_Record(const uint8_t *path, size_t) {
    const char *argv[] = {"brask", "-record", "+map", "start"};
    VCR_StartRecording(reinterpret_cast<const char *>(path), 4, argv);
    Fuzz_StartEngine({"-record"});
    Fuzz_StartNet();
    static uint8_t bytes[NET_MAXDATAGRAM];
    auto message = [](const char *text) {
        sizebuf_t b = {false, false, bytes, sizeof(bytes), 0};
        SZ_Print(&b, text);
        return b;
    };
    NET_CheckNewConnections();
    bsocket_t *client = NET_Connect("local");
    bsocket_t *server = NET_CheckNewConnections();
    for (int frame = 0; frame < 4; frame++) {
        host_time = 1.0 + frame * 0.05;
        sizebuf_t m = message("\x04prespawn");
        NET_SendMessage(client, &m);
        while (NET_GetMessage(server) > 0) {
        }
        if (NET_CanSendMessage(server)) {
            m = message("\x08hello");
            NET_SendMessage(server, &m);
        }
        m = message("\x01\x01");
        NET_SendUnreliableMessage(server, &m);
        while (NET_GetMessage(client) > 0) {
        }
    }
    NET_Close(client);
    NET_Shutdown();
}

// Messages of both directions, command after command.
static void Seeds_Protocol(const std::string &dir) {
    static uint8_t buf[NET_MAXMESSAGE];
    sizebuf_t sb = {false, false, buf, sizeof(buf), 0};
    MSG_WriteByte(&sb, svc_print);
    MSG_WriteString(&sb, "welcome\n");
    MSG_WriteByte(&sb, svc_time);
    MSG_WriteFloat(&sb, 1.5f);
    MSG_WriteByte(&sb, svc_setangle);
    for (int i = 0; i < 3; i++)
        MSG_WriteAngle(&sb, 90.0f * i);
    MSG_WriteByte(&sb, svc_lightstyle);
    MSG_WriteByte(&sb, 3);
    MSG_WriteString(&sb, "mmnmmommommnonmmonqnmmo");
    MSG_WriteByte(&sb, svc_updatestat);
    MSG_WriteByte(&sb, 1);
    MSG_WriteLong(&sb, 100);
    MSG_WriteByte(&sb, svc_nop);
    Fuzz_WriteFile(dir + "/server", sb.data, sb.cursize);

    sb.cursize = 0;
    MSG_WriteByte(&sb, clc_stringcmd);
    MSG_WriteString(&sb, "prespawn");
    MSG_WriteByte(&sb, clc_nop);
    MSG_WriteByte(&sb, clc_disconnect);
    Fuzz_WriteFile(dir + "/client", sb.data, sb.cursize);
}

// A client's messages after it signed on, in the client message harness's
// layout: each a 16-bit length and its bytes.
static void Seeds_ClientMessages(const std::string &dir) {
    std::vector<uint8_t> out;
    static uint8_t buf[NET_MAXMESSAGE];
    auto add = [&](const sizebuf_t &m) {
        out.push_back(static_cast<uint8_t>(m.cursize));
        out.push_back(static_cast<uint8_t>(m.cursize >> 8));
        out.insert(out.end(), m.data, m.data + m.cursize);
    };
    auto move = [&](float forward, float side, int buttons, int impulse) {
        sizebuf_t m = {false, false, buf, sizeof(buf), 0};
        MSG_WriteByte(&m, clc_move);
        MSG_WriteFloat(&m, 1.0f);
        for (int i = 0; i < 3; i++)
            MSG_WriteAngle(&m, 30.0f * i);
        MSG_WriteShort(&m, static_cast<int>(forward));
        MSG_WriteShort(&m, static_cast<int>(side));
        MSG_WriteShort(&m, 0);
        MSG_WriteByte(&m, buttons);
        MSG_WriteByte(&m, impulse);
        add(m);
    };
    auto command = [&](const char *text) {
        sizebuf_t m = {false, false, buf, sizeof(buf), 0};
        MSG_WriteByte(&m, clc_stringcmd);
        MSG_WriteString(&m, text);
        MSG_WriteByte(&m, clc_nop);
        add(m);
    };
    move(200, 0, 0, 0);
    command("name \"a player\"");
    move(200, 50, 2, 0);
    command("color 4 12");
    move(-100, 0, 1, 1);
    command("say hello there");
    command("status");
    command("god");
    command("noclip");
    move(400, -400, 3, 0);
    command("kill");
    command("ping");
    Fuzz_WriteFile(dir + "/play", out.data(), out.size());

    out.clear();
    move(100, 0, 0, 0);
    sizebuf_t m = {false, false, buf, sizeof(buf), 0};
    MSG_WriteByte(&m, clc_disconnect);
    add(m);
    Fuzz_WriteFile(dir + "/leave", out.data(), out.size());
}

// A demo the client records of a game on the harnesses' level: the sign-on,
// then the player walking, turning, jumping and firing. The demo's size once
// the client was in the game is kept, to tell the sign-on blocks from the
// rest.
static long seeds_signonsize;

static void Seeds_RecordDemo(const uint8_t *, size_t) {
    static std::vector<uint8_t> program = Fuzz_ReadFile(Fuzz_DataPath("progs.dat"));
    if (!Fuzz_SpawnServer(program.data(), program.size(), Fuzz_Level()))
        Sys_Error("the level did not spawn");
    Fuzz_StartClient();
    Cmd_ExecuteString("record seed", src_command);
    if (!Fuzz_ClientSignOn())
        Sys_Error("the client did not sign on");
    seeds_signonsize = ftell(cls.demofile);
    for (kbutton_t *b : {&in_forward, &in_right, &in_jump, &in_attack, &in_moveleft}) {
        b->state = KS_DOWN;
        for (int i = 0; i < 12; i++)
            Fuzz_HostFrame();
        b->state = 0;
    }
    CL_Disconnect();
}

// The demo, and its blocks as server messages in the server message
// harness's layout (each a 16-bit length and its bytes): the whole game, and
// the part after the sign-on.
static bool Seeds_Demo(const std::string &demodir, const std::string &msgdir) {
    if (!Fuzz_Run(Seeds_RecordDemo, nullptr, 0)) {
        std::fprintf(stderr, "fuzz_seeds: the demo was not recorded\n");
        return false;
    }
    std::vector<uint8_t> demo = Fuzz_ReadFile(Fuzz_GamePath("seed.dem"));
    Fuzz_WriteFile(demodir + "/game.dem", demo.data(), demo.size());
    size_t at = 0;
    while (at < demo.size() && demo[at++] != '\n') {
    }
    std::vector<uint8_t> all, game;
    auto add = [](std::vector<uint8_t> &o, const uint8_t *bytes, size_t len) {
        o.push_back(static_cast<uint8_t>(len));
        o.push_back(static_cast<uint8_t>(len >> 8));
        o.insert(o.end(), bytes, bytes + len);
    };
    while (at + 16 <= demo.size()) {
        const size_t start = at;
        int32_t len;
        std::memcpy(&len, &demo[at], 4);
        at += 16;
        if (len < 0 || len > 0xffff || at + static_cast<size_t>(len) > demo.size())
            break;
        // The recording's last block, the end of the game, would end every
        // input that holds it.
        if (len == 1 && demo[at] == svc_disconnect)
            break;
        add(all, &demo[at], static_cast<size_t>(len));
        if (static_cast<long>(start) >= seeds_signonsize)
            add(game, &demo[at], static_cast<size_t>(len));
        at += static_cast<size_t>(len);
    }
    Fuzz_WriteFile(msgdir + "/session", all.data(), all.size());
    Fuzz_WriteFile(msgdir + "/game", game.data(), game.size());
    return true;
}

static bool Seeds_MeshCache(const std::string &dir, const std::string &model) {
    const char *name = seeds_model;
    std::vector<uint8_t> bytes = Fuzz_ReadFile(model);
    if (!Fuzz_Run(Seeds_LoadModel, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "fuzz_seeds: the engine refused %s\n", model.c_str());
        return false;
    }
    char cachename[MAX_OSPATH];
    GL_MeshCacheName(name, cachename, sizeof(cachename));
    std::vector<uint8_t> cache = Fuzz_ReadFile(Fuzz_GamePath(cachename));
    Fuzz_WriteFile(dir + "/mesh.ms2", cache.data(), cache.size());
    return true;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: fuzz_seeds palette|lumps|messages|entities|meshcache|recording|"
                     "protocol|clientmsg|demo OUT ...\n");
        return 2;
    }
    std::string mode = argv[1], out = argv[2];
    if (mode == "palette")
        Seeds_Palette(out);
    else if (mode == "lumps")
        Seeds_Lumps(out);
    else if (mode == "messages")
        Seeds_Messages(out);
    else if (mode == "entities")
        Seeds_Entities(out, argc - 3, argv + 3);
    else if (mode == "protocol")
        Seeds_Protocol(out);
    else if (mode == "clientmsg")
        Seeds_ClientMessages(out);
    else if (mode == "recording")
        return Fuzz_Run(Seeds_Record, reinterpret_cast<const uint8_t *>(out.c_str()), 0) ? 0 : 1;
    else if (mode == "demo" && argc == 4)
        return Seeds_Demo(out, argv[3]) ? 0 : 1;
    else if (mode == "meshcache" && argc == 4)
        return Seeds_MeshCache(out, argv[3]) ? 0 : 1;
    else
        return 2;
    return 0;
}
