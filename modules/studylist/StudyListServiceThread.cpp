#include "StudyListServiceThread.h"

#include "DicomObject.h"
#include "DicomUtils.h"
#include "ExportFolderTree.h"
#include "ExportLocation.h"
#include "ExportSelection.h"
#include "ExportUndo.h"
#include "FileCopy.h"
#include "FolderSync.h"
#include "Logger.h"
#include "MethodController.h"
#include "Study.h"
#include "Series.h"
#include "StudyCollection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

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
    // Resolved once, as the system follows links: ".." after a linked folder
    // is that folder's real parent, for the folders and the DICOMDIR alike.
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
    QStringList seriesFolders;
    // The source of each copy, for a refusal that names a copy (which the
    // failed export takes back).
    QHash<QString, QString> copiedFrom;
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
            const QString seriesFolder = exportPath + QLatin1Char('/')
                + tree.seriesPath(study->patientId(), study->studyInstanceUid(), series->seriesInstanceUid());
            seriesFolders << seriesFolder;
            const QString folderCause = made.makeFolders(seriesFolder);
            if (!folderCause.isEmpty()) {
                m_errorMessage = tr("Unable to create folder: ") + seriesFolder + QStringLiteral(": ") + folderCause;
                Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
                return;
            }
            int fileNumber = 1;
            for (int k = 0; k < series->objectCount(); ++k) {
                if (isStopped())
                    return;
                DicomObject *object = series->objectAt(k);
                const QString target =
                    seriesFolder + QStringLiteral("/IM%1").arg(fileNumber++, 6, 10, QLatin1Char('0'));
                const QString source = object ? object->filePath() : QString();
                const QString copyCause = object ? FileCopy::copy(source, target) : tr("No file");
                if (!copyCause.isEmpty()) {
                    m_errorMessage = tr("Unable to copy file: ") + copyCause + QLatin1Char('\n') + source
                        + tr("\ninto ") + target;
                    Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - Unable to copy "
                                    << source << " into " << target << ": " << copyCause;
                    return;
                }
                made.addFile(target);
                copiedFrom.insert(target, source);
                DicomUtils::resetFileAttributes(target);
                object->setFilePath(target);
                emit reportCurrentStep(step++);
            }
        }
    }
    const QString dicomDir = exportPath + QStringLiteral("/DICOMDIR");
    const bool hadDicomDir = QFileInfo::exists(dicomDir);
    if (!DicomUtils::createDicomDirByStudyList(exportPath, copy.data(), m_errorMessage, &controller)) {
        const QString named = m_errorMessage.section(QLatin1Char('\n'), -1);
        if (copiedFrom.contains(named))
            m_errorMessage += tr("\ncopied from ") + copiedFrom.value(named);
        return;
    }
    if (!hadDicomDir)
        made.addFile(dicomDir);
    // The copies and the DICOMDIR are on the disk already; the folders that
    // name them must be too before the export is done: a stick pulled or a
    // power cut later must not lose them.
    emit reportTotalCount(0, tr("Writing the folders to the disk..."));
    if (!syncExportFolders(made, exportPath, seriesFolders))
        return;
    // What was copied stays; what was not is said, not left to an export
    // that looks complete.
    if (!selection.nothingToCopy.isEmpty()) {
        undoFailure.dismiss();
        m_errorMessage =
            tr("Saved, except what has no file to copy:\n") + selection.nothingToCopy.join(QLatin1Char('\n'));
        Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
    }
}

bool StudyListServiceThread::syncExportFolders(const ExportUndo &made, const QString &exportPath,
                                               const QStringList &seriesFolders)
{
    // Each folder that got a new entry: the folders made and the one each
    // was made in, the export's own (its DICOMDIR) and every series folder
    // (its copies). The deepest first, so each is synced after what it holds.
    QSet<QString> folders(seriesFolders.cbegin(), seriesFolders.cend());
    folders.insert(exportPath);
    for (const QString &folder : made.folders()) {
        folders.insert(folder);
        folders.insert(QFileInfo(folder).path());
    }
    QStringList ordered = folders.values();
    std::sort(ordered.begin(), ordered.end(), [](const QString &a, const QString &b) {
        const int depthA = a.count(QLatin1Char('/')), depthB = b.count(QLatin1Char('/'));
        return depthA != depthB ? depthA > depthB : a < b;
    });
    for (const QString &folder : qAsConst(ordered)) {
        if (const int error = FolderSync::syncFolderOf(folder + QStringLiteral("/."))) {
            m_errorMessage = tr("Unable to write the folder to the disk: ") + folder + QStringLiteral(": ")
                + qt_error_string(error);
            Logger::error() << "StudyListServiceThread::saveStudiesToFolder() - " << m_errorMessage;
            return false;
        }
    }
    return true;
}

void StudyListServiceThread::removeFolderContents(const QString &folder)
{
    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        DicomUtils::resetFileAttributes(file.absoluteFilePath());
        if (!QFile::remove(file.absoluteFilePath()))
            m_errorMessage = tr("Unable to remove file: ") + file.absoluteFilePath();
    }
    // A symbolic link is neither followed nor removed: what it points at is
    // not part of the folder.
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &sub : folders) {
        removeFolderContents(sub.absoluteFilePath());
        if (!QDir().rmdir(sub.absoluteFilePath()))
            m_errorMessage = tr("Unable to remove folder: ") + sub.absoluteFilePath();
    }
}
