/*
 * Keeps an ordered list of shared studies under one recursive lock. Lookups scan the list by UID,
 * and the first match decides what is found or removed. Counting objects and moving threads take
 * each study's lock while this one is held, so code holding a study's lock must not call in here.
 */
#include "StudyCollection.h"

#include "Study.h"

using Guard = std::lock_guard<std::recursive_mutex>;

StudyCollection::StudyCollection() = default;

StudyCollection::~StudyCollection()
{
    clear();
}

void StudyCollection::addStudy(const QSharedPointer<Study> &study)
{
    Guard g(m_mutex);
    // Neither null nor a repeated UID is refused, so the loops check for null, and a lookup sees
    // only the first of two equal UIDs.
    m_studies.append(study);
}

QSharedPointer<Study> StudyCollection::findOrCreateStudy(const QString &studyInstanceUid)
{
    Guard g(m_mutex);
    // findStudy() and indexOf() lock again, which the recursive mutex allows.
    QSharedPointer<Study> study = findStudy(studyInstanceUid);
    if (study)
        return study;
    study = QSharedPointer<Study>(new Study(studyInstanceUid, this));
    m_studies.append(study);
    return study;
}

QSharedPointer<Study> StudyCollection::findStudy(const QString &studyInstanceUid) const
{
    Guard g(m_mutex);
    const int index = indexOf(studyInstanceUid);
    return index < 0 ? QSharedPointer<Study>() : m_studies.at(index);
}

int StudyCollection::indexOf(const QString &studyInstanceUid) const
{
    Guard g(m_mutex);
    for (int i = 0; i < m_studies.size(); ++i) {
        if (m_studies.at(i) && m_studies.at(i)->studyInstanceUid() == studyInstanceUid)
            return i;
    }
    return -1;
}

QSharedPointer<Study> StudyCollection::studyAt(int index) const
{
    Guard g(m_mutex);
    if (index < 0 || index >= m_studies.size())
        return QSharedPointer<Study>();
    return m_studies.at(index);
}

int StudyCollection::count() const
{
    Guard g(m_mutex);
    return m_studies.size();
}

int StudyCollection::objectCount() const
{
    Guard g(m_mutex);
    int sum = 0;
    for (const QSharedPointer<Study> &study : m_studies) {
        if (study)
            sum += study->objectCount();
    }
    return sum;
}

void StudyCollection::removeStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    Guard g(m_mutex);
    // Matched by UID, not by pointer: a different object with the same UID would be the one
    // removed.
    const int index = indexOf(study->studyInstanceUid());
    if (index >= 0)
        m_studies.remove(index);
}

void StudyCollection::clear()
{
    // Studies released here may be the last references; their destructors
    // take only their own locks, so dropping them under ours keeps the order.
    Guard g(m_mutex);
    m_studies.clear();
}

void StudyCollection::moveAllToThread(QThread *thread)
{
    Guard g(m_mutex);
    for (const QSharedPointer<Study> &study : m_studies) {
        if (study)
            study->moveAllToThread(thread);
    }
}
