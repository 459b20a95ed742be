/*
 * Stores the points, editing state and attachments of one overlay object. Changes here send no
 * signal, so whoever edits the points must see to it that derived values are renewed.
 */
#include "Points2DModel.h"

#include <limits>

OverlayAttachment::~OverlayAttachment() = default;

Points2DModel::Points2DModel(const OverlayRenderParams &params, QObject *parent)
    : QObject(parent)
    , m_renderParams(params)
    , m_labelAlong(std::numeric_limits<float>::quiet_NaN())
    , m_labelAcross(std::numeric_limits<float>::quiet_NaN())
{
}

Points2DModel::~Points2DModel() = default;

void Points2DModel::appendPoint(const QPointF &point)
{
    m_points.append(point);
}

void Points2DModel::prependPoint(const QPointF &point)
{
    m_points.prepend(point);
}

// Unlike setPoint and removePoint, this accepts an index equal to the count, which appends.
void Points2DModel::insertPoint(int index, const QPointF &point)
{
    if (index < 0 || index > m_points.size())
        return;
    m_points.insert(index, point);
}

void Points2DModel::setPoint(int index, const QPointF &point)
{
    if (index < 0 || index >= m_points.size())
        return;
    m_points[index] = point;
}

void Points2DModel::removePoint(int index)
{
    if (index < 0 || index >= m_points.size())
        return;
    m_points.remove(index);
    if (m_points.isEmpty())
        m_state = 0;
}

// Only the difference counts: from (2, 3) to (5, 7) moves every point by (3, 4).
void Points2DModel::translate(const QPointF &from, const QPointF &to)
{
    const QPointF delta = to - from;
    for (QPointF &point : m_points)
        point += delta;
}

// An index listed twice moves its point twice.
void Points2DModel::translatePoints(const QList<int> &indices, const QPointF &from, const QPointF &to)
{
    const QPointF delta = to - from;
    for (int index : indices) {
        if (index >= 0 && index < m_points.size())
            m_points[index] += delta;
    }
}

// The index is checked only here. Removing or inserting points does not adjust it, so callers
// reset it afterwards.
void Points2DModel::setCurrentPoint(int index)
{
    m_currentPoint = index >= 0 && index < m_points.size() ? index : -1;
}

// The object keeps ownership; the pointer is good until the key is set again or the object is
// destroyed.
OverlayAttachment *Points2DModel::attachment(int key) const
{
    const auto found = m_attachments.find(key);
    return found == m_attachments.end() ? nullptr : found->second.get();
}

// A null record clears the key. Never pass the record already stored there, as reset would delete
// it.
void Points2DModel::setAttachment(int key, OverlayAttachment *record)
{
    if (record)
        m_attachments[key].reset(record);
    else
        m_attachments.erase(key);
}
