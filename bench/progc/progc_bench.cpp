// Compile speed of the game-program compiler. A generator writes a large
// program of the kind a game holds (animation chains, think functions with
// loops, field arithmetic, vectors, strings, calls), which is compiled from
// source to image in-process; the figure is source lines per second.
#include "progc.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Functions in the generated program; each is about 25 lines.
constexpr int BENCH_FUNCTIONS = 2400;

// Writes the shared declarations once, then one block of text per function. Each function names
// the next as its following animation step and the last names function 0, so the chain is a ring;
// the declaration ahead of each body lets it name a function defined later. Speed, label and
// factor vary with the index: function 10 gets 200 + 10, "idle3" and 1.5.
std::string Bench_Generate(int functions) {
    std::string s;
    char buf[1024];
    s += ".float counter;\n.vector target_pos;\n.string label;\nfloat total;\n";
    s += "enum { FRAME_A, FRAME_B, FRAME_C };\n";
    for (int i = 0; i < functions; i++) {
        int next = (i + 1) % functions;
        // One function takes about 850 characters. Keep it under the size of buf when adding
        // lines, as snprintf cuts off the rest.
        std::snprintf(buf, sizeof(buf),
                      "void think%d();\n"
                      "// Function %d: an animation step and some game logic.\n"
                      "void think%d() animate(FRAME_B, think%d) {\n"
                      "    float i;\n"
                      "    vector dir = self.target_pos - self.origin;\n"
                      "    float dist = vector_length(dir);\n"
                      "    if (dist < 64 && self.health > 0) {\n"
                      "        self.velocity = normalize(dir) * (200 + %d);\n"
                      "        self.counter += 1;\n"
                      "    } else if (self.label == \"idle%d\") {\n"
                      "        self.velocity = '0 0 0';\n"
                      "    }\n"
                      "    for (i = 0; i < 4; i++) {\n"
                      "        total = total + i * %d.5;\n"
                      "        if (total > 1000)\n"
                      "            break;\n"
                      "    }\n"
                      "    while (self.counter > 10)\n"
                      "        self.counter -= 3;\n"
                      "    self.angles.y = vector_to_yaw(dir);\n"
                      "    self.nextthink = time + 0.1 * (1 + random());\n"
                      "    if (!self.enemy || self.enemy.health <= 0)\n"
                      "        self.enemy = find(world, classname, \"player\");\n"
                      "    self.frame = self.frame == FRAME_C ? FRAME_A : self.frame + 1;\n"
                      "}\n",
                      next, i, i, next, i % 50, i % 7, i % 9);
        s += buf;
    }
    return s;
}

// What one benchmark run needs: the directory to delete afterwards, the sources in the order they
// are compiled, and the line count of all of them together.
struct bench_files_t {
    std::string dir;
    std::vector<std::string> sources;
    long lines = 0;
};

bench_files_t Bench_Files() {
    bench_files_t f;
    // The process id keeps two benchmarks running at once out of each other's files.
    f.dir = fs::temp_directory_path().string() + "/progc_bench_" + std::to_string(getpid());
    fs::create_directories(f.dir);
    std::string game = BRASK_SOURCE_DIR "/game/progs/";
    // The generated file comes last because it uses names it does not declare, such as self, find
    // and normalize.
    f.sources = {game + "system.bgc", game + "engine.bgc", game + "world.bgc", game + "client.bgc",
                 f.dir + "/generated.bgc"};
    // The unnamed stream is closed at the end of this statement, so the file is complete when the
    // loop below counts its lines.
    std::ofstream(f.dir + "/generated.bgc") << Bench_Generate(BENCH_FUNCTIONS);
    for (const std::string &path : f.sources) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            f.lines++;
    }
    return f;
}

// Files are written and counted before the timed loop, so only the compile itself is measured,
// including the reading of the sources.
void BM_CompileLargeProgram(benchmark::State &state) {
    bench_files_t f = Bench_Files();
    size_t bytes = 0;
    for (auto _ : state) {
        // A new compiler state and image for every pass, so no definitions carry over from the
        // pass before.
        compile_t cc;
        std::vector<uint8_t> image;
        if (!Progc_Build(cc, f.sources, image)) {
            state.SkipWithError("the generated program does not compile");
            // Leaves the loop but not the function, so the temporary directory is still removed
            // below.
            break;
        }
        bytes = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["lines"] = static_cast<double>(f.lines);
    // The library multiplies the lines by the iterations and divides by the time: 60,000 lines at
    // 50 ms a pass show as 1.2 million per second.
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(f.lines), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["output_bytes"] = static_cast<double>(bytes);
    fs::remove_all(f.dir);
}
BENCHMARK(BM_CompileLargeProgram)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
