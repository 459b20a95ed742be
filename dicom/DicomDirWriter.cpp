#include "DicomUtils.h"

#include "DcmtkGuard.h"

#include "DicomObject.h"
#include "FolderSync.h"
#include "Logger.h"
#include "MethodController.h"
#include "RealLocation.h"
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

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The records are DCMTK's; here is decided how the files are named to it, how
// a file it refuses is made acceptable, and how the previous DICOMDIR is kept:
// it is copied aside, under a name of the program's own, before anything
// changes and brought back on any failure or stop, so the folder always ends
// with a complete DICOMDIR, the old or the new one. A new DICOMDIR is
// reported written once it and its folder are on the disk.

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

// errno of a failed sync of the file at `path`, else 0.
int syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        error = errno;
        break;
    }
    ::close(fd);
    return error;
}

// The folder's DICOMDIR and its backup. The backup exists from backUp() until
// the operation ends: removed on success, put back on failure. Its name is
// the program's own, so no file of the user's (a "DICOMDIR.bak" of another
// program) is ever taken for it or removed.
class DicomDirBackup
{
public:
    explicit DicomDirBackup(const QString &folder)
        : m_dicomDir(QDir::cleanPath(folder) + QStringLiteral("/DICOMDIR"))
    {
    }

    const QString &dicomDir() const { return m_dicomDir; }

    // Copies an existing DICOMDIR aside, on the disk, and, when asked,
    // removes it. The DICOMDIR is removed only once its copy is complete;
    // false, nothing changed, when the copy cannot be made.
    bool backUp(bool removeOriginal)
    {
        if (!QFileInfo::exists(m_dicomDir))
            return true;
        // Under the rule a save follows links by: another user's link
        // planted as the DICOMDIR of a shared folder (/tmp) would have what
        // it leads to read into this folder, and written there on an update.
        const RealLocation location = realLocation(m_dicomDir, LastLink::Followed);
        if (location.lastLinkRefused)
            return failed(location.error);
        DicomUtils::resetFileAttributes(m_dicomDir);
        const QByteArray name = QFile::encodeName(m_dicomDir);
        struct stat status = {};
        // Non-blocking: a FIFO in its place must not hang the writer.
        const int original = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (original < 0)
            return failed(errno);
        if (::fstat(original, &status) != 0 || !S_ISREG(status.st_mode)) {
            const int cause = S_ISREG(status.st_mode) ? errno : EINVAL;
            ::close(original);
            return failed(cause);
        }
        m_mode = status.st_mode & 07777;
        m_owner = status.st_uid;
        m_group = status.st_gid;
        m_backup.reset(new SaveTemporary(m_dicomDir, SaveTemporaries::Kind::Original, 0600));
        int cause = m_backup->isOpen() ? copyContent(original, m_backup->handle()) : m_backup->error();
        ::close(original);
        // Restored by a rename, the copy must bear the DICOMDIR's mode.
        if (cause == 0 && ::fchmod(m_backup->handle(), m_mode) != 0)
            cause = errno;
        if (cause == 0 && ::fsync(m_backup->handle()) != 0)
            cause = errno;
        if (cause != 0) {
            m_backup.reset();
            return failed(cause);
        }
        if (removeOriginal)
            QFile::remove(m_dicomDir);
        return true;
    }

    // The backup replaces whatever was written in one rename, so the folder
    // never holds half a DICOMDIR; without a backup there was no DICOMDIR.
    // A backup that cannot be put back stays where it is.
    void restore()
    {
        if (!m_backup) {
            QFile::remove(m_dicomDir);
            return;
        }
        m_backup->keep();
        if (std::rename(QFile::encodeName(m_backup->path()).constData(),
                        QFile::encodeName(m_dicomDir).constData())
            != 0) {
            Logger::error() << "DicomUtils::createDicomDirByStudyList() - Cannot restore "
                            << m_dicomDir << " from " << m_backup->path();
        }
        m_backup.reset();
        FolderSync::syncFolderOf(m_dicomDir);
    }

