/*
 * Sets up, empties and rescales a transfer function in place.
 */
#include "TransferFunction.h"
#include "RenderConfigPrecision.h"

#include "WindowLevel.h"

TransferFunction::TransferFunction()
    : shininess(0, kPrecision)
{
}

void TransferFunction::reset()
{
    charts.clear();
    lights.clear();
    shininess = FixedDecimal(0, kPrecision);
}

void TransferFunction::remapToWindow(const WindowLevel &windowLevel)
{
    const double width = windowLevel.width();
    const double low = windowLevel.center() - width * 0.5;
    // With center 40 and width 400, low is -160, so a density of 140 becomes (140 + 160) * 100 /
    // 400 = 75.
    for (RenderConfigChart &chart : charts) {
        for (ChartPoint &point : chart.points)
            point.density = FixedDecimal((point.density.toDouble() - low) * 100.0 / width, kPrecision);
    }
}
