/*
 * Runs the memory readers on prepared input, a temporary folder laid out as a control group tree
 * and short process file texts, so the expected values do not depend on the machine. Only the last
 * test asks the real system, and it checks bounds instead of exact numbers.
 */
#include "SystemMemory.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(SystemMemoryTest, ControlGroupLimitIsTheSmallestUpTheTree)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString r = root.path();
    writeTestFile(r + "/memory.max", "max\n");
    writeTestFile(r + "/a/memory.max", "1000\n");
    writeTestFile(r + "/a/b/memory.max", "max\n");
    writeTestFile(r + "/a/b/c/memory.max", "3000\n");
    writeTestFile(r + "/memory/memory.limit_in_bytes", "9223372036854771712\n");
    writeTestFile(r + "/memory/x/memory.limit_in_bytes", "5000\n");

    struct Case { const char *procCgroup; quint64 limit; };
    // For /a/b/c the levels upward hold 3000, max, 1000 and max, so the result is 1000. A memory
    // line for /x brings its 5000 into the same comparison. A result of 0 means no limit was
    // found; a path with .. gives it too, although /a has a limit.
    const Case cases[] = {
        {"0::/a/b\n", 1000},
        {"0::/a/b/c\n", 1000},
        {"0::/\n", 0},
        {"0::/elsewhere\n", 0},
        {"4:memory:/x\n0::/\n", 5000},
        {"4:memory:/x\n0::/a/b\n", 1000},
        {"4:cpu,memory:/x\n", 5000},
        {"4:cpu:/x\n", 0},
        {"0::/../a\n", 0},
        {"not a cgroup line", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemMemory::cgroupLimit(c.procCgroup, r), c.limit) << c.procCgroup;
}

// What is left is the limit less what the group holds, at the tightest
// level of either controller version; inactive file pages can be reclaimed
// and count as room.
TEST(SystemMemoryTest, ControlGroupRoomIsTheLimitLessWhatCannotBeReclaimed)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString r = root.path();
    writeTestFile(r + "/memory.max", "max\n");
    writeTestFile(r + "/a/memory.max", "10000\n");
    writeTestFile(r + "/a/memory.current", "9000\n");
    writeTestFile(r + "/a/memory.stat", "anon 5000\nactive_file 1000\ninactive_file 3000\n");
    writeTestFile(r + "/a/b/memory.max", "8000\n");
    writeTestFile(r + "/a/b/memory.current", "1000\n");
    writeTestFile(r + "/full/memory.max", "1000\n");
    writeTestFile(r + "/full/memory.current", "1200\n");
    writeTestFile(r + "/memory/x/memory.limit_in_bytes", "5000\n");
    writeTestFile(r + "/memory/x/memory.usage_in_bytes", "4000\n");
    writeTestFile(r + "/memory/x/memory.stat", "inactive_file 10\ntotal_inactive_file 500\n");

    struct Case { const char *procCgroup; quint64 room; };
    // For /a/b its own level leaves 8000 - 1000 = 7000, but the parent leaves only 4000, which
    // wins. The full group is 200 over its limit and gives 0 instead of wrapping round. Under
    // memory/x the 500 of total_inactive_file counts, not the 10. Without a limit all bits are
    // set, since 0 here means full.
    const Case cases[] = {
        {"0::/a\n", 10000 - (9000 - 3000)},
        {"0::/a/b\n", 10000 - (9000 - 3000)},
        {"0::/full\n", 0},
        {"4:memory:/x\n0::/\n", 5000 - (4000 - 500)},
        {"4:memory:/x\n0::/a/b\n", 1500},
        {"0::/\n", ~quint64(0)},
        {"", ~quint64(0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemMemory::cgroupRoomLeft(c.procCgroup, r), c.room) << c.procCgroup;
}

TEST(SystemMemoryTest, AvailableAndMappedMemoryAreReadFromTheirLines)
{
    EXPECT_EQ(SystemMemory::memAvailable("MemTotal:  100 kB\nMemFree: 10 kB\nMemAvailable:   2048 kB\n"),
              2048u * 1024);
    // Without its line, available memory reads as the largest value, while mapped memory reads as
    // 0.
    EXPECT_EQ(SystemMemory::memAvailable("MemTotal:  100 kB\n"), ~quint64(0));
    EXPECT_EQ(SystemMemory::mappedBytes("Name:\tx\nVmPeak:\t 9 kB\nVmSize:\t    3892 kB\n"), 3892u * 1024);
    EXPECT_EQ(SystemMemory::mappedBytes("Name:\tx\n"), 0u);
}

TEST(SystemMemoryTest, ThisMachineReportsItsMemory)
{
    EXPECT_GT(SystemMemory::physicalMemory(), 0u);
    EXPECT_GT(SystemMemory::addressSpace(), 0u);
    const quint64 available = SystemMemory::availableMemory();
    EXPECT_GT(available, 0u);
    // The largest value, which marks an unknown amount, cannot be below anything, so this also
    // proves that a real figure was read.
    EXPECT_LT(available, SystemMemory::addressSpace());
}

} // namespace
