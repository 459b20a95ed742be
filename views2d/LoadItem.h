#pragma once

#include "DicomFrameRef.h"

#include <QList>
#include <QString>
#include <QVector>

// One image that a loader hands to the series: the frame to read and its
// place in the series' natural order.
struct LoadItem
{
    QString objectUid;
    // -1 for the whole object.
    int frame = -1;
    int imageIndex = 0;
    // Running number within one load; equals imageIndex.
    int order = 0;
};

// The references the series loads, in item order.
QVector<DicomFrameRef> frameRefsOf(const QList<LoadItem> &items);
