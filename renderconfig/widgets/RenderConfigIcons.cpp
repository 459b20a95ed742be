#include "RenderConfigIcons.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void initRenderConfigIconResources()
{
    Q_INIT_RESOURCE(BaseImageViewerModule);
    Q_INIT_RESOURCE(VolumeViewerModule);
}

void registerRenderConfigIcons()
{
    static const bool registered = (initRenderConfigIconResources(), true);
    Q_UNUSED(registered);
}
