#pragma once

#include "StudyListServiceThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

// Runs one operation to its end with the event loop turning, as under a
// form, then delivers the progress reports still queued; answers the
// operation's error message.
inline QString runServiceOperation(StudyListServiceThread &thread)
{
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    QTimer::singleShot(240000, &loop, &QEventLoop::quit); // guards a hang only
    loop.exec();
    EXPECT_TRUE(thread.wait(1000));
    QCoreApplication::processEvents();
    return thread.errorMessage();
}
