#pragma once

#include <QCoreApplication>
#include <QEvent>

// Runs the deleteLater() calls queued so far, as the event loop would.
inline void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
