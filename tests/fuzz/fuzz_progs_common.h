// What the server harnesses share: the engine started as far as a server
// needs, a game directory with a level, a program and the player model, the
// level spawned as the "map" command spawns one, and server frames as the
// host runs them. Programs then run with the real builtins, collision and
// movement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The level the build made for the harnesses, whole.
const std::vector<uint8_t> &Fuzz_Level();
// The level with another entity list in place of its own.
std::vector<uint8_t> Fuzz_LevelWithEntities(const uint8_t *text, size_t size);

// Writes the game (progs.dat, maps/fuzz.bsp, progs/player.mdl), starts the
// server's part of the engine and spawns "fuzz". False when the level did
// not spawn (it printed why, or the spawn ended the game).
bool Fuzz_SpawnServer(const uint8_t *progs, size_t progssize, const std::vector<uint8_t> &level);

// Runs a program function as the engine calls one; a run-time error ends
// the call only.
void Fuzz_Call(int function);

// One server frame as the host runs it: new connections, the clients'
// messages and movement, physics, and the messages to the clients. False
// when the frame ended the game.
bool Fuzz_ServerFrame();

// The local client's part, as the host starts it: its commands, variables
// and message buffer. Fuzz_SpawnServer's engine must be running.
void Fuzz_StartClient();

// Host frames of the local client and the server until the client is in the
// game (at most frames of them): the client's replies and moves go to the
// server, a server frame runs, and the client reads and parses what came
// back, as Host_Frame does. False when it did not get there.
bool Fuzz_ClientSignOn(int frames = 32);

// One such frame.
bool Fuzz_HostFrame();
