/*
 * Runs dialogs and menus through a replaceable function, or through Qt's exec() while none is set.
 * A null dialog counts as rejected and a null menu as dismissed.
 */
#include "DialogRunner.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

namespace {
DialogRunner::Runner &runner()
{
    // Made on first use, so a runner can be set even while other statics are being built.
    static DialogRunner::Runner s_runner;
    return s_runner;
}

DialogRunner::MenuRunner &menuRunner()
{
    static DialogRunner::MenuRunner s_runner;
    return s_runner;
}
} // namespace

int DialogRunner::exec(QDialog *dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    if (runner())
        return runner()(dialog);
    return dialog->exec();
}

void DialogRunner::setRunner(const Runner &runner_)
{
    runner() = runner_;
}

QAction *DialogRunner::execMenu(QMenu *menu, const QPoint &globalPosition)
{
    if (!menu)
        return nullptr;
    if (!menuRunner())
        return menu->exec(globalPosition);
    // As QMenu::exec does, the chosen action is triggered before the answer.
    QAction *chosen = menuRunner()(menu, globalPosition);
    // The runner only picks; were it to trigger too, the action would run twice.
    if (chosen)
        chosen->trigger();
    return chosen;
}

void DialogRunner::setMenuRunner(const MenuRunner &runner_)
{
    menuRunner() = runner_;
}
