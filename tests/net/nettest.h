// The network layer started on a fresh engine core, with the server records
// it reads, and small helpers for messages and captured console output.
#pragma once

#include "net/net.h"

#include <functional>
#include <string>
#include <vector>

// Resets the core with args, sets up maxclients server slots and a client
// (none with "-dedicated"), host_time 1.0, and runs NET_Init.
void NetTest_Start(const std::vector<std::string> &args = {}, int maxclients = 1);

// A message holding bytes, in storage the caller keeps.
struct test_message_t {
    std::vector<uint8_t> bytes;
    sizebuf_t buf;
    explicit test_message_t(const std::string &text);
    explicit test_message_t(size_t length, uint8_t fill = 0);
};

// What net_message holds now.
std::string NetTest_Received();

// Console output printed while f runs.
std::string NetTest_Output(const std::function<void()> &f);

// Connects a client over loopback and has the server accept it.
void NetTest_ConnectLocal(bsocket_t **client, bsocket_t **server);

// Playback of the recording at path: its argument list replaces the
// engine's, and the layer starts with the playback driver.
void NetTest_StartPlayback(const std::string &path);

// Makes, one after another, the calls a recording's records name, each at
// its recorded host_time, on the connection the record names (or the first
// open one when none has its identifier); stops at the last record, or when
// a record names a connection and none is open. This is how a harness walks
// any recording through the playback driver.
void NetTest_ReplayRecording();
