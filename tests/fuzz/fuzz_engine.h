// The engine's side of the fuzz harnesses: a fresh engine core for every
// input over one memory block, a scratch game directory, and fatal errors
// turned into an unwinding refusal instead of the end of the process.
#pragma once

#include "fuzz.h"

#include <string>
#include <vector>

// A file of the scratch game directory ("zu1").
std::string Fuzz_GamePath(const std::string &name);

// Resets the engine's core (the files an earlier input left open were
// closed by Fuzz_Run): memory, the command buffer, commands and
// variables, the file system over the scratch game directory (the files the
// harness wrote there, packs included), the model table and placeholder
// texture, and the program loader's commands. args are extra engine
// arguments.
void Fuzz_StartEngine(const std::vector<std::string> &args = {});

// Starts the network layer on the core: the server's client records (one
// player slot), host_time 1, and NET_Init, which takes the playback driver
// when the arguments hold "-playback".
void Fuzz_StartNet();
