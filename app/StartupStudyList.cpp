#include "StartupStudyList.h"

#include "FormManager.h"
#include "StudyListForm.h"

#include <QCoreApplication>
#include <QIcon>

void showStartupStudyList(StudyListForm *form, const QString &path, StudyCollection *collection,
                          int unreachedRecords)
{
    if (!form)
        return;
    const QString title = QCoreApplication::translate("PacsApplication", "DICOM CD/DVD");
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
