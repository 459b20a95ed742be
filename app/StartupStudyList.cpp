#include "StartupStudyList.h"

#include "FormManager.h"
#include "MediaFileLocator.h"
#include "StartConfig.h"
#include "StudyListForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

namespace {

const QString kDicomDirName = QStringLiteral("DICOMDIR");

QString appTr(const char *text)
{
    return QCoreApplication::translate("PacsApplication", text);
}

} // namespace

void showStartupStudyList(StudyListForm *form, const QString &path, StudyCollection *collection,
                          int unreachedRecords)
{
    if (!form)
        return;
    const QString title = appTr("DICOM CD/DVD");
    const QIcon icon(QStringLiteral(":/StudyListViewerModule/images/cdr-32"));

    form->setSourceType(1);
    form->setSourcePath(path);
    if (FormManager *manager = form->formManager()) {
        manager->setTabText(form, title);
        manager->setTabToolTip(form, path);
        manager->setTabIcon(form, icon);
    }
    form->setWindowTitle(title);
    form->setToolTip(path);
    form->setWindowIcon(icon);

    form->setStudyCollection(collection);
    // Searched like a DICOMDIR opened from the menu.
    form->enableSearch();
    form->selectFirstRow();
    if (unreachedRecords > 0)
        form->noteDicomDirGaps(unreachedRecords);
    form->checkDicomDirSourceAction();
}

QString startupDicomDirFolder(const QString &path)
{
    // Written by hand, the value often names the index rather than the
    // medium's folder; as a folder that path would hold no DICOMDIR.
    const QFileInfo info(path);
    if (!info.isFile() || info.fileName().compare(kDicomDirName, Qt::CaseInsensitive) != 0)
        return path;
    // A link named by hand stands for the DICOMDIR it leads to, whose records
    // name files beside it; its own folder's reading would refuse the link as
    // one that leaves the medium.
    if (info.isSymLink()) {
        const QFileInfo target(info.canonicalFilePath());
        if (target.fileName().compare(kDicomDirName, Qt::CaseInsensitive) == 0)
            return target.path();
    }
    return info.path();
}

QString startupSourceProblem(const QString &path, int mode)
{
    if (path.isEmpty())
        return QString();
    switch (mode) {
    case StartConfig::DicomDirSource: {
        const QString name = MediaFileLocator(path).findInRoot(kDicomDirName);
        if (name.isEmpty())
            return appTr("No DICOMDIR in %1").arg(QDir::toNativeSeparators(path));
        return appTr("No study read from %1")
            .arg(QDir::toNativeSeparators(QDir::cleanPath(path) + QLatin1Char('/') + name));
    }
    case StartConfig::XmlIndexSource:
        return appTr("No study read from %1").arg(QDir::toNativeSeparators(path));
    default:
        return QString();
    }
}
