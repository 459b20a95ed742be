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

TEST(SystemMemoryTest, ThisMachineReportsItsMemory)
{
    EXPECT_GT(SystemMemory::physicalMemory(), 0u);
    EXPECT_GT(SystemMemory::addressSpace(), 0u);
}

} // namespace
