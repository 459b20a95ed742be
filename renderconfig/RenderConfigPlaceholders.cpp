#include "RenderConfigPlaceholders.h"

#include "RenderConfig.h"
#include "RenderConfigGroup.h"

namespace {
RenderConfig s_emptyConfig;
RenderConfigGroup s_emptyGroup;
} // namespace

RenderConfig &emptyRenderConfig()
{
    s_emptyConfig = RenderConfig();
    return s_emptyConfig;
}

RenderConfigGroup &emptyRenderConfigGroup()
{
    s_emptyGroup = RenderConfigGroup();
    return s_emptyGroup;
}
