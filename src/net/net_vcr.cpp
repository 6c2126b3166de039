// Run recording and the playback driver. Everything read from a recording
// is checked before it is used: the header's argument count and lengths,
// every operation, result and message length, and the identifiers, so a
// damaged file stops the program with a clear fatal error, never a crash.
//
// A record is read one ahead: each playback call checks that the record
// waiting is the one it makes, reads its body and reads the next header.
// The end of the file is noticed there but acted on at the next call, so the
// last recorded call still gets its result.
#include "net/net_vcr.h"

#include "common/common.h"
#include "console/console.h"
#include "host/host.h"
#include "sys/sys.h"

#include <bit>
#include <cstdlib>
#include <cstring>

bool vcr_recording;
int vcr_file = -1;

static struct {
    vcr_record_t next; // the record read ahead
    bool ended;        // no record after the last one read
    bool quitting;     // the end was reached and the program is shutting down
    void *args;        // the played-back argument list and its strings
} vcr;

//
// Little-endian encoding
//

static void VCR_PutLong(uint8_t *p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

static int32_t VCR_GetLong(const uint8_t *p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++)
        u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

static void VCR_PutDouble(uint8_t *p, double d) {
    uint64_t u = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; i++)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

static double VCR_GetDouble(const uint8_t *p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; i++)
        u |= static_cast<uint64_t>(p[i]) << (8 * i);
    return std::bit_cast<double>(u);
}

// The identifier a recording uses for a connection.
static int VCR_SessionOf(const bsocket_t *sock) {
    if (!sock)
        return 0;
    if (VCR_IsPlayingBack())
        return static_cast<int>(reinterpret_cast<intptr_t>(sock->driver_data));
    return NET_SocketNumber(sock);
}

//
// Recording
//

// A recording that can no longer be written stops rather than leaving a
// file that claims to hold the whole run.
static void VCR_Write(const void *data, int length) {
    if (!vcr_recording)
        return;
    if (Sys_FileWrite(vcr_file, data, length) == length)
        return;
    Con_Printf("VCR: writing brask.vcr failed; the recording stops here\n");
    vcr_recording = false;
    Sys_FileClose(vcr_file);
    vcr_file = -1;
}

static void VCR_WriteRecord(int op, const bsocket_t *sock, const uint8_t *body, int bodylength) {
    uint8_t buf[VCR_RECORD_HEADER + 4 + NET_NAMELEN];
    BRASK_ASSERT(bodylength <= static_cast<int>(sizeof(buf)) - VCR_RECORD_HEADER);
    VCR_PutDouble(buf, host_time);
    VCR_PutLong(buf + 8, op);
    VCR_PutLong(buf + 12, VCR_SessionOf(sock));
    if (bodylength)
        std::memcpy(buf + VCR_RECORD_HEADER, body, static_cast<size_t>(bodylength));
    VCR_Write(buf, VCR_RECORD_HEADER + bodylength);
}

void VCR_StartRecording(const char *path, int argc, const char *const *argv) {
    if (argc - 1 > VCR_MAX_ARGS)
        Sys_Error("-record: more than %d arguments cannot be played back", VCR_MAX_ARGS);
    for (int i = 1; i < argc; i++)
        if (std::strlen(argv[i]) + 1 > static_cast<size_t>(VCR_MAX_ARGLENGTH))
            Sys_Error("-record: argument %d is longer than %d characters", i,
                      VCR_MAX_ARGLENGTH - 1);

    vcr_file = Sys_FileOpenWrite(path);
    vcr_recording = true;
    vcr.next = {};
    vcr.ended = false;
    vcr.quitting = false;

    uint8_t buf[8];
    VCR_PutLong(buf, VCR_SIGNATURE);
    VCR_PutLong(buf + 4, argc - 1);
    VCR_Write(buf, 8);
    for (int i = 1; i < argc; i++) {
        // The replay sees the same switches, with the recording one turned
        // into the switch that replays it.
        const char *arg = COM_strcmp(argv[i], "-record") ? argv[i] : "-playback";
        int len = static_cast<int>(std::strlen(arg)) + 1;
        VCR_PutLong(buf, len);
        VCR_Write(buf, 4);
        VCR_Write(arg, len);
    }
    if (!vcr_recording)
        Sys_Error("Couldn't write %s", path);
}

void VCR_RecordConnect(const bsocket_t *sock) {
    if (!sock) {
        VCR_WriteRecord(VCR_OP_CONNECT, nullptr, nullptr, 0);
        return;
    }
    // Zero-filled past the text, so the same run always writes the same bytes.
    uint8_t address[NET_NAMELEN] = {};
    COM_strlcpy(reinterpret_cast<char *>(address), sock->address, sizeof(address));
    VCR_WriteRecord(VCR_OP_CONNECT, sock, address, sizeof(address));
}

