// Sanitizer reports from programs a test runs. A program stopped by the
// address or undefined-behaviour sanitizer would otherwise look like one that
// refused its input (status 1 and a message), so every runner checks here.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The exit status of a program a sanitizer stopped, in the sanitizer builds,
// where tests/CMakeLists.txt sets it through ASAN_OPTIONS and UBSAN_OPTIONS
// (keep the two in step). No program of ours exits with it.
constexpr int TEST_SANITIZER_EXITCODE = 86;

// True when the status or the output shows a sanitizer's report; the text
// is checked too, for runs outside CTest where the status is the default.
inline bool Test_SanitizerReported(int status, const std::string &output) {
    for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "SUMMARY: UndefinedBehaviorSanitizer", "runtime error: "})
        if (output.find(mark) != std::string::npos)
            return true;
    return status == TEST_SANITIZER_EXITCODE;
}

// Fails the running test when a program's run ended in a sanitizer report.
inline void Test_CheckSanitizer(const std::string &program, int status, const std::string &output) {
    if (Test_SanitizerReported(status, output))
        ADD_FAILURE() << program << " was stopped by a sanitizer (status " << status << "):\n"
                      << output;
}
