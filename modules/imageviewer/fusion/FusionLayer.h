#pragma once

#include "Series.h"
#include "WindowLevel.h"

#include <QSharedPointer>

#include <array>

// One layer of a fused series: the series laid over the base layer, the
// render configuration it is coloured through, its own window/level
// ((0, 0, 0): the series' default) and the row-major 4x4 matrix that places
// it in the base layer's patient space.
struct FusionLayer
{
    QSharedPointer<Series> series;
    int configIndex = 0;
    WindowLevel windowLevel = WindowLevel(0.0f, 0.0f, 0.0f);
    std::array<double, 16> transform = identityTransform();

    static std::array<double, 16> identityTransform()
    {
        return {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};
    }
};
