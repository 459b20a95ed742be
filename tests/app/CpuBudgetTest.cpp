/*
 * Checks how many threads CpuBudget allows, and that ParallelRanges keeps to it. One test narrows
 * the real affinity mask of the running thread; the others feed in fixed quota texts, mount tables
 * and a temporary folder tree, so they do not depend on the machine's own control groups.
 * Throughout, a quota of 0 means that there is no limit, and parts of a CPU round up.
 */
#include "CpuBudget.h"
#include "ParallelRanges.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

// Sets the calling thread's affinity for the test's length, then puts back
// the mask it had.
class AffinityScope
{
public:
    // Pid 0 means the calling thread. If the call fails, m_saved stays false and keeps the other
    // methods from applying a mask that was never read.
    AffinityScope() { m_saved = sched_getaffinity(0, sizeof(m_old), &m_old) == 0; }
    ~AffinityScope()
    {
        if (m_saved)
            sched_setaffinity(0, sizeof(m_old), &m_old);
    }
    // The first count CPUs of the mask the thread had; false when it had fewer.
    bool restrictTo(int count)
    {
        // Picks from the saved mask, not the current one, so a later call can widen again after a
        // narrower one. With too few CPUs the thread's mask is left unchanged.
        cpu_set_t set;
        CPU_ZERO(&set);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_old)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        }
        return m_saved && taken == count && sched_setaffinity(0, sizeof(set), &set) == 0;
    }
    int originalCount() const { return m_saved ? CPU_COUNT(&m_old) : 0; }

private:
    cpu_set_t m_old;
    bool m_saved = false;
};

// Threads that ran a part of a ParallelRanges call.
size_t threadsUsed()
{
    std::mutex mutex;
    std::set<std::thread::id> seen;
    ParallelRanges::run(4096, [&](int, int) {
        // Long enough that an idle helper would claim a range.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Taken only after the sleep; held during it, the lock would make the ranges run one after
        // another.
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(std::this_thread::get_id());
    });
    return seen.size();
}

// The affinity is changed for real, and the scope restores it even when an assertion leaves the
// test early.
TEST(CpuBudgetTest, ThreadsFollowTheAffinityMask)
{
    AffinityScope scope;
    ASSERT_GT(scope.originalCount(), 0);
    EXPECT_EQ(CpuBudget::affinityCpus(), scope.originalCount());
    const int quota = CpuBudget::quotaCpus();
    for (const int cpus : { 1, 2, 4, scope.originalCount() }) {
        if (!scope.restrictTo(cpus))
            continue;
        SCOPED_TRACE(cpus);
        EXPECT_EQ(CpuBudget::affinityCpus(), cpus);
        // The tighter limit wins: 4 CPUs with a quota of 2 give 2 threads, and a quota of 0 leaves
        // the 4.
        const int expected = quota > 0 ? std::min(cpus, quota) : cpus;
        EXPECT_EQ(CpuBudget::threads(), expected);
        if (expected == 1) {
            EXPECT_EQ(threadsUsed(), 1u) << "a helper thread ran on one allowed CPU";
        } else {
            // Only an upper bound, because a helper may wake too late to get a range.
            EXPECT_LE(threadsUsed(), size_t(expected));
        }
    }
}

