/* Allocation services shared by the geometry library's modules. */
#ifndef GEOMETRY_MEMORY_H
#define GEOMETRY_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled memory for count elements of size bytes, or null. Either value
 * beyond 32 bits is refused before anything is allocated: sizes derived from
 * voxel counts and file contents must never wrap into a small allocation. */
void *checkedCalloc(uint64_t count, uint64_t size);

/* Memory of size bytes, or null; sizes beyond 32 bits are refused. */
void *checkedMalloc(uint64_t size);

/* A pool of fixed-size entries handed out from blocks of many. Entries
 * given back are reused last in, first out, before a block's unused ones;
 * blocks go back to the system only when the whole pool is released. */
typedef struct BlockPoolBlock {
    struct BlockPoolBlock *next;   /* the next block of the chain */
    int32_t remaining;             /* entries not yet handed out */
    int32_t stride;                /* bytes per entry: max(entry size, 8) */
    /* the entries follow, 8-byte aligned */
} BlockPoolBlock;

typedef struct BlockPool {
    BlockPoolBlock *first;         /* newest block, head of the chain */
    BlockPoolBlock *current;       /* block with entries left, or null */
    void *freeList;                /* entries given back */
    int32_t entrySize;
    int32_t entriesPerBlock;
} BlockPool;

/* Allocates the first block and puts it in front of the pool's chain (the
 * pool record starts zero-filled, or released). 1, or 0 with the pool as it
 * was when the block cannot be had or the sizes are not positive. */
int initBlockPool(BlockPool *pool, int32_t entrySize, int32_t entriesPerBlock);
/* An entry (contents undefined), or null when a new block cannot be had. */
void *allocBlockPoolEntry(BlockPool *pool);
void freeBlockPoolEntry(BlockPool *pool, void *entry);
/* Frees every block; the pool must be initialised again before use. */
void releaseBlockPool(BlockPool *pool);

/* A block of count entries put in front of the chain at *head, or null. */
BlockPoolBlock *addBlockPoolBlock(BlockPoolBlock **head, int32_t entrySize, int32_t count);
void freeBlockChain(BlockPoolBlock *first);

/* A singly linked list of ints whose nodes come from a pool. */
typedef struct PooledListNode {
    struct PooledListNode *next;
    int32_t value;
} PooledListNode;

typedef struct PooledList {
    PooledListNode *first;
    PooledListNode *last;
    BlockPool *pool;
} PooledList;

int initPooledList(PooledList *list, BlockPool *pool);
/* Appends a node {null, value}; the node, or null when the pool is out. */
PooledListNode *appendPooledListValue(PooledList *list, int32_t value);
/* Unlinks the first node holding value: the node (not given back to the
 * pool), or null; *previous receives the node before it (null at the head). */
PooledListNode *removePooledListValue(PooledList *list, int32_t value, PooledListNode **previous);
/* Gives every node back to the pool and empties the list. */
void releasePooledList(PooledList *list);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_MEMORY_H */
