#include "StudyListServiceThread.h"

#include "CopySync.h"
#include "DicomDirReader.h"
#include "DicomDirWriter.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "ExportFolderTree.h"
#include "ExportLocation.h"
#include "ExportSelection.h"
#include "ExportUndo.h"
#include "FileCopy.h"
#include "Logger.h"
#include "MethodController.h"
#include "RealLocation.h"
#include "SaveTemporaries.h"
#include "Study.h"
#include "Series.h"
#include "StudyCollection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path that leads to the open folder itself, not by its name, for what
// takes paths only (DCMTK reads the copies through it); the folder's own
// path where the system offers no such path.
QString workingPath(const RealLocation &folder)
{
    const QString byDescriptor = descriptorPath(folder.folder.fd());
    return byDescriptor.isEmpty() ? folder.folderPath : byDescriptor;
}

// The copies' pieces a killed copy left in the open folder `folder` and in
// the folders below it down to `levels` (the export's patient, study and
// series folders), without following a link: the number removed.
int removeAbandonedBelow(int folder, int levels)
{
    int removed = SaveTemporaries::removeAbandonedCopies(folder);
    if (levels == 0)
        return removed;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return removed;
    }
    QList<QByteArray> folders;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            folders << name;
    }
    ::closedir(entries);
    for (const QByteArray &name : qAsConst(folders)) {
        const int below = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0)
            continue;
        removed += removeAbandonedBelow(below, levels - 1);
        ::close(below);
    }
    return removed;
}

// Removes what copies killed mid-copy left in the export's folder, and says
// so.
int removeAbandoned(const RealLocation &folder)
{
    const int removed = removeAbandonedBelow(folder.folder.fd(), 3);
    if (removed > 0)
        Logger::warn() << "StudyListServiceThread::saveStudiesToFolder() - Removed " << removed
                       << " unfinished copies an export that was cut short left in " << folder.folderPath;
    return removed;
}

// Why a copy's name is taken in the export's folder `folder`: an earlier
// export there, one cut short where it left pieces of copies or no
// DICOMDIR.
QString earlierExport(const RealLocation &folder, int abandoned)
{
    struct stat status = {};
    const bool cutShort =
        abandoned > 0 || ::fstatat(folder.folder.fd(), "DICOMDIR", &status, AT_SYMLINK_NOFOLLOW) != 0;
    return cutShort ? StudyListServiceThread::tr("\nThe folder holds the files of an earlier export that was cut "
                                                 "short: remove them, or choose another folder or name.")
                    : StudyListServiceThread::tr("\nThe folder holds the files of an earlier export: choose "
                                                 "another folder or name.");
}

// Empties the open folder `folder`, whose path is `path`: its files go and
// its folders are emptied and go, none of them reached through a link (a
// link is neither followed nor removed: what it leads to is not the
// folder's). `error` is set for each entry that stays.
void emptyFolderAt(int folder, const QString &path, QString &error)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(entries);
    for (const QByteArray &name : qAsConst(names)) {
        struct stat status = {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(status.st_mode))
            continue;
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        if (S_ISDIR(status.st_mode)) {
            const FolderDescriptor below(
                ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.isOpen())
                emptyFolderAt(below.fd(), entryPath, error);
            if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
                error = StudyListServiceThread::tr("Unable to remove folder: ") + entryPath;
            continue;
        }
        DicomUtils::resetFileAttributes(folder, name);
        if (::unlinkat(folder, name.constData(), 0) != 0)
            error = StudyListServiceThread::tr("Unable to remove file: ") + entryPath;
    }
}

} // namespace

StudyListServiceThread::StudyListServiceThread(QThread *targetThread)
    : m_targetThread(targetThread)
{
}

StudyListServiceThread::~StudyListServiceThread() = default;

void StudyListServiceThread::run()
{
    switch (m_operation) {
    case NoOperation:
        m_errorMessage = tr("Invalid async operation");
        return;
    case ReadDicomDir:
        readDicomDir();
        return;
    case ScanFolder:
        scanFolder();
        return;
    case SaveStudiesToFolder:
        saveStudiesToFolder();
        return;
    default:
        return;
    }
}

void StudyListServiceThread::onStop()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    emit stoped();
}

void StudyListServiceThread::readDicomDir()
{
    loadStudyList(ReadDicomDir);
}

void StudyListServiceThread::scanFolder()
{
    loadStudyList(ScanFolder);
}

