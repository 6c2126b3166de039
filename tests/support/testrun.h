// Programs run as processes for tests: the engine and the tools from the
// build tree, with their output, exit status and any sanitizer report
// checked, and the fixtures our tools build at test time. Every failure is
// the running test's. Needs GoogleTest, not the engine, so the tools' tests
// use it too.
#pragma once

#include "testfiles.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

struct run_result_t {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};
// Runs a program with arguments in a working directory, with an environment
// for headless runs and the input on its standard input; kills it after
// timeout_sec seconds. A run a sanitizer stopped fails the test.
run_result_t Test_Run(const std::string &program, const std::vector<std::string> &args,
                      const std::string &workdir = ".", int timeout_sec = 60,
                      const std::string &input = "");

// The engine binary and the tools in the build tree.
std::string Test_BraskBinary();
std::string Test_ToolBinary(const std::string &name);

// Builds fixtures with our own tools; failures are reported as test failures
// with the tool's output. Levels get the generated test textures.
bool Test_CompileLevel(const std::string &mapfile, const std::string &bspfile);
bool Test_CompileProgram(const std::vector<std::string> &sources, const std::string &progsfile);
// The sample game's system definitions and builtin declarations.
std::string Test_GameSource(const std::string &name);

// Runs of the real program over a base directory of the test's own, holding
// the smallest game data (Test_WriteGameData) and a start-up script that
// runs the command line.
struct EngineRunTest : ::testing::Test {
    tempdir_t base;
    void SetUp() override;
    // Runs brask -basedir <base> with the arguments, in the base directory.
    run_result_t Run(std::vector<std::string> args);
};
