/*
 * Stores markers and announces edits to them. MarkerData's setters check the marker index, write
 * into the Marker3D found there and emit dataChanged() last, so listeners see the finished change.
 * Marker3D emits nothing itself, which lets several direct edits share one later signal.
 */
#include "MarkerData.h"

Marker3D::Marker3D(const MarkerProperties &properties) : m_properties(properties)
{
}

void Marker3D::addPoint(const QVector3D &point)
{
    m_points.append(point);
}

void Marker3D::setPoint(int index, const QVector3D &point)
{
    // Unlike insertion, an index equal to the count is refused: points are added through addPoint.
    if (index >= 0 && index < m_points.size())
        m_points[index] = point;
}

void Marker3D::setSelectedPoint(int index)
{
    m_selectedPoint = index >= 0 && index < m_points.size() ? index : -1;
}

MarkerData::MarkerData(QObject *parent) : QObject(parent)
{
}

MarkerData::~MarkerData()
{
    qDeleteAll(m_markers);
}

void MarkerData::addMarker(Marker3D *marker)
{
    m_markers.append(marker);
    emit dataChanged();
}

Marker3D *MarkerData::marker(int index) const
{
    return contains(index) ? m_markers[index] : nullptr;
}

void MarkerData::removeMarker(int index)
{
    if (!contains(index))
        return;
    // Taken off the list and deleted before the signal, so listeners cannot reach it. Later
    // markers move down: after removing 1, the old 2 is 1.
    delete m_markers.takeAt(index);
    emit dataChanged();
}

void MarkerData::clear()
{
    qDeleteAll(m_markers);
    // qDeleteAll leaves the dead pointers in the list; they must go before listeners read it.
    m_markers.clear();
    emit dataChanged();
}

void MarkerData::setMarkerText(int index, const QString &text)
{
    if (!contains(index))
        return;
    m_markers[index]->properties().text = text;
    emit dataChanged();
}

void MarkerData::setMarkerRadius(int index, float radius)
{
    if (!contains(index))
        return;
    m_markers[index]->properties().radius = radius;
    emit dataChanged();
}

void MarkerData::setMarkerColor(int index, const QColor &color)
{
    if (!contains(index))
        return;
    m_markers[index]->properties().color = color;
    emit dataChanged();
}

void MarkerData::setMarkerLineWidth(int index, float lineWidth)
{
    if (!contains(index))
        return;
    m_markers[index]->properties().lineWidth = lineWidth;
    emit dataChanged();
}

void MarkerData::setMarkerPoint(int index, int point, const QVector3D &position)
{
    if (!contains(index))
        return;
    m_markers[index]->setPoint(point, position);
    emit dataChanged();
}

void MarkerData::setSelectedIndex(int index)
{
    // Emits even when the index stays the same.
    m_selectedIndex = index;
    emit dataChanged();
}
