/*
 * Checks the bit-range kernels and the voxel rank map against slow references that work one bit at
 * a time. Bits are kept in 32-bit words, lowest bit first, and bitOf and putBit are the plain
 * access the expected results are built with. The randomised tests give each generator a fixed
 * seed, so a failing round can be run again. The copy, extract, set and clear tests compare the
 * whole buffer, which also catches a write outside the range.
 */
#include "bitrange.h"
#include "rankmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Words = std::vector<uint32_t>;

bool bitOf(const Words &bits, uint64_t i)
{
    // Bit 37 is bit 5 of word 1: 37 >> 5 = 1 and 37 & 31 = 5.
    return (bits[i >> 5] >> (i & 31)) & 1u;
}

void putBit(Words &bits, uint64_t i, bool value)
{
    if (value)
        bits[i >> 5] |= 1u << (i & 31);
    else
        bits[i >> 5] &= ~(1u << (i & 31));
}

Words randomWords(std::mt19937_64 &random, size_t count)
{
    Words words(count);
    for (auto &w : words)
        w = (uint32_t)random();
    return words;
}

constexpr size_t kWords = 40; // 1280 bits

TEST(BitKernels, CopyBitRangeMatchesPerBitCopy)
{
    std::mt19937_64 random(1);
    for (int round = 0; round < 3000; ++round) {
        const Words source = randomWords(random, kWords);
        Words destination = randomWords(random, kWords);
        const uint64_t length = random() % 300;
        // Length is at most 299, so the modulus is never 0, and sourceBit + length is at most
        // 1279, inside the 1280 bits.
        const uint64_t sourceBit = random() % (kWords * 32 - length);
        const uint64_t destinationBit = random() % (kWords * 32 - length);
        // Starting from the random destination means the bits around the range must come through
        // unchanged.
        Words expected = destination;
        for (uint64_t i = 0; i < length; ++i)
            putBit(expected, destinationBit + i, bitOf(source, sourceBit + i));
        copyBitRange(destination.data(), destinationBit, source.data(), sourceBit, length);
        ASSERT_EQ(destination, expected) << "round " << round;
    }
}

TEST(BitKernels, ExtractBitsWritesWholeWords)
{
    std::mt19937_64 random(2);
    for (int round = 0; round < 3000; ++round) {
        const Words source = randomWords(random, kWords);
        Words destination = randomWords(random, kWords);
        const uint64_t length = 1 + random() % 300;
        const uint64_t sourceBit = random() % (kWords * 32 - length);
        Words expected = destination;
        // Rounded up to whole words: 33 bits give (33 + 31) / 32 = 2. The unused 31 bits of the
        // second word must become 0, while the words after it keep their random contents.
        const uint64_t written = (length + 31) / 32;
        for (uint64_t w = 0; w < written; ++w)
            expected[w] = 0;
        for (uint64_t i = 0; i < length; ++i)
            putBit(expected, i, bitOf(source, sourceBit + i));
        extractBits(destination.data(), source.data(), sourceBit, length);
        ASSERT_EQ(destination, expected) << "round " << round;
    }
}

TEST(BitKernels, SetAndClearRanges)
{
    std::mt19937_64 random(3);
    for (int round = 0; round < 3000; ++round) {
        Words bits = randomWords(random, kWords);
        const uint64_t first = random() % (kWords * 32);
        // The last bit belongs to the range, so a range holds at least one bit and ends at 1279 at
        // the latest.
        const uint64_t last = first + random() % (kWords * 32 - first);
        const bool set = round % 2 == 0;
        Words expected = bits;
        for (uint64_t i = first; i <= last; ++i)
            putBit(expected, i, set);
        if (set)
            setBitRange(bits.data(), first, last);
        else
            clearBitRange(bits.data(), first, last);
        ASSERT_EQ(bits, expected) << "round " << round;
    }
}

