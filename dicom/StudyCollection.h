#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <mutex>

class QThread;
class Study;

// The studies one data source produced, in the order they were added. Its
// lock is taken before any study's lock.
class StudyCollection
{
public:
    StudyCollection();
    ~StudyCollection();

    StudyCollection(const StudyCollection &) = delete;
    StudyCollection &operator=(const StudyCollection &) = delete;

    void addStudy(const QSharedPointer<Study> &study);
    // Lookup and insertion under one hold of the lock, so builders racing
    // for a new UID share one study.
    QSharedPointer<Study> findOrCreateStudy(const QString &studyInstanceUid);
    QSharedPointer<Study> findStudy(const QString &studyInstanceUid) const;
    int indexOf(const QString &studyInstanceUid) const;
    QSharedPointer<Study> studyAt(int index) const;
    int count() const;
    int objectCount() const;
    void removeStudy(const QSharedPointer<Study> &study);
    void clear();
    void moveAllToThread(QThread *thread);

private:
    QVector<QSharedPointer<Study>> m_studies;
    mutable std::recursive_mutex m_mutex;
};
