#pragma once

#include "ChartPoint.h"

#include <QString>
#include <QVector>

// A named polyline of points over density. Only enabled charts take part in
// the tables; the flag is not stored in the presets file.
struct RenderConfigChart
{
    QString name;
    QVector<ChartPoint> points; // ascending density
    bool enabled = true;
};
