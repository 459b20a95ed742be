#pragma once

#include "RasterImage.h"
#include "RasterResampleCache.h"
#include "RenderConfig.h"
#include "WindowLevel.h"

#include <QBitmap>
#include <QImage>
#include <QString>
#include <QTransform>

// One layer of an image view: its pixels and how to colour and place them,
// and the widget-sized rendering kept until the view is marked dirty.
struct ImageLayer
{
    RasterImage image;
    // Layer image coordinates to the common coordinates of layer 0.
    QTransform transform;
    RenderConfig colourTable;
    WindowLevel windowLevel;
    QBitmap overlay;
    // Overlay bitmap coordinates to layer image coordinates.
    QTransform overlayTransform;
    QImage rendered;
    // The drawing behind rendered: a change of window or colour table alone
    // colours it again without resampling.
    RasterResampleCache drawn;
    QString unit;
    // Changes with the pixels or their rescale (another frame, a save of the
    // file), so that values read from the layer are read again.
    quint64 revision = 0;
};
