#pragma once

#include <QString>

#include <chrono>

#include <sys/stat.h>

// One save of a file at a time, across processes and threads: a save holds
// an exclusive advisory lock (flock) on the file it replaces or overwrites,
// from its look at the file to its end. The lock is on the file, not on its
// name: a save that replaces the file by rename leaves the lock on the old
// file, so a save that waited for it must look at the name again and lock
// the file the name now holds.
class SaveLock
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Result {
        Locked,
        // The name holds no file that can be opened without following a
        // link (removed or replaced meanwhile): to be looked at again.
        Gone,
        // Another program (a save, or a reader or backup tool that locks
        // what it reads) held the file until the deadline.
        Busy,
        // The file cannot be opened: error() says why.
        Failed,
    };

    SaveLock() = default;
    ~SaveLock();
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

    // Lets go of the file held, if any, and locks the one at `path`,
    // waiting while another save holds it, until `deadline`.
    Result take(const QString &path, Clock::time_point deadline);
    // The same for the file `name` in the open folder `folder`.
    Result take(int folder, const QByteArray &name, Clock::time_point deadline);
    // Whether the file held is the one whose status is `status`.
    bool holds(const struct stat &status) const;
    int error() const { return m_error; }
    // The locked file, open for reading where it may be, else for writing.
    int handle() const { return m_fd; }

private:
    Result takeWith(int folder, const QByteArray &name, int access, Clock::time_point deadline);
    void release();

    int m_fd = -1;
    int m_error = 0;
    struct stat m_status = {};
};

// One of this program's own readers that holds the shared side of the lock
// on a file (the export's copy of it), from its lock to its release: a save
// that the reader keeps waiting says who holds the file, not "another
// program".
class SaveLockReader
{
public:
    explicit SaveLockReader(const struct stat &file);
    ~SaveLockReader();
    SaveLockReader(const SaveLockReader &) = delete;
    SaveLockReader &operator=(const SaveLockReader &) = delete;

    // Whether a reader of this program holds the file whose status is
    // `status`.
    static bool holds(const struct stat &status);

private:
    dev_t m_device;
    ino_t m_inode;
};
