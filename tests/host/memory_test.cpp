// The hunk, the zone and the cache over one memory block.
#include "host/cache.h"
#include "host/hunk.h"
#include "host/zone.h"
#include "testsupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

static memblock_t *BlockOf(void *p) {
    return reinterpret_cast<memblock_t *>(static_cast<uint8_t *>(p) - sizeof(memblock_t));
}

struct Memory : ::testing::Test {
    void SetUp() override { Test_StartEngine({}, 1); }
};

TEST_F(Memory, HunkAllocationsRoundTo16PlusAHeader) {
    struct {
        int request, takes;
    } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}};
    for (const auto &c : cases) {
        int before = Hunk_LowMark();
        Hunk_AllocName(c.request, "t");
        EXPECT_EQ(Hunk_LowMark() - before, c.takes) << c.request;
    }
    // Tags of 8 characters fill the field without a terminator.
    const hunk_t *h = static_cast<const hunk_t *>(Hunk_AllocName(4, "eightchr")) - 1;
    EXPECT_EQ(std::string(h->name, 8), "eightchr");
    h = static_cast<const hunk_t *>(Hunk_AllocName(4, "short")) - 1;
    EXPECT_STREQ(h->name, "short");
    Hunk_Check();
}

TEST_F(Memory, HunkMarksReleaseAndZero) {
    int mark = Hunk_LowMark();
    auto *p = static_cast<uint8_t *>(Hunk_AllocName(64, "x"));
    std::memset(p, 0xaa, 64);
    Hunk_FreeToLowMark(mark);
    auto *q = static_cast<uint8_t *>(Hunk_AllocName(64, "y"));
    EXPECT_EQ(p, q);
    EXPECT_EQ(q[10], 0);

    int high = Hunk_HighMark();
    EXPECT_NE(Hunk_HighAllocName(100, "hi"), nullptr);
    Hunk_FreeToHighMark(high);
    EXPECT_EQ(Hunk_HighMark(), high);

    // A temporary allocation lives until the next one.
    Hunk_TempAlloc(1000);
    int used = Hunk_HighUsed();
    Hunk_TempAlloc(1000);
    EXPECT_EQ(Hunk_HighUsed(), used);
}

TEST_F(Memory, HunkFailuresAreFatalOrReported) {
    EXPECT_EXIT(Hunk_AllocName(-1, "x"), ::testing::ExitedWithCode(1), "Hunk_Alloc: bad size: -1");
    EXPECT_EXIT(Hunk_AllocName(2 << 20, "x"), ::testing::ExitedWithCode(1),
                "Hunk_Alloc: failed on 2097168 bytes");
    EXPECT_EXIT(Hunk_AllocName(0x7fffffff, "x"), ::testing::ExitedWithCode(1),
                "Hunk_Alloc: failed");
    EXPECT_EXIT(Hunk_FreeToLowMark(Hunk_LowMark() + 16), ::testing::ExitedWithCode(1),
                "Hunk_FreeToLowMark: bad mark");
    EXPECT_EXIT(Hunk_FreeToHighMark(-1), ::testing::ExitedWithCode(1),
                "Hunk_FreeToHighMark: bad mark -1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Hunk_HighAllocName(2 << 20, "x"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Hunk_HighAlloc: failed on 2097168 bytes\n");

    auto *h = static_cast<hunk_t *>(Hunk_AllocName(8, "x")) - 1;
    h->sentinal = 0;
    EXPECT_EXIT(Hunk_Check(), ::testing::ExitedWithCode(1), "Hunk_Check: trahsed sentinal");
}

TEST_F(Memory, ZoneBlocksAreRoundedAndSplitOnlyAboveAFragment) {
    void *a = Z_Malloc(1);
    EXPECT_EQ(BlockOf(a)->size, 32);
    Z_Free(a);

    // Leave one free block of a chosen size, with the rest of the zone in
    // use, then ask for 40 bytes (12 + 28).
    auto only_free_block = [](int size) {
        Z_Malloc(8);
        void *hole = Z_Malloc(size - 28);
        void *after = Z_Malloc(8);
        memblock_t *rest = reinterpret_cast<memblock_t *>(
            reinterpret_cast<uint8_t *>(Z_MainZone()) + BlockOf(after)->next);
        Z_TagMalloc(rest->size - 28, 1);
        Z_Free(hole);
        return hole;
    };

    // 104 bytes leave 64, not more than a fragment: the whole block is used.
    void *hole = only_free_block(104);
    void *got = Z_TagMalloc(12, 1);
    EXPECT_EQ(got, hole);
    EXPECT_EQ(BlockOf(got)->size, 104);
    Z_CheckHeap();

    // 112 bytes leave 72: split into 40 and 72.
    Test_StartEngine({}, 1);
    hole = only_free_block(112);
    got = Z_TagMalloc(12, 1);
    EXPECT_EQ(got, hole);
    EXPECT_EQ(BlockOf(got)->size, 40);
    EXPECT_EQ(Z_TagMalloc(112 - 28, 1), nullptr) << "only the 72-byte rest is free";
    Z_CheckHeap();
}