TEST(BitKernels, FindFirstAndLastSetBit)
{
    std::mt19937_64 random(4);
    for (int round = 0; round < 3000; ++round) {
        Words bits(kWords, 0);
        // Zero to three bits, possibly the same one twice: so few that many ranges hold none and
        // -1 is the right answer.
        for (int k = random() % 4; k > 0; --k)
            putBit(bits, random() % (kWords * 32), true);
        const uint64_t first = random() % (kWords * 32);
        // The + 1 lets a range reach the end of the buffer; a length of 0 is possible too and must
        // give -1 from both searches.
        const uint64_t length = random() % (kWords * 32 - first + 1);
        int64_t expectedFirst = -1, expectedLast = -1;
        for (uint64_t i = first; i < first + length; ++i)
            if (bitOf(bits, i)) {
                if (expectedFirst < 0)
                    expectedFirst = (int64_t)i;
                expectedLast = (int64_t)i;
            }
        ASSERT_EQ(findFirstSetBit(bits.data(), first, length), expectedFirst) << "round " << round;
        ASSERT_EQ(findLastSetBit(bits.data(), first, length), expectedLast) << "round " << round;
    }
}

// Decodes a run encoding back into bits.
std::vector<bool> decodeRuns(const std::vector<uint16_t> &runs, uint64_t count)
{
    // The first entry is the value of the first run, the next ones are lengths with alternating
    // values: { 1, 3, 2 } decodes to 11100. A length of 0 adds no bits but still flips the value,
    // so a run can go on past 65535.
    std::vector<bool> bits;
    bool value = runs[0] != 0;
    for (uint64_t k = 1; k <= count; ++k) {
        bits.insert(bits.end(), runs[k], value);
        value = !value;
    }
    return bits;
}

TEST(BitKernels, EncodeBitRunsRoundTrips)
{
    std::mt19937_64 random(5);
    for (int round = 0; round < 2000; ++round) {
        // Sparse, dense and mixed patterns, so that runs of every length occur.
        Words bits = randomWords(random, kWords);
        const int pattern = round % 3;
        // Two ANDs leave a bit set with a chance of 1 in 8, the OR raises it to 3 in 4, and the
        // third pattern keeps 1 in 2.
        for (auto &w : bits)
            w = pattern == 0 ? (w & (uint32_t)random() & (uint32_t)random()) : (pattern == 1 ? w | (uint32_t)random() : w);
        const uint64_t length = random() % 700;
        const uint64_t first = random() % (kWords * 32 - length);
        // Room for the first value and one run per bit, which alternating bits need.
        std::vector<uint16_t> runs(length + 1, 0xBEEF);
        const uint64_t count = encodeBitRuns(bits.data(), first, length, runs.data());
        ASSERT_LE(count, length);
        if (length == 0) {
            EXPECT_EQ(count, 0u);
            continue;
        }
        EXPECT_EQ(runs[0], bitOf(bits, first) ? 1 : 0);
        const std::vector<bool> decoded = decodeRuns(runs, count);
        ASSERT_EQ(decoded.size(), length) << "round " << round;
        for (uint64_t i = 0; i < length; ++i)
            ASSERT_EQ(decoded[i], bitOf(bits, first + i)) << "round " << round << " bit " << i;
        for (uint64_t k = 1; k <= count; ++k)
            ASSERT_GT(runs[k], 0) << "no empty run in short rows";
    }
}

TEST(BitKernels, RunsLongerThanSixteenBitsSplit)
{
    // A row of 200 000 bits: 70 000 ones, 130 000 zeros.
    Words bits(200000 / 32 + 1, 0);
    // The row starts at bit 3, in mid-word, and ends at bit 200002; the 6251 words hold 200032
    // bits.
    for (uint64_t i = 0; i < 70000; ++i)
        putBit(bits, i + 3, true);
    std::vector<uint16_t> runs(200001);
    const uint64_t count = encodeBitRuns(bits.data(), 3, 200000, runs.data());
    ASSERT_EQ(runs[0], 1);
    // 65535 + 0 + 4465 ones, then 65535 + 0 + 64465 zeros.
    const std::vector<uint16_t> expected = { 1, 65535, 0, 4465, 65535, 0, 64465 };
    // The count leaves out the leading value entry: six lengths here.
    ASSERT_EQ(count, expected.size() - 1);
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(runs[k], expected[k]) << k;
}

