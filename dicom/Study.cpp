/*
 * Keeps one study's attributes and series behind a single recursive mutex, so threads that build
 * it and views that read it can overlap. Series sit in a hash keyed by UID, with a separate UID
 * list for their order; insertion and removal change both under one hold of the lock. A change in
 * a series arrives through a connection made at insertion and goes out again with the series UID.
 * Signals are emitted with the lock held, so a slot run directly can call back into the study only
 * because the mutex is recursive.
 */
#include "Study.h"

#include "Constants.h"
#include "DicomTextFormat.h"
#include "Series.h"

#include <QThread>

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// The display text is made once, from the first non-empty source, and kept:
// the study list must not change a row's text under the user's eyes.
QString frozenDisplay(QString &display, const QString &source,
                      QString (*format)(const QString &))
{
    // An empty result is not frozen: while the source or the formatted text is empty, the next
    // call tries again. Callers hold the study's lock, since const getters write the cached text
    // through here.
    if (display.isEmpty() && !source.isEmpty())
        display = format(source);
    return display;
}

} // namespace

Study::Study(const QString &studyInstanceUid, StudyCollection *collection)
    : m_collection(collection), m_studyInstanceUid(studyInstanceUid)
{
}

Study::~Study()
{
    Guard guard(m_mutex);
    m_series.clear();
    m_seriesOrder.clear();
}

QString Study::patientId() const { Guard g(m_mutex); return m_patientId; }
void Study::setPatientId(const QString &value) { Guard g(m_mutex); m_patientId = value; }

QString Study::patientName() const { Guard g(m_mutex); return m_patientName; }

void Study::setPatientName(const QString &value)
{
    Guard g(m_mutex);
    m_patientName = value;
    // Rebuilt on each set, unlike the dates and the time, whose setters leave a text already made
    // alone.
    m_formattedPatientName = DicomUtils::formatPersonName(value);
}

QString Study::formattedPatientName() const
{
    Guard g(m_mutex);
    return frozenDisplay(m_formattedPatientName, m_patientName, &DicomUtils::formatPersonName);
}

QString Study::patientSex() const { Guard g(m_mutex); return m_patientSex; }
void Study::setPatientSex(const QString &value) { Guard g(m_mutex); m_patientSex = value; }

QString Study::patientBirthDate() const { Guard g(m_mutex); return m_patientBirthDate; }
void Study::setPatientBirthDate(const QString &value) { Guard g(m_mutex); m_patientBirthDate = value; }

QString Study::formattedPatientBirthDate() const
{
    Guard g(m_mutex);
    return frozenDisplay(m_formattedPatientBirthDate, m_patientBirthDate, &DicomUtils::formatDate);
}

QString Study::patientAge() const { Guard g(m_mutex); return m_patientAge; }
void Study::setPatientAge(const QString &value) { Guard g(m_mutex); m_patientAge = value; }

// Immutable after construction.
QString Study::studyInstanceUid() const { return m_studyInstanceUid; }

QString Study::accessionNumber() const { Guard g(m_mutex); return m_accessionNumber; }
void Study::setAccessionNumber(const QString &value) { Guard g(m_mutex); m_accessionNumber = value; }

QString Study::modality() const { Guard g(m_mutex); return m_modality; }
void Study::setModality(const QString &value) { Guard g(m_mutex); m_modality = value; }

// Keeps the most telling modality of the study's objects: any image modality
// beats secondary capture, and either beats a non-image object.
void Study::updateModality(const QString &value)
{
    Guard g(m_mutex);
    if (value.isEmpty() || value == m_modality)
        return;
    const QStringList &nonImage = Constants::nonImageModalities();
    const QStringList &secondaryCapture = Constants::secondaryCaptureModalities();
    // Three ranks: non-image, secondary capture, everything else. Only a higher rank replaces the
    // stored value, so non-image, then secondary capture, then image ends on image, and a later
    // secondary capture changes nothing. Within one rank the first value stays.
    const bool replace = m_modality.isEmpty()
        || (!nonImage.contains(value) && nonImage.contains(m_modality))
        || (!nonImage.contains(value) && !secondaryCapture.contains(value)
            && secondaryCapture.contains(m_modality));
    if (replace)
        m_modality = value;
}

QString Study::bodyPartExamined() const { Guard g(m_mutex); return m_bodyPartExamined; }
void Study::setBodyPartExamined(const QString &value) { Guard g(m_mutex); m_bodyPartExamined = value; }

QString Study::studyDate() const { Guard g(m_mutex); return m_studyDate; }
void Study::setStudyDate(const QString &value) { Guard g(m_mutex); m_studyDate = value; }

