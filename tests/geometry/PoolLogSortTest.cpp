/*
 * Tests a block-based entry pool, a linked list that takes its nodes from such a pool,
 * verbosity-controlled logging, two record sorts and the splitting of an interval at whole
 * numbers. The pool and list tests follow the structures' fields step by step, because the order
 * in which entries are reused is part of what they check. The sort tests share one template that
 * compares the resulting keys with std::sort and then confirms that no record was lost.
 */
#include "log.h"
#include "memory.h"
#include "sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(BlockPool, EntriesBlocksAndReuse)
{
    BlockPool pool = {};
    ASSERT_EQ(initBlockPool(&pool, 12, 3), 1);
    BlockPoolBlock *firstBlock = pool.first;
    char *a = static_cast<char *>(allocBlockPoolEntry(&pool));
    char *b = static_cast<char *>(allocBlockPoolEntry(&pool));
    char *c = static_cast<char *>(allocBlockPoolEntry(&pool));
    // Entries of one block are handed out in address order, spaced by the entry size. As 12 is not
    // a multiple of 8, only the block's first entry is checked for 8-byte alignment below.
    EXPECT_EQ(b - a, 12);
    EXPECT_EQ(c - b, 12);
    EXPECT_EQ(pool.current, nullptr) << "the first block is used up";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    char *d = static_cast<char *>(allocBlockPoolEntry(&pool));
    ASSERT_TRUE(d);
    EXPECT_NE(pool.first, firstBlock) << "a second block heads the chain";
    EXPECT_EQ(pool.first->next, firstBlock);

    // The last entry given back is the first handed out again.
    freeBlockPoolEntry(&pool, b);
    freeBlockPoolEntry(&pool, c);
    // Freed entries go on a stack: b then c were returned, so c comes out first. Only when that
    // stack is empty does the pool go on to the entry after d.
    EXPECT_EQ(allocBlockPoolEntry(&pool), c);
    EXPECT_EQ(allocBlockPoolEntry(&pool), b);
    EXPECT_EQ(static_cast<char *>(allocBlockPoolEntry(&pool)) - d, 12) << "then the block's unused ones";
    releaseBlockPool(&pool);
    EXPECT_EQ(pool.first, nullptr);
    EXPECT_EQ(pool.freeList, nullptr);

    // Small entries still take room for the free-list link.
    ASSERT_EQ(initBlockPool(&pool, 2, 4), 1);
    char *small = static_cast<char *>(allocBlockPoolEntry(&pool));
    // An entry size of 2 is raised to 8, the size of a pointer on a 64-bit platform.
    EXPECT_EQ(static_cast<char *>(allocBlockPoolEntry(&pool)) - small, 8);
    releaseBlockPool(&pool);

    // An entry size or a block capacity of zero is refused with 0.
    EXPECT_EQ(initBlockPool(&pool, 0, 4), 0);
    EXPECT_EQ(initBlockPool(&pool, 8, 0), 0);
    EXPECT_EQ(pool.first, nullptr) << "a failed initialisation leaves the pool";
}

TEST(BlockPool, PooledList)
{
    BlockPool pool = {};
    // Two nodes per block make the four values below span two blocks.
    ASSERT_EQ(initBlockPool(&pool, sizeof(PooledListNode), 2), 1);
    PooledList list;
    ASSERT_EQ(initPooledList(&list, &pool), 1);
    for (int32_t v : { 5, 7, 9, 7 })
        ASSERT_TRUE(appendPooledListValue(&list, v));
    PooledListNode *previous = nullptr;
    PooledListNode *found = removePooledListValue(&list, 7, &previous);
    ASSERT_TRUE(found);
    // Only the first match goes, and previous receives the node before it: 5, 7, 9, 7 becomes 5,
    // 9, 7.
    EXPECT_EQ(previous, list.first);
    EXPECT_EQ(list.first->next->value, 9);
    found = removePooledListValue(&list, 7, &previous);
    ASSERT_TRUE(found);
    EXPECT_EQ(list.last, previous) << "removing the last node moves last back";
    EXPECT_EQ(removePooledListValue(&list, 42, &previous), nullptr);
    removePooledListValue(&list, 5, &previous);
    // The head has no predecessor, so previous is null and first must move on to 9.
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(list.first->value, 9);
    // The list hands its nodes back to the pool, so it has to be released before the pool is.
    releasePooledList(&list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_TRUE(pool.freeList) << "nodes go back to the pool";
    releaseBlockPool(&pool);
}

TEST(GeometryLog, VerboseAndProgress)
{
    // The verbosity is a global shared with other tests. The checks below are EXPECTs, which do
    // not return early, so the restore at the end is reached.
    const int saved = geometryVerbose;
    const struct {
        int verbose;
        const char *progress, *verboseText;
    } cases[] = { { 1, "step 3 of 4\n", "detail 3\n" }, { 0, "", "" } };
    for (const auto &c : cases) {
        geometryVerbose = c.verbose;
        testing::internal::CaptureStdout();
        logProgress("step %d of %d\n", 3, 4);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.progress);
        testing::internal::CaptureStdout();
        // The return value is the number of characters printed: "detail 3" plus the newline makes
        // 9, and a silent call gives 0.
        EXPECT_EQ(logVerbose("detail %d\n", 3), c.verbose ? 9 : 0);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.verboseText);
    }
    geometryVerbose = saved;
}

