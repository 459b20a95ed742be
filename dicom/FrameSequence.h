#pragma once

#include "DicomFrameRef.h"

#include <QVector>

// One way of walking a series' frames: groups of entries addressed by
// (group, index). Kind 0 is the natural order, kind 1 the spatial sort.
struct FrameSequence
{
    QVector<QVector<DicomFrameEntry>> groups;
    double firstPosition = 0.0;  // slice location of group 0's first entry (kind 1)
    double lastPosition = 0.0;   // slice location of group 0's last entry (kind 1)
};
