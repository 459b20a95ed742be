#include "bitrange.h"
#include "voxelclean.h"
#include "voxelmap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The process-wide tables are first needed by whichever thread creates the
// first map; the surface service and the endoscopy surface thread may do so
// at the same moment. Run alone in its program so that the first use is here.
TEST(VoxelMapThreads, FirstMapsOnSeveralThreadsSeeCompleteTables)
{
    constexpr int kThreads = 8;
    std::vector<int> counts(kThreads), populations(kThreads), runs(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &counts, &populations, &runs] {
            VoxelMap *map = createVoxelMap(0, 9, 0, 9, 0, 9, 0);
            if (map) {
                int sum = 0;
                for (int c = 0; c < 27; ++c)
                    sum += map->neighbourCounts[c];
                counts[t] = sum;
                setBitRange(map->bits, 0, 99);
                populations[t] = (int)countVoxelMapBits(map);
                freeVoxelMap(map);
            }
            runs[t] = (int)getByteRunTable()[0x0F].runCount;
        });
    for (auto &thread : threads)
        thread.join();
    // Per axis the codes allow 2, 3 and 2 steps: (2 + 3 + 2)^3 - 27 directions.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], 7 * 7 * 7 - 27) << t;
        EXPECT_EQ(populations[t], 100) << t;
        EXPECT_EQ(runs[t], 2) << t;
    }
}

// Two clean-ups on two threads fill the process-wide table of peeling
// decisions together; both must decide as one thread alone would.
TEST(VoxelMapThreads, PeelingOnTwoThreadsAgrees)
{
    auto peel = [](unsigned seed, int64_t *removed, int64_t *left) {
        VoxelMap *map = createVoxelMap(0, 23, 0, 23, 0, 23, 0);
        uint32_t state = seed;
        for (uint64_t i = 0; i < map->voxelCount; ++i) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 24) < 150) {
                map->bits[i >> 5] |= 1u << (i & 31);
                ++map->setCount;
            }
        }
        *removed = desharpVoxelMap(map, 0);
        *left = map->setCount;
        freeVoxelMap(map);
    };
    int64_t removed[2], left[2];
    std::thread first(peel, 11u, &removed[0], &left[0]);
    std::thread second(peel, 11u, &removed[1], &left[1]);
    first.join();
    second.join();
    EXPECT_GT(removed[0], 0);
    EXPECT_EQ(removed[0], removed[1]);
    EXPECT_EQ(left[0], left[1]);
}

} // namespace
