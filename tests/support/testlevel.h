// A level running in the server's records without the server's main loop:
// the engine core over a base directory, the game program loaded, and the
// level filled in as a level spawn fills it (precache lists, the world
// entity, client slots with their message buffers, the shared buffers), its
// entities spawned by the program. Then program functions can be called
// with the real interpreter and builtins.
#pragma once

#include "progs/progs.h"

#include <string>
#include <vector>

// Builds a game under basedir/zu1 with our tools: the map compiled into
// maps/<its name>.bsp, the program from the sample game's system definitions,
// its engine numbers and the given sources, and the sample game's player
// model (every level precaches it).
bool Test_BuildGame(const std::string &basedir, const std::string &mapfile,
                    const std::vector<std::string> &sources);

struct test_call_t {
    bool stopped = false; // the game ended (a run-time or program error)
    std::string out;      // what was printed
};

// Loads zu1/maps/<map>.bsp and zu1/progs.dat under basedir. Spawn functions
// run with the server loading; afterwards it is active, but sv.active stays
// false, so that a run-time error leaves the records in place for the test
// to look at (a running server would be shut down and cleared).
test_call_t Test_StartLevel(const std::string &basedir, const std::string &map, int maxclients = 1);
// Runs a program function by name, with self set when given.
test_call_t Test_Call(const char *function, edict_t *self = nullptr);

float &Test_Global(const char *name);
int &Test_GlobalInt(const char *name); // entity, string and function globals
edict_t *Test_GlobalEdict(const char *name);