void VCR_RecordGetMessage(const bsocket_t *sock, int ret) {
    uint8_t body[8];
    VCR_PutLong(body, ret);
    if (ret <= 0) {
        VCR_WriteRecord(VCR_OP_GETMESSAGE, sock, body, 4);
        return;
    }
    VCR_PutLong(body + 4, net_message.cursize);
    VCR_WriteRecord(VCR_OP_GETMESSAGE, sock, body, 8);
    VCR_Write(net_message.data, net_message.cursize);
}

void VCR_RecordSendMessage(const bsocket_t *sock, int ret) {
    uint8_t body[4];
    VCR_PutLong(body, ret);
    VCR_WriteRecord(VCR_OP_SENDMESSAGE, sock, body, 4);
}

void VCR_RecordCanSendMessage(const bsocket_t *sock, bool ret) {
    uint8_t body[4];
    VCR_PutLong(body, ret ? 1 : 0);
    VCR_WriteRecord(VCR_OP_CANSENDMESSAGE, sock, body, 4);
}

void VCR_CloseFile() {
    if (vcr_file == -1)
        return;
    Con_Printf("Closing vcrfile.\n");
    Sys_FileClose(vcr_file);
    vcr_file = -1;
    vcr_recording = false;
}

//
// Reading
//

[[noreturn]] static void VCR_Invalid(const char *what) {
    Sys_Error("Invalid vcr file: %s", what);
}

static void VCR_Read(void *dest, int length, const char *what) {
    if (Sys_FileRead(vcr_file, dest, length) != length)
        VCR_Invalid(what);
}

static int32_t VCR_ReadLong(const char *what) {
    uint8_t buf[4];
    VCR_Read(buf, 4, what);
    return VCR_GetLong(buf);
}

void VCR_StartPlayback(const char *path, int *argc, const char ***argv) {
    Sys_FileOpenRead(path, &vcr_file);
    if (vcr_file == -1)
        Sys_Error("playback file not found\n");
    vcr.next = {};
    vcr.ended = false;
    vcr.quitting = false;

    uint8_t sig[4];
    if (Sys_FileRead(vcr_file, sig, 4) != 4 || VCR_GetLong(sig) != VCR_SIGNATURE)
        Sys_Error("Invalid signature in vcr file\n");

    int count = VCR_ReadLong("the header ends before the argument count");
    if (count < 0 || count > VCR_MAX_ARGS)
        Sys_Error("Invalid vcr file: %d arguments (at most %d)", count, VCR_MAX_ARGS);

    // The argument list and its strings live in one block of the process
    // heap for the whole run, as the engine's argument list points into it.
    // A second start (only tests make one) releases the first block.
    free(vcr.args);
    size_t pointers = (static_cast<size_t>(count) + 2) * sizeof(char *);
    vcr.args = malloc(pointers + static_cast<size_t>(count) * VCR_MAX_ARGLENGTH);
    if (!vcr.args)
        Sys_Error("VCR_StartPlayback: out of memory");
    auto *list = static_cast<const char **>(vcr.args);
    char *text = static_cast<char *>(vcr.args) + pointers;
    list[0] = (*argv)[0];
    list[count + 1] = nullptr;
    bool playback = false;
    for (int i = 1; i <= count; i++) {
        int len = VCR_ReadLong("the header ends inside the arguments");
        if (len < 1 || len > VCR_MAX_ARGLENGTH)
            Sys_Error("Invalid vcr file: argument %d is %d bytes long (1 to %d)", i, len,
                      VCR_MAX_ARGLENGTH);
        char *arg = text;
        text += len;
        VCR_Read(arg, len, "the header ends inside the arguments");
        if (arg[len - 1])
            Sys_Error("Invalid vcr file: argument %d is not terminated", i);
        // A recording always replays itself, and never records over itself.
        if (!COM_strcmp(arg, "-playback"))
            playback = true;
        if (!COM_strcmp(arg, "-record"))
            VCR_Invalid("its arguments ask for a recording");
        list[i] = arg;
    }
    if (!playback)
        VCR_Invalid("its arguments lack -playback");

    *argc = count + 1;
    *argv = list;
}

bool VCR_IsPlayingBack() {
    return vcr_file != -1 && !vcr_recording;
}

const vcr_record_t *VCR_NextRecord() {
    if (!VCR_IsPlayingBack() || vcr.ended)
        return nullptr;
    return &vcr.next;
}

