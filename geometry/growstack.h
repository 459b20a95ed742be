/* A stack of int32 values that lives in a caller's local buffer until it
 * outgrows it, then on the heap, doubling. Tree walks over chain-shaped
 * trees use it instead of recursion. Internal to the library. */
#ifndef GEOMETRY_GROWSTACK_H
#define GEOMETRY_GROWSTACK_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct GrowStack {
    int32_t *items;
    int64_t count;
    int64_t capacity;
    int onHeap;
} GrowStack;

static inline void initGrowStack(GrowStack *stack, int32_t *local, int64_t localCapacity)
{
    stack->items = local;
    stack->count = 0;
    stack->capacity = localCapacity;
    stack->onHeap = 0;
}

/* Room for n more values: 1, or 0 with the stack unchanged. */
static inline int reserveGrowStack(GrowStack *stack, int64_t n)
{
    if (stack->count + n <= stack->capacity)
        return 1;
    int64_t capacity = stack->capacity > 0 ? stack->capacity : 16;
    while (capacity < stack->count + n)
        capacity *= 2;
    if (capacity > ((int64_t)1 << 40) / (int64_t)sizeof(int32_t))
        return 0;
    int32_t *grown;
    if (stack->onHeap) {
        grown = realloc(stack->items, (size_t)capacity * sizeof(int32_t));
    } else {
        grown = malloc((size_t)capacity * sizeof(int32_t));
        if (grown && stack->count > 0)
            memcpy(grown, stack->items, (size_t)stack->count * sizeof(int32_t));
    }
    if (!grown)
        return 0;
    stack->items = grown;
    stack->capacity = capacity;
    stack->onHeap = 1;
    return 1;
}

static inline void freeGrowStack(GrowStack *stack)
{
    if (stack->onHeap)
        free(stack->items);
    stack->items = NULL;
    stack->count = stack->capacity = 0;
    stack->onHeap = 0;
}

#endif /* GEOMETRY_GROWSTACK_H */
