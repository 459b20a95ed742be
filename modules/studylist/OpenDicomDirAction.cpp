/*
 * Asks for a folder and makes it the source of the study list form, which then loads it. The work
 * is all in perform(), which does nothing for a form of another class and changes the source only
 * after the dialog was accepted.
 */
#include "OpenDicomDirAction.h"

#include "ResourceIcons.h"
#include "StudyListForm.h"

#include <QFileDialog>
#include <QIcon>
#include <QPointer>

namespace {
const char *const kDicomDirIconPath = ":/StudyListViewerModule/images/cdr-32";
}

OpenDicomDirAction::OpenDicomDirAction(Form *form)
    : FormAction(form)
{
    setText(tr("Open DICOM CD/DVD"));
    setToolTip(tr("Open DICOM CD/DVD, which contains DICOMDIR metafile"));
    setIcon(ResourceIcons::icon(QString::fromLatin1(kDicomDirIconPath)));
    setCheckable(true);
    setChecked(false);
}

OpenDicomDirAction::~OpenDicomDirAction() = default;

// Gives no copy; a caller has to expect null.
Action *OpenDicomDirAction::clone() const
{
    return nullptr;
}

void OpenDicomDirAction::createSubActions()
{
}

bool OpenDicomDirAction::hasMenu() const
{
    return false;
}

void OpenDicomDirAction::perform(bool)
{
    QPointer<StudyListForm> form = qobject_cast<StudyListForm *>(this->form());
    if (!form)
        return;

    // The dialog is owned by the form and may go with it while it runs.
    QPointer<QFileDialog> dialog = new QFileDialog(form, QString(), QString(), QString());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // exec() runs a nested event loop in which the form can be destroyed, so afterwards only the
    // local guarded pointers are used, each tested first. Deleting a null dialog is harmless.
    const int result = dialog->exec();
    const QStringList selected = dialog ? dialog->selectedFiles() : QStringList();
    delete dialog;
    if (!form)
        return;
    if (result != QDialog::Accepted) {
        form->checkCurrentSourceAction();
        return;
    }

    form->resetStudies();
    // value(0) gives an empty string rather than failing if nothing was selected.
    const QString path = selected.value(0);
    form->setSourceType(1);
    form->setSourcePath(path);

    form->presentSource(tr("DICOM CD/DVD"), ResourceIcons::icon(QString::fromLatin1(kDicomDirIconPath)), path);
    // Comes last, when the old studies are reset and the new type and path are set.
    form->initialize();
}
