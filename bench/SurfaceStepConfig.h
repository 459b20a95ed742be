#pragma once

// A render configuration that shows every density from a step up, opaque, so
// that the surface service builds the iso-surface at that step.
#include "RenderConfig.h"

inline RenderConfig stepConfig(int step)
{
    RenderConfig config;
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Step"));
    ChartPoint below, above, top;
    below.density = FixedDecimal(double(step) - 1.0, 3);
    below.opacity = FixedDecimal(0.0, 3);
    above.density = FixedDecimal(double(step), 3);
    above.opacity = FixedDecimal(1.0, 3);
    top.density = FixedDecimal(5000.0, 3);
    top.opacity = FixedDecimal(1.0, 3);
    for (ChartPoint *p : {&below, &above, &top}) {
        p->r = FixedDecimal(230.0, 3);
        p->g = FixedDecimal(220.0, 3);
        p->b = FixedDecimal(200.0, 3);
        p->ambient = FixedDecimal(1.0, 3);
    }
    points << below << above << top;
    return config;
}
