/*
 * Hands out zeroed or raw memory with a 32-bit size limit, and builds on it a pool of fixed-size
 * entries and a list of ints whose nodes live in such a pool. An entry is taken from the free list
 * first, then from the unused part of the current block, and only then from a new block. A
 * returned entry holds the free-list link in its own first bytes, so giving one back allocates
 * nothing. A list needs its pool set up before the first append, and releasing the pool
 * invalidates the nodes of every list drawing on it.
 */
#include "memory.h"

#include <stdlib.h>
#include <string.h>

#define UPPER_WORD(value) ((value) >> 32)

void *checkedCalloc(uint64_t count, uint64_t size)
{
    /* Tested before the casts, which could drop the upper half where size_t has 32 bits. */
    if (UPPER_WORD(count) != 0 || UPPER_WORD(size) != 0)
        return NULL;
    return calloc((size_t)count, (size_t)size);
}

void *checkedMalloc(uint64_t size)
{
    if (UPPER_WORD(size) != 0)
        return NULL;
    return malloc((size_t)size);
}

/* Entries start right after the header; the header is 16 bytes, so entries
 * of 8-byte multiples stay 8-byte aligned. */
static unsigned char *blockEntries(BlockPoolBlock *block)
{
    return (unsigned char *)(block + 1);
}

static int32_t strideFor(int32_t entrySize)
{
    /* An entry must have room for the free-list link once it is given back, so a 4-byte entry
       still takes a pointer's width. */
    return entrySize > (int32_t)sizeof(void *) ? entrySize : (int32_t)sizeof(void *);
}

BlockPoolBlock *addBlockPoolBlock(BlockPoolBlock **head, int32_t entrySize, int32_t count)
{
    if (entrySize < 1 || count < 1)
        return NULL;
    const int32_t stride = strideFor(entrySize);
    /* Both factors are below 2^31, so the 64-bit sum cannot wrap before checkedMalloc tests it. */
    BlockPoolBlock *block = checkedMalloc((uint64_t)stride * (uint64_t)count + sizeof(BlockPoolBlock));
    if (!block)
        return NULL;
    block->next = *head;
    block->remaining = count;
    block->stride = stride;
    *head = block;
    return block;
}

void freeBlockChain(BlockPoolBlock *first)
{
    while (first) {
        BlockPoolBlock *next = first->next;
        free(first);
        first = next;
    }
}

int initBlockPool(BlockPool *pool, int32_t entrySize, int32_t entriesPerBlock)
{
    /* Working on a copy of the head leaves the pool untouched when the allocation fails. */
    BlockPoolBlock *head = pool->first;
    BlockPoolBlock *block = addBlockPoolBlock(&head, entrySize, entriesPerBlock);
    if (!block)
        return 0;
    pool->first = pool->current = block;
    pool->freeList = NULL;
    pool->entrySize = entrySize;
    pool->entriesPerBlock = entriesPerBlock;
    return 1;
}

void *allocBlockPoolEntry(BlockPool *pool)
{
    if (pool->freeList) {
        void *entry = pool->freeList;
        /* The entry's first bytes hold the link to the entry given back before it. */
        memcpy(&pool->freeList, entry, sizeof pool->freeList);
        return entry;
    }
    if (!pool->current) {
        BlockPoolBlock *block = addBlockPoolBlock(&pool->first, pool->entrySize, pool->entriesPerBlock);
        if (!block)
            return NULL;
        pool->current = block;
    }
    BlockPoolBlock *block = pool->current;
    /* With 4 entries per block, 3 remaining and a stride of 16, the next entry starts at (4 - 3) *
       16 = 16 bytes past the header. */
    void *entry = blockEntries(block) + (size_t)(pool->entriesPerBlock - block->remaining) * (size_t)block->stride;
    if (--block->remaining == 0)
        pool->current = NULL;
    return entry;
}

void freeBlockPoolEntry(BlockPool *pool, void *entry)
{
    /* The link goes in with memcpy: entries need not be pointer-aligned. */
    memcpy(entry, &pool->freeList, sizeof pool->freeList);
    pool->freeList = entry;
}

void releaseBlockPool(BlockPool *pool)
{
    freeBlockChain(pool->first);
    pool->first = pool->current = NULL;
    pool->freeList = NULL;
}

int initPooledList(PooledList *list, BlockPool *pool)
{
    list->first = list->last = NULL;
    list->pool = pool;
    return 1;
}

PooledListNode *appendPooledListValue(PooledList *list, int32_t value)
{
    PooledListNode *node = allocBlockPoolEntry(list->pool);
    if (!node)
        return NULL;
    node->next = NULL;
    node->value = value;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    return node;
}

PooledListNode *removePooledListValue(PooledList *list, int32_t value, PooledListNode **previous)
{
    PooledListNode *before = NULL;
    for (PooledListNode *node = list->first; node; before = node, node = node->next) {
        if (node->value != value)
            continue;
        if (before)
            before->next = node->next;
        else
            list->first = node->next;
        /* When the tail goes, the node before it becomes the tail; for a single node that is null,
           which empties the list. */
        if (list->last == node)
            list->last = before;
        if (previous)
            *previous = before;
        return node;
    }
    if (previous)
        *previous = NULL;
    return NULL;
}

void releasePooledList(PooledList *list)
{
    PooledListNode *node = list->first;
    while (node) {
        /* Read first, because giving the node back overwrites its start with the free-list link. */
        PooledListNode *next = node->next;
        freeBlockPoolEntry(list->pool, node);
        node = next;
    }
    list->first = list->last = NULL;
}
