// Built on its own (no unity batch): unistd.h must not be seen here, or its
// declarations of the replaced calls would clash with these definitions.
#include "SystemCallFaults.h"

#include <cerrno>

#include <sys/stat.h>
#include <sys/syscall.h>

extern "C" long syscall(long number, ...);

namespace {

SystemCallFaults::Plan g_plan;
bool g_armed = false;
int g_syncs = 0;
bool g_failed = false;

bool isPlanned(int fd)
{
    struct stat status = {};
    return g_armed && ::fstat(fd, &status) == 0 && status.st_dev == g_plan.device && status.st_ino == g_plan.inode;
}

int truncated(int fd, off_t length)
{
    if (g_failed && g_plan.truncatesLostAfterFailure && isPlanned(fd))
        return 0;
    return int(syscall(SYS_ftruncate, fd, length));
}

} // namespace

namespace SystemCallFaults {

void arm(const Plan &plan)
{
    g_plan = plan;
    g_syncs = 0;
    g_failed = false;
    g_armed = true;
}

void disarm()
{
    g_armed = false;
}

bool failed()
{
    return g_failed;
}

} // namespace SystemCallFaults

extern "C" int fsync(int fd)
{
    if (isPlanned(fd) && g_syncs++ == g_plan.syncsBeforeFailure) {
        g_failed = true;
        if (g_plan.onFailure)
            g_plan.onFailure();
        errno = EIO;
        return -1;
    }
    return int(syscall(SYS_fsync, fd));
}

// Built with large-file offsets, callers reach the second name.
extern "C" int ftruncate(int fd, off_t length)
{
    return truncated(fd, length);
}

extern "C" int ftruncate64(int fd, off_t length)
{
    return truncated(fd, length);
}
