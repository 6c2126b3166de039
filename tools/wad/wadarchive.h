// WAD2 archives in memory for the WAD builder: checking an archive read from
// disk before anything indexes it, lump names cleaned the way the engine
// cleans them, the checks each kind of lump must pass, and the layout of a
// new archive.
#pragma once

#include "wadfile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A palette lump: 256 colours of red, green and blue.
constexpr int WAD_PALETTE_SIZE = 768;

// One directory record of an archive that passed WadArchive_Parse: its data
// lies inside the archive, it is stored uncompressed, and a picture's pixels
// fit in its lump.
struct wadlump_t {
    std::string name; // cleaned, as the engine sees it
    char type = 0;
    int32_t filepos = 0;
    int32_t size = 0;
    int32_t width = 0, height = 0; // pictures only
};

// Lumps in directory order, which is the order the engine searches them.
struct wadarchive_t {
    std::vector<wadlump_t> lumps;
};

// Checks the header, the directory and every lump against the archive's real
// size. On failure returns false with one line per problem (without the file
// name, which the caller puts in front).
bool WadArchive_Parse(const uint8_t *data, size_t size, wadarchive_t &out,
                      std::vector<std::string> &problems);

// The engine's lump-name rule: 'A'-'Z' folded to lower case, up to the first
// zero byte and at most the 16 bytes of the name field.
std::string WadArchive_CleanupName(std::string_view name);

// nullptr when a cleaned name can be stored and extracted to a file of that
// name, else what is wrong with it.
const char *WadArchive_NameProblem(std::string_view name);

// The word a listing shows for a type ("pic", "raw", "palette", "miptex"),
// or nullptr for a type without one.
const char *WadArchive_TypeName(char type);
// A type from a word: one of the names above or a single printable character.
bool WadArchive_TypeFromWord(std::string_view word, char &type);
// File extension for an extracted lump (".lmp" for pictures, ".raw", ".pal",
// ".mip", else ".tXX" with the type in hex), and the type an extension
// stands for (false when it stands for none).
std::string WadArchive_TypeExtension(char type);
bool WadArchive_TypeFromExtension(std::string_view extension, char &type);

struct wadinput_t {
    std::string name; // cleaned
    char type = TYP_RAW;
    std::vector<uint8_t> data;
};

// The checks a lump's contents must pass before the engine may read it: a
// picture's size matches its header, "conchars" is a raw 128 x 128 block,
// a palette holds 768 bytes. Returns false and says why.
bool WadArchive_CheckLump(const wadinput_t &lump, std::string &err);

// Lays out an archive: the header, each lump's data in the order given (each
// starting on a 4-byte boundary, so the engine can read a picture's header
// in place), then the directory. Fails, saying why, on a lump that fails its
// checks, a bad or repeated name, or an archive past 2 GiB.
bool WadArchive_Build(const std::vector<wadinput_t> &lumps, std::vector<uint8_t> &out,
                      std::string &err);
