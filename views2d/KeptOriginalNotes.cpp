#include "KeptOriginalNotes.h"

#include "FileIdentity.h"
#include "KeptOriginals.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>

// Where a finished look hands its note over: to the notes while they live.
// A look still running when they go finds no one there.
struct KeptOriginalNotes::Inbox
{
    QMutex mutex;
    KeptOriginalNotes *owner = nullptr;
};

namespace {

// Few at once: a look waits on the disk, and the frames' loads share it.
QThreadPool &lookers()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        return threads;
    }();
    return *pool;
}

} // namespace

KeptOriginalNotes::KeptOriginalNotes(QObject *parent) : QObject(parent), m_inbox(std::make_shared<Inbox>())
{
    m_inbox->owner = this;
}

KeptOriginalNotes::~KeptOriginalNotes()
{
    QMutexLocker guard(&m_inbox->mutex);
    m_inbox->owner = nullptr;
}

QString KeptOriginalNotes::note(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // A stat: it neither reads nor opens the file.
    const FileIdentity identity = FileIdentity::of(path);
    Known &known = m_known[path];
    if (known.identity == identity && !known.looking)
        return known.note;
    if (known.looking && known.identity == identity)
        return QString();
    known = {identity, QString(), true};
    const std::shared_ptr<Inbox> inbox = m_inbox;
    lookers().start(QRunnable::create([inbox, path, identity] {
        const QString note = KeptOriginals::noteFor(path);
        QMutexLocker guard(&inbox->mutex);
        if (KeptOriginalNotes *owner = inbox->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, path, identity, note] { owner->take(path, identity, note); }, Qt::QueuedConnection);
        }
    }));
    return QString();
}

void KeptOriginalNotes::take(const QString &path, const FileIdentity &identity, const QString &note)
{
    const auto known = m_known.find(path);
    // A newer look of a file changed since is under way.
    if (known == m_known.end() || known->identity != identity)
        return;
    known->note = note;
    known->looking = false;
    if (!note.isEmpty())
        emit found(path);
}
