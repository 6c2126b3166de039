// Run recordings: the input is "brask.vcr", opened for playback as
// "-playback" opens it; its argument list becomes the engine's, the network
// layer starts with the playback driver, and every record is replayed by
// making the call it names, at its time, on the connection it names.
#include "fuzz_engine.h"
#include "host/host.h"
#include "net/net.h"
#include "net/net_vcr.h"

#include <cstdint>

FUZZ_TARGET {
    const std::string path = Fuzz_ScratchDir() + "/brask.vcr";
    Fuzz_ClearDir(Fuzz_GamePath(""));
    Fuzz_WriteFile(path, data, size);

    static const char *program[] = {"brask"};
    int argc = 1;
    const char **argv = program;
    VCR_StartPlayback(path.c_str(), &argc, &argv);
    Fuzz_StartEngine(std::vector<std::string>(argv + 1, argv + argc));
    Fuzz_StartNet();

    while (const vcr_record_t *rec = VCR_NextRecord()) {
        host_time = rec->time;
        if (rec->op == VCR_OP_CONNECT) {
            NET_CheckNewConnections();
            continue;
        }
        bsocket_t *sock = net_activesockets;
        for (bsocket_t *s = net_activesockets; s; s = s->next)
            if (reinterpret_cast<intptr_t>(s->driver_data) == rec->session)
                sock = s;
        if (!sock)
            break;
        uint8_t none = 0;
        sizebuf_t message = {false, false, &none, 1, 0};
        switch (rec->op) {
        case VCR_OP_GETMESSAGE: NET_GetMessage(sock); break;
        case VCR_OP_SENDMESSAGE: NET_SendMessage(sock, &message); break;
        case VCR_OP_CANSENDMESSAGE: NET_CanSendMessage(sock); break;
        }
    }
    VCR_CloseFile();
}
