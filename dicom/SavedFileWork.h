#pragma once

#include <QObject>
#include <QString>

#include <functional>

// What a save sets off in the views (records letting go of their reads,
// headers read again, a study's row read again) runs here, on one thread
// of its own and in the order asked: read on the GUI thread, a large
// file's header held it for seconds, its parsed tree freed for more.
namespace SavedFileWork {

// Runs `work` on that thread, then `done` with its result on the GUI
// thread while `context` lives. A request of the same `key` (non-empty)
// that has not begun yet takes this one's `done` instead of running twice.
void run(QObject *context, std::function<bool()> work, std::function<void(bool)> done, const QString &key = QString());

// Waits until every request made so far has run and its `done` was
// posted.
void waitForIdle();

// The key under which a series forgets a saved file: every view of it asks
// the same.
inline QString seriesKey(const QObject *series, const QString &filePath)
{
    return QString::number(quintptr(series), 16) + QLatin1Char(':') + filePath;
}

} // namespace SavedFileWork
