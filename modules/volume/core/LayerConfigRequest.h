#pragma once

#include "RenderConfig.h"
#include "WindowLevel.h"

class VolumeRenderView;

// A layer's configuration and window waiting for the form's next paint; the
// form keeps at most one per view and layer, the last one asked for.
struct LayerConfigRequest
{
    VolumeRenderView *view = nullptr;
    int layer = 0;
    RenderConfig config;
    WindowLevel windowLevel;
};
