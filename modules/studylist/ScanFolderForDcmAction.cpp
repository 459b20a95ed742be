/*
 * Lets the user pick a folder and makes it the source of the study list form that owns the action.
 * Accepting the dialog saves its geometry and state, resets the form's studies, sets source type
 * and path, relabels the tab and then initializes the form. Cancelling saves nothing and sets no
 * new source. The dialog runs a nested event loop in which form and dialog can be destroyed, so
 * both are held by guarded pointers and checked again when it returns.
 */
#include "ScanFolderForDcmAction.h"

#include "FormManager.h"
#include "Logger.h"
#include "ResourceIcons.h"
#include "SettingsStore.h"
#include "StudyListForm.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QScreen>

namespace {

const char *const kScanFolderIconPath = ":/StudyListViewerModule/images/folder-32";
const char *const SizeKey = "Dialogs/FileDialogSize";
const char *const StateKey = "Dialogs/FileDialogState";
const char *const LastPathKey = "Dialogs/FileDialogLastPath";

LogLine debugLine()
{
    LogLine line = Logger::debug();
    line << "ScanFolderForDcmAction::perform() - ";
    return line;
}

// A stored rectangle only when it still lies, at least partly, on the primary screen.
QRect storedDialogGeometry()
{
    // A missing or unconvertible value, an invalid rectangle or one off the primary screen gives a
    // null rectangle, on which perform() leaves the new dialog's geometry alone.
    const QVariant value = SettingsStore::instance()->value(QString::fromLatin1(SizeKey));
    if (value.isNull() || !value.canConvert<QRect>())
        return QRect();
    const QRect rect = value.toRect();
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !rect.isValid() || !rect.intersects(screen->availableGeometry()))
        return QRect();
    return rect;
}

} // namespace

ScanFolderForDcmAction::ScanFolderForDcmAction(Form *form)
    : FormAction(form)
{
    setText(tr("Scan DICOM folder"));
    setToolTip(tr("Scan a folder for DICOM data"));
    setIcon(ResourceIcons::icon(QString::fromLatin1(kScanFolderIconPath)));
    setCheckable(true);
    setChecked(false);
}

ScanFolderForDcmAction::~ScanFolderForDcmAction() = default;

Action *ScanFolderForDcmAction::clone() const
{
    // No copy is offered, so a caller gets null and has to allow for it.
    return nullptr;
}

void ScanFolderForDcmAction::createSubActions()
{
}

bool ScanFolderForDcmAction::hasMenu() const
{
    return false;
}

void ScanFolderForDcmAction::perform(bool)
{
    QPointer<StudyListForm> form = qobject_cast<StudyListForm *>(this->form());
    if (!form)
        return;
    SettingsStore *settings = SettingsStore::instance();

    debugLine() << "opening folder dialog...";
    QPointer<QFileDialog> dialog = new QFileDialog(form, QString(), QString(), QString());
    debugLine() << "setting dialog file mode...";
    dialog->setFileMode(QFileDialog::Directory);
    // The platform's own dialog everywhere: only Windows XP needed Qt's.
    debugLine() << "setting dialog native option...";
    dialog->setOption(QFileDialog::DontUseNativeDialog, false);

    debugLine() << "checking dialog rect...";
    const QRect rect = storedDialogGeometry();
    if (!rect.isNull()) {
        debugLine() << "setting dialog geometry to: " << rect;
        dialog->setGeometry(rect);
    }
    debugLine() << "dialog geometry: " << dialog->geometry();

    const QByteArray state = settings->value(QString::fromLatin1(StateKey)).toByteArray();
    debugLine() << "setting dialog state: " << state.toHex();
    dialog->restoreState(state);

    const QString lastPath = settings->value(QString::fromLatin1(LastPathKey)).toString();
    debugLine() << QStringLiteral("setting dialog path: '%1'").arg(lastPath);
    // A folder that has gone since is left to the dialog's own default.
    if (!lastPath.isEmpty() && QDir(lastPath).exists())
        dialog->setDirectory(lastPath);

    debugLine() << "executing dialog...";
    const int result = dialog->exec();
    // The dialog is a child of the form, so a form destroyed during exec() takes it along. Nothing
    // below may run then; deleting an already null pointer does nothing.
    if (!dialog || !form) {
        delete dialog;
        return;
    }
    if (result != QDialog::Accepted) {
        debugLine() << "dialog canceled";
        delete dialog;
        form->checkCurrentSourceAction();
        return;
    }
    debugLine() << "dialog done";
    settings->setValue(QString::fromLatin1(SizeKey), dialog->geometry());
    settings->setValue(QString::fromLatin1(StateKey), dialog->saveState());
    // The choice has to be read out before the dialog is deleted.
    const QStringList selected = dialog->selectedFiles();
    delete dialog;

    form->resetStudies();
    form->setSourceType(2);
    // value(0) gives an empty string for an empty list instead of failing; the remembered path
    // then stays as it was.
    const QString folder = selected.value(0);
    if (!folder.isEmpty()) {
        // The next dialog opens one level above the folder scanned last.
        QDir parent(folder);
        // Scanning /data/ct/scan1 stores /data/ct. At a root cdUp() fails and leaves the path
        // alone, so the root itself is stored.
        parent.cdUp();
        settings->setValue(QString::fromLatin1(LastPathKey), parent.path());
    }
    form->setSourcePath(folder);

    // Without a manager the tab labelling is skipped, but the form is still initialized.
    if (FormManager *manager = form->formManager()) {
        manager->setTabText(form, tr("DICOM data in the folder"));
        manager->setTabToolTip(form, folder);
        manager->setTabIcon(form, ResourceIcons::icon(QString::fromLatin1(kScanFolderIconPath)));
    }
    form->initialize();
}
