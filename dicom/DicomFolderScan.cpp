#include "DicomFolderScan.h"

#include "CpuBudget.h"
#include "DicomAttributes.h"
#include "FolderFile.h"
#include "KeptOriginals.h"
#include "Logger.h"
#include "MethodController.h"
#include "ParallelRanges.h"
#include "SaveTemporaries.h"

#include <QDir>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

bool stopped(const MethodController *controller)
{
    return controller && controller->isStopped();
}

// Regular files and folders only: without QDir::System no FIFO, socket or
// device node is listed, so none is ever opened and none can block the scan.
// Links are left out, so a link loop cannot make the walk recurse.
QFileInfoList entries(const QString &folder, QDir::Filters kind)
{
    return QDir(folder).entryInfoList(kind | QDir::Hidden | QDir::NoSymLinks
                                          | QDir::NoDotAndDotDot,
                                      QDir::Name | QDir::IgnoreCase);
}

// Hands each file of the tree to add(), folder by folder, and each of a
// save's own files to passed().
template <typename Add, typename Passed>
void walkFiles(const QString &folder, const Add &add, const Passed &passed, MethodController *controller)
{
    // One listing for both: each entry is read and looked at once. Sorted as
    // a whole, the files and the folders each keep their own order.
    const QFileInfoList listed = entries(folder, QDir::Files | QDir::Dirs);
    if (stopped(controller))
        return;
    QFileInfoList found;
    QFileInfoList subfolders;
    for (const QFileInfo &entry : listed)
        (entry.isDir() ? subfolders : found).append(entry);
    // A killed save's files hold a copy of a file, whole or in part: listed,
    // they would show the object twice or as a broken one.
    for (const QFileInfo &file : found) {
        if (!SaveTemporaries::isMarked(file.fileName()))
            add(file);
        else
            passed(file);
    }
    for (const QFileInfo &subfolder : subfolders) {
        walkFiles(subfolder.absoluteFilePath(), add, passed, controller);
        if (stopped(controller))
            break;
    }
}

// A file with its original kept beside it by a save that did not finish is
// named with the copy, whether it read or not and whatever the count of
// skips: what it holds may be half new, half old, and the user can put the
// original back. The copies may lie beside another name of the file, out of
// the walk: the file's own mark names them.
QString keptOriginalNote(const QString &path, const KeptOriginalIndex &kept)
{
    return KeptOriginals::note(kept.of(path));
}

} // namespace

void DicomUtils::listFilesRecursively(const QString &folder, QList<QFileInfo> *files,
                                      MethodController *controller)
{
    if (!files)
        return;
    walkFiles(
        folder, [files](const QFileInfo &file) { files->append(file); }, [](const QFileInfo &) {}, controller);
}

bool DicomUtils::createStudyListByFolder(const QString &folder, StudyCollection *collection,
                                         MethodController *controller, int *skippedFiles,
                                         QStringList *keptOriginals)
{
    if (skippedFiles)
        *skippedFiles = 0;
    if (keptOriginals)
        keptOriginals->clear();
    const QFileInfo root(folder);
    if (!root.isDir())
        return false;
    if (controller)
        controller->notifyTotalCount(0, QObject::tr("Searching DICOM files..."));

    // The whole tree is listed first, so the count of the second phase is
    // exact. Only the paths are kept: a file's QFileInfo is several times
    // larger, and its path is the one its record keeps.
    QStringList files;
    KeptOriginalIndex kept;
    walkFiles(
        root.absoluteFilePath(), [&files](const QFileInfo &file) { files.append(file.absoluteFilePath()); },
        [&kept](const QFileInfo &file) { kept.add(file); }, controller);
    if (stopped(controller))
        return false;
    if (controller)
        controller->notifyTotalCount(files.size(), QObject::tr("Processing files..."));

    // Files that are not DICOM or lack a UID are passed over, still counted as
    // steps; the user learns how many, the log which (the first ones: a
    // folder of thousands of other files must not flood it).
    const int listedSkips = 20;
    int skipped = 0;
    // Parsing the headers and reading their texts is most of a scan: a chunk
    // of files is read on the pool's idle threads (and this one), then added
    // here in listing order, so the collection comes out as a one-thread scan
    // makes it. A read file holds only its texts and object, so a chunk can be
    // long enough that the helpers are woken seldom.
    const int chunk = 32 * CpuBudget::threads();
    std::vector<std::unique_ptr<FolderFile>> read;
    // Not vector<bool>: the threads set elements side by side.
    std::vector<char> memoryShort;
    for (int first = 0; first < files.size(); first += chunk) {
        const int end = std::min(files.size(), first + chunk);
        read.clear();
        read.resize(size_t(end - first));
        memoryShort.assign(size_t(end - first), 0);
        ParallelRanges::run(end - first, [&](int from, int to) {
            for (int k = from; k < to && !stopped(controller); ++k) {
                bool shortOf = false;
                read[size_t(k)] = readFolderFile(files.at(first + k), &shortOf);
                memoryShort[size_t(k)] = shortOf;
            }
        });
        // What the reads beside it held may be all that a read lacked: each
        // refused for the machine's memory is read again on its own, so
        // the list holds what a scan on one thread lists.
        for (int k = 0; k < end - first && !stopped(controller); ++k) {
            if (!memoryShort[size_t(k)])
                continue;
            Logger::info() << "DicomUtils::createStudyListByFolder() - Reading on its own a file the machine "
                              "had not the memory for beside the other reads: "
                           << files.at(first + k);
            bool shortOf = false;
            read[size_t(k)] = readFolderFile(files.at(first + k), &shortOf);
            memoryShort[size_t(k)] = shortOf;
        }
        // Files a stop left unread are not skipped files.
        if (stopped(controller))
            return false;
        for (int i = first; i < end; ++i) {
            const QString &path = files.at(i);
            const QString note = keptOriginalNote(path, kept);
            if (!addFolderFileToCollection(read[size_t(i - first)].get(), collection)
                && QFileInfo(path).fileName().compare(QLatin1String("DICOMDIR"), Qt::CaseInsensitive) != 0) {
                if (memoryShort[size_t(i - first)]) {
                    Logger::warn() << "DicomUtils::createStudyListByFolder() - Skipped a file that takes more "
                                      "memory to read than the machine has left: "
                                   << path << (note.isEmpty() ? QString() : QStringLiteral("; ") + note);
                    ++skipped;
                } else if (++skipped <= listedSkips || !note.isEmpty()) {
                    Logger::warn() << "DicomUtils::createStudyListByFolder() - Skipped a file that is "
                                      "not a readable DICOM image file with its UIDs: "
                                   << path << (note.isEmpty() ? QString() : QStringLiteral("; ") + note);
                }
                if (skippedFiles)
                    *skippedFiles = skipped;
            } else if (!note.isEmpty()) {
                Logger::warn() << "DicomUtils::createStudyListByFolder() - Listed a file that may be damaged: "
                               << path << "; " << note;
            }
            if (keptOriginals && !note.isEmpty())
                keptOriginals->append(path + QStringLiteral(": ") + note);
            read[size_t(i - first)].reset();
            if (controller) {
                controller->notifyCurrentStep(i + 1);
                if (controller->isStopped())
                    return false;
            }
        }
    }
    if (skipped > 0) {
        Logger::warn() << "DicomUtils::createStudyListByFolder() - Skipped " << skipped << " of "
                       << files.size() << " files in " << folder;
    }
    return true;
}
