// A level running in the server's records without the server's main loop:
// the engine started as a server over a base directory, the game program
// loaded, and the level filled in as a level spawn fills it (precache lists,
// the world entity, client slots with their message buffers, the shared
// buffers), its entities spawned by the program. Then program functions can
// be called (testprogs.h) with the real interpreter and builtins.
#pragma once

#include "testprogs.h"

#include <string>
#include <vector>

// Builds a game under basedir/zu1 with our tools: the map compiled into
// maps/<its name>.bsp, the program from the sample game's system definitions,
// its engine numbers and the given sources, and the sample game's player
// model (every level precaches it).
bool Test_BuildGame(const std::string &basedir, const std::string &mapfile,
                    const std::vector<std::string> &sources);

// Loads zu1/maps/<map>.bsp and zu1/progs.dat under basedir. Spawn functions
// run with the server loading; afterwards it is active, but sv.active stays
// false, so that a run-time error leaves the records in place for the test
// to look at (a running server would be shut down and cleared).
test_call_t Test_StartLevel(const std::string &basedir, const std::string &map, int maxclients = 1);
