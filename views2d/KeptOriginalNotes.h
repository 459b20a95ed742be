#pragma once

#include "FileIdentity.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

// What the 2-D view says of files a killed save left behind
// (KeptOriginals::note). The look lists folders and opens and parses the
// copies it finds, which a slow disk or a huge file someone gave a copy's
// name would hold for long: it is made on a worker thread, and a repaint only
// reads what was found.
class KeptOriginalNotes : public QObject
{
    Q_OBJECT
public:
    explicit KeptOriginalNotes(QObject *parent = nullptr);
    ~KeptOriginalNotes() override;

    // The note of the file at `path` as it is now, where it was looked at
    // already; otherwise empty, and a look begins, whose end emits found()
    // where there is something to say.
    QString note(const QString &path);

signals:
    void found(const QString &path);

private:
    struct Known
    {
        // The file as the look began.
        FileIdentity identity;
        QString note;
        bool looking = false;
    };
    struct Inbox;

    void take(const QString &path, const FileIdentity &identity, const QString &note);

    QHash<QString, Known> m_known;
    std::shared_ptr<Inbox> m_inbox;
};
