// The zone: first-fit allocation over a ring of blocks in address order,
// searched from a rover, with free neighbours merged on free.
//
// Invariants: the blocks tile the zone with no gaps, each block's next starts
// where the block ends, and no two free blocks are adjacent.
#include "host/zone.h"

#include "sys/sys.h"

#include <cstddef>
#include <cstring>

// Splits one stretch of memory into blocks that can be freed in any order. Links and the rover are
// byte offsets from mainzone, which Z_At and Z_Ofs convert, so Z_SetMainZone must come before
// allocating, freeing or checking. The ring closes through blocklist, an entry in the zone's
// header that counts as used. Z_TagMalloc splits free blocks and Z_Free joins them again.
static memzone_t *mainzone;

constexpr int32_t BLOCKLIST_OFS = offsetof(memzone_t, blocklist);

static memblock_t *Z_At(int32_t ofs) {
    return reinterpret_cast<memblock_t *>(reinterpret_cast<uint8_t *>(mainzone) + ofs);
}
static int32_t Z_Ofs(const memblock_t *b) {
    return static_cast<int32_t>(reinterpret_cast<const uint8_t *>(b) -
                                reinterpret_cast<const uint8_t *>(mainzone));
}

void Z_SetMainZone(memzone_t *zone) {
    mainzone = zone;
}
memzone_t *Z_MainZone() {
    return mainzone;
}

// Works on the zone passed in, not on mainzone, so it can run before Z_SetMainZone.
void Z_ClearZone(memzone_t *zone, int size) {
    constexpr int32_t first = sizeof(memzone_t);
    BRASK_ASSERT(size >= first + static_cast<int>(sizeof(memblock_t)) + MINFRAGMENT);
    memblock_t *block = reinterpret_cast<memblock_t *>(reinterpret_cast<uint8_t *>(zone) + first);

    zone->blocklist.next = zone->blocklist.prev = first;
    zone->blocklist.tag = 1; // never merged with a free block
    zone->blocklist.id = 0;
    zone->blocklist.size = 0;
    zone->rover = first;

    // One free block covers all the space after the header, with blocklist as both its neighbours.
    block->prev = block->next = BLOCKLIST_OFS;
    block->tag = 0;
    block->id = ZONEID;
    block->size = size - first;
    zone->size = size;
}

void Z_Free(void *ptr) {
    if (!ptr)
        Sys_Error("Z_Free: NULL pointer");
    memblock_t *block =
        reinterpret_cast<memblock_t *>(static_cast<uint8_t *>(ptr) - sizeof(memblock_t));
    if (block->id != ZONEID)
        Sys_Error("Z_Free: freed a pointer without ZONEID");
    if (block->tag == 0)
        Sys_Error("Z_Free: freed a freed pointer");

    block->tag = 0;

    // With no two free blocks adjacent, one merge backward and one forward are enough to keep that
    // rule. The used tag of blocklist stops merges at the zone's ends.
    memblock_t *other = Z_At(block->prev);
    if (!other->tag) {
        other->size += block->size;
        other->next = block->next;
        Z_At(other->next)->prev = Z_Ofs(other);
        // A rover left on the absorbed block would point into the middle of the merged one.
        if (mainzone->rover == Z_Ofs(block))
            mainzone->rover = Z_Ofs(other);
        block = other;
    }

    // After a backward merge block is the predecessor, which has taken over the freed block's next
    // link.
    other = Z_At(block->next);
    if (!other->tag) {
        block->size += other->size;
        block->next = other->next;
        Z_At(block->next)->prev = Z_Ofs(block);
        if (mainzone->rover == Z_Ofs(other))
            mainzone->rover = Z_Ofs(block);
    }
}

void *Z_TagMalloc(int size, int tag) {
    if (!tag)
        Sys_Error("Z_TagMalloc: tried to use a 0 tag");
    // A request larger than the zone can never fit (and must not wrap).
    if (size < 0 || size > mainzone->size)
        return nullptr;

    size += sizeof(memblock_t) + 4; // header and trailing marker
    size = (size + 7) & ~7;

    memblock_t *base = Z_At(mainzone->rover);
    memblock_t *rover = base;
    memblock_t *start = Z_At(base->prev);
    // base is the candidate and rover runs ahead of it; a used block moves both past it. The loop
    // condition tests a block as soon as base lands on it, so start is tried too before the scan
    // gives up.
    do {
        if (rover == start)
            return nullptr; // scanned the whole ring
        if (rover->tag)
            base = rover = Z_At(rover->next);
        else
            rover = Z_At(rover->next);
    } while (base->tag || base->size < size);

    int extra = base->size - size;
    // A remainder of MINFRAGMENT bytes or less stays with the block. A larger one becomes a free
    // block, whose next neighbour must be in use because base was free.
    if (extra > MINFRAGMENT) {
        memblock_t *newblock =
            reinterpret_cast<memblock_t *>(reinterpret_cast<uint8_t *>(base) + size);
        newblock->size = extra;
        newblock->tag = 0;
        newblock->prev = Z_Ofs(base);
        newblock->id = ZONEID;
        newblock->next = base->next;
        Z_At(newblock->next)->prev = Z_Ofs(newblock);
        base->next = Z_Ofs(newblock);
        base->size = size;
    }

    base->tag = tag;
    mainzone->rover = base->next;
    base->id = ZONEID;

    // Marker at the end, to help spot writes past the block.
    int32_t marker = ZONEID;
    // Placed by base->size, not size, as a block that was not split is longer than the request
    // needs.
    std::memcpy(reinterpret_cast<uint8_t *>(base) + base->size - 4, &marker, 4);

    return reinterpret_cast<uint8_t *>(base) + sizeof(memblock_t);
}

void *Z_Malloc(int size) {
    Z_CheckHeap();
    void *buf = Z_TagMalloc(size, 1);
    if (!buf)
        Sys_Error("Z_Malloc: failed on allocation of %i bytes", size);
    // Z_TagMalloc leaves old contents in the block; only this path clears them.
    std::memset(buf, 0, static_cast<size_t>(size));
    return buf;
}

void Z_CheckHeap() {
    for (memblock_t *block = Z_At(mainzone->blocklist.next);; block = Z_At(block->next)) {
        // The last block links back to blocklist at the zone's start, so the test that a block
        // touches its next cannot hold for it.
        if (block->next == BLOCKLIST_OFS)
            break;
        if (Z_Ofs(block) + block->size != block->next)
            Sys_Error("Z_CheckHeap: block size does not touch the next block\n");
        if (Z_At(block->next)->prev != Z_Ofs(block))
            Sys_Error("Z_CheckHeap: next block doesn't have proper back link\n");
        if (!block->tag && !Z_At(block->next)->tag)
            Sys_Error("Z_CheckHeap: two consecutive free blocks\n");
    }
}

// The copy is a zone block of its own, to be released with Z_Free.
char *Z_Strdup(const char *text) {
    size_t len = std::strlen(text) + 1;
    char *out = static_cast<char *>(Z_Malloc(static_cast<int>(len)));
    std::memcpy(out, text, len);
    return out;
}
