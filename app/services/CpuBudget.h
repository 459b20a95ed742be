#pragma once

// How many threads are worth running at once: the CPUs this process may run
// on (its affinity mask, as taskset or a cpuset leaves it), bounded by the CPU
// time its control group may use. The machine's count of cores says neither:
// under "taskset -c 0" it still reports every core, and threads beyond what
// the process may use only take turns on the same CPUs.

#include <QByteArray>

namespace CpuBudget {

// At least 1. The affinity mask is read at each call (it can change while
// the process runs); the group's quota once per process.
int threads();

// Tests of how work is split over threads set the count they split for,
// whatever CPUs the machine running them has; 0 gives the real count back.
void setThreadsForTesting(int count);

// CPUs in the calling thread's affinity mask; 0 when it cannot be read.
int affinityCpus();

// CPUs the control group's quota allows, rounded up; 0 when no quota is set
// or none can be read. Read once per process.
int quotaCpus();

// The parsing behind quotaCpus(), on the text of the files it reads.
// A cgroup v2 "cpu.max" ("max 100000", "150000 100000"): 0 for no limit.
int quotaFromCpuMax(const QByteArray &text);
// A cgroup v1 "cpu.cfs_quota_us" and "cpu.cfs_period_us": 0 for no limit.
int quotaFromCfs(const QByteArray &quota, const QByteArray &period);
// The folder of the process's group holding the CPU controller, from
// /proc/self/mountinfo and /proc/self/cgroup; empty when there is none.
// v2 is taken where the cpu controller is not mounted as v1.
struct GroupFolder
{
    QByteArray mountPoint; // the limits of folders up to here apply
    QByteArray folder;     // mountPoint or below it
    bool v2 = false;
};
GroupFolder cpuGroupFolder(const QByteArray &mountInfo, const QByteArray &cgroups);
// The smallest quota of the group's folder and those above it up to its mount
// point: a parent's limit holds for every group below it. 0 for none.
int quotaCpusIn(const GroupFolder &group);

} // namespace CpuBudget
