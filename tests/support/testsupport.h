// Helpers for the engine's tests, on top of the files and start-ups the
// benchmarks share (testfiles.h, testengine.h): running a program to capture
// its output and exit status, and fixtures built with our own tools, with
// every failure the running test's. Game programs called from a test are in
// testprogs.h, spawned levels in testlevel.h.
#pragma once

#include "testengine.h"
#include "testfiles.h"
#include "testprogs.h"

#include <gtest/gtest.h>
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

// Runs of the real program over a base directory of the test's own, holding
// the smallest game data (Test_WriteGameData) and a start-up script that
// runs the command line.
struct EngineRunTest : ::testing::Test {
    tempdir_t base;
    void SetUp() override;
    // Runs brask -basedir <base> with the arguments, in the base directory.
    run_result_t Run(std::vector<std::string> args);
};
