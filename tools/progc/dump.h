// Prints a compiled game program for authors: header, functions with their
// statements, global and field definitions, and the string table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Checks the image's structure and prints it to out. On a malformed file
// prints nothing, sets err and returns false.
bool Dump_Program(const std::vector<uint8_t> &image, FILE *out, std::string &err);
