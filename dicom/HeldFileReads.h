#pragma once

#include "EncapsulatedFrames.h"
#include "FileIdentity.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class DcmFileFormat;
class HeldDescriptor;

// Files read for decoding, kept between the frames of one object: a
// multi-frame file's header (tens of thousands of per-frame items in an
// enhanced object) is then read once for all its frames instead of once a
// frame. A read is known by its file's path and identity (FileIdentity): a
// file rewritten or replaced since is read again.
// A kept read holds its file open and its frames are read through that
// descriptor, from the file it parsed, whatever is renamed over the path
// meanwhile; with at most Capacity reads kept, a series of thousands of
// files holds no more than that many descriptors.
// Few are kept, the least recently used given up first, since a kept read
// holds the compressed fragments its frames were decoded from. A read lives
// no longer than the records that used it: when the last of them is
// deleted (a study closed, the list cleared), the read and its descriptor
// are given up, so the medium the file is on can be unmounted: its file is
// closed before the last record's deletion returns, and what was parsed is
// freed on a thread of its own, not on the thread that deleted the record
// (the GUI thread, mostly). Each is used
// by one thread at a time; a thread that finds it in use reads the file
// itself, so frames of one file still decode in parallel.
class HeldFileReads
{
public:
    static constexpr int Capacity = 4;

    struct Held;

    // A kept read, in the caller's use until the lease ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(Lease &&) noexcept;
        Lease &operator=(Lease &&) noexcept;
        ~Lease();

        explicit operator bool() const { return bool(m_held); }
        DcmFileFormat *file() const;
        // The fragments' places, walked once for all frames of the read.
        EncapsulatedFrameMap *frameMap() const;
        // The file's identity as the read began.
        FileIdentity identity() const;
        // The file the read holds open; null where it holds none (its
        // values all read).
        std::shared_ptr<HeldDescriptor> descriptor() const;

    private:
        friend class HeldFileReads;
        std::shared_ptr<Held> m_held;
        std::unique_lock<std::mutex> m_use;
    };

    // The kept read of the file as it is now, for the record `user`
    // (DicomObject::recordId), which uses it from then on; an empty lease
    // when none is kept, the file changed since, or another thread is using
    // it.
    static Lease take(const QString &path, quint64 user);
    // Keeps a read of the file made when it had that identity, in place of
    // any earlier one, for the record `user`; the lease is the caller's.
    // What the read takes is
    // counted in the frame cache's budget until it is given up. A null
    // identity (no file to look at), or a read the budget has no room for,
    // keeps nothing and leaves the read to the caller.
    static Lease keep(const QString &path, quint64 user, const FileIdentity &identity,
                      std::unique_ptr<DcmFileFormat> *file, std::shared_ptr<HeldDescriptor> descriptor = nullptr);
    // The record `user` is deleted: the reads no other record uses are
    // given up, their files closed before this returns; a thread still
    // using one finishes with its own lease, and its file closes after.
    static void release(quint64 user);
    // Gives up what is kept of the file (a save rewrote it); a thread still
    // using it finishes with its own lease.
    static void forget(const QString &path);
    // Gives up every kept read, for tests that set the frame cache's budget
    // and must not find it taken by what earlier tests kept.
    static void forgetAll();
    // How many reads are kept, for tests.
    static int count();
};
