// Game programs for tests: compiled by brask-cc from the sample game's system
// definitions and builtin declarations and a test's own sources, then called
// function by function through the real interpreter with what they print
// captured. Start the engine with the program loaded by Test_StartProgram
// (an empty level) or Test_StartLevel (testlevel.h, a spawned level).
#pragma once

#include "progs/progs.h"

#include <string>
#include <vector>

// Compiles the sample game's system definitions and builtin declarations
// followed by the given sources into basedir/zu1/progs.dat; a failure is the
// test's, with the compiler's messages.
bool Test_CompileGameProgram(const std::string &basedir, const std::vector<std::string> &sources);

struct test_call_t {
    bool stopped = false; // the game ended (a run-time or program error)
    std::string out;      // what was printed
};

// Runs a program function, by name or number, with self set when given and
// the program's time the level's.
test_call_t Test_Call(const char *function, edict_t *self = nullptr);
test_call_t Test_Call(func_t function, edict_t *self = nullptr);
// A function's number; a missing one is the test's failure (and gives 0).
func_t Test_Function(const char *name);

// A global by name; a missing one is the test's failure.
float &Test_Global(const char *name);
int &Test_GlobalInt(const char *name); // entity, string and function globals
edict_t *Test_GlobalEdict(const char *name);
