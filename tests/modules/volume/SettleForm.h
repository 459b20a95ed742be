#pragma once

#include "Form.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// Serves events until the form's operation has ended, modal boxes it shows
// included; the bound only guards a hang.
inline bool settle(Form *form)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!form->isAsyncOperationRunning())
            break;
    }
    QCoreApplication::processEvents();
    return !form->isAsyncOperationRunning();
}
