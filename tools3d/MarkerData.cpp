#include "MarkerData.h"

MarkerData::MarkerData(QObject *parent) : QObject(parent)
{
}

MarkerData::~MarkerData()
{
    qDeleteAll(m_markers);
}

void MarkerData::clear()
{
    qDeleteAll(m_markers);
    m_markers.clear();
    emit dataChanged();
}
