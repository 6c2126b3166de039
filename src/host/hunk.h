// The hunk: the engine's one memory block used as a double-ended stack. Low
// allocations hold what lives for the program or a level; high allocations
// hold short-lived work space. Memory returns only by going back to a mark.
#pragma once

#include <cstdint>

constexpr int HUNK_SENTINAL = 0x1df001ed;
constexpr int HUNK_NAME_LENGTH = 8;

struct hunk_t {
    int sentinal;
    int size; // including this header
    char name[HUNK_NAME_LENGTH];
};
static_assert(sizeof(hunk_t) == 16);

// Takes the block, resets the hunk and the cache and carves out the zone.
void Memory_Init(void *buf, int size);

void *Hunk_Alloc(int size); // tagged "unknown"
void *Hunk_AllocName(int size, const char *name);
void *Hunk_HighAllocName(int size, const char *name); // nullptr when it does not fit
void *Hunk_TempAlloc(int size);                       // nullptr when it does not fit

int Hunk_LowMark();
void Hunk_FreeToLowMark(int mark);
int Hunk_HighMark();
void Hunk_FreeToHighMark(int mark);
void Hunk_Check();

// Bytes between the two ends, where cache entries live.
int Hunk_FreeSpace();

// The block's layout, for the cache that lives between the ends.
uint8_t *Hunk_Base();
int Hunk_Size();
int Hunk_LowUsed();
int Hunk_HighUsed();
