// Drawing headless through the off-screen GL at 640 x 480: a whole frame of
// the console covering the screen with every row of text filled (about 4500
// characters), and palette textures made with and without mipmaps.
// Run: SDL_VIDEODRIVER=dummy build/test/bench/render/bench_render
#include "client/client.h"
#include "common/common.h"
#include "common/files.h"
#include "console/cmd.h"
#include "console/console.h"
#include "console/cvar.h"
#include "console/keys.h"
#include "host/host.h"
#include "host/hunk.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "render/vid.h"
#include "render/wad.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Makes a small set of game files, starts the client's drawing code on them, and times console
// redraws and texture loads. Bench_Put and Bench_Pic build the bytes, low byte first, and
// Bench_WriteData packs them into the files that Bench_Start then loads. Both benchmarks call
// Bench_Start first, and the engine it sets up is shared by all runs in the process. The video
// driver is chosen through the environment in main, before any of this happens.
static void Bench_Put(std::vector<uint8_t> &v, int32_t x) {
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
}

// Builds a picture as two 4-byte sizes followed by one byte per pixel. The mask clears the lowest
// bit, so pixels are even and never 255: with seed 3 the first two are 2 and 10.
static std::vector<uint8_t> Bench_Pic(int w, int h, int seed) {
    std::vector<uint8_t> v;
    Bench_Put(v, w);
    Bench_Put(v, h);
    for (int i = 0; i < w * h; i++)
        v.push_back(static_cast<uint8_t>((i * 7 + seed) & 0xfe));
    return v;
}

// Creates missing directories first; the unnamed stream is closed when the statement ends, so the
// file can be read at once.
static void Bench_Write(const std::string &path, const std::vector<uint8_t> &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// A game directory with what a client start reads, in a fixed temporary place.
static std::string Bench_WriteData() {
    std::string dir = std::filesystem::temp_directory_path().string() + "/brask-bench-render";
    std::vector<uint8_t> pal(768), colormap(64 * 256), chars(128 * 128);
    for (int i = 0; i < 768; i++)
        pal[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13);
    // Every third byte is 15 and the rest are 0, so each character cell has something to draw.
    for (size_t i = 0; i < chars.size(); i++)
        chars[i] = (i * 5) % 3 ? 0 : 15;
    Bench_Write(dir + "/zu1/gfx/palette.lmp", pal);
    Bench_Write(dir + "/zu1/gfx/colormap.lmp", colormap);
    Bench_Write(dir + "/zu1/gfx/conback.lmp", Bench_Pic(320, 200, 3));

    struct lump_t {
        const char *name;
        char type;
        std::vector<uint8_t> data;
    } lumps[] = {
        {"conchars", 'E', chars},
        {"disc", 'B', Bench_Pic(24, 24, 1)},
        {"backtile", 'B', Bench_Pic(64, 64, 2)},
        {"ram", 'B', Bench_Pic(32, 32, 3)},
        {"net", 'B', Bench_Pic(32, 32, 4)},
        {"turtle", 'B', Bench_Pic(32, 32, 5)},
    };
    // After the four letters come the lump count and the directory offset, left zero until both
    // are known.
    std::vector<uint8_t> wad = {'W', 'A', 'D', '2', 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int32_t> pos;
    for (const auto &l : lumps) {
        // The offset is noted before the data goes in: conchars starts at 12 and, being 16384
        // bytes long, puts disc at 16396.
        pos.push_back(static_cast<int32_t>(wad.size()));
        wad.insert(wad.end(), l.data.begin(), l.data.end());
        // Keeps each lump on a 4-byte boundary. The present sizes are all multiples of four, so
        // this acts only if one changes.
        while (wad.size() % 4)
            wad.push_back(0);
    }
    int32_t dirofs = static_cast<int32_t>(wad.size());
    // Each directory entry is 32 bytes: offset, stored size, full size, type with three zero
    // bytes, and a 16-byte name. The two sizes are equal as nothing is compressed.
    for (size_t i = 0; i < std::size(lumps); i++) {
        Bench_Put(wad, pos[i]);
        Bench_Put(wad, static_cast<int32_t>(lumps[i].data.size()));
        Bench_Put(wad, static_cast<int32_t>(lumps[i].data.size()));
        wad.insert(wad.end(), {static_cast<uint8_t>(lumps[i].type), 0, 0, 0});
        char name[16] = {};
        // Copies at most 15 characters, so the name always ends in a zero.
        std::strncpy(name, lumps[i].name, 15);
        wad.insert(wad.end(), name, name + 16);
    }
    int32_t n = static_cast<int32_t>(std::size(lumps));
    std::memcpy(&wad[4], &n, 4);
    std::memcpy(&wad[8], &dirofs, 4);
    Bench_Write(dir + "/zu1/gfx.wad", wad);
    return dir;
}

// Starts the engine on the first call and does nothing on later ones. The order matters: the file
// system must be up before the wad and palette are loaded, and VID_Init needs the palette.
static bool Bench_Start() {
    static bool started;
    if (started)
        return true;
    started = true;
    static std::string dir = Bench_WriteData();
    static const char *argv[] = {"brask", "-basedir", dir.c_str(), "-window"};
    COM_InitArgv(4, argv);
    static std::vector<uint8_t> block(32 << 20);
    Memory_Init(block.data(), static_cast<int>(block.size()));
    Cbuf_Init();
    Cmd_Init();
    cls.state = ca_disconnected;
    COM_Init(".");
    W_LoadWadFile("gfx.wad");
    Key_Init();
    Con_Init();
    host_basepal = COM_LoadHunkFile("gfx/palette.lmp");
    host_colormap = COM_LoadHunkFile("gfx/colormap.lmp");
    VID_Init(host_basepal);
    Draw_Init();
    SCR_Init();
    // Every row of the console holds a full line of text.
    for (int i = 0; i < 80; i++)
        Con_Printf("%s\n", std::string(static_cast<size_t>(con_linewidth), 'a' + i % 26).c_str());
    return true;
}

// Each iteration is one full screen update. The frame time is fixed, so the result does not depend
// on how fast the machine draws.
static void BM_ConsoleFrame(benchmark::State &state) {
    Bench_Start();
    host_frametime = 0.02;
    for (auto _ : state)
        SCR_UpdateScreen();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time also counts work that the GL driver does outside the calling thread, which that
// thread's CPU time would leave out.
BENCHMARK(BM_ConsoleFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LoadTexture(benchmark::State &state) {
    Bench_Start();
    int side = static_cast<int>(state.range(0));
    bool mipmap = state.range(1) != 0;
    std::vector<uint8_t> pixels = Bench_Pic(side, side, 9);
    // The 8 bytes skipped are the width and height that Bench_Pic puts before the pixels.
    for (auto _ : state)
        GL_LoadTexture("bench", side, side, pixels.data() + 8, mipmap, false);
    // Items are pixels, so sizes can be compared: a side of 256 counts 65536 for each load.
    state.SetItemsProcessed(state.iterations() * side * side);
}
// Each pair is the side and the mipmap flag. 320 is the one side that is not a power of two.
BENCHMARK(BM_LoadTexture)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({320, 0})
    ->Unit(benchmark::kMicrosecond);

// Written out in place of the library's own main so that the SDL drivers are set before any
// benchmark starts the engine. A driver already named in the environment is kept, so a run can
// still use a real display.
int main(int argc, char **argv) {
    if (!std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!std::getenv("SDL_AUDIODRIVER"))
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