    // The new DICOMDIR, written in DCMTK's own way as a new file, takes the
    // mode of the one it replaces (an index of patient names made private
    // stays private), and is put on the disk with its folder. It takes that
    // one's owner and group too, where this user may give them, as a save
    // does: rebuilt by root, another user's private DICOMDIR stays theirs to
    // read. Another user may give only a group they are in: the group, at
    // least, keeps its way to it. What may not be given stays this user's,
    // which fails nothing.
    OFCondition settle()
    {
        const QByteArray name = QFile::encodeName(m_dicomDir);
        struct stat written = {};
        // The owner before the mode: a change of owner clears set-id bits.
        if (m_backup && ::lstat(name.constData(), &written) == 0 && S_ISREG(written.st_mode)
            && (written.st_uid != m_owner || written.st_gid != m_group)
            && ::lchown(name.constData(), m_owner, m_group) != 0 && written.st_gid != m_group)
            static_cast<void>(::lchown(name.constData(), uid_t(-1), m_group));
        if (m_backup && ::chmod(name.constData(), m_mode) != 0)
            return diskFailure("Can't keep the DICOMDIR's mode", errno);
        if (const int error = syncFile(m_dicomDir))
            return diskFailure("Can't write the DICOMDIR to the disk", error);
        if (const int error = FolderSync::syncFolderOf(m_dicomDir))
            return diskFailure("Can't write the DICOMDIR's folder to the disk", error);
        return EC_Normal;
    }

    void discard() { m_backup.reset(); }

private:
    bool failed(int cause)
    {
        Logger::error() << "DicomUtils::createDicomDirByStudyList() - Cannot copy " << m_dicomDir
                        << " aside: " << qt_error_string(cause);
        return false;
    }

    QString m_dicomDir;
    std::unique_ptr<SaveTemporary> m_backup;
    mode_t m_mode = 0;
    uid_t m_owner = 0;
    gid_t m_group = 0;
};

void configure(DicomDirInterface &dicomDir)
{
    dicomDir.enableInventMode(OFTrue);
    dicomDir.disableBackupMode(OFFalse);
    dicomDir.disableTransferSyntaxCheck(OFFalse);
}

// The folder as an absolute path ending in "/": every object's file must lie
// below it.
QString rootOf(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');
}

enum class AddResult { Added, Failed, Stopped };

AddResult addStudies(const QList<QSharedPointer<Study>> &studies, DicomDirInterface &dicomDir,
                     const QString &root, MethodController *controller, QString &error,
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
                DicomUtils::addFileToDicomDir(status, dicomDir, series->objectAt(k), root);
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

// Adds the studies' objects, writes the DICOMDIR and settles the backup.
bool completeDicomDir(const QList<QSharedPointer<Study>> &studies, DicomDirInterface &dicomDir,
                      DicomDirBackup &backup, const QString &root,
                      MethodController *controller, QString &error)
{
    int filesAdded = 0;
    const AddResult added = addStudies(studies, dicomDir, root, controller, error, filesAdded);
    if (added != AddResult::Added) {
        backup.restore();
        return false;
    }
    if (controller)
        controller->notifyTotalCount(0, DicomUtils::tr("Writing DICOMDIR..."));
    OFCondition status = DcmtkGuard::runCondition(
        "createDicomDirByStudyList", root,
        [&] { return dicomDir.writeDicomDir(EET_UndefinedLength, EGL_withoutGL); });
    if (status.good() && !readsBackComplete(backup.dicomDir(), filesAdded)) {
        status = makeOFCondition(OFM_dcmdata, 1102, OF_error,
                                 "The written DICOMDIR reads back incomplete");
    }
    if (status.good())
        status = backup.settle();
    if (status.bad()) {
        error = DicomUtils::tr("Cannot save DICOMDIR.\nStatus: ") + statusText(status);
        Logger::error() << "DicomUtils::createDicomDirByStudyList() - Cannot save DICOMDIR. "
                           "Status = "
                        << statusText(status);
        backup.restore();
        return false;
    }
    backup.discard();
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

bool backupFailed(QString &error)
{
    error = DicomUtils::tr("Cannot make a backup copy of DICOMDIR.");
    return false;
}

} // namespace

bool DicomUtils::createDicomDirByStudyList(const QString &folder, StudyCollection *collection,
                                           QString &error, MethodController *controller)
{
    error.clear();
    if (!collection)
        return false;
    const QList<QSharedPointer<Study>> studies = studiesOf(*collection);
    if (controller)
        controller->notifyTotalCount(objectTotal(studies), tr("Rebuilding DICOMDIR..."));

    DicomDirInterface dicomDir;
    configure(dicomDir);
    const QString root = rootOf(folder);
    DicomDirBackup backup(folder);
    if (!backup.backUp(true))
        return backupFailed(error);

    const OFCondition status = DcmtkGuard::runCondition("createDicomDirByStudyList", folder, [&] {
        return dicomDir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose,
                                          localName(backup.dicomDir()), FileSetId);
    });
    if (status.bad()) {
        backup.restore();
        return failCreate(tr("Cannot create DICOMDIR.\nStatus: "), status, error);
    }
    return completeDicomDir(studies, dicomDir, backup, root, controller, error);
}

