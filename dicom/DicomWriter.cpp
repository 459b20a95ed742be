#include "DicomWriter.h"

#include "DcmtkGuard.h"
#include "DicomSaveStop.h"
#include "DescriptorOutputStream.h"
#include "FileAttributes.h"
#include "FolderSync.h"
#include "KeptOriginalMark.h"
#include "RealLocation.h"
#include "SaveFailure.h"
#include "SaveInPlace.h"
#include "SaveLock.h"
#include "SaveTemporaries.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every DICOM file is saved here. The new content is written beside the
// target under a name of the save's own and synced before the target is
// touched, so a full disk or a failing conversion never leaves the user's
// file half overwritten. The temporary is then given the replaced file's
// owner, group, mode, ACL and extended attributes and renamed over it. Where
// that cannot be done (a file of another user that this user may write, an
// attribute this user may not set, or a file with other hard links that a
// rename would split off), the content is written into the target in place,
// with the original kept aside until the target holds the new content
// (SaveInPlace). An existing target is refused when its owner's write bit is
// clear (the file's read-only attribute, which binds root too) or when this
// user may not write it. One save of a file at a time: a save that finds the
// file being saved waits a while for it (SaveLock). A replaced or created file
// is reported saved once its folder is on the disk too. The path is resolved
// once, under the rule for links in shared folders (RealLocation); every
// later call goes through the folder's descriptor, so a folder swapped for a
// link meanwhile cannot lead the save elsewhere.

using namespace SaveFailure;

