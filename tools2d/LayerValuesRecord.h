#pragma once

#include "Points2DModel.h"

#include <QtGlobal>

// Values a tool read from a layer's pixels, and what they were read from:
// the layer's revision, so that they are read again once its pixels change
// (a save of the file, a cut), and whether the layer had an image at all.
class LayerValuesRecord : public OverlayAttachment
{
public:
    quint64 revision = 0;
    bool withoutImage = false;
};
