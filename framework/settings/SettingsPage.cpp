/*
 * Asks the questions that settings pages share, and carries out a Save or Discard answer through
 * the subclass's save() and load().
 */
#include "SettingsPage.h"

#include "DialogRunner.h"

#include <QMessageBox>

// The pointer is kept because a stacked widget becomes the page's parent when the page is added to
// it; parentWidget() then no longer gives the dialog.
SettingsPage::SettingsPage(QWidget *dialog)
    : QWidget(dialog)
    , m_dialog(dialog)
{
}

bool SettingsPage::askSaveChanges()
{
    QMessageBox box(this);
    box.setWindowTitle(tr("Warning"));
    box.setText(tr("Settings on this page were modified.\nDo you want to save your changes?"));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Save);
    DialogRunner::exec(&box);
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Save:
        // A failed save counts as staying on the page, so the caller does not move on.
        return save();
    case QMessageBox::Discard:
        // The page object lives on after it is left, so its widgets must go back to the stored
        // values.
        load();
        return true;
    case QMessageBox::Cancel:
        return false;
    default:
        return true;
    }
}

bool SettingsPage::confirmRestart()
{
    QMessageBox box(this);
    box.setWindowTitle(tr("Warning"));
    box.setText(tr("After saving these settings application will be restarted.\nDo you want to continue?"));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    DialogRunner::exec(&box);
    // Every result but No counts as consent; Escape acts as No here.
    return box.standardButton(box.clickedButton()) != QMessageBox::No;
}
