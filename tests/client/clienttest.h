// The client tests' shared part: a game built with our tools from the test
// level and program (tests/data/client), the engine started as the host
// starts it for a local player (without a window), and whole host frames.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct entity_t;

// Frames of this length, a fiftieth of a second.
constexpr double CLIENT_TEST_FRAME = 0.02;

struct ClientTest : ::testing::Test {
    static tempdir_t *base;
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { Start(); }

    // A fresh engine: core, files under the test game, host, programs,
    // models, network, server and client; every button up.
    void Start(const std::vector<std::string> &args = {});

    // Host frames of CLIENT_TEST_FRAME; what they printed.
    static std::string Frames(int n = 1);
    // Runs console text in the next frames, or at once without frames; what
    // it printed.
    static std::string Command(const std::string &text, int frames = 1);
    // Starts a level and runs frames until the player is in the game.
    static std::string Map(const char *level = "walk");
    // Runs frames until the game is signed on, at most n.
    static std::string SignOn(int n = 50);

    // A client on a loopback connection nobody serves, with the test level
    // loaded from a server information message of its own: what it is sent
    // next is the test's to make.
    static void ConnectWithoutServer(int maxclients = 1);

    // The client's record of the player, and of the pacing entity.
    static entity_t *PlayerEntity();
    static int MoverNumber();
};

// A game message built byte by byte, then put in net_message and parsed.
struct test_msg_t {
    std::vector<uint8_t> bytes;
    test_msg_t &Byte(int b);
    test_msg_t &Char(int c) { return Byte(c & 0xff); }
    test_msg_t &Short(int s);
    test_msg_t &Long(int l);
    test_msg_t &Float(float f);
    test_msg_t &Coord(float f) { return Short(static_cast<int>(f * 8)); }
    test_msg_t &Angle(float f) { return Byte(static_cast<int>(f * 256 / 360) & 255); }
    test_msg_t &String(const std::string &s);
};

struct parse_result_t {
    bool ended = false; // the game ended (Host_Error or Host_EndGame)
    std::string out;    // what the console printed
};
// Parses bytes as one server message.
parse_result_t Test_Parse(const std::vector<uint8_t> &bytes);