QString Study::formattedStudyDate() const
{
    Guard g(m_mutex);
    // Once made, the text stays: read under date A, then set to B, studyDate() gives B while this
    // still gives A's text.
    return frozenDisplay(m_formattedStudyDate, m_studyDate, &DicomUtils::formatDate);
}

QString Study::studyTime() const { Guard g(m_mutex); return m_studyTime; }
void Study::setStudyTime(const QString &value) { Guard g(m_mutex); m_studyTime = value; }

QString Study::formattedStudyTime() const
{
    Guard g(m_mutex);
    return frozenDisplay(m_formattedStudyTime, m_studyTime, &DicomUtils::formatTime);
}

QString Study::studyDescription() const { Guard g(m_mutex); return m_studyDescription; }
void Study::setStudyDescription(const QString &value) { Guard g(m_mutex); m_studyDescription = value; }

QString Study::institutionName() const { Guard g(m_mutex); return m_institutionName; }
void Study::setInstitutionName(const QString &value) { Guard g(m_mutex); m_institutionName = value; }

int Study::instanceCount() const
{
    // Zero means no count was reported. A stored 12 is returned even if the series add up to 5; a
    // stored 0 falls through to the sum. Relaxed order is enough because no other data is
    // published through this number.
    const int stored = m_instanceCount.load(std::memory_order_relaxed);
    if (stored != 0)
        return stored;
    Guard g(m_mutex);
    int sum = 0;
    for (const QSharedPointer<Series> &series : m_series)
        sum += series->instanceCount();
    return sum;
}

// Builders set the count while the study list reads it: atomic, no lock.
void Study::setInstanceCount(int count)
{
    m_instanceCount.store(count, std::memory_order_relaxed);
}

StudyCollection *Study::collection() const { return m_collection; }

QSharedPointer<Series> Study::series(const QString &seriesInstanceUid) const
{
    Guard g(m_mutex);
    return m_series.value(seriesInstanceUid);
}

QSharedPointer<Series> Study::seriesAt(int index) const
{
    Guard g(m_mutex);
    if (index < 0 || index >= m_seriesOrder.size())
        return QSharedPointer<Series>();
    return m_series.value(m_seriesOrder.at(index));
}

QString Study::seriesUidAt(int index) const
{
    Guard g(m_mutex);
    if (index < 0 || index >= m_seriesOrder.size())
        return QString();
    return m_seriesOrder.at(index);
}

// Taken under the lock: builders append to the order while views ask.
int Study::seriesIndex(const QString &seriesInstanceUid) const
{
    Guard g(m_mutex);
    return m_seriesOrder.indexOf(seriesInstanceUid);
}

int Study::seriesCount() const
{
    Guard g(m_mutex);
    return m_series.size();
}

int Study::objectCount() const
{
    Guard g(m_mutex);
    int sum = 0;
    // Entries need no null check: addSeries() refuses null and getOrCreateSeries() inserts a new
    // object.
    for (const QSharedPointer<Series> &series : m_series)
        sum += series->objectCount();
    return sum;
}

void Study::insertSeries(const QSharedPointer<Study> &self, const QSharedPointer<Series> &series)
{
    series->setStudy(self.toWeakRef());
    // List and hash must gain the UID together, or lookups by index and by UID would disagree.
    // Callers have already ruled out a duplicate, which would leave two list entries for one hash
    // entry.
    m_seriesOrder.append(series->seriesInstanceUid());
    m_series.insert(series->seriesInstanceUid(), series);
    // The string form is matched at run time: after a rename on one side it would still compile,
    // but changes in the series would no longer be relayed.
    connect(series.data(), SIGNAL(seriesModifyed()), this, SLOT(onSeriesModified()));
    emit studyModifyed();
}

QSharedPointer<Series> Study::getOrCreateSeries(const QSharedPointer<Study> &study,
                                                const QString &seriesInstanceUid)
{
    if (!study)
        return QSharedPointer<Series>();
    // Search and insertion share one hold of the lock, so two threads asking for the same new UID
    // get the same series.
    Guard g(study->m_mutex);
    QSharedPointer<Series> existing = study->m_series.value(seriesInstanceUid);
    if (existing)
        return existing;
    QSharedPointer<Series> created(new Series(seriesInstanceUid, study.toWeakRef()));
    study->insertSeries(study, created);
    return created;
}

void Study::addSeries(const QSharedPointer<Study> &study, const QSharedPointer<Series> &series)
{
    if (!study || !series)
        return;
    Guard g(study->m_mutex);
    // The first series with a UID wins; a second is neither merged nor attached.
    if (study->m_series.contains(series->seriesInstanceUid()))
        return;
    study->insertSeries(study, series);
}