bool DicomUtils::updateDicomDirByStudyList(const QString &folder,
                                           const QList<QSharedPointer<Study>> &studies,
                                           QString &error, MethodController *controller)
{
    error.clear();
    if (controller)
        controller->notifyTotalCount(objectTotal(studies), tr("Opening DICOMDIR..."));

    DicomDirInterface dicomDir;
    configure(dicomDir);
    const QString root = rootOf(folder);
    DicomDirBackup backup(folder);
    const bool exists = QFileInfo::exists(backup.dicomDir());
    if (!backup.backUp(false))
        return backupFailed(error);

    // Appending reads the old DICOMDIR, outside data like any other.
    const OFCondition status = DcmtkGuard::runCondition("updateDicomDirByStudyList", folder, [&] {
        return exists ? dicomDir.appendToDicomDir(DicomDirInterface::AP_GeneralPurpose,
                                                  localName(backup.dicomDir()))
                      : dicomDir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose,
                                                   localName(backup.dicomDir()), FileSetId);
    });
    if (status.bad()) {
        backup.restore();
        return failCreate(exists ? tr("Cannot open DICOMDIR.\nStatus: ")
                                 : tr("Cannot create DICOMDIR.\nStatus: "),
                          status, error);
    }
    if (controller)
        controller->notifyProgressMessage(tr("Updating DICOMDIR..."));
    return completeDicomDir(studies, dicomDir, backup, root, controller, error);
}

OFCondition DicomUtils::addFileToDicomDir(OFCondition &result, DicomDirInterface &dicomDir,
                                          DicomObject *object, const QString &root)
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
    const auto addFile = [&] {
        return DcmtkGuard::runCondition("addFileToDicomDir", path, [&] {
            return dicomDir.addDicomFile(localName(fileId), localName(root));
        });
    };
    result = addFile();
    if (result.good())
        return result;

    // Media from other writers often name a SOP class in the meta header
    // that the profile refuses while the image itself is a plain CT or MR.
    DcmFileFormat fileFormat;
    if (loadFile(&fileFormat, path, EXS_Unknown).bad())
        return result;
    DcmMetaInfo *metaInfo = fileFormat.getMetaInfo();
    const auto loadAll = [&path](DcmItem *item) {
        return DcmtkGuard::runCondition("addFileToDicomDir", path,
                                        [item] { return item->loadAllDataIntoMemory(); });
    };
    if (!metaInfo || loadAll(metaInfo).bad()
        || !metaInfo->tagExistsWithValue(DCM_MediaStorageSOPClassUID))
        return result;
    DcmDataset *dataset = fileFormat.getDataset();
    OFString modality;
    if (!dataset || loadAll(dataset).bad()
        || dataset->findAndGetOFString(DCM_Modality, modality).bad())
        return result;
    const char *sopClass = nullptr;
    if (modality == "CT")
        sopClass = UID_CTImageStorage;
    else if (modality == "MR")
        sopClass = UID_MRImageStorage;
    else
        return result;
    // Refused for another reason (its name, say): rewriting the same class
    // would change the user's file for nothing.
    OFString current;
    metaInfo->findAndGetOFString(DCM_MediaStorageSOPClassUID, current);
    if (current == sopClass
        || metaInfo->putAndInsertString(DCM_MediaStorageSOPClassUID, sopClass).bad())
        return result;
    // Written to a temporary file renamed over the original, so a failed
    // write leaves the user's file as it was.
    if (saveFile(&fileFormat, path, EXS_Unknown, EET_UndefinedLength).bad())
        return result;
    result = addFile();
    return result;
}

void DicomUtils::resetFileAttributes(const QString &path)
{
    // Files copied from a CD are read-only; the owner may write them again.
    const QFileInfo info(path);
    if (!info.exists() || info.isSymLink())
        return;
    QFile::setPermissions(path, info.permissions() | QFileDevice::WriteOwner);
}
