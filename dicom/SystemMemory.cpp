/*
 * Works out, in bytes, how much memory a process may use, from /proc texts, control-group files,
 * sysinfo and the address-space limit. forEachMemoryGroup finds the process's groups in a cgroup
 * text, visitUpwards climbs from each to the root, and the two cgroup methods keep the smallest
 * figure met on the way. Among limits 0 stands for "none"; among amounts left NoLimit does, so
 * that a plain minimum passes over it. No figure is kept between calls.
 */
#include "SystemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace {

constexpr quint64 NoLimit = ~quint64(0);

// A file that cannot be opened yields empty text, in which keyedValue finds no key and
// forEachMemoryGroup no group, so callers need no error path of their own.
QByteArray readSmallFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(1 << 20);
}

// A limit file holds a byte count, or "max" when there is no limit.
quint64 readLimit(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const quint64 value = file.readLine(64).trimmed().toULongLong(&ok);
    // "max" does not parse and so becomes 0, the same as a file that cannot be opened; callers
    // take a limit of 0 as no limit.
    return ok ? value : 0;
}

// The value of "key value" in a text of such lines, times `unit`;
// `missing` when no line has the key.
quint64 keyedValue(const QByteArray &text, const QByteArray &key, quint64 unit, quint64 missing)
{
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith(key))
            continue;
        const QByteArray rest = line.mid(key.size());
        // The key must end here, or a longer key that merely begins with it would match. /proc
        // texts put a colon after the key, memory.stat a space.
        if (rest.isEmpty() || (rest[0] != ' ' && rest[0] != '\t' && rest[0] != ':'))
            continue;
        const QList<QByteArray> fields = rest.mid(rest[0] == ':' ? 1 : 0).simplified().split(' ');
        bool ok = false;
        const quint64 value = fields.value(0).toULongLong(&ok);
        if (!ok)
            return missing;
        // Stops at NoLimit instead of wrapping round; `unit` must not be zero. "MemAvailable: 2048
        // kB" with unit 1024 gives 2048 * 1024 = 2097152.
        return value > NoLimit / unit ? NoLimit : value * unit;
    }
    return missing;
}

// Calls `visit` with the folder of the group at `path` and of every group
// above it, up to the root.
void visitUpwards(const QString &root, QString path, const std::function<void(const QString &)> &visit)
{
    for (;;) {
        visit(root + path + QLatin1Char('/'));
        if (path.isEmpty() || path == QLatin1String("/"))
            break;
        // For "/a/b" the last slash is at 2, which leaves "/a"; then it is at 0, which leaves the
        // empty path, whose visit is the root's and ends the loop.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QString() : path.left(slash);
    }
}

// The files of one memory controller's version.
struct MemoryFiles {
    QString limit;
    QString usage;
    QByteArray reclaimable;
};

// Calls `visit` with the root and the files of each memory controller the
// process's groups are listed under, with the group's path.
void forEachMemoryGroup(const QByteArray &procCgroup, const QString &cgroupRoot,
                        const std::function<void(const QString &, const MemoryFiles &, const QString &)> &visit)
{
    static const MemoryFiles v2{QStringLiteral("memory.max"), QStringLiteral("memory.current"), "inactive_file"};
    static const MemoryFiles v1{QStringLiteral("memory.limit_in_bytes"), QStringLiteral("memory.usage_in_bytes"),
                                "total_inactive_file"};
    const QList<QByteArray> lines = procCgroup.split('\n');
    for (const QByteArray &line : lines) {
        // hierarchy-id:controllers:path
        const int first = line.indexOf(':');
        const int second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        QString path = QString::fromLocal8Bit(line.mid(second + 1).trimmed());
        if (path.contains(QLatin1String("..")))
            continue;
        if (path == QLatin1String("/"))
            path.clear();
        // "0::/a" is the v2 entry and names no controllers. A v1 line such as "4:memory:/a" must
        // list "memory" as a whole name, and its files are looked for under the root's "memory"
        // folder.
        if (line.startsWith("0::"))
            visit(cgroupRoot, v2, path);
        else if (controllers.split(',').contains("memory"))
            visit(cgroupRoot + QStringLiteral("/memory"), v1, path);
    }
}

} // namespace