void StudyListServiceThread::loadStudyList(int operation)
{
    if (m_sourcePath.isEmpty())
        return;

    MethodController controller;
    connectController(controller);

    if (!m_studyCollection) {
        m_errorMessage = tr("Invalid thread parameters");
    } else {
        // What a source that is unreadable, empty or stopped early yields is
        // simply what the collection holds afterwards.
        if (operation == ReadDicomDir)
            DicomUtils::createStudyListByDicomDir(m_sourcePath, m_studyCollection.data(), &controller,
                                                  &m_skippedRecords);
        else
            DicomUtils::createStudyListByFolder(m_sourcePath, m_studyCollection.data(), &controller,
                                                &m_skippedFiles, &m_keptOriginals);
        // The studies were made in this thread; the form's models and the
        // viewers use them after it has ended.
        if (m_targetThread)
            m_studyCollection->moveAllToThread(m_targetThread);
    }

    disconnectController(controller);
}

void StudyListServiceThread::connectController(MethodController &controller)
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        connect(this, &StudyListServiceThread::stoped, &controller, &MethodController::stopMethod,
                Qt::DirectConnection);
    }
    // A stop requested before the controller was connected was not relayed;
    // the flag is raised under the base lock only after onStop() has run.
    if (isStopped())
        controller.stopMethod();
    connect(&controller, &MethodController::reportTotalCount, this, &FormThread::reportTotalCount);
    connect(&controller, &MethodController::reportCurrentStep, this, &FormThread::reportCurrentStep);
    connect(&controller, &MethodController::reportProgressMessage, this, &FormThread::reportProgressMessage);
}

void StudyListServiceThread::disconnectController(MethodController &controller)
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    disconnect(this, &StudyListServiceThread::stoped, &controller, &MethodController::stopMethod);
}

void StudyListServiceThread::saveStudiesToFolder()
{
    MethodController controller;
    connectController(controller);
    copyStudiesToFolder(controller);
    disconnectController(controller);
}

