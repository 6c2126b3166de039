// Scratch folders, whole files, archive and picture writers, game data.
#include "testfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

// The machine let a test down: nothing after this could be trusted.
[[noreturn]] static void Test_MachineFault(const std::string &what) {
    std::fprintf(stderr, "test support: %s\n", what.c_str());
    // An abort skips the exit handlers, so scratch folders still in place at this point stay on
    // the disk.
    std::abort();
}

// The folders still in place, each with the process that made it. One a
// test never destroys (a suite's shared folder, or one made in a death
// test's child, which exits from inside the engine) is removed when its own
// process exits; a forked child leaves its parent's alone.
static std::vector<std::pair<pid_t, std::string>> *test_folders;

static void Test_RemoveFolders() {
    for (const auto &[pid, path] : *test_folders) {
        // The error code form does not throw when a folder cannot be removed; an exception leaving
        // an exit handler would terminate the program.
        std::error_code ec;
        if (pid == getpid())
            std::filesystem::remove_all(path, ec);
    }
}

tempdir_t::tempdir_t() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/brask-test-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable copy ending in a zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        Test_MachineFault("cannot make a folder from " + tmpl + ": " + std::strerror(errno));
    path = buf.data();
    owner = getpid();
    // The list is made with the first folder and never deleted, so it is still there for the exit
    // handler and for folder objects destroyed during exit. The handler is registered just once
    // per list; a forked child inherits both.
    if (!test_folders) {
        test_folders = new std::vector<std::pair<pid_t, std::string>>;
        std::atexit(Test_RemoveFolders);
    }
    test_folders->emplace_back(owner, path);
}

