/* Kernels on bit arrays of 32-bit words (bit i in word i / 32, least
 * significant first). Bit offsets and lengths are 64-bit. */
#ifndef GEOMETRY_BITRANGE_H
#define GEOMETRY_BITRANGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Run encoding of `length` bits from `first`: runs[0] is the value of the
 * first bit, each further word the length of one run, values alternating.
 * A run longer than 65535 bits is written as 65535, 0, rest, so that the
 * lengths still alternate and add up. At most length + 1 words are written;
 * returns the number of run words (0 for an empty range). */
uint64_t encodeBitRuns(const uint32_t *bits, uint64_t first, uint64_t length, uint16_t *runs);

/* Copies `length` bits from source bit `sourceBit` to destination bit
 * `destinationBit`, any alignment; destination bits outside the range keep
 * their values. The arrays must not overlap. */
void copyBitRange(uint32_t *destination, uint64_t destinationBit, const uint32_t *source, uint64_t sourceBit,
                  uint64_t length);

/* Copies `length` bits from `sourceBit` to the start of the destination,
 * writing whole words: bits past `length` in the last word become 0. */
void extractBits(uint32_t *destination, const uint32_t *source, uint64_t sourceBit, uint64_t length);

/* Sets / clears bits first..last, inclusive. */
void setBitRange(uint32_t *bits, uint64_t first, uint64_t last);
void clearBitRange(uint32_t *bits, uint64_t first, uint64_t last);

/* Index of the first set bit in first..first + length - 1, or -1. */
int64_t findFirstSetBit(const uint32_t *bits, uint64_t first, uint64_t length);
/* Index of the first clear bit in first..first + length - 1, or -1. */
int64_t findFirstClearBit(const uint32_t *bits, uint64_t first, uint64_t length);
/* Index of the last set bit in first..first + length - 1, or -1. */
int64_t findLastSetBit(const uint32_t *bits, uint64_t first, uint64_t length);

/* The runs of one byte, bits read from the least significant. */
typedef struct ByteRunEntry {
    uint16_t firstValue;
    uint16_t lastValue;
    uint32_t runCount;
    uint8_t lengths[8];
} ByteRunEntry;

/* Builds the process-wide byte run table once (safe from any thread). */
void buildByteRunTable(void);
/* The 256 entries, built on first use. */
const ByteRunEntry *getByteRunTable(void);

/* Set bits per byte value, built on first use. */
const uint8_t *getBytePopulationTable(void);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_BITRANGE_H */