void StudyListServiceThread::copyStudiesToFolder(MethodController &controller)
{
    if (!m_studyCollection) {
        m_errorMessage = tr("Invalid thread parameters");
        return;
    }
    // The copies point at the exported files; the studies the form shows keep
    // pointing at their sources.
    const ExportSelection selection = selectForExport(*m_studyCollection);
    const QSharedPointer<StudyCollection> copy = selection.studies;
    // The copies live only for this operation, whichever way it ends.
    const auto emptyCopy = qScopeGuard([&copy] { copy->clear(); });
    // Nothing copied is never reported as an export.
    if (copy->count() == 0) {
        m_errorMessage = tr("Nothing to copy of:\n") + selection.nothingToCopy.join(QLatin1Char('\n'));
        Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
        return;
    }
    // Resolved once, as saves resolve paths: ".." after a linked folder is
    // that folder's real parent, another user's link in a shared folder is
    // not followed, and the folder found is held open for every step after.
    const QString exportPath = exportLocation(m_targetFolder, m_targetName);
    ExportFolderTree tree;
    tree.setRootPath(m_targetFolder);
    // A failed export leaves the folder as it found it, so the same export
    // can be tried again there; a stopped one keeps what it copied.
    ExportUndo made;
    auto undoFailure = qScopeGuard([this, &made] {
        if (!m_errorMessage.isEmpty())
            made.undo();
    });

    emit reportTotalCount(copy->objectCount(), tr("Copying files..."));
    const QString rootCause = made.makeFolders(exportPath);
    if (!rootCause.isEmpty()) {
        m_errorMessage = tr("Unable to create folder: ") + exportPath + QStringLiteral(": ") + rootCause;
        Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
        return;
    }
    // Pieces of copies an export killed mid-copy left here (an earlier try
    // of this one, most likely) go; whole copies it made stay, and are named
    // below if they are in the way.
    const int abandoned = removeAbandoned(made.folder());
    const QString working = workingPath(made.folder());
    QStringList seriesFolders;
    // The source of each copy, for a refusal that names a copy (which the
    // failed export takes back).
    QHash<QString, QString> copiedFrom;
    // Synced together once the last is made: one sync per copy would wait
    // on the disk thousands of times.
    CopySync copies;
    FileCopy::Options copying;
    copying.synced = false;
    int step = 1;
    for (int i = 0; i < copy->count(); ++i) {
        const QSharedPointer<Study> study = copy->studyAt(i);
        if (!study)
            continue;
        tree.addStudy(study);
        for (int s = 0; s < study->seriesCount(); ++s) {
            const QSharedPointer<Series> series = study->seriesAt(s);
            if (!series)
                continue;
            const QString relative =
                tree.seriesPath(study->patientId(), study->studyInstanceUid(), series->seriesInstanceUid());
            const QString seriesFolder = exportPath + QLatin1Char('/') + relative;
            seriesFolders << relative;
            RealLocation target;
            QString failedFolder;
            const QString folderCause = made.makeFoldersBelow(relative, &target, &failedFolder);
            if (!folderCause.isEmpty()) {
                m_errorMessage = tr("Unable to create folder: ") + failedFolder + QStringLiteral(": ") + folderCause;
                Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
                return;
            }
            copies.addFolder(target);
            int fileNumber = 1;
            for (int k = 0; k < series->objectCount(); ++k) {
                if (isStopped())
                    return;
                DicomObject *object = series->objectAt(k);
                const QString name = QStringLiteral("IM%1").arg(fileNumber++, 6, 10, QLatin1Char('0'));
                target.name = QFile::encodeName(name);
                const QString source = object ? object->filePath() : QString();
                // Only the file the list read: whatever the name leads to
                // now may be another user's link to a file of this one's.
                if (object)
                    copying.listed = object->listedIdentity();
                const QString copyCause = object ? FileCopy::copy(source, target, copying) : tr("No file");
                if (!copyCause.isEmpty()) {
                    m_errorMessage = tr("Unable to copy file: ") + copyCause + QLatin1Char('\n') + source
                        + tr("\ninto ") + target.path();
                    if (copyCause.endsWith(qt_error_string(EEXIST)))
                        m_errorMessage += earlierExport(made.folder(), abandoned);
                    Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - Unable to copy "
                                    << source << " into " << target.path() << ": " << copyCause;
                    return;
                }
                made.addFile(relative + QLatin1Char('/') + name);
                copies.addCopy(target.name);
                copiedFrom.insert(seriesFolder + QLatin1Char('/') + name, source);
                object->setFilePath(working + QLatin1Char('/') + relative + QLatin1Char('/') + name);
                emit reportCurrentStep(step++);
            }
        }
    }
    emit reportTotalCount(0, tr("Writing the copies to the disk..."));
    QString unsyncedCopy;
    if (const int error = copies.sync(&unsyncedCopy)) {
        m_errorMessage = tr("Unable to write the copies to the disk: ") + unsyncedCopy + QStringLiteral(": ")
            + qt_error_string(error);
        Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
        return;
    }
    // The DICOMDIR is written where the copies were, whatever the path
    // leads to by now: through the folder's descriptor, each copy read from
    // the folder the export made for it.
    const int folder = made.folder().folder.fd();
    struct stat existing = {};
    const bool hadDicomDir = ::fstatat(folder, "DICOMDIR", &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!DicomUtils::createDicomDirByStudyList(made.folder(), working, copy.data(), m_errorMessage, &controller,
                                               &made.mediumFolders())) {
        // A file named as DCMTK was handed it is named by its path, and a
        // copy by the file it was copied from (the failed export takes the
        // copy back).
        m_errorMessage.replace(working + QLatin1Char('/'), exportPath + QLatin1Char('/'));
        const QString named = m_errorMessage.section(QLatin1Char('\n'), -1);
        if (copiedFrom.contains(named))
            m_errorMessage += tr("\ncopied from ") + copiedFrom.value(named);
        return;
    }
    if (!hadDicomDir)
        made.addFile(QStringLiteral("DICOMDIR"));
    // Nothing goes by path through the folders made any more.
    made.giveBackModes();
    // The copies and the DICOMDIR are on the disk already; the folders that
    // name them must be too before the export is done: a stick pulled or a
    // power cut later must not lose them.
    emit reportTotalCount(0, tr("Writing the folders to the disk..."));
    int syncError = 0;
    const QString unsynced = made.sync(seriesFolders, &syncError);
    if (!unsynced.isEmpty()) {
        m_errorMessage = tr("Unable to write the folder to the disk: ") + unsynced + QStringLiteral(": ")
            + qt_error_string(syncError);
        Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
        return;
    }
    // What was copied stays; what was not is said, not left to an export
    // that looks complete.
    if (!selection.nothingToCopy.isEmpty()) {
        undoFailure.dismiss();
        m_errorMessage =
            tr("Saved, except what has no file to copy:\n") + selection.nothingToCopy.join(QLatin1Char('\n'));
        Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
    }
}

void StudyListServiceThread::removeFolderContents(const QString &folder)
{
    // The folder resolved once, as saves resolve theirs; below it, each
    // folder is held open and nothing is looked up by path again.
    const RealLocation location = realLocation(QDir::cleanPath(folder) + QStringLiteral("/."));
    if (location.error != 0 || !location.folder.isOpen())
        return;
    emptyFolderAt(location.folder.fd(), QDir::cleanPath(folder), m_errorMessage);
}