tempdir_t::~tempdir_t() {
    if (owner != getpid())
        return;
    // The entry goes before keep is looked at; otherwise the exit handler would remove a folder
    // that was meant to be kept.
    std::erase(*test_folders, std::pair<pid_t, std::string>(owner, path));
    if (keep) {
        std::fprintf(stderr, "test support: the files are kept in %s\n", path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void Test_WriteFile(const std::string &path, const std::string &contents) {
    std::filesystem::path p(path);
    // A failure to make the folders is not reported here: it shows as a failed write below.
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << contents;
    // Closing flushes the last buffered bytes, so a full disk may show only here; the state is
    // therefore tested after the close.
    f.close();
    if (!f.good())
        Test_MachineFault("cannot write " + path);
}

void Test_WriteFile(const std::string &path, const std::vector<uint8_t> &contents) {
    Test_WriteFile(path, std::string(contents.begin(), contents.end()));
}

std::string Test_ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // Inserting an empty file's buffer sets the fail bit on ss, but str() still gives an empty
    // string, the same result as for a file that could not be opened.
    ss << f.rdbuf();
    return ss.str();
}

std::vector<uint8_t> Test_ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    // This iterator reads raw bytes without skipping white space, and the empty braces make the
    // end-of-stream iterator.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool Test_FileExists(const std::string &path) {
    return std::filesystem::exists(path);
}

void Test_EmptyFolder(const std::string &path) {
    std::error_code ec;
    // If the folder cannot be opened, the iterator starts at its end and nothing is removed.
    for (const auto &entry : std::filesystem::directory_iterator(path, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// Appends the lowest byte first: 0x01020304 becomes 04 03 02 01. The shift is done on the unsigned
// value, so negative numbers give their two's complement bytes.
static void Test_PutInt(std::vector<uint8_t> &v, int32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}

// Shorter names are padded with zeros and longer ones cut. A name that fills the field exactly has
// no zero after it.
static void Test_PutName(std::vector<uint8_t> &v, const std::string &name, size_t field) {
    for (size_t i = 0; i < field; i++)
        v.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

// The header's last eight bytes stay zero until the directory's offset and length are known. A
// single file of 5 bytes has its data at 12 and the directory at 17 with length 64, 81 bytes in
// all.
std::vector<uint8_t> Test_MakePack(const std::vector<std::pair<std::string, std::string>> &files) {
    std::vector<uint8_t> pak = {'P', 'A', 'C', 'K', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int32_t> pos;
    for (const auto &f : files) {
        pos.push_back(static_cast<int32_t>(pak.size()));
        pak.insert(pak.end(), f.second.begin(), f.second.end());
    }
    int32_t dirofs = static_cast<int32_t>(pak.size());
    for (size_t i = 0; i < files.size(); i++) {
        Test_PutName(pak, files[i].first, 56);
        Test_PutInt(pak, pos[i]);
        Test_PutInt(pak, static_cast<int32_t>(files[i].second.size()));
    }
    // A directory entry takes 64 bytes: 56 for the name, then 4 each for position and size.
    int32_t dirlen = static_cast<int32_t>(files.size() * 64);
    std::memcpy(&pak[4], &dirofs, 4);
    std::memcpy(&pak[8], &dirlen, 4);
    return pak;
}

std::vector<uint8_t> Test_MakeWad(const std::vector<test_lump_t> &lumps) {
    std::vector<uint8_t> wad = {'W', 'A', 'D', '2', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int32_t> pos;
    for (const auto &l : lumps) {
        // Lumps start on multiples of 4: after one of 5 bytes at 12, ending at 17, the next starts
        // at 20. The padding is not counted in the recorded size.
        while (wad.size() % 4)
            wad.push_back(0);
        pos.push_back(static_cast<int32_t>(wad.size()));
        wad.insert(wad.end(), l.data.begin(), l.data.end());
    }
    while (wad.size() % 4)
        wad.push_back(0);
    int32_t infotableofs = static_cast<int32_t>(wad.size());
    // Each entry is 32 bytes. The size is written twice, as the stored and the unpacked length,
    // which are equal because the data is not compressed.
    for (size_t i = 0; i < lumps.size(); i++) {
        int32_t size = static_cast<int32_t>(lumps[i].data.size());
        Test_PutInt(wad, pos[i]);
        Test_PutInt(wad, size);
        Test_PutInt(wad, size);
        wad.push_back(static_cast<uint8_t>(lumps[i].type));
        wad.push_back(0);
        wad.push_back(0);
        wad.push_back(0);
        Test_PutName(wad, lumps[i].name, 16);
    }
    // The header counts lumps here, where a pack's header gives its directory's length in bytes.
    int32_t numlumps = static_cast<int32_t>(lumps.size());
    std::memcpy(&wad[4], &numlumps, 4);
    std::memcpy(&wad[8], &infotableofs, 4);
    return wad;
}

// The pixel count is not checked against width * height; the caller must make them agree.
std::vector<uint8_t> Test_MakePicPixels(int width, int height, const std::vector<uint8_t> &pixels) {
    std::vector<uint8_t> pic;
    Test_PutInt(pic, width);
    Test_PutInt(pic, height);
    pic.insert(pic.end(), pixels.begin(), pixels.end());
    return pic;
}

std::vector<uint8_t> Test_MakePic(int width, int height, uint8_t value) {
    return Test_MakePicPixels(width, height,
                              std::vector<uint8_t>(static_cast<size_t>(width) * height, value));
}

std::vector<uint8_t> Test_MakePicPattern(int width, int height, int step, int first) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    // Unsigned arithmetic wraps at a multiple of 256, so the low byte is right for a negative step
    // too. A first of 250 with step 3 gives 250, 253, 0, 3.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<uint8_t>(static_cast<size_t>(first) + i * step);
    return Test_MakePicPixels(width, height, pixels);
}

// The index splits into three bits of red, three of green and two of blue, each stretched to
// 0..255. Index 147 has the parts 4, 4 and 3, giving 145, 145, 255.
std::vector<uint8_t> Test_Palette() {
    std::vector<uint8_t> pal;
    for (int i = 0; i < 256; i++) {
        pal.push_back(static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7));
        pal.push_back(static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7));
        pal.push_back(static_cast<uint8_t>((i & 3) * 255 / 3));
    }
    return pal;
}

std::vector<uint8_t> Test_Conchars() {
    std::vector<uint8_t> chars(128 * 128, 0);
    for (int n = 0; n < 256; n++) {
        // The sheet is 16 by 16 cells of 8 by 8 pixels. Code 65 is in row 4, column 1, so its cell
        // starts at 4 * 8 * 128 + 8 = 4104, and its bits light pixels 1 and 7 of the third row.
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
    // At 320 x 200 the blocks run from index 128 to 255 at the bottom right; the modulos keep a
    // larger picture within that range.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.push_back(static_cast<uint8_t>(128 + (x / 20) % 16 + 16 * ((y / 25) % 8)));
    return Test_MakePicPixels(width, height, pixels);
}

std::vector<test_lump_t> Test_GameWadLumps() {
    return {
        {"conchars", 'E', Test_Conchars()},          {"disc", 'B', Test_MakePic(24, 24, 40)},
        {"backtile", 'B', Test_MakePic(64, 64, 41)}, {"ram", 'B', Test_MakePic(32, 32, 42)},
        {"net", 'B', Test_MakePic(32, 32, 43)},      {"turtle", 'B', Test_MakePic(32, 32, 44)},
    };
}

void Test_WriteGameData(const std::string &gamedir) {
    Test_WriteFile(gamedir + "/gfx/palette.lmp", Test_Palette());
    // Each of the 64 rows maps every colour to itself, since the cast keeps only the column: entry
    // 300 holds 44. Shading through this map changes no colour.
    std::vector<uint8_t> colormap(64 * 256);
    for (size_t i = 0; i < colormap.size(); i++)
        colormap[i] = static_cast<uint8_t>(i);
    Test_WriteFile(gamedir + "/gfx/colormap.lmp", colormap);
    Test_WriteFile(gamedir + "/gfx/conback.lmp", Test_BlockPic(320, 200));
    Test_WriteFile(gamedir + "/gfx/pause.lmp", Test_MakePic(128, 24, 200));
    Test_WriteFile(gamedir + "/gfx/loading.lmp", Test_MakePic(128, 24, 201));
    Test_WriteFile(gamedir + "/gfx.wad", Test_MakeWad(Test_GameWadLumps()));
}

bool Test_CopySampleGame(const std::string &basedir) {
    std::error_code ec;
    // An error here needs no check of its own: without the folder the copy below fails and the
    // result is false.
    std::filesystem::create_directories(basedir + "/zu1", ec);
    return std::filesystem::copy_file(std::string(BRASK_BINARY_DIR) + "/zu1/pak0.pak",
                                      basedir + "/zu1/pak0.pak",
                                      std::filesystem::copy_options::overwrite_existing, ec) &&
           !ec;
}
