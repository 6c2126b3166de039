// Pack archives on disk: a 12-byte header, file data stored as is, and a
// directory of 64-byte entries. Shared by the file system and the pack tool.
#pragma once

#include <cstdint>

constexpr char PAK_IDENT[4] = {'P', 'A', 'C', 'K'};
constexpr int MAX_FILES_IN_PACK = 2048;
// Name field of a directory entry; the name itself is at most 55 characters
// so that a terminator always fits.
constexpr int PAK_NAME_FIELD = 56;
constexpr int PAK_MAX_NAME = PAK_NAME_FIELD - 1;

struct dpackheader_t {
    char id[4];
    int32_t dirofs;
    int32_t dirlen;
};

struct dpackfile_t {
    char name[PAK_NAME_FIELD];
    int32_t filepos;
    int32_t filelen;
};

static_assert(sizeof(dpackheader_t) == 12);
static_assert(sizeof(dpackfile_t) == 64);
