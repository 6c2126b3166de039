// The fuzz harnesses' shared part. Each harness is one file that feeds its
// input to one real reader of outside input; the same file builds into a
// libFuzzer target (./setup fuzz) and into a program the test suite runs
// over the seeds and the saved regression inputs (fuzz_main.cpp).
//
//     FUZZ_TARGET {
//         ... use data, size ...
//     }
//
// A reader's clean refusal of bad input is expected and ends the input:
// Sys_Error, Host_Error and Host_EndGame in the engine (see fuzz_engine.h),
// a tool's reported error. Only crashes, sanitizer reports, hangs and huge
// allocations count as faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

using fuzzharness_t = void (*)(const uint8_t *data, size_t size);

// Runs one input through a harness, taking the clean refusals as its end;
// false when a reader refused the input.
bool Fuzz_Run(fuzzharness_t harness, const uint8_t *data, size_t size);
// Inputs refused so far, for the driver's summary.
extern int fuzz_refused;

#define FUZZ_TARGET                                                                                \
    static void Fuzz_Harness(const uint8_t *data, size_t size);                                    \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {                      \
        if (!Fuzz_Run(Fuzz_Harness, data, size))                                                   \
            fuzz_refused++;                                                                        \
        return 0;                                                                                  \
    }                                                                                              \
    static void Fuzz_Harness(const uint8_t *data, size_t size)

// Keeps a value the harness read, so the reads cannot be optimised away.
void Fuzz_Use(double value);

// A scratch directory of this process (in memory where the system has one),
// removed when the process ends normally.
const std::string &Fuzz_ScratchDir();
// Writes bytes to a file, creating its folders; a harness that cannot write
// its scratch files stops the run.
void Fuzz_WriteFile(const std::string &path, const void *data, size_t size);
void Fuzz_WriteFile(const std::string &path, const std::string &text);
std::vector<uint8_t> Fuzz_ReadFile(const std::string &path);
// Empties a folder of the scratch directory (or makes it).
void Fuzz_ClearDir(const std::string &path);
// Runs a tool's command line in this process: its main, which the build of
// a harness compiles under another name. The first word is the tool's name.
int Fuzz_ToolMain(int (*toolmain)(int, char **), const std::vector<std::string> &args);

// A file the build made for the harnesses (a good model, a program, ...),
// next to the seeds.
std::string Fuzz_DataPath(const std::string &name);
