// The cache between the hunk's ends. Entries are kept in two rings through a
// static head: by address, so the gaps between them can be found, and by use,
// so the least recently used can be discarded when space runs out.
#include "host/cache.h"

#include "common/common.h"
#include "console/cmd.h"
#include "console/console.h"
#include "host/hunk.h"
#include "sys/sys.h"

#include <cstdint>
#include <cstring>

// Lends out hunk space as entries whose header sits directly in front of the owner's data, so
// header and data pointer convert into each other by one step. Cache_Alloc looks for a gap and
// discards the least recently used entries until one is large enough; Cache_Check returns the data
// and marks it as just used. When the hunk grows, entries in its way are moved or discarded and
// the owner's handle is updated. This head belongs to both rings and is their end mark: a ring is
// empty when the head points to itself, so Cache_Reset must run before anything else here.
static cache_system_t cache_head;

static uint8_t *Cache_Bytes(cache_system_t *c) {
    return reinterpret_cast<uint8_t *>(c);
}

static void Cache_UnlinkLRU(cache_system_t *cs) {
    if (!cs->lru_next || !cs->lru_prev)
        Sys_Error("Cache_UnlinkLRU: NULL link");
    cs->lru_next->lru_prev = cs->lru_prev;
    cs->lru_prev->lru_next = cs->lru_next;
    // Null links mark an entry as outside the use ring, which both this check and the one in
    // Cache_MakeLRU depend on.
    cs->lru_prev = cs->lru_next = nullptr;
}

static void Cache_MakeLRU(cache_system_t *cs) {
    if (cs->lru_next || cs->lru_prev)
        Sys_Error("Cache_MakeLRU: active link");
    cache_head.lru_next->lru_prev = cs;
    cs->lru_next = cache_head.lru_next;
    cs->lru_prev = &cache_head;
    cache_head.lru_next = cs;
}

static cache_system_t *Cache_Place(uint8_t *at, int size) {
    cache_system_t *c = reinterpret_cast<cache_system_t *>(at);
    // The bytes may still hold old data; Cache_MakeLRU would stop on link fields that are not
    // null.
    std::memset(c, 0, sizeof(*c));
    c->size = size;
    return c;
}

// Finds room for size bytes. With nobottom the gap below the first entry is
// not used, so moving the bottom entry never lands on itself.
static cache_system_t *Cache_TryAlloc(int size, bool nobottom) {
    uint8_t *base = Hunk_Base();
    uint8_t *low = base + Hunk_LowUsed();

    // With no entries there is nothing to discard, so a lack of space is fatal here instead of
    // being reported to the caller.
    if (!nobottom && cache_head.prev == &cache_head) {
        if (Hunk_FreeSpace() < size)
            Sys_Error("Cache_TryAlloc: %i is greater then free hunk", size);
        cache_system_t *c = Cache_Place(low, size);
        cache_head.prev = cache_head.next = c;
        c->prev = c->next = &cache_head;
        Cache_MakeLRU(c);
        return c;
    }

    uint8_t *candidate = low;
    for (cache_system_t *cs = cache_head.next; cs != &cache_head; cs = cs->next) {
        if (!nobottom || cs != cache_head.next) {
            if (Cache_Bytes(cs) - candidate >= size) {
                cache_system_t *c = Cache_Place(candidate, size);
                c->next = cs;
                c->prev = cs->prev;
                cs->prev->next = c;
                cs->prev = c;
                Cache_MakeLRU(c);
                return c;
            }
        }
        // The next gap starts where this entry ends. With low at 1024 and an entry of 320 bytes at
        // 1600, the first gap is 576 bytes and the next candidate is 1920.
        candidate = Cache_Bytes(cs) + cs->size;
    }

    // The last gap runs from the end of the highest entry to the start of the hunk's high end.
    uint8_t *high = base + Hunk_Size() - Hunk_HighUsed();
    if (high - candidate >= size) {
        cache_system_t *c = Cache_Place(candidate, size);
        c->next = &cache_head;
        c->prev = cache_head.prev;
        cache_head.prev->next = c;
        cache_head.prev = c;
        Cache_MakeLRU(c);
        return c;
    }
    return nullptr;
}

