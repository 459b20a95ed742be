#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include <atomic>
#include <mutex>

class DicomObject;
class Study;

// One series of a study: the records of every instance found for one Series
// Instance UID. The study owns the series; the series only points back weakly.
class Series : public QObject
{
    Q_OBJECT

public:
    Series(const QString &seriesInstanceUid, const QWeakPointer<Study> &study);
    ~Series() override;

    QString seriesInstanceUid() const;

    QSharedPointer<Study> study() const;
    void setStudy(const QWeakPointer<Study> &study);

    bool isAvailable() const;
    void setAvailable(bool available);

    // A stored count from a loader wins; 0 means the objects are counted.
    int instanceCount() const;
    void setInstanceCount(int count);

    void addObject(DicomObject *object);
    DicomObject *object(const QString &sopInstanceUid) const;
    int objectCount() const;

    Series *clone(const QString &seriesInstanceUid, const QWeakPointer<Study> &study) const;
    void mergeObjectsFrom(Series *other);

signals:
    void seriesModifyed();

private:
    mutable std::recursive_mutex m_mutex;
    QWeakPointer<Study> m_study;
    QList<DicomObject *> m_objects;
    QHash<QString, DicomObject *> m_objectsByUid;
    bool m_available = false;
    const QString m_seriesInstanceUid;
    std::atomic<int> m_instanceCount{0};
};
