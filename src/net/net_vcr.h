// Recording and playback of whole runs. With "-record" every connect,
// get-message, send and can-send call into the network layer is written with
// its result to "brask.vcr"; with "-playback" the program takes its argument
// list from that file and a playback driver in driver 0's place answers the
// same calls, in the same order and at the same host_time, from it.
#pragma once

#include "common/common.h"
#include "net/net.h"

constexpr int VCR_SIGNATURE = 0x56435231; // the bytes "1RCV"
// Arguments after the program name: what the engine's argument list holds
// beside it, so a replay never loses one.
constexpr int VCR_MAX_ARGS = MAX_NUM_ARGVS - 1;
constexpr int VCR_MAX_ARGLENGTH = 1024; // one argument with its terminator
constexpr int VCR_RECORD_HEADER = 16;

// File layout, all little-endian: signature; argument count; per argument
// its length with the terminator and its bytes. Then records, each a
// 16-byte header (host_time as a double, the operation, the connection
// identifier, 0 for none) and the operation's body:
//   connect      the address, 64 bytes, when the identifier is not 0
//   get message  the result; when positive, the length and the bytes
//   send         the result
//   can send     the result (0 or 1)
// A connect record is written for NET_CheckNewConnections and NET_Connect.
enum vcr_op_t {
    VCR_OP_CONNECT = 1,
    VCR_OP_GETMESSAGE = 2,
    VCR_OP_SENDMESSAGE = 3,
    VCR_OP_CANSENDMESSAGE = 4,
};

// The header of one record.
struct vcr_record_t {
    double time; // host_time at the call
    int op;      // vcr_op_t
    int session; // the connection's identifier, 0 for none
};

extern bool vcr_recording;
extern int vcr_file; // -1 when no recording file is open

// Host start-up. Recording: creates the file and writes the header with
// argv[1..argc-1], "-record" written as "-playback". Playback: opens the file
// and reads the header; *argc and *argv become the recorded list behind the
// program name (*argv)[0]. Damaged headers are fatal.
void VCR_StartRecording(const char *path, int argc, const char *const *argv);
void VCR_StartPlayback(const char *path, int *argc, const char ***argv);
// A recorded run is being replayed.
bool VCR_IsPlayingBack();
// The header of the record the next call must match, or nullptr once the
// file has ended (or outside playback). For tools and tests that walk a
// recording call by call.
const vcr_record_t *VCR_NextRecord();

// Hooks called by the layer's operations while recording; sock may be
// nullptr for a connect that found nothing.
void VCR_RecordConnect(const bsocket_t *sock);
void VCR_RecordGetMessage(const bsocket_t *sock, int ret);
void VCR_RecordSendMessage(const bsocket_t *sock, int ret);
void VCR_RecordCanSendMessage(const bsocket_t *sock, bool ret);

// Closes the recording or playback file ("Closing vcrfile.").
void VCR_CloseFile();

// The playback driver's Init: installs its operations into driver 0.
int VCR_Init();
