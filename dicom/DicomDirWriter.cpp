#include "DicomDirWriter.h"

#include "DcmtkGuard.h"
#include "DicomDirBuilder.h"
#include "DicomDirFileWalk.h"
#include "DicomDirWorkFolder.h"

#include "DescriptorInputStream.h"
#include "DescriptorOutputStream.h"
#include "DicomFileRead.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomTranslate.h"
#include "FileAttributes.h"
#include "FolderSync.h"
#include "KeptOriginalMark.h"
#include "Logger.h"
#include "MediumFolders.h"
#include "MethodController.h"
#include "RealLocation.h"
#include "SaveInPlace.h"
#include "SaveLock.h"
#include "SaveTemporaries.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The records are DCMTK's; here is decided how the files are named to it, how
// a file it refuses is made acceptable, and where the DICOMDIR is written.
// DCMTK writes by path (its own "DICOMDIR.tmp", then a rename), and a path
// in a folder another user may write into leads where they choose: it
// writes in a folder of the program's own instead, made for this write and
// open to no one else. The result is copied beside the target under a name
// of the program's own, given its owner and mode on the open file, put on
// the disk and renamed over the folder's DICOMDIR through the folder's
// descriptor, so the folder holds the old DICOMDIR or the new one, whole,
// whatever happens, and nothing there is followed or changed by name.
// Each file is opened from the folder's descriptor through the components of
// its file ID, none of them a link (MediumFile): DCMTK reads the descriptor,
// and a file whose SOP class is mended is rewritten in the folder so opened.

