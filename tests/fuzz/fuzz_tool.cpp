// The tools report their errors as return values, so a tool's harness needs
// no catching: anything that escapes is a fault.
#include "fuzz.h"

bool Fuzz_Run(fuzzharness_t harness, const uint8_t *data, size_t size) {
    harness(data, size);
    return true;
}
