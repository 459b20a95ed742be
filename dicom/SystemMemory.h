#pragma once

#include <QtGlobal>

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
    // The smaller limit of the control group at cgroupPath and of its
    // ancestors, as listed in a /proc/<pid>/cgroup text; 0 when none is set.
    // Exposed so tests can point it at a fake hierarchy.
    static quint64 cgroupLimit(const QByteArray &procCgroup, const QString &cgroupRoot);
};
