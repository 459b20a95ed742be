/*
 * Passes a dialog to the installed runner if there is one, otherwise to its own exec; a null
 * dialog counts as rejected.
 */
#include "DialogRunner.h"

#include <QDialog>

namespace {
DialogRunner::Runner &runner()
{
    static DialogRunner::Runner s_runner;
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