static void VCR_ReadNext() {
    uint8_t buf[VCR_RECORD_HEADER];
    int n = Sys_FileRead(vcr_file, buf, VCR_RECORD_HEADER);
    if (n == 0) {
        vcr.ended = true;
        return;
    }
    if (n != VCR_RECORD_HEADER)
        VCR_Invalid("the last record is cut short");

    vcr.next.time = VCR_GetDouble(buf);
    vcr.next.op = VCR_GetLong(buf + 8);
    vcr.next.session = VCR_GetLong(buf + 12);
    if (vcr.next.op < VCR_OP_CONNECT || vcr.next.op > VCR_OP_CANSENDMESSAGE)
        Sys_Error("VCR_ReadNext: bad op");
}

// The record waiting must be this call: same time, operation and (for all
// but connects) connection. Past the last record the replay is over and the
// program ends; calls made while it shuts down get "connection lost".
static bool VCR_Expect(int op, const bsocket_t *sock) {
    if (vcr.ended) {
        if (!vcr.quitting) {
            vcr.quitting = true;
            Con_Printf("=== END OF PLAYBACK===\n");
            Sys_Quit();
        }
        return false;
    }
    if (vcr.next.time != host_time || vcr.next.op != op)
        Sys_Error("VCR missmatch");
    if (op != VCR_OP_CONNECT && vcr.next.session != VCR_SessionOf(sock))
        Sys_Error("VCR missmatch");
    return true;
}

// The result of the record waiting, which must be one the call can give.
static int VCR_ReadResult(int lowest, int highest) {
    int ret = VCR_ReadLong("a record ends before its result");
    if (ret < lowest || ret > highest)
        Sys_Error("Invalid vcr file: result %d of operation %d", ret, vcr.next.op);
    return ret;
}

//
// Playback driver
//

static void VCR_SearchForHosts(bool) {}

static void VCR_Close(bsocket_t *) {}

static void VCR_Shutdown() {}

// Both kinds of connect: a connection with the recorded identifier, which
// no open connection may already have, or none.
static bsocket_t *VCR_ReplayConnect() {
    if (!VCR_Expect(VCR_OP_CONNECT, nullptr))
        return nullptr;
    int session = vcr.next.session;
    if (!session) {
        VCR_ReadNext();
        return nullptr;
    }

    for (const bsocket_t *s = net_activesockets; s; s = s->next)
        if (VCR_SessionOf(s) == session)
            Sys_Error("VCR missmatch");
    bsocket_t *sock = NET_AllocBSocket();
    if (!sock)
        Sys_Error("VCR missmatch");
    sock->driver_data = reinterpret_cast<void *>(static_cast<intptr_t>(session));
    VCR_Read(sock->address, NET_NAMELEN, "a connect record ends inside its address");
    sock->address[NET_NAMELEN - 1] = 0;

    VCR_ReadNext();
    return sock;
}

static bsocket_t *VCR_Connect(const char *) {
    return VCR_ReplayConnect();
}

static bsocket_t *VCR_CheckNewConnections() {
    return VCR_ReplayConnect();
}

static int VCR_GetMessage(bsocket_t *sock) {
    if (!VCR_Expect(VCR_OP_GETMESSAGE, sock))
        return -1;
    int ret = VCR_ReadResult(-1, 2);
    if (ret > 0) {
        int length = VCR_ReadLong("a record ends before its message length");
        if (length < 0 || length > net_message.maxsize || length > NET_MAXMESSAGE)
            Sys_Error("Invalid vcr file: a message of %d bytes (at most %d)", length,
                      NET_MAXMESSAGE);
        SZ_Clear(&net_message);
        VCR_Read(net_message.data, length, "a record ends inside its message");
        net_message.cursize = length;
    }
    VCR_ReadNext();
    return ret;
}

static int VCR_SendMessage(bsocket_t *sock, sizebuf_t *) {
    if (!VCR_Expect(VCR_OP_SENDMESSAGE, sock))
        return -1;
    int ret = VCR_ReadResult(-1, 1);
    VCR_ReadNext();
    return ret;
}

static bool VCR_CanSendMessage(bsocket_t *sock) {
    if (!VCR_Expect(VCR_OP_CANSENDMESSAGE, sock))
        return false;
    int ret = VCR_ReadResult(0, 1);
    VCR_ReadNext();
    return ret != 0;
}

int VCR_Init() {
    BRASK_ASSERT(VCR_IsPlayingBack());

    // Listen and CanSendUnreliableMessage stay the loopback driver's.
    net_driver_t &d = net_drivers[0];
    d.SearchForHosts = VCR_SearchForHosts;
    d.Connect = VCR_Connect;
    d.CheckNewConnections = VCR_CheckNewConnections;
    d.GetMessage = VCR_GetMessage;
    d.SendMessage = VCR_SendMessage;
    d.SendUnreliableMessage = VCR_SendMessage;
    d.CanSendMessage = VCR_CanSendMessage;
    d.Close = VCR_Close;
    d.Shutdown = VCR_Shutdown;

    VCR_ReadNext();
    return 0;
}