// Moves an entry to another gap if there is one, otherwise discards it.
static void Cache_Move(cache_system_t *c) {
    BRASK_ASSERT(c != &cache_head && c->user && c->user->data == c + 1);
    // The old entry is still linked during the search, so the new place cannot overlap it.
    cache_system_t *newc = Cache_TryAlloc(c->size, true);
    if (!newc) {
        Cache_Free(c->user);
        return;
    }
    std::memmove(newc + 1, c + 1, static_cast<size_t>(c->size) - sizeof(cache_system_t));
    newc->user = c->user;
    std::memcpy(newc->name, c->name, sizeof(newc->name));
    // This clears the owner's data pointer, so the new address has to be stored afterwards.
    // Storing it first would make this call free the new copy.
    Cache_Free(c->user);
    newc->user->data = newc + 1;
}

void Cache_FreeLow(int new_low_hunk) {
    uint8_t *limit = Hunk_Base() + new_low_hunk;
    for (;;) {
        cache_system_t *c = cache_head.next;
        if (c == &cache_head || Cache_Bytes(c) >= limit)
            return;
        Cache_Move(c);
    }
}

void Cache_FreeHigh(int new_high_hunk) {
    uint8_t *limit = Hunk_Base() + Hunk_Size() - new_high_hunk;
    cache_system_t *prev = nullptr;
    for (;;) {
        cache_system_t *c = cache_head.prev;
        // The last entry in address order is the highest, so once it ends at or below the limit,
        // all the others do too.
        if (c == &cache_head || Cache_Bytes(c) + c->size <= limit)
            return;
        if (c == prev) {
            // The move found no better place.
            Cache_Free(c->user);
        } else {
            Cache_Move(c);
            prev = c;
        }
    }
}

void Cache_Reset() {
    cache_head = {};
    cache_head.next = cache_head.prev = &cache_head;
    cache_head.lru_next = cache_head.lru_prev = &cache_head;
}

void Cache_Flush() {
    while (cache_head.next != &cache_head)
        Cache_Free(cache_head.next->user);
}

void Cache_Report() {
    Con_DPrintf("%4.1f megabyte data cache\n", Hunk_FreeSpace() / static_cast<float>(1024 * 1024));
}

void Cache_Init() {
    Cache_Reset();
    Cmd_AddCommand("flush", Cache_Flush);
}

void Cache_Free(cache_user_t *c) {
    if (!c->data)
        Sys_Error("Cache_Free: not allocated");
    cache_system_t *cs = static_cast<cache_system_t *>(c->data) - 1;
    // Unlinking is all it takes to release the space: gaps are worked out from the entries that
    // remain.
    cs->prev->next = cs->next;
    cs->next->prev = cs->prev;
    cs->next = cs->prev = nullptr;
    c->data = nullptr;
    Cache_UnlinkLRU(cs);
}

void *Cache_Check(cache_user_t *c) {
    if (!c->data)
        return nullptr;
    cache_system_t *cs = static_cast<cache_system_t *>(c->data) - 1;
    Cache_UnlinkLRU(cs);
    Cache_MakeLRU(cs);
    return c->data;
}

void *Cache_Alloc(cache_user_t *c, int size, const char *name) {
    if (c->data)
        Sys_Error("Cache_Alloc: allready allocated");
    if (size <= 0)
        Sys_Error("Cache_Alloc: size %i", size);

    // The header is added and the sum rounded up to a multiple of 16, in 64 bits so that a size
    // near the int limit cannot wrap. With a 64-byte header, 100 bytes become 179 and then 176.
    int64_t rounded =
        (static_cast<int64_t>(size) + static_cast<int64_t>(sizeof(cache_system_t)) + 15) & ~15;
    if (rounded > INT32_MAX)
        Sys_Error("Cache_Alloc: size %i", size);
    size = static_cast<int>(rounded);

    for (;;) {
        cache_system_t *cs = Cache_TryAlloc(size, false);
        if (cs) {
            COM_strlcpy(cs->name, name, sizeof(cs->name));
            c->data = cs + 1;
            cs->user = c;
            break;
        }
        if (cache_head.lru_prev == &cache_head)
            Sys_Error("Cache_Alloc: out of memory");
        // The tail of the use ring goes first. Any other owner may lose its entry here, so a data
        // pointer obtained before an allocation must be checked again.
        Cache_Free(cache_head.lru_prev->user);
    }
    return Cache_Check(c);
}
