#include "memory.h"

#include <stdlib.h>

#define UPPER_WORD(value) ((value) >> 32)

void *checkedCalloc(uint64_t count, uint64_t size)
{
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
