// What the program harnesses share: a level running in the server's records
// as a level spawn sets one up, so a loaded program runs with the real
// builtins, collision and movement.
#pragma once

#include <cstddef>
#include <cstdint>

// Spawns a level the build made ("maps/fuzz.bsp") with the program given
// (progs.dat's bytes) and the sample game's player model: the program loaded,
// the entity records, one player slot, the precache lists and the world
// entity. entities is the entity list spawned (the level's own when null);
// a run-time error in a spawn function ends the spawn, not the input.
void Fuzz_SpawnLevel(const uint8_t *progs, size_t size, const char *entities);

// Runs a program function as the engine calls one; a run-time error ends
// the call only.
void Fuzz_Call(int function);

// Runs server frames of physics: thinking, moving, touching.
void Fuzz_Physics(int frames);
