// The test suite's driver of a fuzz harness: runs it over files and folders
// of inputs (the seeds the build made, the saved regression inputs), each
// once, in name order. Any fault ends the program as it would end a fuzzing
// run; a folder that does not exist is skipped, since a target may have no
// saved inputs yet. Files ending in ".hex" hold their bytes as hexadecimal
// text, with comments from "#" to the end of a line, so a small damaged
// binary can be kept readable.
#include "fuzz.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static bool Fuzz_DecodeHex(const std::vector<uint8_t> &text, std::vector<uint8_t> &out) {
    out.clear();
    int nibbles = 0, value = 0;
    for (size_t i = 0; i < text.size(); i++) {
        int c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                i++;
            continue;
        }
        if (std::isspace(c))
            continue;
        if (!std::isxdigit(c))
            return false;
        value = value * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        if (++nibbles == 2) {
            out.push_back(static_cast<uint8_t>(value));
            nibbles = value = 0;
        }
    }
    return nibbles == 0;
}

int main(int argc, char **argv) {
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<std::string> found;
            for (const auto &e : fs::recursive_directory_iterator(p, ec))
                if (e.is_regular_file())
                    found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (fs::exists(p, ec)) {
            inputs.push_back(p.string());
        }
    }

    for (const std::string &path : inputs) {
        std::vector<uint8_t> bytes = Fuzz_ReadFile(path);
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0) {
            std::vector<uint8_t> decoded;
            if (!Fuzz_DecodeHex(bytes, decoded)) {
                std::fprintf(stderr, "%s: not hexadecimal text\n", path.c_str());
                return 1;
            }
            bytes.swap(decoded);
        }
        std::fprintf(stderr, "input %s (%zu bytes)\n", path.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "%s: %zu inputs, %d of them refused, no faults\n", argv[0], inputs.size(),
                 fuzz_refused);
    // A harness with no inputs tests nothing: the seeds are missing.
    return inputs.empty() ? 1 : 0;
}