quint64 SystemMemory::cgroupLimit(const QByteArray &procCgroup, const QString &cgroupRoot)
{
    quint64 smallest = 0;
    forEachMemoryGroup(procCgroup, cgroupRoot, [&](const QString &root, const MemoryFiles &files, const QString &path) {
        visitUpwards(root, path, [&](const QString &folder) {
            const quint64 limit = readLimit(folder + files.limit);
            // 0 means both "no limit here" and "nothing found yet", so neither may enter the
            // comparison.
            if (limit != 0 && (smallest == 0 || limit < smallest))
                smallest = limit;
        });
    });
    return smallest;
}

quint64 SystemMemory::cgroupRoomLeft(const QByteArray &procCgroup, const QString &cgroupRoot)
{
    quint64 smallest = NoLimit;
    forEachMemoryGroup(procCgroup, cgroupRoot, [&](const QString &root, const MemoryFiles &files, const QString &path) {
        visitUpwards(root, path, [&](const QString &folder) {
            const quint64 limit = readLimit(folder + files.limit);
            if (limit == 0)
                return;
            const quint64 usage = readLimit(folder + files.usage);
            const quint64 reclaimable = keyedValue(readSmallFile(folder + QStringLiteral("memory.stat")),
                                                   files.reclaimable, 1, 0);
            // The figures are read one after another and may not agree, so both subtractions stop
            // at 0 rather than wrap. Limit 1000, usage 700 and reclaimable 200 give 500 held and
            // room for 500.
            const quint64 held = usage > reclaimable ? usage - reclaimable : 0;
            const quint64 room = limit > held ? limit - held : 0;
            smallest = qMin(smallest, room);
        });
    });
    return smallest;
}

quint64 SystemMemory::memAvailable(const QByteArray &procMeminfo)
{
    return keyedValue(procMeminfo, "MemAvailable", 1024, NoLimit);
}

quint64 SystemMemory::mappedBytes(const QByteArray &procStatus)
{
    return keyedValue(procStatus, "VmSize", 1024, 0);
}

quint64 SystemMemory::physicalMemory()
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes. The product is made in 128 bits so that it can be
    // compared with the 64-bit maximum before it is narrowed.
    const unsigned __int128 total = (unsigned __int128)info.totalram * info.mem_unit;
    quint64 physical = total > ~quint64(0) ? ~quint64(0) : quint64(total);

    QFile own(QStringLiteral("/proc/self/cgroup"));
    if (own.open(QIODevice::ReadOnly)) {
        const quint64 limit = cgroupLimit(own.readAll(), QStringLiteral("/sys/fs/cgroup"));
        if (limit != 0 && limit < physical)
            physical = limit;
    }
    return physical;
}

quint64 SystemMemory::addressSpace()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return quint64(limit.rlim_cur);
    return quint64(1) << 47;
}

quint64 SystemMemory::availableMemory()
{
    quint64 available = memAvailable(readSmallFile(QStringLiteral("/proc/meminfo")));
    if (available == NoLimit) {
        // Kernels before 3.14 have no MemAvailable: free memory is the
        // closest they tell.
        struct sysinfo info;
        if (sysinfo(&info) == 0) {
            const unsigned __int128 free = (unsigned __int128)info.freeram * info.mem_unit;
            available = free > NoLimit ? NoLimit : quint64(free);
        }
    }
    // Where neither source above gave a figure, `available` is still NoLimit and the minimums from
    // here on decide alone.
    available = qMin(available, cgroupRoomLeft(readSmallFile(QStringLiteral("/proc/self/cgroup")),
                                               QStringLiteral("/sys/fs/cgroup")));
    const quint64 space = addressSpace();
    const quint64 mapped = mappedBytes(readSmallFile(QStringLiteral("/proc/self/status")));
    // The limit can be lowered below what is already mapped; the unsigned difference would then be
    // huge instead of 0.
    return qMin(available, space > mapped ? space - mapped : 0);
}
