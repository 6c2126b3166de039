// The zone: a small first-fit heap with free and merge, carved from the low
// hunk at start, for small strings whose size changes (variable values,
// command arguments, aliases, bindings).
#pragma once

#include <cstdint>

constexpr int DEFAULT_ZONE_SIZE = 0xc000;
constexpr int ZONEID = 0x1d4a11;
// A split leaves a free block only when more than this remains.
constexpr int MINFRAGMENT = 64;
constexpr int MIN_ZONE_KB = 16;

// Block links are byte offsets from the zone's start rather than pointers, so
// the header keeps its 24 bytes on 64-bit machines.
struct memblock_t {
    int32_t size; // including the header and the trailing marker
    int32_t tag;  // 0 for a free block
    int32_t id;   // ZONEID
    int32_t next, prev;
    int32_t pad;
};
static_assert(sizeof(memblock_t) == 24);

struct memzone_t {
    int32_t size;         // including this header
    memblock_t blocklist; // sentinel heading the ring; tag 1 so it never merges
    int32_t rover;
};
static_assert(sizeof(memzone_t) == 32);

// Lays out a zone over size bytes at base.
void Z_ClearZone(memzone_t *zone, int size);
void Z_SetMainZone(memzone_t *zone);
memzone_t *Z_MainZone();

void *Z_Malloc(int size); // checked, zero-filled, fatal on failure
void *Z_TagMalloc(int size, int tag);
void Z_Free(void *ptr);
void Z_CheckHeap();

// Copies text into a new zone block.
char *Z_Strdup(const char *text);
