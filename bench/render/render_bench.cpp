// Drawing headless through the off-screen GL at 640 x 480: a whole frame of
// the console covering the screen with every row of text filled (about 4500
// characters), and palette textures made with and without mipmaps.
// Run: SDL_VIDEODRIVER=dummy build/test/bench/render/bench_render
#include "console/console.h"
#include "host/host.h"
#include "render/gl_draw.h"
#include "render/gl_screen.h"
#include "testengine.h"
#include "testfiles.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A palette picture: no pixel is 255, the transparent index.
static std::vector<uint8_t> Bench_Pic(int side) {
    return Test_MakePicPattern(side, side, 6, 18);
}

// The engine up to the screen over the smallest game data, in a window.
static void Bench_Start() {
    static tempdir_t *base;
    if (base)
        return;
    base = new tempdir_t;
    Test_WriteGameData(*base / "zu1");
    Test_StartScreen({"-basedir", base->path, "-window"}, 32);
    // Every row of the console holds a full line of text.
    for (int i = 0; i < 80; i++)
        Con_Printf("%s\n", std::string(static_cast<size_t>(con_linewidth), 'a' + i % 26).c_str());
}

static void BM_ConsoleFrame(benchmark::State &state) {
    Bench_Start();
    host_frametime = 0.02;
    for (auto _ : state)
        SCR_UpdateScreen();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConsoleFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LoadTexture(benchmark::State &state) {
    Bench_Start();
    int side = static_cast<int>(state.range(0));
    bool mipmap = state.range(1) != 0;
    std::vector<uint8_t> pixels = Bench_Pic(side);
    for (auto _ : state)
        GL_LoadTexture("bench", side, side, pixels.data() + 8, mipmap, false);
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_LoadTexture)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({256, 1})
    ->Args({320, 0})
    ->Unit(benchmark::kMicrosecond);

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