void Study::addSeries(const QSharedPointer<Study> &study, Series *series)
{
    if (!series)
        return;
    // Takes ownership. If the study is null or already has the UID, this pointer is the sole owner
    // and deletes the series on return, so the caller must not use it afterwards.
    addSeries(study, QSharedPointer<Series>(series));
}

void Study::removeSeries(const QString &seriesInstanceUid)
{
    Guard g(m_mutex);
    const QSharedPointer<Series> series = m_series.value(seriesInstanceUid);
    if (series) {
        // Others may still hold the series, so its link back and its connections to this study are
        // cut; otherwise its later changes would still be relayed from here.
        series->setStudy(QWeakPointer<Study>());
        disconnect(series.data(), nullptr, this, nullptr);
    }
    m_series.remove(seriesInstanceUid);
    m_seriesOrder.removeAll(seriesInstanceUid);
    // Emitted even when the UID was unknown and nothing was removed.
    emit studyModifyed();
}

QList<QSharedPointer<Series>> Study::orderedSeries() const
{
    Guard g(m_mutex);
    QList<QSharedPointer<Series>> list;
    list.reserve(m_seriesOrder.size());
    for (const QString &uid : m_seriesOrder)
        list.append(m_series.value(uid));
    return list;
}

QSharedPointer<Study> Study::clone(const QString &studyInstanceUid, StudyCollection *collection,
                                   bool withSeries) const
{
    Guard g(m_mutex);
    QSharedPointer<Study> copy(new Study(studyInstanceUid, collection));
    copy->setPatientId(m_patientId);
    copy->setPatientName(m_patientName);
    copy->setPatientSex(m_patientSex);
    copy->setPatientBirthDate(m_patientBirthDate);
    copy->setPatientAge(m_patientAge);
    copy->setAccessionNumber(m_accessionNumber);
    copy->setModality(m_modality);
    copy->setBodyPartExamined(m_bodyPartExamined);
    copy->setStudyDate(m_studyDate);
    copy->setStudyTime(m_studyTime);
    copy->setStudyDescription(m_studyDescription);
    copy->setInstitutionName(m_institutionName);
    // Copies the reported count, not the sum: 0 stays 0, and the copy then counts its own series.
    copy->setInstanceCount(m_instanceCount.load(std::memory_order_relaxed));
    if (withSeries) {
        // Series are cloned, not shared, because each points back to a single study. Walking the
        // ordered list gives the copy the same order.
        for (const QSharedPointer<Series> &series : orderedSeries()) {
            if (series)
                addSeries(copy, series->clone(series->seriesInstanceUid(), copy.toWeakRef()));
        }
    }
    return copy;
}

void Study::merge(const QSharedPointer<Study> &study, const QSharedPointer<Study> &other)
{
    if (!study || !other || other->studyInstanceUid() != study->studyInstanceUid())
        return;
    // The other study's series are taken before this study's lock, so two
    // merges in opposite directions never hold both study locks.
    const QList<QSharedPointer<Series>> others = other->orderedSeries();
    Guard g(study->m_mutex);
    for (const QSharedPointer<Series> &theirs : others) {
        if (!theirs)
            continue;
        // A UID only the other study has is added as a clone, leaving the original attached there;
        // one that both have gets its objects merged into ours. This study's own attributes and
        // reported count stay as they are.
        QSharedPointer<Series> ours = study->m_series.value(theirs->seriesInstanceUid());
        if (!ours) {
            addSeries(study, theirs->clone(theirs->seriesInstanceUid(), study.toWeakRef()));
            ours = study->m_series.value(theirs->seriesInstanceUid());
        } else {
            ours->mergeObjectsFrom(theirs.data());
        }
        // The other study's availability replaces ours, even when that turns an available series
        // unavailable.
        if (ours)
            ours->setAvailable(theirs->isAvailable());
    }
}

void Study::moveAllToThread(QThread *thread)
{
    // Qt lets an object be moved only from the thread it lives in, so call this there. Study and
    // series move together, so that the signals between them do not have to cross threads.
    Guard g(m_mutex);
    for (const QSharedPointer<Series> &series : m_series)
        series->moveToThread(thread);
    moveToThread(thread);
}

void Study::onSeriesModified()
{
    // sender() is null unless a signal led here, so a plain call does nothing.
    Series *series = qobject_cast<Series *>(sender());
    if (!series)
        return;
    Guard g(m_mutex);
    emit seriesModified(series->seriesInstanceUid());
}