TEST(CpuBudgetTest, QuotaTexts)
{
    struct Case
    {
        const char *cpuMax;
        int cpus;
    };
    // Quota is divided by period and rounded up, so 150000 over 100000 gives 2. A missing period
    // counts as 100000, as the lone 200000 shows. Negative, non-numeric or empty text and a zero
    // period all give 0.
    for (const Case &c : { Case{ "max 100000\n", 0 }, Case{ "max\n", 0 }, Case{ "100000 100000\n", 1 },
                           Case{ "150000 100000\n", 2 }, Case{ "50000 100000", 1 }, Case{ "400000 100000", 4 },
                           Case{ "200000", 2 }, Case{ "", 0 }, Case{ "-1 100000", 0 }, Case{ "x 100000", 0 },
                           Case{ "100000 0", 0 } })
        EXPECT_EQ(CpuBudget::quotaFromCpuMax(c.cpuMax), c.cpus) << c.cpuMax;

    struct CfsCase
    {
        const char *quota;
        const char *period;
        int cpus;
    };
    // Here the two numbers come as separate texts, with -1 for no limit; 250000 over 100000 is 2.5
    // and gives 3.
    for (const CfsCase &c : { CfsCase{ "-1\n", "100000\n", 0 }, CfsCase{ "250000\n", "100000\n", 3 },
                              CfsCase{ "50000", "100000", 1 }, CfsCase{ "200000", "100000", 2 },
                              CfsCase{ "", "", 0 }, CfsCase{ "100000", "0", 0 } })
        EXPECT_EQ(CpuBudget::quotaFromCfs(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
}

TEST(CpuBudgetTest, GroupFolderFromMountsAndGroups)
{
    // The cpu and cpuacct controllers are mounted apart, and a cgroup2 mount is present too, so
    // the search must match the controller name exactly and prefer the v1 cpu mount.
    const QByteArray hybrid = "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                              "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
                              "33 31 0:30 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
                              "40 31 0:37 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
                              "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const QByteArray v2Only = "30 24 0:26 / /sys/fs/cgroup rw,nosuid,relatime shared:4 - cgroup2 cgroup2 "
                              "rw,nsdelegate\n";
    // This mount shows the group /docker/abc as its root, so that prefix is taken off the group's
    // path: /docker/abc/job ends up as /job below the mount point.
    const QByteArray container = "700 690 0:31 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid master:11 - "
                                 "cgroup cgroup rw,cpu,cpuacct\n";
    struct Case
    {
        const char *name;
        QByteArray mountInfo;
        QByteArray cgroups;
        QByteArray mountPoint;
        QByteArray folder;
        bool v2;
    };
    const std::vector<Case> cases = {
        { "hybrid: the v1 cpu controller", hybrid, "2:cpuacct:/\n1:cpu:/build\n0::/build\n",
          "/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu/build", false },
        { "v2 only", v2Only, "0::/user.slice/session-2.scope\n", "/sys/fs/cgroup",
          "/sys/fs/cgroup/user.slice/session-2.scope", true },
        { "v2 in its own namespace", v2Only, "0::/\n", "/sys/fs/cgroup", "/sys/fs/cgroup", true },
        { "v1 mounted at the container's group", container, "4:cpu,cpuacct:/docker/abc\n",
          "/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu,cpuacct", false },
        { "v1 below the container's group", container, "4:cpu,cpuacct:/docker/abc/job\n",
          "/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu,cpuacct/job", false },
        { "no cgroup mounted", "22 1 0:21 / /proc rw - proc proc rw\n", "0::/\n", "", "", false },
        { "unreadable texts", "", "", "", "", false },
    };
    for (const Case &c : cases) {
        const CpuBudget::GroupFolder group = CpuBudget::cpuGroupFolder(c.mountInfo, c.cgroups);
        EXPECT_EQ(group.mountPoint, c.mountPoint) << c.name;
        EXPECT_EQ(group.folder, c.folder) << c.name;
        if (!c.folder.isEmpty()) {
            EXPECT_EQ(group.v2, c.v2) << c.name;
        }
    }
}

// A parent's quota bounds the groups below it; the smallest on the way up holds.
TEST(CpuBudgetTest, QuotaIsTheSmallestUpToTheMountPoint)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Creates the missing parent folders first; a failed open or short write gives false and ends
    // the test at the ASSERT.
    const auto write = [&dir](const QString &name, const QByteArray &text) {
        QDir().mkpath(QFileInfo(dir.filePath(name)).path());
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    const QByteArray root = QFile::encodeName(dir.path());
    ASSERT_TRUE(write(QStringLiteral("cpu.max"), "max 100000\n"));
    ASSERT_TRUE(write(QStringLiteral("a/cpu.max"), "300000 100000\n"));
    ASSERT_TRUE(write(QStringLiteral("a/b/cpu.max"), "max 100000\n"));
    ASSERT_TRUE(write(QStringLiteral("a/b/c/cpu.max"), "500000 100000\n"));
    // From the deepest folder up, the limits read 5, none, 3, none; the smallest is 3.
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root, root + "/a/b/c", true }), 3);
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root, root + "/a/b", true }), 3);
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root, root, true }), 0);
    // Above the mount point nothing is read.
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root + "/a/b", root + "/a/b/c", true }), 5);

    ASSERT_TRUE(write(QStringLiteral("v1/cpu.cfs_quota_us"), "-1\n"));
    ASSERT_TRUE(write(QStringLiteral("v1/cpu.cfs_period_us"), "100000\n"));
    ASSERT_TRUE(write(QStringLiteral("v1/job/cpu.cfs_quota_us"), "150000\n"));
    ASSERT_TRUE(write(QStringLiteral("v1/job/cpu.cfs_period_us"), "100000\n"));
    // The job's 1.5 CPUs round up to 2; the parent's -1 sets no bound.
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root + "/v1", root + "/v1/job", false }), 2);
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root + "/v1", root + "/v1", false }), 0);
    // A group folder that is gone reads as no quota.
    EXPECT_EQ(CpuBudget::quotaCpusIn({ root, root + "/gone", true }), 0);
}

} // namespace
