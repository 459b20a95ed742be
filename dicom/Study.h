/*
 * Declares the shared record of one study. One recursive mutex guards its attributes and series,
 * apart from the UID and the collection pointer, which are fixed at construction, and the instance
 * count, which is atomic. Series are added through static functions that take the owning shared
 * pointer, because each series needs a weak reference made from it. Two signals announce changes:
 * one for series added or removed, one naming a series that changed.
 */
#pragma once

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

class QThread;
class Series;
class StudyCollection;

// One DICOM study: the patient and study attributes the study list shows, and
// its series in the order they were added. Always owned through
// QSharedPointer<Study>; series point back through a weak pointer, which is
// why the operations that hand out that back reference are static.
class Study : public QObject
{
    Q_OBJECT

public:
    Study(const QString &studyInstanceUid, StudyCollection *collection);
    ~Study() override;

    QString patientId() const;
    void setPatientId(const QString &value);
    QString patientName() const;
    void setPatientName(const QString &value);
    QString formattedPatientName() const;
    QString patientSex() const;
    void setPatientSex(const QString &value);
    QString patientBirthDate() const;
    void setPatientBirthDate(const QString &value);
    QString formattedPatientBirthDate() const;
    QString patientAge() const;
    void setPatientAge(const QString &value);
    QString studyInstanceUid() const;
    QString accessionNumber() const;
    void setAccessionNumber(const QString &value);
    QString modality() const;
    void setModality(const QString &value);
    void updateModality(const QString &value);
    QString bodyPartExamined() const;
    void setBodyPartExamined(const QString &value);
    QString studyDate() const;
    void setStudyDate(const QString &value);
    QString formattedStudyDate() const;
    QString studyTime() const;
    void setStudyTime(const QString &value);
    QString formattedStudyTime() const;
    QString studyDescription() const;
    void setStudyDescription(const QString &value);
    QString institutionName() const;
    void setInstitutionName(const QString &value);
    // The count a study-list builder reported, else the sum over the series.
    int instanceCount() const;
    void setInstanceCount(int count);
    StudyCollection *collection() const;

    QSharedPointer<Series> series(const QString &seriesInstanceUid) const;
    // Indexes follow insertion order and shift down when an earlier series is removed; one out of
    // range gives null.
    QSharedPointer<Series> seriesAt(int index) const;
    QString seriesUidAt(int index) const;
    int seriesIndex(const QString &seriesInstanceUid) const;
    int seriesCount() const;
    int objectCount() const;

    static QSharedPointer<Series> getOrCreateSeries(const QSharedPointer<Study> &study,
                                                    const QString &seriesInstanceUid);
    static void addSeries(const QSharedPointer<Study> &study, const QSharedPointer<Series> &series);
    // Takes ownership of the series, even when it ends up not being added.
    static void addSeries(const QSharedPointer<Study> &study, Series *series);
    void removeSeries(const QString &seriesInstanceUid);

    // The copy gets the given UID and collection pointer but is not added to that collection here.
    QSharedPointer<Study> clone(const QString &studyInstanceUid, StudyCollection *collection,
                                bool withSeries) const;
    static void merge(const QSharedPointer<Study> &study, const QSharedPointer<Study> &other);

    void moveAllToThread(QThread *thread);

signals:
    void studyModifyed();
    void seriesModified(const QString &seriesInstanceUid);

public slots:
    void onSeriesModified();

private:
    // Caller holds m_mutex.
    void insertSeries(const QSharedPointer<Study> &self, const QSharedPointer<Series> &series);
    // Takes the lock itself, so it can be called with or without it held.
    QList<QSharedPointer<Series>> orderedSeries() const;

    // Recursive because locked methods call others that lock again, as clone() does with
    // orderedSeries().
    mutable std::recursive_mutex m_mutex;
    // Holds the same UIDs as m_series, each once.
    QStringList m_seriesOrder;
    QHash<QString, QSharedPointer<Series>> m_series;
    // Not owned; usable only while the collection lives.
    StudyCollection *const m_collection;
    QString m_patientId;
    QString m_patientName;
    // Mutable so that the const getter can fill it under the lock.
    mutable QString m_formattedPatientName;
    QString m_patientSex;
    QString m_patientBirthDate;
    mutable QString m_formattedPatientBirthDate;
    QString m_patientAge;
    const QString m_studyInstanceUid;
    QString m_accessionNumber;
    QString m_modality;
    QString m_bodyPartExamined;
    QString m_studyDate;
    mutable QString m_formattedStudyDate;
    QString m_studyTime;
    mutable QString m_formattedStudyTime;
    QString m_studyDescription;
    QString m_institutionName;
    // 0 stands for no count reported.
    std::atomic<int> m_instanceCount{0};
};
