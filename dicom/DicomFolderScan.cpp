#include "DicomUtils.h"

#include "MethodController.h"

#include <QDir>
#include <QFileInfo>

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

} // namespace

void DicomUtils::listFilesRecursively(const QString &folder, QList<QFileInfo> *files,
                                      MethodController *controller)
{
    if (!files)
        return;
    const QFileInfoList found = entries(folder, QDir::Files);
    if (stopped(controller))
        return;
    files->append(found);
    for (const QFileInfo &subfolder : entries(folder, QDir::Dirs)) {
        listFilesRecursively(subfolder.absoluteFilePath(), files, controller);
        if (stopped(controller))
            break;
    }
}

bool DicomUtils::createStudyListByFolder(const QString &folder, StudyCollection *collection,
                                         MethodController *controller)
{
    const QFileInfo root(folder);
    if (!root.isDir())
        return false;
    if (controller)
        controller->notifyTotalCount(0, QObject::tr("Searching DICOM files..."));

    // The whole tree is listed first, so the count of the second phase is exact.
    QFileInfoList files;
    listFilesRecursively(root.absoluteFilePath(), &files, controller);
    if (stopped(controller))
        return false;
    if (controller)
        controller->notifyTotalCount(files.size(), QObject::tr("Processing files..."));

    for (int i = 0; i < files.size(); ++i) {
        // Files that are not DICOM or lack a UID are passed over, still counted.
        addFolderFileToCollection(files.at(i).absoluteFilePath(), collection);
        if (controller) {
            controller->notifyCurrentStep(i + 1);
            if (controller->isStopped())
                return false;
        }
    }
    return true;
}
