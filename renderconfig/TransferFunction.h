#pragma once

#include "FixedDecimal.h"
#include "RenderConfigChart.h"
#include "RenderLight.h"

#include <QMap>
#include <QString>
#include <QVector>

class WindowLevel;

// Charts (by name, so always in name order), lights and shininess of a
// render configuration.
struct TransferFunction
{
    TransferFunction();

    void reset();
    // Each point density, a real-world value, becomes its position in the
    // window in percent.
    void remapToWindow(const WindowLevel &windowLevel);

    QMap<QString, RenderConfigChart> charts;
    QVector<RenderLight> lights;
    FixedDecimal shininess;
};
