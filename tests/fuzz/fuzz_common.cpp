// Scratch files and build-made data for the fuzz harnesses.
#include "fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

// Gives the harnesses their file handling, a sink for values they read and a way to call a tool's
// main. The scratch directory is made on the first call to Fuzz_ScratchDir, shared by later calls
// and removed by an exit handler. A failure to set up files aborts the process, so it cannot pass
// for a refused input.
int fuzz_refused;
static std::string fuzz_scratch;
// A store to a volatile must really happen, so the reads that produced the value are kept.
static volatile double fuzz_sink;

void Fuzz_Use(double value) {
    fuzz_sink = value;
}

static void Fuzz_RemoveScratch() {
    std::error_code ec;
    // With an error code a failed removal is ignored; an exception leaving an exit handler would
    // terminate the process.
    fs::remove_all(fuzz_scratch, ec);
}

// Fatal to the run: a harness that cannot set up its files tests nothing.
[[noreturn]] static void Fuzz_SetupFailed(const std::string &what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
}

const std::string &Fuzz_ScratchDir() {
    if (!fuzz_scratch.empty())
        return fuzz_scratch;
    // Every input writes files, so memory is the better place for them.
    std::string root = access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm")
                                                     : fs::temp_directory_path().string();
    std::string tmpl = root + "/brask-fuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp replaces the X's in place and needs a terminated string, which the copied range
    // lacks.
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        Fuzz_SetupFailed("cannot make a scratch directory under " + root);
    fuzz_scratch = buf.data();
    // Registered once, since later calls return early above.
    std::atexit(Fuzz_RemoveScratch);
    return fuzz_scratch;
}

void Fuzz_WriteFile(const std::string &path, const void *data, size_t size) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    FILE *f = std::fopen(path.c_str(), "wb");
    // An empty input skips fwrite, as its data pointer may be null. fclose is checked because
    // buffered bytes may only be written then.
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        Fuzz_SetupFailed("cannot write " + path);
}

void Fuzz_WriteFile(const std::string &path, const std::string &text) {
    Fuzz_WriteFile(path, text.data(), text.size());
}

std::vector<uint8_t> Fuzz_ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        Fuzz_SetupFailed("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Fuzz_ClearDir(const std::string &path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path, ec);
    if (ec)
        Fuzz_SetupFailed("cannot make " + path);
}

std::string Fuzz_DataPath(const std::string &name) {
    return std::string(BRASK_FUZZ_DATA) + "/" + name;
}

int Fuzz_ToolMain(int (*toolmain)(int, char **), const std::vector<std::string> &args) {
    // argv needs writable strings, so it points into this copy, which must not change while the
    // tool runs.
    std::vector<std::string> keep = args;
    std::vector<char *> argv;
    for (std::string &a : keep)
        argv.push_back(a.data());
    // argv ends with a null pointer, as main expects; the count leaves it out.
    argv.push_back(nullptr);
    return toolmain(static_cast<int>(keep.size()), argv.data());
}
