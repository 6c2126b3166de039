// Helpers for the engine's tests: scratch directories, pack and WAD writers
// written independently of the engine's readers, a fresh engine core, and
// running a program to capture its output and exit status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A directory under the system's temporary directory, removed on destruction.
struct tempdir_t {
    std::string path;
    tempdir_t();
    ~tempdir_t();
    tempdir_t(const tempdir_t &) = delete;
    tempdir_t &operator=(const tempdir_t &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void Test_WriteFile(const std::string &path, const std::string &contents);
void Test_WriteFile(const std::string &path, const std::vector<uint8_t> &contents);
std::string Test_ReadFile(const std::string &path);
bool Test_FileExists(const std::string &path);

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

// The smallest data a client start needs, written into a game directory: a
// palette (a 3-3-2 colour cube, so every index has its own 5-6-5 colour), a
// colour map, "gfx.wad" with the character set and the pictures the console
// and the screen load, and the ".lmp" pictures of the console background and
// the pause and loading plaques. Each cell of the character set shows its own
// code: a solid top row of Test_GlyphColor, on the third row the code's bits
// from the highest, and one pixel at the left of the bottom row; all else is
// index 0.
void Test_WriteGameData(const std::string &gamedir);
std::vector<uint8_t> Test_Palette();
std::vector<uint8_t> Test_Conchars();
constexpr uint8_t Test_GlyphColor = 15;
// A picture file or lump: width, height, then the pixels.
std::vector<uint8_t> Test_MakePicPixels(int width, int height, const std::vector<uint8_t> &pixels);

// Resets the engine's core (memory, command buffer, commands, variables) over
// a fresh block of heap_mb megabytes, with the given argument list.
void Test_StartEngine(const std::vector<std::string> &args = {}, int heap_mb = 16);

// Starts the engine as far as a server needs, in the order of the real
// start-up: files under the arguments' -basedir, the host's variables and
// client slots (from -dedicated or -listen), the program tables, models, the
// network and the server's variables. No window.
void Test_StartServer(const std::vector<std::string> &args = {}, int heap_mb = 32);

struct run_result_t {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};
// Runs a program with arguments in a working directory, with an environment
// for headless runs; kills it after timeout_sec seconds.
run_result_t Test_Run(const std::string &program, const std::vector<std::string> &args,
                      const std::string &workdir = ".", int timeout_sec = 60);

// Builds fixtures with our own tools; failures are reported as test failures
// with the tool's output. Levels get the generated test textures.
bool Test_CompileLevel(const std::string &mapfile, const std::string &bspfile);
bool Test_CompileProgram(const std::vector<std::string> &sources, const std::string &progsfile);
// The sample game's system definitions and builtin declarations.
std::string Test_GameSource(const std::string &name);

// The engine binary and the tools in the build tree.
std::string Test_BraskBinary();
std::string Test_ToolBinary(const std::string &name);
