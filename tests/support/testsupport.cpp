// Test helpers shared by the engine's unit and end-to-end tests.
#include "testsupport.h"

#include "sanitizer.h"

#include "client/client.h"
#include "client/view.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "host/host.h"
#include "host/hunk.h"
#include "net/net.h"
#include "progs/progs.h"
#include "render/gl_screen.h"
#include "render/model.h"
#include "render/render.h"
#include "server/server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Gives tests a temporary directory, game data built in memory, an engine set up inside the test
// process, and tools run as child processes. The Make functions return byte vectors that
// Test_WriteGameData combines into the smallest game directory. Test_StartServer builds on
// Test_StartEngine, which replaces the memory block and argument list held in static storage, so
// pointers from an earlier start must not be kept. The compile helpers go through Test_Run, whose
// failures are recorded against the running test.
tempdir_t::tempdir_t() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/brask-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    path = buf.data();
}

tempdir_t::~tempdir_t() {
    // With an error code the removal does not throw on a file system error, which in a destructor
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void Test_WriteFile(const std::string &path, const std::string &contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << contents;
    // A failed assertion returns only from this function; the caller carries on unless it checks
    // for the failure itself.
    ASSERT_TRUE(f.good()) << path;
}

void Test_WriteFile(const std::string &path, const std::vector<uint8_t> &contents) {
    Test_WriteFile(path, std::string(contents.begin(), contents.end()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Test_ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Test_FileExists(const std::string &path) {
    return std::filesystem::exists(path);
}

static void Test_PutInt(std::vector<uint8_t> &v, int32_t x) {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01. The cast to unsigned comes before
    // the shift so that negative values give their plain bit pattern.
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}

static void Test_PutName(std::vector<uint8_t> &v, const std::string &name, size_t field) {
    // Short names are padded with zeros and long ones cut at the field size. A name that fills the
    // field has no ending zero.
    for (size_t i = 0; i < field; i++)
        v.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

// Lays out a 12-byte header, the file contents back to back, then the directory. One file of 5
// bytes has its data at 12 and the directory at 17.
std::vector<uint8_t> Test_MakePack(const std::vector<std::pair<std::string, std::string>> &files) {
    std::vector<uint8_t> pak = {'P', 'A', 'C', 'K', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int32_t> pos;
    for (const auto &f : files) {
        pos.push_back(static_cast<int32_t>(pak.size()));
        pak.insert(pak.end(), f.second.begin(), f.second.end());
    }
    int32_t dirofs = static_cast<int32_t>(pak.size());
    for (size_t i = 0; i < files.size(); i++) {
        // An entry is 56 bytes of name, 4 of position and 4 of size, which gives the 64 used for
        // the directory length.
        Test_PutName(pak, files[i].first, 56);
        Test_PutInt(pak, pos[i]);
        Test_PutInt(pak, static_cast<int32_t>(files[i].second.size()));
    }
    int32_t dirlen = static_cast<int32_t>(files.size() * 64);
    // The header was reserved with zeros at the start, since the directory's place is known only
    // after all contents are in.
    std::memcpy(&pak[4], &dirofs, 4);
    std::memcpy(&pak[8], &dirlen, 4);
    return pak;
}

std::vector<uint8_t> Test_MakeWad(const std::vector<test_lump_t> &lumps) {
    std::vector<uint8_t> wad = {'W', 'A', 'D', '2', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int32_t> pos;
    for (const auto &l : lumps) {
        // Each lump starts on a multiple of four. A 5-byte lump at 12 ends at 17, and three zeros
        // bring the next one to 20.
        while (wad.size() % 4)
            wad.push_back(0);
        pos.push_back(static_cast<int32_t>(wad.size()));
        wad.insert(wad.end(), l.data.begin(), l.data.end());
    }
    while (wad.size() % 4)
        wad.push_back(0);
    int32_t infotableofs = static_cast<int32_t>(wad.size());
    for (size_t i = 0; i < lumps.size(); i++) {
        int32_t size = static_cast<int32_t>(lumps[i].data.size());
        Test_PutInt(wad, pos[i]);
        // The size is written twice, as the stored and the unpacked size: nothing is compressed,
        // so they are equal, and the compression byte after the type is 0.
        Test_PutInt(wad, size);
        Test_PutInt(wad, size);
        wad.push_back(static_cast<uint8_t>(lumps[i].type));
        wad.push_back(0);
        wad.push_back(0);
        wad.push_back(0);
        Test_PutName(wad, lumps[i].name, 16);
    }
    int32_t numlumps = static_cast<int32_t>(lumps.size());
    // The count comes before the table offset here, while the pack header has the offset first and
    // then a length in bytes.
    std::memcpy(&wad[4], &numlumps, 4);
    std::memcpy(&wad[8], &infotableofs, 4);
    return wad;
}

std::vector<uint8_t> Test_MakePic(int width, int height, uint8_t value) {
    std::vector<uint8_t> pic;
    Test_PutInt(pic, width);
    Test_PutInt(pic, height);
    // The cast makes the product a size_t, so a large picture does not overflow int.
    pic.insert(pic.end(), static_cast<size_t>(width) * height, value);
    return pic;
}

// The pixels must be width * height bytes, row by row; the count is not checked against the
// header.
std::vector<uint8_t> Test_MakePicPixels(int width, int height, const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> pic;
    Test_PutInt(pic, width);
    Test_PutInt(pic, height);
    pic.insert(pic.end(), pixels.begin(), pixels.end());
    return pic;
}

// Splits the index into three bits of red, three of green and two of blue, each stretched to
// 0..255. Index 36 gives 36, 36, 0 and index 255 gives white. No two indices share a colour, so a
// colour on screen can be traced back to its index.
std::vector<uint8_t> Test_Palette() {
    std::vector<uint8_t> pal;
    for (int i = 0; i < 256; i++) {
        pal.push_back(static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7));
        pal.push_back(static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7));
        pal.push_back(static_cast<uint8_t>((i & 3) * 255 / 3));
    }
    return pal;
}

// Draws each character as its own code: a solid top row, the eight bits of the code in row 2 with
// the highest on the left, and one pixel at the bottom left. Character 65 (0x41) has pixels in
// columns 1 and 7 of row 2, and even character 0 is visible.
std::vector<uint8_t> Test_Conchars() {
    std::vector<uint8_t> chars(128 * 128, 0);
    for (int n = 0; n < 256; n++) {
        // The sheet is 16 cells of 8 pixels wide, so the high four bits pick the row of cells and
        // the low four the column. Character 65 starts at 4 * 8 * 128 + 8 = 4104.
        uint8_t *cell = &chars[(n >> 4) * 8 * 128 + (n & 15) * 8];
        for (int x = 0; x < 8; x++) {
            cell[x] = Test_GlyphColor;
            if (n & (0x80 >> x))
                cell[2 * 128 + x] = Test_GlyphColor;
        }
        cell[7 * 128] = Test_GlyphColor;
    }
    return chars;
}

// A picture of blocks in the upper half of the palette, index
// 128 + (x / 20) + 16 * (y / 25) for a 320 x 200 one.
static std::vector<uint8_t> Test_BlockPic(int width, int height) {
    std::vector<uint8_t> pixels;
    // The remainders keep larger pictures inside the palette's upper half. The last pixel of a 320
    // x 200 picture gets 128 + 15 + 112 = 255.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.push_back(static_cast<uint8_t>(128 + (x / 20) % 16 + 16 * ((y / 25) % 8)));
    return Test_MakePicPixels(width, height, pixels);
}

void Test_WriteGameData(const std::string &gamedir) {
    Test_WriteFile(gamedir + "/gfx/palette.lmp", Test_Palette());
    std::vector<uint8_t> colormap(64 * 256);
    // Each of the 64 rows maps a colour to itself, because the cast keeps i modulo 256. Light
    // levels therefore do not change palette indices.
    for (size_t i = 0; i < colormap.size(); i++)
        colormap[i] = static_cast<uint8_t>(i);
    Test_WriteFile(gamedir + "/gfx/colormap.lmp", colormap);
    Test_WriteFile(gamedir + "/gfx/conback.lmp", Test_BlockPic(320, 200));
    Test_WriteFile(gamedir + "/gfx/pause.lmp", Test_MakePic(128, 24, 200));
    Test_WriteFile(gamedir + "/gfx/loading.lmp", Test_MakePic(128, 24, 201));
    // The pictures have different fill values, so a pixel tells which one was drawn. The conchars
    // lump is bare pixels without the width and height that the others carry.
    Test_WriteFile(gamedir + "/gfx.wad", Test_MakeWad({
                                             {"conchars", 'E', Test_Conchars()},
                                             {"disc", 'B', Test_MakePic(24, 24, 40)},
                                             {"backtile", 'B', Test_MakePic(64, 64, 41)},
                                             {"ram", 'B', Test_MakePic(32, 32, 42)},
                                             {"net", 'B', Test_MakePic(32, 32, 43)},
                                             {"turtle", 'B', Test_MakePic(32, 32, 44)},
                                         }));
}

// Can be called again for each test: every call replaces the arguments, clears the heap and resets
// the commands and variables before setting the engine core up anew.
void Test_StartEngine(const std::vector<std::string> &args, int heap_mb) {
    // Argument strings must outlive the engine's argument list.
    static std::vector<std::string> keep;
    static std::vector<const char *> argv;
    keep = args;
    keep.insert(keep.begin(), "brask");
    argv.clear();
    // The pointers are taken only once keep is complete, since inserting the program name moves
    // the strings.
    for (const auto &a : keep)
        argv.push_back(a.c_str());
    COM_InitArgv(static_cast<int>(argv.size()), argv.data());

    static std::vector<uint8_t> block;
    // The shift turns megabytes into bytes, 16 becoming 16777216. heap_mb must stay below 2048
    // because Memory_Init is given the size as an int.
    block.assign(static_cast<size_t>(heap_mb) << 20, 0);

    Cmd_Reset();
    Cvar_Reset();
    // The console's buffer, the bindings and the screen's pictures lived in
    // the old block.
    con_initialized = false;
    scr_initialized = false;
    for (char *&b : keybindings)
        b = nullptr;
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
}

// Starts the engine core first, because it replaces the memory the later steps use, then clears
// the server and client records so nothing of an earlier test's game remains.
void Test_StartServer(const std::vector<std::string> &args, int heap_mb) {
    Test_StartEngine(args, heap_mb);
    sv = {};
    svs = {};
    cls = {};
    V_Init();
    COM_Init(".");
    Host_InitLocal();
    PR_Init();
    Mod_Init();
    NET_Init();
    SV_Init();
    R_InitTextures();
    // Sends key presses to the game and not to the console or a menu.
    key_dest = key_game;
}

static void Test_Drain(int fd, std::string &out, bool &open) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0)
        out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}

// Only standard output and standard error are redirected, so the child shares the test's standard
// input.
run_result_t Test_Run(const std::string &program, const std::vector<std::string> &args,
                      const std::string &workdir, int timeout_sec) {
    run_result_t r;
    int outp[2], errp[2];
    if (pipe(outp) || pipe(errp)) {
        ADD_FAILURE() << "pipe failed";
        return r;
    }
    // From here the child only redirects, sets its environment and executes. It leaves through
    // _exit on failure, with 126 for the directory and 127 for the program.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        close(outp[0]);
        close(errp[0]);
        if (chdir(workdir.c_str()) != 0)
            _exit(126);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // End of file appears only when every write end is closed, the parent's copies included.
    close(outp[1]);
    close(errp[1]);

    // Both pipes are read in one loop, as a child blocked on a full error pipe would never finish
    // its output.
    bool outopen = true, erropen = true;
    int waited_ms = 0;
    while (outopen || erropen) {
        pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
        int n = poll(fds, 2, 100);
        if (n == 0) {
            waited_ms += 100;
            if (waited_ms > timeout_sec * 1000) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << program << " timed out";
                break;
            }
            continue;
        }
        if (outopen && (fds[0].revents & (POLLIN | POLLHUP)))
            Test_Drain(outp[0], r.out, outopen);
        if (erropen && (fds[1].revents & (POLLIN | POLLHUP)))
            Test_Drain(errp[0], r.err, erropen);
    }
    close(outp[0]);
    close(errp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both streams are passed on, so a sanitizer report is looked for wherever the program printed
    // it.
    Test_CheckSanitizer(program, r.status, r.err + r.out);
    return r;
}

std::string Test_BraskBinary() {
    return std::string(BRASK_BINARY_DIR) + "/brask";
}

std::string Test_ToolBinary(const std::string &name) {
    return std::string(BRASK_BINARY_DIR) + "/bin/" + name;
}

// Returns false once a tool fails, with that tool's error text in the test failure. The texture
// file is generated only if the output directory has none yet.
bool Test_CompileLevel(const std::string &mapfile, const std::string &bspfile) {
    std::string dir = std::filesystem::path(bspfile).parent_path().string();
    std::filesystem::create_directories(dir);
    std::string wad = dir + "/test.wad";
    if (!Test_FileExists(wad)) {
        run_result_t w = Test_Run(Test_ToolBinary("brask-level"), {"--make-test-wad", wad});
        if (w.status != 0) {
            ADD_FAILURE() << "brask-level --make-test-wad: " << w.err;
            return false;
        }
    }
    run_result_t r =
        Test_Run(Test_ToolBinary("brask-level"), {"-q", "-w", dir, "-o", bspfile, mapfile});
    if (r.status != 0)
        ADD_FAILURE() << "brask-level " << mapfile << ": " << r.err;
    return r.status == 0;
}

bool Test_CompileProgram(const std::vector<std::string> &sources, const std::string &progsfile) {
    std::filesystem::create_directories(std::filesystem::path(progsfile).parent_path());
    // The output option comes first and the sources follow in the caller's order, so definitions
    // must be listed before the files that use them.
    std::vector<std::string> args = {"-o", progsfile};
    args.insert(args.end(), sources.begin(), sources.end());
    run_result_t r = Test_Run(Test_ToolBinary("brask-cc"), args);
    if (r.status != 0)
        ADD_FAILURE() << "brask-cc: " << r.err;
    return r.status == 0;
}

std::string Test_GameSource(const std::string &name) {
    return std::string(BRASK_SOURCE_DIR) + "/game/progs/" + name;
}
