// brask-cc --dump: the input is a program file, printed for its author.
#include "dump.h"
#include "fuzz.h"

#include <cstdio>

FUZZ_TARGET {
    static FILE *sink = std::fopen("/dev/null", "w");
    std::string err;
    Dump_Program(std::vector<uint8_t>(data, data + size), sink, err);
}
