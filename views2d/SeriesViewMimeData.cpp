/*
 * Announces the cell format through formats() alone, which is enough for hasFormat() although no
 * bytes are stored; the name must match the one SeriesView checks.
 */
#include "SeriesViewMimeData.h"

SeriesViewMimeData::SeriesViewMimeData()
    : m_formats{ QStringLiteral("application/tarvelon.seriesview.obj") }
{
}

SeriesViewMimeData::~SeriesViewMimeData() = default;

QStringList SeriesViewMimeData::formats() const
{
    return m_formats;
}