TEST_F(Memory, ZoneFreeMergesNeighbours) {
    void *a = Z_Malloc(100), *b = Z_Malloc(100), *c = Z_Malloc(100), *d = Z_Malloc(100);
    int sa = BlockOf(a)->size, sb = BlockOf(b)->size, sc = BlockOf(c)->size;
    Z_Free(a);
    Z_Free(c);
    Z_Free(b);
    EXPECT_EQ(BlockOf(a)->size, sa + sb + sc) << "one free block covers all three";
    Z_CheckHeap();
    // The rover stayed valid: allocation and checks still work.
    Z_Free(Z_Malloc(250));
    Z_Free(d);
    Z_CheckHeap();
}

TEST_F(Memory, ZoneMisuseIsFatal) {
    void *a = Z_Malloc(10);
    Z_Free(a);
    EXPECT_EXIT(Z_Free(a), ::testing::ExitedWithCode(1), "Z_Free: freed a freed pointer");
    EXPECT_EXIT(Z_Free(nullptr), ::testing::ExitedWithCode(1), "Z_Free: NULL pointer");
    char junk[64] = {};
    EXPECT_EXIT(Z_Free(junk + 32), ::testing::ExitedWithCode(1),
                "Z_Free: freed a pointer without ZONEID");
    EXPECT_EXIT(Z_TagMalloc(4, 0), ::testing::ExitedWithCode(1), "tried to use a 0 tag");
    EXPECT_EXIT(Z_Malloc(DEFAULT_ZONE_SIZE), ::testing::ExitedWithCode(1),
                "Z_Malloc: failed on allocation of 49152 bytes");
    EXPECT_EXIT(Z_Malloc(0x7ffffff0), ::testing::ExitedWithCode(1), "Z_Malloc: failed");
    void *b = Z_Malloc(10);
    BlockOf(b)->size += 8;
    EXPECT_EXIT(Z_CheckHeap(), ::testing::ExitedWithCode(1),
                "block size does not touch the next block");
}

TEST(ZoneSize, ComesFromTheCommandLineInKilobytes) {
    Test_StartEngine({"-zone", "256"}, 8);
    EXPECT_EQ(Z_MainZone()->size, 262144);
    EXPECT_EXIT(Test_StartEngine({"-zone"}, 8), ::testing::ExitedWithCode(1),
                "you must specify a size in KB after -zone");
    // A zone too small for its own header, or most of the block, is refused.
    for (const char *kb : {"0", "4", "-1", "3000"})
        EXPECT_EXIT(Test_StartEngine({"-zone", kb}, 8), ::testing::ExitedWithCode(1),
                    "-zone must be between 16 and 2048 KB")
            << kb;
}

struct Cache : Memory {
    cache_user_t users[8] = {};
};

TEST_F(Cache, DiscardsLeastRecentlyUsedWhenFull) {
    // Fill most of the free space with three entries, touch the first, then
    // ask for one that needs a discard: the second (least recent) goes.
    int third = (Hunk_FreeSpace() - 4096) / 3;
    for (int i = 0; i < 3; i++)
        ASSERT_NE(Cache_Alloc(&users[i], third, "e"), nullptr);
    Cache_Check(&users[0]);
    ASSERT_NE(Cache_Alloc(&users[3], third, "new"), nullptr);
    EXPECT_NE(users[0].data, nullptr);
    EXPECT_EQ(users[1].data, nullptr);
    EXPECT_NE(users[2].data, nullptr);

    // Everything is discarded before a request that can never fit is refused.
    EXPECT_EXIT(Cache_Alloc(&users[4], Hunk_Size(), "huge"), ::testing::ExitedWithCode(1),
                "Cache_TryAlloc: [0-9]+ is greater then free hunk");
    EXPECT_EXIT(Cache_Alloc(&users[0], 10, "again"), ::testing::ExitedWithCode(1),
                "Cache_Alloc: allready allocated");
    EXPECT_EXIT(Cache_Free(&users[1]), ::testing::ExitedWithCode(1), "Cache_Free: not allocated");
}

TEST_F(Cache, TooLargeForAnEmptyCacheIsFatal) {
    EXPECT_EXIT(Cache_Alloc(&users[0], Hunk_FreeSpace(), "huge"), ::testing::ExitedWithCode(1),
                "Cache_TryAlloc: [0-9]+ is greater then free hunk");
}

TEST_F(Cache, HunkGrowthMovesOrDiscardsEntries) {
    // Two entries with a gap after them: growing the low hunk over the first
    // moves it (its data intact) into the gap.
    auto *a = static_cast<char *>(Cache_Alloc(&users[0], 1000, "a"));
    std::strcpy(a, "payload");
    ASSERT_NE(Cache_Alloc(&users[1], 1000, "b"), nullptr);
    Hunk_AllocName(500, "grow");
    ASSERT_NE(Cache_Check(&users[0]), nullptr);
    EXPECT_NE(users[0].data, a);
    EXPECT_STREQ(static_cast<char *>(users[0].data), "payload");
    EXPECT_NE(Cache_Check(&users[1]), nullptr);

    // When no gap is left anywhere, the entry in the way is discarded and its
    // owner sees it gone.
    Cache_Flush();
    ASSERT_NE(Cache_Alloc(&users[2], Hunk_FreeSpace() - 128, "all"), nullptr);
    Hunk_AllocName(64, "grow");
    EXPECT_EQ(Cache_Check(&users[2]), nullptr);

    // The high end grows into the last entry likewise.
    Cache_Flush();
    ASSERT_NE(Cache_Alloc(&users[3], Hunk_FreeSpace() - 128, "all"), nullptr);
    Hunk_HighAllocName(64, "high");
    EXPECT_EQ(Cache_Check(&users[3]), nullptr);
}
