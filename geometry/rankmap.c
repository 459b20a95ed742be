/*
 * Numbers the set bits of a bit array in ascending order and finds the number of a given bit in
 * constant time. createVoxelRankMap makes one pass over the words and claims header and pair slots
 * from one shared array as they are first needed. lookupVoxelRank follows the same path: block
 * entry, pair offset, then the word of the even or odd voxel, so index 37 leads to block 2, pair
 * 2, second word. A finished map is only read until freeVoxelRankMap releases it with both arrays.
 */
#include "rankmap.h"

#include "memory.h"

#include <stdlib.h>
#include <string.h>

#define NO_ENTRY 0xFFFFFFFFu

/* The eight pair offsets of a header slot. */
static uint8_t *headerBytes(uint32_t *slots, uint32_t header)
{
    return (uint8_t *)&slots[2 * (uint64_t)header];
}

VoxelRankMap *createVoxelRankMap(const uint32_t *bits, uint64_t bitCount, uint64_t setCount)
{
    /* Slot numbers and ordinals are 32-bit and 0xFFFFFFFF means none. */
    if (setCount > (NO_ENTRY - 1) / 2)
        return NULL;
    VoxelRankMap *map = calloc(1, sizeof *map);
    if (!map)
        return NULL;
    map->bitCount = bitCount;
    map->blockCount = (bitCount + 15) / 16;
    /* The worst case is a set voxel alone in its block, which takes a header and a pair slot,
       hence two slots per voxel. */
    map->slotCapacity = 2 * setCount;
    map->top = checkedMalloc((map->blockCount ? map->blockCount : 1) * sizeof(uint32_t));
    /* The zeroing matters: a newly claimed header must read as eight offsets of 0, no pair having
       a slot yet. */
    map->slots = checkedCalloc(map->slotCapacity ? map->slotCapacity : 1, 2 * sizeof(uint32_t));
    if (!map->top || !map->slots) {
        freeVoxelRankMap(map);
        return NULL;
    }
    memset(map->top, 0xFF, (size_t)map->blockCount * sizeof(uint32_t));

    uint32_t ordinal = 0;
    const uint64_t words = (bitCount + 31) / 32;
    for (uint64_t w = 0; w < words; ++w) {
        uint32_t word = bits[w];
        /* Bits past bitCount are dropped: with bitCount 40 the second word keeps 8 bits. A
           multiple of 32 keeps its last word whole. */
        if (w == words - 1 && (bitCount & 31))
            word &= (1u << (bitCount & 31)) - 1u;
        while (word) {
            const uint64_t index = (w << 5) + (uint64_t)__builtin_ctz(word);
            word &= word - 1;
            uint32_t *top = &map->top[index >> 4];
            if (*top == NO_ENTRY) {
                if (map->slotsUsed == map->slotCapacity)
                    goto tooMany;
                *top = (uint32_t)map->slotsUsed++;
            }
            uint8_t *offset = &headerBytes(map->slots, *top)[(index >> 1) & 7];
            if (*offset == 0) {
                if (map->slotsUsed == map->slotCapacity)
                    goto tooMany;
                /* A block's pair slots follow its header: at most 8 away. */
                *offset = (uint8_t)(map->slotsUsed - *top);
                const uint64_t slot = map->slotsUsed++;
                map->slots[2 * slot] = map->slots[2 * slot + 1] = NO_ENTRY;
            }
            map->slots[2 * ((uint64_t)*top + *offset) + (index & 1)] = ordinal++;
        }
    }
    map->setCount = ordinal;
    return map;

tooMany:
    freeVoxelRankMap(map);
    return NULL;
}

void freeVoxelRankMap(VoxelRankMap *map)
{
    if (!map)
        return;
    free(map->top);
    free(map->slots);
    free(map);
}

int64_t lookupVoxelRank(const VoxelRankMap *map, uint64_t index)
{
    if (index >= map->bitCount)
        return -1;
    const uint32_t header = map->top[index >> 4];
    if (header == NO_ENTRY)
        return -1;
    const uint8_t offset = ((const uint8_t *)&map->slots[2 * (uint64_t)header])[(index >> 1) & 7];
    if (offset == 0)
        return -1;
    const uint32_t ordinal = map->slots[2 * ((uint64_t)header + offset) + (index & 1)];
    return ordinal == NO_ENTRY ? -1 : (int64_t)ordinal;
}
