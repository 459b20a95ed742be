/*
 * Searches, run-encodes, copies and fills bit ranges a word at a time, splitting a bit index into
 * a word (index >> 5) and a position in it (index & 31). Forward searches and the run encoder
 * share one scanner, and unaligned reads go through one loader. Nothing is allocated: callers
 * supply the arrays. The two byte tables are static and filled on first request under
 * pthread_once.
 */
#include "bitrange.h"

#include <pthread.h>

#define ALL_ONES 0xFFFFFFFFu
#define MAX_RUN_WORD 65535u

/* n (1..32) bits from bit `bit` of the array, in the low bits. Reads the
 * following word only when the bits reach into it. */
static uint32_t loadBits(const uint32_t *bits, uint64_t bit, unsigned n)
{
    /* For bit 28 and n 8 the shift is 28, so 4 bits come from word 0 and 4 from word 1. With n at
       most 32, the second read happens only when shift is at least 1, which keeps 32 - shift below
       the undefined shift by 32. */
    const uint64_t word = bit >> 5;
    const unsigned shift = (unsigned)(bit & 31);
    uint32_t value = bits[word] >> shift;
    if (shift + n > 32)
        value |= bits[word + 1] << (32 - shift);
    return n == 32 ? value : value & ((1u << n) - 1u);
}

/* The n low bits set, so 5 gives 0x1F. 32 is a case of its own because shifting a 32-bit value by
   32 is undefined. */
static uint32_t lowMask(unsigned n)
{
    return n >= 32 ? ALL_ONES : (1u << n) - 1u;
}

/* First bit index in pos..end - 1 whose value is `want`, or end. */
static uint64_t findNextValue(const uint32_t *bits, uint64_t pos, uint64_t end, unsigned want)
{
    /* Inverting the words turns a search for a clear bit into one for a set bit. The range must
       not be empty, since end - 1 picks the last word; the mask drops bits below pos. */
    const uint32_t flip = want ? 0u : ALL_ONES;
    const uint64_t lastWord = (end - 1) >> 5;
    uint64_t w = pos >> 5;
    uint32_t word = (bits[w] ^ flip) & (ALL_ONES << (pos & 31));
    for (;;) {
        if (word) {
            const uint64_t index = (w << 5) + (uint64_t)__builtin_ctz(word);
            /* The last word may match beyond the range: with end 40, a hit at bit 45 returns 40. */
            return index < end ? index : end;
        }
        /* Tested before moving on, so no word after the one holding end - 1 is read. */
        if (w == lastWord)
            return end;
        word = bits[++w] ^ flip;
    }
}

int64_t findFirstSetBit(const uint32_t *bits, uint64_t first, uint64_t length)
{
    if (length == 0)
        return -1;
    const uint64_t end = first + length;
    const uint64_t index = findNextValue(bits, first, end, 1);
    return index < end ? (int64_t)index : -1;
}

int64_t findFirstClearBit(const uint32_t *bits, uint64_t first, uint64_t length)
{
    if (length == 0)
        return -1;
    const uint64_t end = first + length;
    const uint64_t index = findNextValue(bits, first, end, 0);
    return index < end ? (int64_t)index : -1;
}

int64_t findLastSetBit(const uint32_t *bits, uint64_t first, uint64_t length)
{
    if (length == 0)
        return -1;
    const uint64_t last = first + length - 1;
    const uint64_t firstWord = first >> 5;
    uint64_t w = last >> 5;
    /* Bits above last are masked off: for last 36 the scan starts in word 1 with its 5 low bits. */
    uint32_t word = bits[w] & lowMask((unsigned)(last & 31) + 1);
    for (;;) {
        if (word) {
            const uint64_t index = (w << 5) + 31 - (uint64_t)__builtin_clz(word);
            /* The highest set bit of the first word may still lie below first; then the range
               holds none. */
            return index >= first ? (int64_t)index : -1;
        }
        if (w == firstWord)
            return -1;
        word = bits[--w];
    }
}

/* Each pass looks for the opposite value and stores the distance to it. Bits 1, 1, 0, 1 give runs
   1, 2, 1, 1 and the result 3. The leading value is not counted, and it is written even for an
   empty range. */
uint64_t encodeBitRuns(const uint32_t *bits, uint64_t first, uint64_t length, uint16_t *runs)
{
    if (length == 0) {
        runs[0] = 0;
        return 0;
    }
    const uint64_t end = first + length;
    unsigned value = (bits[first >> 5] >> (first & 31)) & 1u;
    runs[0] = (uint16_t)value;
    uint64_t count = 0;
    uint64_t pos = first;
    while (pos < end) {
        const uint64_t next = findNextValue(bits, pos, end, value ^ 1u);
        uint64_t run = next - pos;
        /* A run of 70000 becomes 65535, 0, 4465. As the test is strict, a run of exactly 65535
           takes one word and the closing rest is never 0. */
        while (run > MAX_RUN_WORD) {
            runs[++count] = (uint16_t)MAX_RUN_WORD;
            runs[++count] = 0;
            run -= MAX_RUN_WORD;
        }
        runs[++count] = (uint16_t)run;
        pos = next;
        value ^= 1u;
    }
    return count;
}

