/* Checked 64-bit size arithmetic: counts from callers and files never wrap a
 * size silently. */
#ifndef HXSIZE_H
#define HXSIZE_H

#include <stdint.h>

/* *out = a * b; 0 when the product does not fit a signed 64-bit value or an
 * operand is negative. */
static inline int hxCheckedMul(int64_t a, int64_t b, int64_t *out)
{
    if (a < 0 || b < 0)
        return 0;
    return !__builtin_mul_overflow(a, b, out);
}

static inline int hxCheckedMul3(int64_t a, int64_t b, int64_t c, int64_t *out)
{
    int64_t ab;
    return hxCheckedMul(a, b, &ab) && hxCheckedMul(ab, c, out);
}

static inline int hxCheckedAdd(int64_t a, int64_t b, int64_t *out)
{
    return !__builtin_add_overflow(a, b, out);
}

/* A byte count that malloc can be asked for. */
static inline int hxFitsAllocation(int64_t bytes)
{
    return bytes >= 0 && (uint64_t)bytes <= (uint64_t)SIZE_MAX;
}

#endif /* HXSIZE_H */