namespace {

// How long a save waits for another save of the same file: longer than most
// saves take, short enough for a user who waits on it.
constexpr std::chrono::seconds kPatience(5);

// The file saved: found once, through the links that lead to it (which
// stay), and from then on reached through its folder's descriptor only.
struct Target
{
    RealLocation location;
    bool exists = false;
    struct stat status = {};
};

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The status of what the target's name holds now; false where it holds
// nothing that can be looked at.
bool lookAgain(const Target &target, struct stat *status)
{
    return ::fstatat(target.location.folder.fd(), target.location.name.constData(), status, AT_SYMLINK_NOFOLLOW)
           == 0;
}

OFCondition lookAtTarget(const QString &path, Target *target)
{
    // Through symbolic links, the file the last one names, which need not
    // exist yet (a save through a dangling link creates it).
    target->location = realLocation(path, LastLink::Followed);
    const RealLocation &location = target->location;
    if (location.lastLinkRefused)
        return failure(kNotWritable, QStringLiteral("Can't follow the link"), location.error);
    if (location.error == ENOENT)
        return failure(kNoTemporary, QStringLiteral("Can't create a file beside it"), location.error);
    if (location.error != 0)
        return failure(kNotWritable, QStringLiteral("Can't examine the file"), location.error);
    target->exists = lookAgain(*target, &target->status);
    if (!target->exists)
        return errno == ENOENT ? EC_Normal : failure(kNotWritable, QStringLiteral("Can't examine the file"), errno);
    if (!S_ISREG(target->status.st_mode))
        return failure(kNotWritable, QStringLiteral("Not a regular file"));
    if (!(target->status.st_mode & S_IWUSR))
        return failure(kNotWritable, QStringLiteral("The file is read-only"));
    // A rename in a writable folder would otherwise get around this.
    if (::faccessat(location.folder.fd(), location.name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return failure(kNotWritable, QStringLiteral("The file may not be written"), errno);
    return EC_Normal;
}

// Another save may hold the file and replace it by rename while this one
// waits for it: the target is looked at again once locked, and a file its
// name no longer holds is let go for the one it holds, so nothing is
// written into a file that has lost its name.
OFCondition lookAndLock(const QString &path, Target *target, SaveLock *lock)
{
    const SaveLock::Clock::time_point deadline = SaveLock::Clock::now() + kPatience;
    for (int round = 0;; ++round) {
        const OFCondition looked = lookAtTarget(path, target);
        if (looked.bad() || !target->exists || lock->holds(target->status))
            return looked;
        // A name that moves on every look is not waited for forever.
        if (round > 0 && SaveLock::Clock::now() >= deadline)
            return failure(kBeingSaved, QStringLiteral("The file is being saved by another program"));
        switch (lock->take(target->location.folder.fd(), target->location.name, deadline)) {
        case SaveLock::Result::Locked:
        case SaveLock::Result::Gone:
            break;
        case SaveLock::Result::Busy:
            // Whoever holds the lock: this program's export copying the
            // file, another save, or a reader or backup tool that locks what
            // it reads.
            if (SaveLockReader::holds(target->status))
                return failure(kBeingSaved, QStringLiteral("This program's export is copying the file"));
            return failure(kBeingSaved, QStringLiteral("Another program holds the file"));
        case SaveLock::Result::Failed:
            return failure(kNotWritable, QStringLiteral("Can't open the file"), lock->error());
        }
    }
}

// Writes the file format as DcmFileFormat::saveFile would, through a stream
// that keeps the system's cause of a failed write, and syncs it: success is
// only reported once the bytes are on the disk.
OFCondition writeTemporary(SaveTemporary &temporary, DcmFileFormat &fileFormat,
                           E_TransferSyntax transferSyntax, E_EncodingType encodingType,
                           const std::function<bool()> &stopped)
{
    if (!temporary.isOpen())
        return failure(kNoTemporary, QStringLiteral("Can't create a file beside it"), temporary.error());
    DescriptorOutputStream stream(temporary.handle());
    if (stopped)
        stream.setStopCheck(stopped);
    DcmWriteCache cache;
    fileFormat.transferInit();
    OFCondition status = fileFormat.write(stream, transferSyntax, encodingType, &cache, EGL_recalcGL,
                                          EPD_noChange, 0, 0, 0, EWM_fileformat);
    fileFormat.transferEnd();
    const bool finished = status.good() && stream.finish();
    if (stream.error() != 0)
        return failure(kWriteFailed, QStringLiteral("Can't write the file"), stream.error());
    if (status.good() && !finished)
        return failure(kWriteFailed, QStringLiteral("Can't write the file"), EIO);
    if (status.good() && ::fsync(temporary.handle()) != 0)
        return failure(kWriteFailed, QStringLiteral("Can't write the file"), errno);
    return status;
}

OFCondition replaceTarget(SaveTemporary &temporary, const Target &target)
{
    struct stat current = {};
    if (!lookAgain(target, &current) || !sameFile(current, target.status))
        return failure(kReplacedMeanwhile, QStringLiteral("The file was replaced while it was saved"));
    const int folder = target.location.folder.fd();
    if (::renameat(temporary.folder(), temporary.name().constData(), folder, target.location.name.constData()) != 0)
        return failure(kCannotReplace, QStringLiteral("Can't replace the file"), errno);
    temporary.keep();
    return EC_Normal;
}

OFCondition createTarget(SaveTemporary &temporary, const Target &target)
{
    // A file that appeared meanwhile is not this save's to replace.
    const int error = temporary.renameWithoutReplacing(target.location.name);
    if (error == EEXIST)
        return failure(kReplacedMeanwhile, QStringLiteral("The file was created while it was saved"));
    if (error != 0)
        return failure(kCannotReplace, QStringLiteral("Can't create the file"), error);
    return EC_Normal;
}

// A program that takes no lock may have renamed another file over the
// target while it was overwritten: the new content is then in the file that
// lost the name, which is no save of that name.
OFCondition confirmName(const Target &target)
{
    struct stat current = {};
    if (!lookAgain(target, &current) || !sameFile(current, target.status))
        return failure(kReplacedMeanwhile, QStringLiteral("The file was replaced while it was saved"));
    return EC_Normal;
}

// A program that takes no lock may have given the file another name while
// the new content was written: a rename now would leave that name with the
// old content.
bool gainedName(const Target &target)
{
    struct stat current = {};
    return lookAgain(target, &current) && sameFile(current, target.status) && current.st_nlink > 1;
}

// The file already holds the new content: what is refused is only the
// promise that it survives a power cut.
OFCondition syncFolder(const Target &target)
{
    const int error = FolderSync::syncFolder(target.location.folder.fd());
    if (error == 0)
        return EC_Normal;
    return failure(kWriteFailed,
                   target.exists ? QStringLiteral("The file holds the new content, but its folder could not be "
                                                  "synced: after a power cut the old content may come back")
                                 : QStringLiteral("The file is written, but its folder could not be synced: "
                                                  "after a power cut it may be lost"),
                   error);
}

} // namespace

OFCondition DicomUtils::saveFile(DcmFileFormat *fileFormat, const QString &path,
                                 E_TransferSyntax writeTransferSyntax,
                                 E_EncodingType encodingType)
{
    return DicomSave::saveFileUnlessStopped(fileFormat, path, writeTransferSyntax, encodingType, {});
}

OFCondition DicomSave::stoppedCondition()
{
    return makeOFCondition(OFM_dcmdata, 1020, OF_error, "The save was stopped");
}

OFCondition DicomSave::saveFileUnlessStopped(DcmFileFormat *fileFormat, const QString &path,
                                             E_TransferSyntax writeTransferSyntax, E_EncodingType encodingType,
                                             const std::function<bool()> &stopped)
{
    if (!fileFormat || path.isEmpty())
        return EC_IllegalParameter;
    Target target;
    SaveLock lock;
    OFCondition looked = lookAndLock(path, &target, &lock);
    if (looked.bad())
        return looked;
    // A name a killed placement left is none of the user's: gone before the
    // look that decides whether the file is written in place.
    if (target.exists && SaveTemporaries::removePlacedNames(target.location.folder.fd(), target.location.name) > 0) {
        looked = lookAndLock(path, &target, &lock);
        if (looked.bad())
            return looked;
    }

    // Private until it is given the replaced file's mode; a new file is
    // created as open() creates files, under the umask or the folder's
    // default ACL.
    SaveTemporary temporary(target.location, SaveTemporaries::Kind::NewContent, target.exists ? 0600 : 0666);
    const OFCondition written = DcmtkGuard::runCondition("saveFile", path, [&] {
        return writeTemporary(temporary, *fileFormat, writeTransferSyntax, encodingType, stopped);
    });
    if (written.bad())
        return stopped && stopped() ? stoppedCondition() : written;

    // Whatever a killed save left beside the name before is no longer the
    // original of this file (KeptOriginalMark): recorded on the new file
    // once its attributes are set, as it takes the name.
    if (!target.exists) {
        KeptOriginalMark::setSaved(temporary.handle());
        const OFCondition created = createTarget(temporary, target);
        return created.bad() ? created : syncFolder(target);
    }
    // A rename would give this name a new file and leave the other names
    // with the old content.
    if (target.status.st_nlink == 1
        && FileAttributes::carry(lock.handle(), target.status, temporary.handle())
        && !gainedName(target)) {
        KeptOriginalMark::setSaved(temporary.handle());
        const OFCondition replaced = replaceTarget(temporary, target);
        return replaced.bad() ? replaced : syncFolder(target);
    }
    const OFCondition overwritten = writeInPlace(temporary, target.location, target.status);
    return overwritten.bad() ? overwritten : confirmName(target);
}
