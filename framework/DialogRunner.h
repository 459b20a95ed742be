#pragma once

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;

// The one way commands and tools run a modal dialog or a context menu. Tests,
// which run without anyone to click, install a runner that fills the dialog
// or picks the action in place of exec().
class DialogRunner
{
public:
    using Runner = std::function<int(QDialog *dialog)>;
    using MenuRunner = std::function<QAction *(QMenu *menu, const QPoint &globalPosition)>;

    // QDialog::Accepted or QDialog::Rejected.
    static int exec(QDialog *dialog);
    // Null restores exec().
    static void setRunner(const Runner &runner);

    // The chosen action, already triggered; null when the menu was dismissed.
    static QAction *execMenu(QMenu *menu, const QPoint &globalPosition);
    // Null restores QMenu::exec().
    static void setMenuRunner(const MenuRunner &runner);
};
