#pragma once

#include <QSharedPointer>
#include <QString>

class Study;

// What a series view tells a loader made outside this program about the
// series it is to load.
struct SeriesLoadContext
{
    QString studyTitle;
    QSharedPointer<Study> study;
    QString seriesUid;
};
