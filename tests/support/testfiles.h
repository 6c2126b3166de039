// Files for tests and benchmarks: scratch folders, whole-file reads and
// writes, pack and WAD writers written independently of the engine's
// readers, the smallest game data a client start needs, and the sample game
// as the build packs it. Nothing here needs the engine or GoogleTest; a fault
// of the machine (no temporary folder, a full disk) stops the program with
// its message, since no test or figure could be trusted after it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A fresh folder under the system's temporary folder, removed with all it
// holds on destruction (or when the program exits, for one never destroyed)
// unless keep is set (a failed test's files, to look at). Only the process
// that made it removes it: a forked child leaves it to its parent.
struct tempdir_t {
    std::string path;
    bool keep = false;
    pid_t owner;
    tempdir_t();
    ~tempdir_t();
    tempdir_t(const tempdir_t &) = delete;
    tempdir_t &operator=(const tempdir_t &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Writes a whole file, making the folders on its way.
void Test_WriteFile(const std::string &path, const std::string &contents);
void Test_WriteFile(const std::string &path, const std::vector<uint8_t> &contents);
// A whole file, or nothing when it cannot be read.
std::string Test_ReadFile(const std::string &path);
std::vector<uint8_t> Test_ReadBytes(const std::string &path);
bool Test_FileExists(const std::string &path);
// Removes everything inside a folder, leaving the folder.
void Test_EmptyFolder(const std::string &path);

// A pack holding the given (name, contents) entries, laid out header, data,
// directory.
std::vector<uint8_t> Test_MakePack(const std::vector<std::pair<std::string, std::string>> &files);

struct test_lump_t {
    std::string name;
    char type;
    std::vector<uint8_t> data;
};
std::vector<uint8_t> Test_MakeWad(const std::vector<test_lump_t> &lumps);
// A picture lump's bytes: width, height and width * height pixels of value.
std::vector<uint8_t> Test_MakePic(int width, int height, uint8_t value);
// A picture file or lump: width, height, then the pixels.
std::vector<uint8_t> Test_MakePicPixels(int width, int height, const std::vector<uint8_t> &pixels);
// A picture whose pixel i is (first + i * step) modulo 256, so that a byte
// moved or lost on the way shows.
std::vector<uint8_t> Test_MakePicPattern(int width, int height, int step, int first = 0);

// The smallest data a client start needs, written into a game directory: a
// palette (a 3-3-2 colour cube, so every index has its own 5-6-5 colour), a
// colour map, "gfx.wad" with the character set and the pictures the console
// and the screen load, and the ".lmp" pictures of the console background and
// the pause and loading plaques. Each cell of the character set shows its own
// code: a solid top row of Test_GlyphColor, on the third row the code's bits
// from the highest, and one pixel at the left of the bottom row; all else is
// index 0.
void Test_WriteGameData(const std::string &gamedir);
// The lumps of that "gfx.wad", for a test that adds its own.
std::vector<test_lump_t> Test_GameWadLumps();
std::vector<uint8_t> Test_Palette();
std::vector<uint8_t> Test_Conchars();
constexpr uint8_t Test_GlyphColor = 15;

// The sample game as the build packs it, copied to basedir/zu1/pak0.pak;
// false when the build has not made it.
bool Test_CopySampleGame(const std::string &basedir);
