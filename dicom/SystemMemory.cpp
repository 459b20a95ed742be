#include "SystemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace {

// A limit file holds a byte count, or "max" when there is no limit.
quint64 readLimit(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const quint64 value = file.readLine(64).trimmed().toULongLong(&ok);
    return ok ? value : 0;
}

// The smallest limit set on the group at path or any group above it.
quint64 smallestLimitUpwards(const QString &root, QString path, const QString &limitFile)
{
    quint64 smallest = 0;
    for (;;) {
        const quint64 limit = readLimit(root + path + QLatin1Char('/') + limitFile);
        if (limit != 0 && (smallest == 0 || limit < smallest))
            smallest = limit;
        if (path.isEmpty() || path == QLatin1String("/"))
            break;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash <= 0 ? QString() : path.left(slash);
    }
    return smallest;
}

} // namespace

quint64 SystemMemory::cgroupLimit(const QByteArray &procCgroup, const QString &cgroupRoot)
{
    quint64 smallest = 0;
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
        quint64 limit = 0;
        if (line.startsWith("0::"))
            limit = smallestLimitUpwards(cgroupRoot, path, QStringLiteral("memory.max"));
        else if (controllers.split(',').contains("memory"))
            limit = smallestLimitUpwards(cgroupRoot + QStringLiteral("/memory"), path,
                                         QStringLiteral("memory.limit_in_bytes"));
        if (limit != 0 && (smallest == 0 || limit < smallest))
            smallest = limit;
    }
    return smallest;
}

quint64 SystemMemory::physicalMemory()
{
    struct sysinfo info;
    if (sysinfo(&info) != 0)
        return 0;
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
