// The hunk over the engine's memory block, and Memory_Init which divides the
// block into hunk, zone and cache.
#include "host/hunk.h"

#include "common/common.h"
#include "console/console.h"
#include "host/cache.h"
#include "host/zone.h"
#include "sys/sys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Both ends draw on one count of free bytes: low_used grows up from base, high_used grows down
// from base + size. An allocation moves its end, makes the cache give way and returns zeroed
// memory just after a hunk_t header. Nothing is freed singly; going back to a mark drops whatever
// was taken at that end since. Memory_Init has to run first, as it sets the state the other
// functions work on.
static struct {
    uint8_t *base;
    int size;
    int low_used;
    int high_used;
    bool tempactive; // a Hunk_TempAlloc is live until the next high-end operation
    int tempmark;
} hunk;

// Header plus the request rounded up to 16; computed wide so a huge request
// cannot wrap into a small one.
static int64_t Hunk_RoundedSize(int size) {
    // A request of 17 bytes takes 16 for the header and 32 for the data, 48 in all; one of 0 still
    // takes a header.
    return static_cast<int64_t>(sizeof(hunk_t)) + ((static_cast<int64_t>(size) + 15) & ~15);
}

static void Hunk_FillHeader(hunk_t *h, int size, const char *name) {
    std::memset(h, 0, static_cast<size_t>(size));
    h->size = size;
    h->sentinal = HUNK_SENTINAL;
    COM_strncpy(h->name, name, HUNK_NAME_LENGTH);
}

void *Hunk_AllocName(int size, const char *name) {
    if (size < 0)
        Sys_Error("Hunk_Alloc: bad size: %i", size);
    int64_t rounded = Hunk_RoundedSize(size);
    if (hunk.size - hunk.low_used - hunk.high_used < rounded)
        Sys_Error("Hunk_Alloc: failed on %i bytes", static_cast<int>(rounded));

    hunk_t *h = reinterpret_cast<hunk_t *>(hunk.base + hunk.low_used);
    hunk.low_used += static_cast<int>(rounded);
    // The cache comes before the fill: its entries live between the two ends, and clearing the new
    // block would overwrite those in its range.
    Cache_FreeLow(hunk.low_used);

    Hunk_FillHeader(h, static_cast<int>(rounded), name);
    return h + 1;
}

void *Hunk_Alloc(int size) {
    return Hunk_AllocName(size, "unknown");
}

int Hunk_LowMark() {
    return hunk.low_used;
}

void Hunk_FreeToLowMark(int mark) {
    if (mark < 0 || mark > hunk.low_used)
        Sys_Error("Hunk_FreeToLowMark: bad mark %i", mark);
    std::memset(hunk.base + mark, 0, static_cast<size_t>(hunk.low_used - mark));
    hunk.low_used = mark;
}

static void Hunk_EndTemp() {
    if (hunk.tempactive) {
        // Cleared first, because Hunk_FreeToHighMark calls this function again and would otherwise
        // recurse without end.
        hunk.tempactive = false;
        Hunk_FreeToHighMark(hunk.tempmark);
    }
}

int Hunk_HighMark() {
    // A live temp block is dropped first, so the mark never counts space that the next high-end
    // operation gives back.
    Hunk_EndTemp();
    return hunk.high_used;
}

void Hunk_FreeToHighMark(int mark) {
    Hunk_EndTemp();
    if (mark < 0 || mark > hunk.high_used)
        Sys_Error("Hunk_FreeToHighMark: bad mark %i", mark);
    // The newest high blocks lie lowest: with size 1000, high_used 300 and mark 100, offsets 700
    // to 899 are cleared.
    std::memset(hunk.base + hunk.size - hunk.high_used, 0,
                static_cast<size_t>(hunk.high_used - mark));
    hunk.high_used = mark;
}

void *Hunk_HighAllocName(int size, const char *name) {
    if (size < 0)
        Sys_Error("Hunk_HighAllocName: bad size: %i", size);
    Hunk_EndTemp();

    int64_t rounded = Hunk_RoundedSize(size);
    if (hunk.size - hunk.low_used - hunk.high_used < rounded) {
        Con_Printf("Hunk_HighAlloc: failed on %i bytes\n", static_cast<int>(rounded));
        return nullptr;
    }

    hunk.high_used += static_cast<int>(rounded);
    Cache_FreeHigh(hunk.high_used);

    hunk_t *h = reinterpret_cast<hunk_t *>(hunk.base + hunk.size - hunk.high_used);
    Hunk_FillHeader(h, static_cast<int>(rounded), name);
    return h + 1;
}

void *Hunk_TempAlloc(int size) {
    Hunk_EndTemp();
    hunk.tempmark = Hunk_HighMark();
    // Rounding a size near INT32_MAX could pass the int range; clamped, it stays a huge request
    // that Hunk_HighAllocName turns down.
    size = static_cast<int>(std::min<int64_t>((static_cast<int64_t>(size) + 15) & ~15, INT32_MAX));
    void *buf = Hunk_HighAllocName(size, "temp");
    // Set only now, since the allocation itself ends any live temp block. If it failed, tempmark
    // equals high_used and ending it frees nothing.
    hunk.tempactive = true;
    return buf;
}

void Hunk_Check() {
    for (int ofs = 0; ofs < hunk.low_used;) {
        const hunk_t *h = reinterpret_cast<const hunk_t *>(hunk.base + ofs);
        if (h->sentinal != HUNK_SENTINAL)
            Sys_Error("Hunk_Check: trahsed sentinal");
        // A size of zero would keep the walk on the same header forever.
        if (h->size < 16 || h->size > hunk.size - ofs)
            Sys_Error("Hunk_Check: bad size");
        ofs += h->size;
    }
}

int Hunk_FreeSpace() {
    return hunk.size - hunk.low_used - hunk.high_used;
}
uint8_t *Hunk_Base() {
    return hunk.base;
}
int Hunk_Size() {
    return hunk.size;
}
int Hunk_LowUsed() {
    return hunk.low_used;
}
int Hunk_HighUsed() {
    return hunk.high_used;
}

void Memory_Init(void *buf, int size) {
    hunk = {};
    hunk.base = static_cast<uint8_t *>(buf);
    hunk.size = size;

    Cache_Init();

    int zonesize = DEFAULT_ZONE_SIZE;
    int p = COM_CheckParm("-zone");
    if (p) {
        if (p >= com_argc - 1)
            Sys_Error("Memory_Init: you must specify a size in KB after -zone");
        // A zone smaller than its own header and first block, or one that
        // takes most of the block, cannot work.
        int maxkb = size / 4 / 1024;
        int kb = COM_atoi(com_argv[p + 1]);
        if (kb < MIN_ZONE_KB || kb > maxkb)
            Sys_Error("Memory_Init: -zone must be between %i and %i KB", MIN_ZONE_KB, maxkb);
        zonesize = kb * 1024;
    }
    // As the first low allocation the zone sits at the bottom of the hunk, below any low mark
    // taken later.
    memzone_t *zone = static_cast<memzone_t *>(Hunk_AllocName(zonesize, "zone"));
    Z_ClearZone(zone, zonesize);
    Z_SetMainZone(zone);
}
