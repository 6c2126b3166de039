// The host command and saved-game tests' world: a game built from the
// sample game's program and a small hall, a server started on it, and a
// client played by the test over the loopback connection, which answers
// the sign-on stages as a client does and keeps what the server printed.
#pragma once

#include "net/net.h"
#include "progs/progs.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct hostgame_t : ::testing::Test {
    static tempdir_t *base;

    // The game under base/zu1: levels "hall" and "hall2" (the same map), the
    // program with tests/data/host/host.bgc, the player model.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A program with these switches: a local game (a dedicated server has
    // no loopback and so no client), with the client's two archived
    // variables and its reliable buffer as the client's start-up makes them.
    void SetUp() override { Start(); }
    void Start(std::vector<std::string> args = {});

    // Runs a console line (src_command) and returns what the console printed.
    static std::string Console(const std::string &line);
    // Runs a line as a client's command for slot 0, with host_client and
    // sv_player set as the server sets them; returns what it was sent to print.
    static std::string AsClient(const std::string &line);

    // One server frame as the host runs it.
    static void Frame();

    // The client: the local client's connection that "map" and "load" make
    // (or a new one), answering every sign-on stage until it is in the game.
    bsocket_t *client = nullptr;
    std::string printed; // svc_print texts the client received, in order
    void SignOn();
    // Sends a string command, as typed at a client's console would.
    void Send(const std::string &text);
    // Reads everything waiting for the client, answering sign-on stages.
    void Pump();
    // A few frames with the client reading between them.
    void Run(int frames);

    static edict_t *Player();

  private:
    std::vector<std::string> outgoing_;
};
