#pragma once

#include "DialogRunner.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QStringList>

#include <functional>

// The images and skins of the application's common resource tree.
inline void loadCommonResources()
{
    Q_INIT_RESOURCE(Common);
}

// Answers the message boxes that the settings pages ask, in order, and runs
// any other dialog through a handler of the test's own (rejected by default).
class ScriptedDialogs
{
public:
    ScriptedDialogs()
    {
        DialogRunner::setRunner([this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                questions.append(box->text());
                const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::Cancel : answers.takeFirst();
                if (QAbstractButton *button = box->button(answer))
                    button->click();
                return box->result();
            }
            dialogs.append(dialog);
            return otherDialog ? otherDialog(dialog) : int(QDialog::Rejected);
        });
    }
    ~ScriptedDialogs() { DialogRunner::setRunner(nullptr); }

    QList<QMessageBox::StandardButton> answers;
    QStringList questions;
    QList<QDialog *> dialogs;
    std::function<int(QDialog *)> otherDialog;
};

inline const QString kSaveQuestion = QStringLiteral("Settings on this page were modified.\nDo you want to save your changes?");
inline const QString kRestartQuestion =
    QStringLiteral("After saving these settings application will be restarted.\nDo you want to continue?");
