#pragma once

#include <QWidget>

// One page of the settings dialog. A page shows the stored settings, holds
// the user's edits in its widgets and stores them on save.
class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    // The dialog is also the page's parent; it is not owned.
    explicit SettingsPage(QWidget *dialog);

    // True when the page was stored and the dialog may go on.
    virtual bool save() = 0;
    // Shows the stored settings again, dropping the edits.
    virtual void load() = 0;
    virtual bool isModified() = 0;

    // Save, Discard or Cancel; false only when the user stays on the page
    // (or the save failed).
    bool askSaveChanges();
    // False when the user declines the restart that the page's save needs.
    bool confirmRestart();

protected:
    QWidget *dialog() const { return m_dialog; }

private:
    QWidget *m_dialog;
};