void copyBitRange(uint32_t *destination, uint64_t destinationBit, const uint32_t *source, uint64_t sourceBit,
                  uint64_t length)
{
    /* Up to the destination's next word boundary. */
    const unsigned offset = (unsigned)(destinationBit & 31);
    /* With destination bit 30 and length 5, n is 2 and the mask 0xC0000000; the other 3 bits then
       start at bit 32. */
    if (offset && length) {
        unsigned n = 32 - offset;
        if (n > length)
            n = (unsigned)length;
        const uint64_t word = destinationBit >> 5;
        const uint32_t mask = lowMask(n) << offset;
        destination[word] = (destination[word] & ~mask) | ((loadBits(source, sourceBit, n) << offset) & mask);
        destinationBit += n;
        sourceBit += n;
        length -= n;
    }

    /* Whole destination words: the source shift stays the same. */
    uint32_t *out = destination + (destinationBit >> 5);
    const uint32_t *in = source + (sourceBit >> 5);
    const unsigned shift = (unsigned)(sourceBit & 31);
    const uint64_t words = length >> 5;
    /* An aligned source needs its own loop: the general one would shift by 32 and read a word
       beyond the range. */
    if (shift == 0) {
        for (uint64_t w = 0; w < words; ++w)
            out[w] = in[w];
    } else {
        for (uint64_t w = 0; w < words; ++w)
            out[w] = (in[w] >> shift) | (in[w + 1] << (32 - shift));
    }

    const unsigned rest = (unsigned)(length & 31);
    /* When the range ends on a word boundary, out[words] is outside it and may be outside the
       array, so it is left alone. */
    if (rest) {
        const uint32_t mask = lowMask(rest);
        out[words] = (out[words] & ~mask) | (loadBits(source, sourceBit + (words << 5), rest) & mask);
    }
}

void extractBits(uint32_t *destination, const uint32_t *source, uint64_t sourceBit, uint64_t length)
{
    const uint64_t fullWords = length >> 5;
    /* A length of 40 fills word 0 with 32 bits and word 1 with 8; loadBits already zeroes the
       upper 24. */
    for (uint64_t w = 0; w < fullWords; ++w, sourceBit += 32)
        destination[w] = loadBits(source, sourceBit, 32);
    const unsigned rest = (unsigned)(length & 31);
    if (rest)
        destination[fullWords] = loadBits(source, sourceBit, rest);
}

void setBitRange(uint32_t *bits, uint64_t first, uint64_t last)
{
    if (last < first)
        return;
    const uint64_t firstWord = first >> 5;
    const uint64_t lastWord = last >> 5;
    const uint32_t head = ALL_ONES << (first & 31);
    const uint32_t tail = lowMask((unsigned)(last & 31) + 1);
    /* Within one word both limits apply together: bits 4..9 give 0xFFFFFFF0 & 0x3FF = 0x3F0. */
    if (firstWord == lastWord) {
        bits[firstWord] |= head & tail;
        return;
    }
    bits[firstWord] |= head;
    for (uint64_t w = firstWord + 1; w < lastWord; ++w)
        bits[w] = ALL_ONES;
    bits[lastWord] |= tail;
}

void clearBitRange(uint32_t *bits, uint64_t first, uint64_t last)
{
    if (last < first)
        return;
    const uint64_t firstWord = first >> 5;
    const uint64_t lastWord = last >> 5;
    const uint32_t head = ALL_ONES << (first & 31);
    const uint32_t tail = lowMask((unsigned)(last & 31) + 1);
    if (firstWord == lastWord) {
        bits[firstWord] &= ~(head & tail);
        return;
    }
    bits[firstWord] &= ~head;
    for (uint64_t w = firstWord + 1; w < lastWord; ++w)
        bits[w] = 0;
    bits[lastWord] &= ~tail;
}

/* Process-wide tables: the volume viewer's surface service and the endoscopy
 * surface thread may first need them at the same moment. */
static ByteRunEntry byteRuns[256];
static uint8_t bytePopulation[256];
static pthread_once_t byteRunsOnce = PTHREAD_ONCE_INIT;
static pthread_once_t bytePopulationOnce = PTHREAD_ONCE_INIT;

/* Relies on runCount starting at 0 in static storage, so it must run just once; a second pass
   would append to the finished entries. Byte 0x0C reads 0,0,1,1,0,0,0,0 and yields lengths 2, 2, 4
   with first and last value 0. */
static void fillByteRunTable(void)
{
    for (unsigned byte = 0; byte < 256; ++byte) {
        ByteRunEntry *entry = &byteRuns[byte];
        unsigned value = byte & 1u;
        unsigned length = 0;
        entry->firstValue = (uint16_t)value;
        entry->lastValue = (uint16_t)((byte >> 7) & 1u);
        for (unsigned bit = 0; bit < 8; ++bit) {
            const unsigned b = (byte >> bit) & 1u;
            if (b != value) {
                entry->lengths[entry->runCount++] = (uint8_t)length;
                value = b;
                length = 0;
            }
            ++length;
        }
        /* No value change closes the final run, so it is stored after the loop. Alternating bits
           such as 0x55 fill all 8 lengths. */
        entry->lengths[entry->runCount++] = (uint8_t)length;
    }
}

static void fillBytePopulationTable(void)
{
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned count = 0;
        for (unsigned v = byte; v; v >>= 1)
            count += v & 1u;
        bytePopulation[byte] = (uint8_t)count;
    }
}

void buildByteRunTable(void)
{
    /* Shares its once control with getByteRunTable(), so either may be called first, and a
       concurrent caller waits until the table is complete. */
    pthread_once(&byteRunsOnce, fillByteRunTable);
}

const ByteRunEntry *getByteRunTable(void)
{
    pthread_once(&byteRunsOnce, fillByteRunTable);
    return byteRuns;
}

const uint8_t *getBytePopulationTable(void)
{
    pthread_once(&bytePopulationOnce, fillBytePopulationTable);
    return bytePopulation;
}
