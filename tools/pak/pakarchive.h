// Pack archives in memory for the pack tool: checking an archive read from
// disk before anything indexes it, the rules for entry names, and laying out
// a new archive so that the same files always give the same bytes.
#pragma once

#include "pakfile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One directory entry of an archive that passed PakArchive_Parse: its data
// lies inside the archive and its name is terminated.
struct pakentry_t {
    std::string name;
    int32_t filepos = 0;
    int32_t filelen = 0;
};

// Entries in directory order, which is the order the engine searches them.
struct pakarchive_t {
    std::vector<pakentry_t> entries;
};

// Checks the header, the directory and every entry against the archive's real
// size. On failure returns false with one line per problem (without the file
// name, which the caller puts in front).
bool PakArchive_Parse(const uint8_t *data, size_t size, pakarchive_t &out,
                      std::vector<std::string> &problems);

// nullptr when name is one the engine can look up inside a pack, else what is
// wrong with it. The same rules keep extraction inside its directory.
const char *PakArchive_NameProblem(std::string_view name);

struct pakinput_t {
    std::string name;
    std::vector<uint8_t> data;
};

// Lays out an archive: the header, then every file's data in byte-wise name
// order, then the directory in the same order. Sorts files. Fails, saying
// why, on a bad or repeated name, too many entries or a pack past 2 GiB.
bool PakArchive_Build(std::vector<pakinput_t> &files, std::vector<uint8_t> &out, std::string &err);
