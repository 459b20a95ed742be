#pragma once

#include "FixedDecimal.h"

#include <QVector>

// One point of a transfer-function chart: opacity, colour and lighting at a
// density. Density is a real-world value, or a percentage of the window for
// window configurations. Every member has three decimals.
struct ChartPoint
{
    ChartPoint();

    // This point combined with another curve (ascending density): the result
    // keeps this point's density and adds the curve's opacity, colour and
    // lighting there.
    ChartPoint interpolateAgainst(const QVector<ChartPoint> &curve) const;

    FixedDecimal density;
    FixedDecimal opacity;
    FixedDecimal r;
    FixedDecimal g;
    FixedDecimal b;
    FixedDecimal ambient;
    FixedDecimal diffuse;
    FixedDecimal specular;
};

// The points of a curve that bracket a density; -1 stands for none.
// Below or at the first point: (-1, 0); at or beyond the last: (last, -1).
void findNeighbourPoints(const QVector<ChartPoint> &curve, const FixedDecimal &density,
                         int *before, int *after);
