// The entry point every fuzz target defines: libFuzzer calls it with each
// input it makes, the test suite's runner with seeds and their mutations.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
