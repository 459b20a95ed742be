#pragma once

#include "RenderConfig.h"
#include "RenderConfigGroup.h"

// The configurations that exist without any presets file: six window presets
// (built in, never written to the file) and the group "WL" that gathers every
// window configuration. Without hot keys: loading gives them theirs.

// Plain grey window/level rendering; also used wherever a grey table is needed.
RenderConfig createGreyLevelConfig(bool inverse);
RenderConfig createGreySigmoidConfig();
RenderConfig createSpectrumConfig();
RenderConfig createSpectrumCubicConfig();
RenderConfig createSpectrum2DConfig();

RenderConfigGroup createWindowLevelGroup();
