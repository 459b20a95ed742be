#pragma once

#include "VolumeRenderView.h"

// Stands in for the MPR viewer's section view, which lives in a module
// above the 3-D tools: they know it only by its class name.
class MPRRenderView : public VolumeRenderView
{
    Q_OBJECT

public:
    using VolumeRenderView::VolumeRenderView;
};
