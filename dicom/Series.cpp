#include "Series.h"

#include "DicomObject.h"
#include "Study.h"

Series::Series(const QString &seriesInstanceUid, const QWeakPointer<Study> &study)
    : m_study(study), m_seriesInstanceUid(seriesInstanceUid)
{
}

Series::~Series()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    qDeleteAll(m_objects);
    m_objects.clear();
    m_objectsByUid.clear();
}

QString Series::seriesInstanceUid() const
{
    return m_seriesInstanceUid;
}

QSharedPointer<Study> Series::study() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_study.toStrongRef();
}

void Series::setStudy(const QWeakPointer<Study> &study)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_study = study;
}

bool Series::isAvailable() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_available;
}

void Series::setAvailable(bool available)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_available = available;
}

int Series::instanceCount() const
{
    const int stored = m_instanceCount.load(std::memory_order_relaxed);
    return stored != 0 ? stored : objectCount();
}

void Series::setInstanceCount(int count)
{
    m_instanceCount.store(count, std::memory_order_relaxed);
}

void Series::addObject(DicomObject *object)
{
    if (!object)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_objects.append(object);
    m_objectsByUid.insert(object->sopInstanceUid(), object);
}

DicomObject *Series::object(const QString &sopInstanceUid) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_objectsByUid.value(sopInstanceUid, nullptr);
}

int Series::objectCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_objects.size();
}

Series *Series::clone(const QString &seriesInstanceUid, const QWeakPointer<Study> &study) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    Series *copy = new Series(seriesInstanceUid, study);
    for (DicomObject *object : m_objects)
        copy->addObject(object->clone());
    return copy;
}

void Series::mergeObjectsFrom(Series *other)
{
    if (!other || other == this)
        return;
    QList<DicomObject *> others;
    {
        std::lock_guard<std::recursive_mutex> otherGuard(other->m_mutex);
        others = other->m_objects;
    }
    for (DicomObject *theirs : others) {
        DicomObject *ours = object(theirs->sopInstanceUid());
        if (!ours) {
            ours = theirs->clone();
            addObject(ours);
        }
        ours->setWritten(theirs->isWritten());
    }
}
