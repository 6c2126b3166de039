// The engine started in-process as far as a test or a benchmark needs it:
// the core alone, a server without a window, the screen, a loaded game
// program, a level's records. Every start is fresh, over a new block of
// memory, so one test leaves nothing behind for the next. Nothing here needs
// GoogleTest; standard error is left alone, so death tests may start here.
#pragma once

#include <string>
#include <vector>

// Resets the engine's core (memory, command buffer, commands, variables) over
// a fresh block of heap_mb megabytes, with the given argument list.
void Test_StartEngine(const std::vector<std::string> &args = {}, int heap_mb = 16);

// The core, files under the arguments' -basedir and the model cache: what
// the loaders of levels and models need.
void Test_StartModels(const std::vector<std::string> &args = {}, int heap_mb = 16);

// Starts the engine as far as a server needs, in the order of the real
// start-up: files under the arguments' -basedir, the host's variables and
// client slots (from -dedicated or -listen), the program tables, models, the
// network and the server's variables. No window.
void Test_StartServer(const std::vector<std::string> &args = {}, int heap_mb = 32);

// Starts the engine up to the screen: files, "gfx.wad", keys, the console,
// the palette and colour map, video in the mode the arguments ask for, 2D
// drawing and the screen, with the client disconnected.
void Test_StartScreen(const std::vector<std::string> &args = {}, int heap_mb = 16);

// The engine's core over basedir with the program basedir/zu1/progs.dat
// loaded, and the entity records of an empty level: the world alone, the
// level active. The builtins are the engine's until a test sets its own.
void Test_StartProgram(const std::string &basedir, int heap_mb = 16);

// Fills in a level's records as a spawn does before the level's entities:
// maxclients client slots (not active) with their entities and message
// buffers, the entity records, the shared buffers, maps/<map>.bsp and each of
// its inline models loaded and in the model precache list, and the world
// entity solid. The program must be loaded (it sizes the records). The level
// is active, at time 1; sv.active stays false, so that a run-time error
// leaves the records in place (a running server would be shut down and
// cleared). False when the level does not load.
bool Test_OpenLevel(const std::string &map, int maxclients = 1);
