#pragma once

#include <QColor>

// How one overlay object is drawn; passed around by value.
struct OverlayRenderParams
{
    QColor color = Qt::white;
    float lineWidth = 2.0f;   // widget pixels
    int textSize = 10;        // label font point size
    bool footnoteLine = false;
};
