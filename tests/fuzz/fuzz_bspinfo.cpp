// brask-level --info: the input is a compiled level, described for its
// designer.
#include "bspinfo.h"
#include "fuzz.h"

FUZZ_TARGET {
    std::string text, err;
    BspInfo_Describe("fuzz.bsp", std::vector<uint8_t>(data, data + size), text, err);
}