namespace {

const char *const FileSetId = "TARVELON_MEDIA";

OFFilename localName(const QString &path)
{
    return OFFilename(QFile::encodeName(path).constData());
}

QString statusText(const OFCondition &status)
{
    return QString::fromLocal8Bit(status.text());
}

OFCondition outsideFolder()
{
    return makeOFCondition(OFM_dcmdata, 1101, OF_error,
                           "File is not stored below the DICOMDIR folder");
}

OFCondition diskFailure(const char *step, int error)
{
    const QByteArray text = QByteArray(step) + ": " + qt_error_string(error).toLocal8Bit();
    return makeOFCondition(OFM_dcmdata, 1103, OF_error, text.constData());
}

// Copies the open file `from` into `to` from their starts; errno of the
// first read or write that failed, else 0.
int copyContent(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(to, buffer + done, size_t(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written == 0 ? EIO : errno;
            done += written;
        }
    }
}

// Closes the descriptor on every way out.
struct OpenFile
{
    int fd = -1;
    OpenFile() = default;
    explicit OpenFile(int descriptor)
        : fd(descriptor)
    {
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Whether the entry whose status is `entry` may have been put in the folder
// whose status is `folder` by another user: one who is neither this user
// nor root, and who owns the folder or shares its write permission (a
// sticky world-writable folder's, too). What such a user planted tells
// nothing of whom the new DICOMDIR should be given to or be readable by.
bool mayBePlanted(const struct stat &folder, const struct stat &entry)
{
    if (entry.st_uid == ::geteuid() || entry.st_uid == 0)
        return false;
    return entry.st_uid == folder.st_uid || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The DICOMDIR the folder holds before the write: whether there is one, the
// open file where it may be read, and whether its owner, group and mode go
// to the new one.
struct PreviousDicomDir
{
    bool exists = false;
    OpenFile file;
    struct stat status = {};
    bool handedOn = false;
    // errno of why it cannot be read; 0 where it can, or where there is none.
    int unreadable = 0;
};

// Looks at the folder's DICOMDIR without following another user's link to
// it, in any folder: an update reads what the link leads to into the new
// DICOMDIR, which that user may then read. The writer's own link is
// followed as saves follow links (the kernel's fs.protected_symlinks rule).
// Opens it for an update to read.
void inspectPrevious(const RealLocation &dicomDir, PreviousDicomDir &previous)
{
    const int folder = dicomDir.folder.fd();
    struct stat entry = {};
    if (::fstatat(folder, dicomDir.name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        previous.exists = errno != ENOENT;
        previous.unreadable = previous.exists ? errno : 0;
        return;
    }
    previous.exists = true;
    struct stat folderStatus = {};
    if (::fstat(folder, &folderStatus) != 0) {
        previous.unreadable = errno;
        return;
    }
    const bool link = S_ISLNK(entry.st_mode);
    if (link) {
        if (const int refused = entry.st_uid != ::geteuid() ? EACCES : linkFollowError(folder, entry)) {
            previous.unreadable = refused;
            return;
        }
    } else if (S_ISREG(entry.st_mode)) {
        // Its owner and mode need no read of it (a rebuild by another user
        // may not read a private one).
        previous.status = entry;
        previous.handedOn = !mayBePlanted(folderStatus, entry);
    }
    // Non-blocking: a FIFO in its place must not hang the writer.
    previous.file.fd = ::openat(folder, dicomDir.name.constData(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    struct stat opened = {};
    if (previous.file.fd < 0 || ::fstat(previous.file.fd, &opened) != 0) {
        previous.unreadable = errno;
        return;
    }
    if (!S_ISREG(opened.st_mode)) {
        previous.handedOn = false;
        previous.unreadable = EINVAL;
        return;
    }
    // What a link leads to, or a file put in the entry's place meanwhile.
    if (link || opened.st_ino != entry.st_ino || opened.st_dev != entry.st_dev) {
        previous.status = opened;
        previous.handedOn = !mayBePlanted(folderStatus, entry) && !mayBePlanted(folderStatus, opened);
    }
}

// Where the new DICOMDIR is written before it is put in place, and the
// folder's DICOMDIR as it was.
struct DicomDirWrite
{
    RealLocation target;
    PreviousDicomDir previous;
    DicomDirWorkFolder working;
    // The folders the caller made in the target and holds, if any, and the
    // path the files' paths begin with.
    const MediumFolders *held = nullptr;
    QString filesRoot;
};

// Gives the new DICOMDIR, still under its own name, the replaced one's
// owner, group and mode, as a save does: rebuilt by root, another user's
// private DICOMDIR stays theirs to read. Another user may give only a group
// they are in: the group, at least, keeps its way to it. What may not be
// given stays this user's, which fails nothing. Files copied from a CD are
// read-only; the owner may write the new one.
int handOn(int fd, const struct stat &previous)
{
    struct stat written = {};
    if (::fstat(fd, &written) != 0)
        return errno;
    // The owner before the mode: a change of owner clears set-id bits.
    if ((written.st_uid != previous.st_uid || written.st_gid != previous.st_gid)
        && ::fchown(fd, previous.st_uid, previous.st_gid) != 0 && written.st_gid != previous.st_gid)
        static_cast<void>(::fchown(fd, uid_t(-1), previous.st_gid));
    return ::fchmod(fd, (previous.st_mode & 07777) | S_IWUSR) == 0 ? 0 : errno;
}

// Puts the DICOMDIR written in the private folder in place of the target's,
// through the target folder's descriptor, and on the disk with its folder.
OFCondition putInPlace(DicomDirWrite &write)
{
    const OpenFile written(::open(QFile::encodeName(write.working.filePath("DICOMDIR")).constData(), O_RDONLY | O_CLOEXEC));
    if (written.fd < 0)
        return diskFailure("Can't read the DICOMDIR written", errno);
    // Made by open() under the umask, this user's, where no one else's
    // name is followed.
    SaveTemporary copy(write.target, SaveTemporaries::Kind::Copy, 0666);
    if (!copy.isOpen())
        return diskFailure("Can't create the DICOMDIR", copy.error());
    if (const int error = copyContent(written.fd, copy.handle()))
        return diskFailure("Can't write the DICOMDIR", error);
    if (write.previous.handedOn) {
        if (const int error = handOn(copy.handle(), write.previous.status))
            return diskFailure("Can't keep the DICOMDIR's mode", error);
    }
    while (::fsync(copy.handle()) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EINVAL && errno != EROFS)
            return diskFailure("Can't write the DICOMDIR to the disk", errno);
        break;
    }
    if (const int error = copy.close())
        return diskFailure("Can't write the DICOMDIR", error);
    // The records name the files by the folders' names: a folder renamed
    // away, and perhaps another put under its name, leaves them naming
    // what was not read.
    if (write.held) {
        const QByteArray moved = write.held->moved();
        if (!moved.isEmpty()) {
            const QByteArray text = "A folder of the medium was moved away during the write: "
                + QFile::encodeName(write.filesRoot) + moved;
            return makeOFCondition(OFM_dcmdata, 1105, OF_error, text.constData());
        }
    }
    const int folder = write.target.folder.fd();
    if (::renameat(folder, copy.name().constData(), folder, write.target.name.constData()) != 0)
        return diskFailure("Can't put the DICOMDIR in place", errno);
    copy.keep();
    if (const int error = FolderSync::syncFolder(folder))
        return diskFailure("Can't write the DICOMDIR's folder to the disk", error);
    return EC_Normal;
}

// The previous DICOMDIR copied into the private folder, for DCMTK to append
// to there: errno, else 0.
int copyPrevious(DicomDirWrite &write)
{
    if (write.previous.unreadable != 0)
        return write.previous.unreadable;
    const OpenFile copy(::open(QFile::encodeName(write.working.filePath("DICOMDIR")).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.fd < 0)
        return errno;
    return copyContent(write.previous.file.fd, copy.fd);
}

// The folder as an absolute path ending in "/": every object's file must lie
// below it.
QString rootOf(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');
}

// How long a fix-up waits for a save of the same file, as a save waits.
constexpr std::chrono::seconds kFixPatience(5);

bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file read whole from its open descriptor, under the bounds of a
// header read: a fix-up is for a CT or MR image.
OFCondition readWhole(DcmFileFormat &fileFormat, const MediumFile &file, const QString &path)
{
    const qint64 size = qint64(file.status().st_size);
    ParseBoundedInputStream<DescriptorInputStream> stream(
        HeldDescriptor::adopt(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0), localName(path)), offile_off_t(0));
    stream.setElementBudget(DicomFileRead::elementBudget(size));
    stream.setByteBudget(offile_off_t(DicomFileRead::headerBudgetOf(size)));
    OFCondition status = stream.status();
    if (status.bad())
        return status;
    fileFormat.transferInit();
    status = fileFormat.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    fileFormat.transferEnd();
    return status.good() ? fileFormat.loadAllDataIntoMemory() : status;
}

// Writes the file format beside the file, in the folder the walk opened,
// and puts it in the file's place there, as every save does: the lock
// before the look, the new content synced under a name of the program's
// own, the owner, group, mode and attributes set on its descriptor before
// it takes the name (else it is written into the file in place), and the
// folder synced. No name is looked up through another folder.
bool replaceInFolder(DcmFileFormat &fileFormat, const MediumFile &file, const QString &path)
{
    const int folder = file.folder().fd();
    SaveLock lock;
    if (lock.take(folder, file.name(), SaveLock::Clock::now() + kFixPatience) != SaveLock::Result::Locked
        || !lock.holds(file.status()))
        return false;
    struct stat status = file.status();
    // The read-only attribute binds root too; a rename would get around
    // what this user may not write.
    if (!(status.st_mode & S_IWUSR)
        || ::faccessat(folder, file.name().constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    RealLocation location;
    location.folder = file.folder().duplicate();
    location.folderPath = QFileInfo(path).path();
    location.name = file.name();
    if (!location.folder.isOpen())
        return false;
    SaveTemporary temporary(location, SaveTemporaries::Kind::NewContent, 0600);
    if (!temporary.isOpen())
        return false;
    const OFCondition written = DcmtkGuard::runCondition("addFileToDicomDir", path, [&] {
        DescriptorOutputStream stream(temporary.handle());
        DcmWriteCache cache;
        fileFormat.transferInit();
        OFCondition result = fileFormat.write(stream, EXS_Unknown, EET_UndefinedLength, &cache, EGL_recalcGL,
                                              EPD_noChange, 0, 0, 0, EWM_fileformat);
        fileFormat.transferEnd();
        if (result.good() && (!stream.finish() || stream.error() != 0))
            result = diskFailure("Can't write the file", stream.error() != 0 ? stream.error() : EIO);
        return result;
    });
    if (written.bad() || ::fsync(temporary.handle()) != 0)
        return false;
    if (status.st_nlink == 1 && FileAttributes::carry(lock.handle(), status, temporary.handle())) {
        KeptOriginalMark::setSaved(temporary.handle());
        struct stat current = {};
        if (::fstatat(folder, file.name().constData(), &current, AT_SYMLINK_NOFOLLOW) != 0
            || !sameInode(current, status) || current.st_nlink != 1
            || ::renameat(folder, temporary.name().constData(), folder, file.name().constData()) != 0)
            return false;
        temporary.keep();
        return FolderSync::syncFolder(folder) == 0;
    }
    // Other names of the file, or attributes a new file cannot be given.
    return writeInPlace(temporary, location, status).good();
}

// Media from other writers often name a SOP class in the meta header that
// the profile refuses while the image itself is a plain CT or MR: the file
// is given that class. True where it was rewritten.
bool fixRefusedSopClass(const MediumFile &file, const QString &path)
{
    DcmFileFormat fileFormat;
    const OFCondition read = DcmtkGuard::runCondition("addFileToDicomDir", path,
                                                      [&] { return readWhole(fileFormat, file, path); });
    if (read.bad())
        return false;
    DcmMetaInfo *metaInfo = fileFormat.getMetaInfo();
    if (!metaInfo || !metaInfo->tagExistsWithValue(DCM_MediaStorageSOPClassUID))
        return false;
    DcmDataset *dataset = fileFormat.getDataset();
    OFString modality;
    if (!dataset || dataset->findAndGetOFString(DCM_Modality, modality).bad())
        return false;
    const char *sopClass = nullptr;
    if (modality == "CT")
        sopClass = UID_CTImageStorage;
    else if (modality == "MR")
        sopClass = UID_MRImageStorage;
    else
        return false;
    // Refused for another reason (its name, say): rewriting the same class
    // would change the user's file for nothing.
    OFString current;
    metaInfo->findAndGetOFString(DCM_MediaStorageSOPClassUID, current);
    if (current == sopClass
        || metaInfo->putAndInsertString(DCM_MediaStorageSOPClassUID, sopClass).bad())
        return false;
    // Written to a temporary file put in its place, so a failed write
    // leaves the user's file as it was.
    return replaceInFolder(fileFormat, file, path);
}

// The object's file added under its file ID below `root`, opened from the
// held folder that holds it, else from the target folder (the DICOMDIR's)
// step by step, and again once its refused SOP class is mended. Values are invented only where the file
// lacks one: the builder makes that choice itself, on its one read of it.
OFCondition addObject(OFCondition &result, DicomDirBuilder &dicomDir, DicomObject *object, const QString &root,
                      const DicomDirWrite &write)
{
    if (!object) {
        result = EC_IllegalParameter;
        return result;
    }
    const QString path = QDir::cleanPath(QFileInfo(object->filePath()).absoluteFilePath());
    // A file elsewhere has no file ID in this folder: cutting one from its
    // path would list some other file.
    if (object->filePath().isEmpty() || !path.startsWith(root)) {
        result = outsideFolder();
        return result;
    }
    const QString fileId = path.mid(root.length());
    for (int attempt = 0;; ++attempt) {
        MediumFile file;
        result = write.held ? file.open(*write.held, QFile::encodeName(fileId))
                            : file.open(write.target.folder.fd(), QFile::encodeName(fileId));
        if (result.bad())
            return result;
        result = DcmtkGuard::runCondition("addFileToDicomDir", path, [&] {
            return dicomDir.addFile(localName(fileId), file.fd(), localName(path));
        });
        if (result.good() || attempt > 0 || !fixRefusedSopClass(file, path))
            return result;
    }
}

enum class AddResult { Added, Failed, Stopped };

AddResult addStudies(const QList<QSharedPointer<Study>> &studies, DicomDirBuilder &dicomDir,
                     const QString &root, const DicomDirWrite &write, MethodController *controller, QString &error,
                     int &added)
{
    added = 0;
    for (const QSharedPointer<Study> &study : studies) {
        if (!study)
            continue;
        for (int s = 0; s < study->seriesCount(); ++s) {
            const QSharedPointer<Series> series = study->seriesAt(s);
            if (!series)
                continue;
            for (int k = 0; k < series->objectCount(); ++k) {
                if (controller && controller->isStopped())
                    return AddResult::Stopped;
                OFCondition status;
                addObject(status, dicomDir, series->objectAt(k), root, write);
                if (status.bad()) {
                    // Named: a status such as "Invalid stream" says nothing of
                    // which of thousands of files it came from.
                    const DicomObject *object = series->objectAt(k);
                    const QString file = object ? object->filePath() : QString();
                    error = DicomUtils::tr("Cannot add the file to DICOMDIR.\nStatus: ")
                        + statusText(status) + QLatin1Char('\n') + file;
                    Logger::error() << "DicomUtils::createDicomDirByStudyList() - Cannot add "
                                       "the file to DICOMDIR . Status = "
                                    << statusText(status) << "; file: " << file;
                    return AddResult::Failed;
                }
                if (controller)
                    controller->notifyCurrentStep(++added);
            }
        }
    }
    return AddResult::Added;
}

// DCMTK's writer does not notice a write that failed (a full disk, a file-size
// limit) and reports success over a cut-off file: the DICOMDIR is read back
// whole and must hold a record for every file added.
bool readsBackComplete(const QString &path, int filesAdded)
{
    DcmFileFormat fileFormat;
    if (DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).bad()
        || DcmtkGuard::runCondition("createDicomDirByStudyList", path,
                                    [&] { return fileFormat.loadAllDataIntoMemory(); })
               .bad())
        return false;
    DcmDataset *dataset = fileFormat.getDataset();
    DcmSequenceOfItems *records = nullptr;
    if (!dataset || dataset->findAndGetSequence(DCM_DirectoryRecordSequence, records).bad()
        || !records)
        return false;
    int files = 0;
    for (unsigned long i = 0; i < records->card(); ++i) {
        if (records->getItem(i)->tagExists(DCM_ReferencedFileID))
            ++files;
    }
    return files >= filesAdded;
}

bool failCreate(const QString &text, const OFCondition &status, QString &error)
{
    error = text + statusText(status);
    Logger::error() << "DicomUtils::createDicomDirByStudyList() - Cannot create DICOMDIR. "
                       "Status = "
                    << statusText(status);
    return false;
}

// Adds the studies' objects, writes the DICOMDIR in the private folder and
// puts it in place. Nothing in the target changes before that last step.
bool completeDicomDir(const QList<QSharedPointer<Study>> &studies, DicomDirBuilder &dicomDir,
                      DicomDirWrite &write, const QString &root, MethodController *controller,
                      QString &error)
{
    int filesAdded = 0;
    const AddResult added =
        addStudies(studies, dicomDir, root, write, controller, error, filesAdded);
    if (added != AddResult::Added)
        return false;
    if (controller)
        controller->notifyTotalCount(0, DicomUtils::tr("Writing DICOMDIR..."));
    OFCondition status = DcmtkGuard::runCondition(
        "createDicomDirByStudyList", root,
        [&] { return dicomDir.write(); });
    if (status.good() && !readsBackComplete(write.working.filePath("DICOMDIR"), filesAdded)) {
        status = makeOFCondition(OFM_dcmdata, 1102, OF_error,
                                 "The written DICOMDIR reads back incomplete");
    }
    if (status.good())
        status = putInPlace(write);
    if (status.bad()) {
        error = DicomUtils::tr("Cannot save DICOMDIR.\nStatus: ") + statusText(status);
        Logger::error() << "DicomUtils::createDicomDirByStudyList() - Cannot save DICOMDIR. "
                           "Status = "
                        << statusText(status);
        return false;
    }
    return true;
}

QList<QSharedPointer<Study>> studiesOf(const StudyCollection &collection)
{
    QList<QSharedPointer<Study>> studies;
    for (int i = 0; i < collection.count(); ++i)
        studies.append(collection.studyAt(i));
    return studies;
}

int objectTotal(const QList<QSharedPointer<Study>> &studies)
{
    int total = 0;
    for (const QSharedPointer<Study> &study : studies) {
        if (study)
            total += study->objectCount();
    }
    return total;
}

// The DICOMDIR of the open folder `folder`, and the private folder to write
// it in; false, with the error text, where either is not to be had.
bool prepareWrite(const RealLocation &folder, DicomDirWrite &write, QString &error)
{
    if (folder.error != 0 || !folder.folder.isOpen()) {
        const int cause = folder.error != 0 ? folder.error : EBADF;
        return failCreate(DicomUtils::tr("Cannot create DICOMDIR.\nStatus: "),
                          diskFailure("Can't open the folder", cause), error);
    }
    write.target.folder = folder.folder.duplicate();
    write.target.folderPath = folder.folderPath;
    write.target.name = QByteArrayLiteral("DICOMDIR");
    if (!write.target.folder.isOpen())
        return failCreate(DicomUtils::tr("Cannot create DICOMDIR.\nStatus: "),
                          diskFailure("Can't open the folder", errno), error);
    if (!write.working.isValid()) {
        error = DicomUtils::tr("Cannot create DICOMDIR.\nStatus: ")
            + DicomUtils::tr("Can't make a folder to write it in: ") + qt_error_string(write.working.error());
        Logger::error() << "DicomUtils::createDicomDirByStudyList() - " << error;
        return false;
    }
    inspectPrevious(write.target, write.previous);
    return true;
}

// The folder of the path `folder`, resolved once as saves resolve theirs.
RealLocation folderAt(const QString &folder)
{
    RealLocation location = realLocation(QDir::cleanPath(folder) + QStringLiteral("/DICOMDIR"));
    location.name.clear();
    return location;
}

bool createDicomDir(const RealLocation &folder, const QString &filesRoot, StudyCollection *collection,
                    QString &error, MethodController *controller, const MediumFolders *held)
{
    error.clear();
    if (!collection)
        return false;
    const QList<QSharedPointer<Study>> studies = studiesOf(*collection);
    if (controller)
        controller->notifyTotalCount(objectTotal(studies), DicomUtils::tr("Rebuilding DICOMDIR..."));

    DicomDirWrite write;
    write.held = held;
    write.filesRoot = filesRoot;
    if (!prepareWrite(folder, write, error))
        return false;
    DicomDirBuilder dicomDir(localName(write.working.filePath("")));
    const OFCondition status = DcmtkGuard::runCondition("createDicomDirByStudyList", filesRoot, [&] {
        return dicomDir.create(localName(write.working.filePath("DICOMDIR")), FileSetId);
    });
    if (status.bad())
        return failCreate(DicomUtils::tr("Cannot create DICOMDIR.\nStatus: "), status, error);
    return completeDicomDir(studies, dicomDir, write, filesRoot, controller, error);
}

} // namespace

bool DicomUtils::createDicomDirByStudyList(const QString &folder, StudyCollection *collection,
                                           QString &error, MethodController *controller)
{
    return createDicomDir(folderAt(folder), rootOf(folder), collection, error, controller, nullptr);
}

bool DicomUtils::createDicomDirByStudyList(const RealLocation &folder, const QString &filesRoot,
                                           StudyCollection *collection, QString &error,
                                           MethodController *controller, const MediumFolders *held)
{
    return createDicomDir(folder, rootOf(filesRoot), collection, error, controller, held);
}

bool DicomUtils::updateDicomDirByStudyList(const QString &folder,
                                           const QList<QSharedPointer<Study>> &studies,
                                           QString &error, MethodController *controller)
{
    error.clear();
    if (controller)
        controller->notifyTotalCount(objectTotal(studies), tr("Opening DICOMDIR..."));

    DicomDirWrite write;
    if (!prepareWrite(folderAt(folder), write, error))
        return false;
    const bool exists = write.previous.exists;
    // DCMTK appends to a copy of its own; the folder's DICOMDIR is only read.
    if (exists) {
        if (const int cause = copyPrevious(write)) {
            error = tr("Cannot make a working copy of DICOMDIR: ") + qt_error_string(cause);
            Logger::error() << "DicomUtils::updateDicomDirByStudyList() - " << error;
            return false;
        }
    }
    const QString root = rootOf(folder);
    DicomDirBuilder dicomDir(localName(write.working.filePath("")));
    // Appending reads the old DICOMDIR, outside data like any other.
    const OFCondition status = DcmtkGuard::runCondition("updateDicomDirByStudyList", folder, [&] {
        return exists ? dicomDir.open(localName(write.working.filePath("DICOMDIR")))
                      : dicomDir.create(localName(write.working.filePath("DICOMDIR")), FileSetId);
    });
    if (status.bad()) {
        return failCreate(exists ? tr("Cannot open DICOMDIR.\nStatus: ")
                                 : tr("Cannot create DICOMDIR.\nStatus: "),
                          status, error);
    }
    if (controller)
        controller->notifyProgressMessage(tr("Updating DICOMDIR..."));
    return completeDicomDir(studies, dicomDir, write, root, controller, error);
}

void DicomUtils::resetFileAttributes(const QString &path)
{
    // The folder resolved once, as saves resolve theirs.
    const RealLocation location = realLocation(path);
    if (location.error == 0 && location.folder.isOpen() && !location.name.isEmpty())
        resetFileAttributes(location.folder.fd(), location.name);
}

void DicomUtils::resetFileAttributes(int folder, const QByteArray &name)
{
    // Files copied from a CD are read-only; the owner may write them again.
    // The entry is looked at without following a link, and the change made
    // to what was looked at: a link or another file put under the name
    // meanwhile is not changed.
    const OpenFile entry(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (entry.fd < 0 || ::fstat(entry.fd, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR))
        return;
    const mode_t mode = (status.st_mode & 07777) | S_IWUSR;
    const QString byDescriptor = descriptorPath(entry.fd);
    if (!byDescriptor.isEmpty()) {
        static_cast<void>(::chmod(QFile::encodeName(byDescriptor).constData(), mode));
        return;
    }
    // Without /proc: opened again by its name, and changed only if it is
    // still the file looked at.
    const OpenFile file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened = {};
    if (file.fd >= 0 && ::fstat(file.fd, &opened) == 0 && sameInode(opened, status))
        static_cast<void>(::fchmod(file.fd, mode));
}
