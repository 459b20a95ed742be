#include "CpuBudget.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <sched.h>

namespace {

QByteArray readSmallFile(const QByteArray &path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Files of /proc and /sys report no size: read until the end.
    return file.readAll();
}

// Whole positive number, or -1.
qint64 positive(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : -1;
}

int quotaCpus(qint64 quota, qint64 period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    // A quota of 1.5 CPUs still lets two threads run at once for part of each period.
    return int(std::max<qint64>(1, (quota + period - 1) / period));
}

// "a,b,c" holds controller.
bool listsController(const QByteArray &list, const QByteArray &controller)
{
    const QList<QByteArray> names = list.split(',');
    return names.contains(controller);
}

// Path below the hierarchy's root mounted at root: "/a/b" under root "/a" is "/b".
QByteArray belowRoot(const QByteArray &path, const QByteArray &root)
{
    if (root == "/" || root.isEmpty())
        return path;
    if (path == root)
        return QByteArray("/");
    if (path.startsWith(root + '/'))
        return path.mid(root.size());
    // The group lies outside what is mounted (another namespace's view): the
    // mount's own folder is the nearest that can be read.
    return QByteArray("/");
}

int folderQuota(const QByteArray &folder, bool v2)
{
    if (v2)
        return CpuBudget::quotaFromCpuMax(readSmallFile(folder + "/cpu.max"));
    return CpuBudget::quotaFromCfs(readSmallFile(folder + "/cpu.cfs_quota_us"),
                                   readSmallFile(folder + "/cpu.cfs_period_us"));
}

int readQuotaCpus()
{
    return CpuBudget::quotaCpusIn(
        CpuBudget::cpuGroupFolder(readSmallFile("/proc/self/mountinfo"), readSmallFile("/proc/self/cgroup")));
}

} // namespace

namespace CpuBudget {

namespace {
std::atomic<int> s_testThreads{0};
}

void setThreadsForTesting(int count)
{
    s_testThreads.store(std::max(0, count));
}

int threads()
{
    if (const int forced = s_testThreads.load())
        return forced;
    int cpus = affinityCpus();
    const int quota = quotaCpus();
    if (quota > 0)
        cpus = cpus > 0 ? std::min(cpus, quota) : quota;
    return std::max(1, cpus);
}

int affinityCpus()
{
    // A fixed set covers 1024 CPUs; a larger machine needs the dynamic one.
    for (int size = CPU_SETSIZE; size <= 64 * CPU_SETSIZE; size *= 4) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (!set)
            return 0;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            return 0;
    }
    return 0;
}

int quotaCpus()
{
    static const int cpus = readQuotaCpus();
    return cpus;
}

int quotaFromCpuMax(const QByteArray &text)
{
    const QList<QByteArray> fields = text.simplified().split(' ');
    if (fields.isEmpty() || fields.at(0) == "max")
        return 0;
    // The period may be left out; the kernel's default is 100 ms.
    const qint64 period = fields.size() > 1 ? positive(fields.at(1)) : 100000;
    return ::quotaCpus(positive(fields.at(0)), period);
}

int quotaFromCfs(const QByteArray &quota, const QByteArray &period)
{
    return ::quotaCpus(positive(quota), positive(period));
}

int quotaCpusIn(const GroupFolder &group)
{
    if (group.folder.isEmpty() || !group.folder.startsWith(group.mountPoint))
        return 0;
    int cpus = 0;
    QByteArray folder = group.folder;
    for (;;) {
        const int here = folderQuota(folder, group.v2);
        if (here > 0)
            cpus = cpus > 0 ? std::min(cpus, here) : here;
        if (folder.size() <= group.mountPoint.size())
            break;
        folder.truncate(std::max(group.mountPoint.size(), folder.lastIndexOf('/')));
    }
    return cpus;
}

GroupFolder cpuGroupFolder(const QByteArray &mountInfo, const QByteArray &cgroups)
{
    // /proc/self/cgroup: "id:controllers:path"; v2's line is "0::path".
    QByteArray v1Path;
    QByteArray v2Path;
    bool haveV1 = false;
    bool haveV2 = false;
    for (const QByteArray &line : cgroups.split('\n')) {
        const int first = line.indexOf(':');
        const int second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QByteArray path = line.mid(second + 1).trimmed();
        if (path.isEmpty() || path.at(0) != '/')
            continue;
        if (line.left(first) == "0" && controllers.isEmpty()) {
            v2Path = path;
            haveV2 = true;
        } else if (listsController(controllers, "cpu")) {
            v1Path = path;
            haveV1 = true;
        }
    }
    // mountinfo: "id parent dev root mountpoint options [optional...] - type source superoptions".
    GroupFolder v1;
    GroupFolder v2;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const int dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> head = line.left(dash).split(' ');
        const QList<QByteArray> tail = line.mid(dash + 3).split(' ');
        if (head.size() < 5 || tail.size() < 3)
            continue;
        // Spaces in a mount point are written as \040; cgroup mounts have none.
        const QByteArray &root = head.at(3);
        const QByteArray &mountPoint = head.at(4);
        const QByteArray &type = tail.at(0);
        if (type == "cgroup2" && haveV2 && v2.folder.isEmpty()) {
            v2.mountPoint = mountPoint;
            v2.folder = mountPoint + belowRoot(v2Path, root);
            v2.v2 = true;
        } else if (type == "cgroup" && haveV1 && v1.folder.isEmpty()
                   && listsController(tail.at(2).trimmed(), "cpu")) {
            v1.mountPoint = mountPoint;
            v1.folder = mountPoint + belowRoot(v1Path, root);
        }
    }
    GroupFolder chosen = v1.folder.isEmpty() ? v2 : v1;
    while (chosen.folder.size() > 1 && chosen.folder.endsWith('/'))
        chosen.folder.chop(1);
    return chosen;
}

} // namespace CpuBudget