template <typename Record, typename Key> void checkSort(void (*sort)(Record *, int64_t), Key (*makeKey)(std::mt19937 &))
{
    std::mt19937 random(99);
    for (int size : { 0, 1, 2, 20, 21, 1000, 100000 }) {
        for (int equalKeys : { 0, 1 }) {
            std::vector<Record> records(size);
            for (int i = 0; i < size; ++i) {
                // The second round draws keys from 0 to 4 only, so the larger sizes contain long
                // runs of equal keys.
                records[i].key = equalKeys ? (Key)(random() % 5) : makeKey(random);
                records[i].payload = i;
            }
            std::vector<Record> expected = records;
            sort(records.data(), size);
            // Only keys are compared with this result, as the order of records with equal keys is
            // left open.
            std::sort(expected.begin(), expected.end(),
                      [](const Record &a, const Record &b) { return a.key < b.key; });
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(records[i].key, expected[i].key) << "size " << size << " at " << i;
            // Each payload is the record's starting index, so sorting by it must give 0 to size -
            // 1 again; a lost or duplicated record would break the sequence.
            auto byPayload = [](const Record &a, const Record &b) { return a.payload < b.payload; };
            std::sort(records.begin(), records.end(), byPayload);
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(records[i].payload, i) << "the same records, size " << size;
        }
    }
}

double randomDouble(std::mt19937 &random)
{
    return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
}

int32_t randomInt(std::mt19937 &random)
{
    // The cast spreads the 32 random bits over the whole int32_t range, negative keys included.
    return (int32_t)random();
}

TEST(KeySorts, AgreeWithStdSort)
{
    checkSort<DoubleKeyRecord, double>(sortByDoubleKey, randomDouble);
    checkSort<IntKeyRecord, int32_t>(sortByIntKey, randomInt);

    // Presorted, reversed and all-equal inputs of every size around the cut-off.
    for (int size = 0; size < 70; ++size) {
        std::vector<IntKeyRecord> up(size), down(size), same(size);
        for (int i = 0; i < size; ++i) {
            up[i] = { i, i };
            // For size 3 the reversed keys are 3, 2, 1.
            down[i] = { size - i, i };
            same[i] = { 7, i };
        }
        sortByIntKey(up.data(), size);
        sortByIntKey(down.data(), size);
        sortByIntKey(same.data(), size);
        // The all-equal array has no order to verify; sorting it only has to finish within bounds.
        for (int i = 1; i < size; ++i) {
            ASSERT_LE(up[i - 1].key, up[i].key);
            ASSERT_LE(down[i - 1].key, down[i].key);
        }
    }
}

TEST(KeySorts, SplitUnitIntervals)
{
    // Each piece is a length and the whole-number cell it lies in: 0.5 to 3.25 gives 0.5 in cell
    // 0, full cells 1 and 2, and 0.25 in cell 3. An end on a whole number adds no empty piece, so
    // 2.0 to 4.0 stops at cell 3.
    const struct {
        double a, b;
        std::vector<std::pair<double, int>> pieces;
    } cases[] = {
        { 0.25, 0.75, { { 0.5, 0 } } },
        { 1.5, 2.0, { { 0.5, 1 } } },
        { 0.5, 3.25, { { 0.5, 0 }, { 1.0, 1 }, { 1.0, 2 }, { 0.25, 3 } } },
        { 2.0, 4.0, { { 1.0, 2 }, { 1.0, 3 } } },
        { 0.0, 2.5, { { 1.0, 0 }, { 1.0, 1 }, { 0.5, 2 } } },
    };
    for (const auto &c : cases) {
        // The caller provides the room; the longest case here needs four pieces.
        UnitIntervalPiece pieces[8];
        const int n = splitUnitIntervals(pieces, c.a, c.b);
        ASSERT_EQ(n, (int)c.pieces.size()) << c.a << " .. " << c.b;
        for (int i = 0; i < n; ++i) {
            EXPECT_DOUBLE_EQ(pieces[i].length, c.pieces[i].first) << c.a << " .. " << c.b;
            EXPECT_EQ(pieces[i].cell, c.pieces[i].second) << c.a << " .. " << c.b;
        }
    }
}

} // namespace