TEST(BitKernels, ByteRunTable)
{
    buildByteRunTable();
    const ByteRunEntry *table = getByteRunTable();
    ASSERT_EQ(table, getByteRunTable());
    const uint8_t *population = getBytePopulationTable();
    for (unsigned byte = 0; byte < 256; ++byte) {
        const ByteRunEntry &entry = table[byte];
        // Runs are taken from the lowest bit up: 0x0B (00001011) starts with value 1, has lengths
        // 2, 1, 1, 4 and ends with value 0.
        EXPECT_EQ(entry.firstValue, byte & 1u);
        EXPECT_EQ(entry.lastValue, byte >> 7);
        // Replaying the runs gives the byte back.
        unsigned rebuilt = 0, position = 0, value = entry.firstValue;
        for (unsigned r = 0; r < entry.runCount; ++r) {
            ASSERT_GT(entry.lengths[r], 0) << byte;
            for (unsigned i = 0; i < entry.lengths[r]; ++i, ++position)
                rebuilt |= value << position;
            value ^= 1u;
        }
        EXPECT_EQ(position, 8u) << byte;
        EXPECT_EQ(rebuilt, byte);
        EXPECT_EQ(population[byte], (uint8_t)__builtin_popcount(byte)) << byte;
    }
    // Byte 0 is a single run of eight zeros, and 0x55 alternates at each bit, the largest number
    // of runs a byte can have.
    EXPECT_EQ(table[0].runCount, 1u);
    EXPECT_EQ(table[0x55].runCount, 8u);
}

TEST(RankMap, OrdinalsOfSetVoxels)
{
    std::mt19937_64 random(6);
    for (int round = 0; round < 200; ++round) {
        const uint64_t bitCount = 1 + random() % 5000;
        // One word more than needed, so there are bits past bitCount to set below.
        Words bits((bitCount + 31) / 32 + 1, 0);
        const unsigned density = 1 + random() % 6;
        for (uint64_t i = 0; i < bitCount; ++i)
            if (random() % density == 0)
                putBit(bits, i, true);
        // Bits past the range do not count.
        for (uint64_t i = bitCount; i < bits.size() * 32; ++i)
            putBit(bits, i, true);
        uint64_t setCount = 0;
        for (uint64_t i = 0; i < bitCount; ++i)
            setCount += bitOf(bits, i);
        VoxelRankMap *map = createVoxelRankMap(bits.data(), bitCount, setCount);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->setCount, setCount);
        int64_t ordinal = 0;
        for (uint64_t i = 0; i < bitCount; ++i) {
            // The rank of a set voxel is the number of set voxels before it: bits 0, 1, 1 give -1,
            // 0, 1.
            const int64_t expected = bitOf(bits, i) ? ordinal++ : -1;
            ASSERT_EQ(lookupVoxelRank(map, i), expected) << "round " << round << " voxel " << i;
        }
        // This bit is set in the buffer, but it lies just past the range and so has no rank.
        EXPECT_EQ(lookupVoxelRank(map, bitCount), -1);
        freeVoxelRankMap(map);
    }
}

TEST(RankMap, RefusesASetCountBelowTheRealOne)
{
    // Set voxels in separate blocks need two slots each; a count that is too
    // small must not let the slot array overflow.
    Words bits(8, 0);
    for (int block = 0; block < 16; ++block)
        putBit(bits, (uint64_t)block * 16, true);
    // Sixteen voxels are set, one in each group of 16 bits; a stated count of 8 must be refused,
    // while 16 works.
    EXPECT_EQ(createVoxelRankMap(bits.data(), 256, 8), nullptr);
    VoxelRankMap *map = createVoxelRankMap(bits.data(), 256, 16);
    ASSERT_TRUE(map);
    EXPECT_EQ(lookupVoxelRank(map, 15 * 16), 15);
    freeVoxelRankMap(map);
    // 2^31 is one more than a signed 32-bit number can hold.
    EXPECT_EQ(createVoxelRankMap(bits.data(), 256, uint64_t(1) << 31), nullptr);
}

} // namespace
