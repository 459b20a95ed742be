#pragma once

#include <QtGlobal>

class QByteArray;
class QString;

// How much memory this process can count on, as the pixel-data cache sizes
// its default budget from it.
class SystemMemory
{
public:
    // Total physical memory, lowered to the memory limit of the process's
    // control group when one is set; 0 when it cannot be found.
    static quint64 physicalMemory();
    // The address-space limit when one is set, else the 47-bit user space of
    // x86_64.
    static quint64 addressSpace();
    // What the process may still take now: the smallest of the machine's
    // available memory, the room its control groups have left and the
    // address space not yet mapped. A total says nothing of what caches,
    // other views and the process's own data already took.
    static quint64 availableMemory();
    // The smaller limit of the control group at cgroupPath and of its
    // ancestors, as listed in a /proc/<pid>/cgroup text; 0 when none is set.
    // Exposed so tests can point it at a fake hierarchy.
    static quint64 cgroupLimit(const QByteArray &procCgroup, const QString &cgroupRoot);
    // The smallest room left under a limit of the process's control groups
    // and their ancestors: the limit less the memory charged to the group
    // that could not be reclaimed (inactive file pages can); ~0 when no
    // limit is set.
    static quint64 cgroupRoomLeft(const QByteArray &procCgroup, const QString &cgroupRoot);
    // "MemAvailable" of a /proc/meminfo text in bytes; ~0 when missing.
    static quint64 memAvailable(const QByteArray &procMeminfo);
    // "VmSize" of a /proc/<pid>/status text in bytes; 0 when missing.
    static quint64 mappedBytes(const QByteArray &procStatus);
};
