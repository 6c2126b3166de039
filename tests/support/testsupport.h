// Helpers for the engine's tests, on top of the files and start-ups the
// benchmarks share (testfiles.h, testengine.h): running a program to capture
// its output and exit status, and fixtures built with our own tools, with
// every failure the running test's. Game programs called from a test are in
// testprogs.h, spawned levels in testlevel.h.
#pragma once

#include "testengine.h"
#include "testfiles.h"
#include "testprogs.h"

#include <string>
#include <vector>

struct run_result_t {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};
// Runs a program with arguments in a working directory, with an environment
// for headless runs; kills it after timeout_sec seconds.
run_result_t Test_Run(const std::string &program, const std::vector<std::string> &args,
                      const std::string &workdir = ".", int timeout_sec = 60);

// Builds fixtures with our own tools; failures are reported as test failures
// with the tool's output. Levels get the generated test textures.
bool Test_CompileLevel(const std::string &mapfile, const std::string &bspfile);
bool Test_CompileProgram(const std::vector<std::string> &sources, const std::string &progsfile);
// The sample game's system definitions and builtin declarations.
std::string Test_GameSource(const std::string &name);

// The engine binary and the tools in the build tree.
std::string Test_BraskBinary();
std::string Test_ToolBinary(const std::string &name);
