// The cache: data that can be thrown away and reloaded (alias models, sounds)
// lent the free space between the hunk's two ends. Entries move or vanish
// when the hunk grows into them, so owners test them before every use.
#pragma once

// An owner's handle: data is null once the entry has been discarded.
struct cache_user_t {
    void *data;
};

constexpr int CACHE_NAME_LENGTH = 16;

struct cache_system_t {
    int size; // including this header, a multiple of 16
    cache_user_t *user;
    char name[CACHE_NAME_LENGTH];
    cache_system_t *prev, *next;         // address order, through a static head
    cache_system_t *lru_prev, *lru_next; // head's lru_next is the most recently used
};

void Cache_Init();
void *Cache_Alloc(cache_user_t *c, int size, const char *name);
void *Cache_Check(cache_user_t *c);
void Cache_Free(cache_user_t *c);
void Cache_Flush();
void Cache_Report();

// Called by the hunk after its low or high end grew.
void Cache_FreeLow(int new_low_hunk);
void Cache_FreeHigh(int new_high_hunk);
// Forgets every entry without touching memory (the hunk was reset).
void Cache_Reset();
