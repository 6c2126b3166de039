// Runs a fuzz target in the regular test suite: every seed file, then a
// fixed set of mutations of each (cuts, flipped bytes, extreme numbers,
// repeated lines), the same on every run. Only a crash, a sanitizer report
// or a hang fails; what the reader refuses is expected. Built with clang's
// libFuzzer instead, the same target runs coverage-guided.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzztarget.h"

namespace {

// The seed files, one a line in the list the build writes.
std::vector<std::string> Seeds() {
    std::vector<std::string> files;
    std::ifstream list(FUZZ_SEEDS);
    std::string f;
    while (std::getline(list, f)) {
        if (!f.empty())
            files.push_back(f);
    }
    return files;
}

void Feed(const std::vector<uint8_t> &bytes) {
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

TEST(Fuzz, SeedsAndTheirMutationsRunClean) {
    const std::vector<std::string> seeds = Seeds();
    ASSERT_FALSE(seeds.empty());
    // The readers' messages are expected; keep them out of the log.
    fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    uint32_t state = 2463534242u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    size_t fed = 0;
    for (const std::string &path : seeds) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> seed{std::istreambuf_iterator<char>(f), {}};
        EXPECT_FALSE(seed.empty()) << path;
        Feed(seed);
        Feed({});
        for (int k = 0; k < FUZZ_MUTATIONS && !seed.empty(); k++) {
            std::vector<uint8_t> m = seed;
            switch (k % 4) {
            case 0: m.resize(next() % m.size()); break;
            case 1:
                for (int j = 0; j < 1 + k % 7; j++)
                    m[next() % m.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
                break;
            case 2: {
                static const uint8_t extremes[][4] = {{0xff, 0xff, 0xff, 0x7f},
                                                      {0, 0, 0, 0x80},
                                                      {0xff, 0xff, 0xff, 0xff},
                                                      {0, 0, 1, 0}};
                const size_t at = next() % m.size();
                const uint8_t *e = extremes[next() % 4];
                for (size_t j = 0; j < 4 && at + j < m.size(); j++)
                    m[at + j] = e[j];
                break;
            }
            default: {
                // A stretch of the seed repeated, as text lines or numbers grow.
                const size_t at = next() % m.size();
                const size_t len = std::min<size_t>(m.size() - at, 1 + next() % 64);
                std::vector<uint8_t> piece(m.begin() + static_cast<long>(at),
                                           m.begin() + static_cast<long>(at + len));
                for (int r = 0; r < 3; r++)
                    m.insert(m.begin() + static_cast<long>(at), piece.begin(), piece.end());
                break;
            }
            }
            Feed(m);
            fed++;
        }
    }
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(null);
    EXPECT_GT(fed, 0u);
}

} // namespace
