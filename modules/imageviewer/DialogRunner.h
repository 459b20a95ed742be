#pragma once

#include <functional>

class QDialog;

// The one way the image viewer's commands run a modal dialog. Tests, which
// run without anyone to click, install a runner that fills the dialog and
// answers it in place of exec().
class DialogRunner
{
public:
    using Runner = std::function<int(QDialog *dialog)>;

    // QDialog::Accepted or QDialog::Rejected.
    static int exec(QDialog *dialog);
    // Null restores exec().
    static void setRunner(const Runner &runner);
};
