#pragma once

#include <QString>

// Shared by the camera orientation tool and its painter.
inline QString cameraOrientationToolId()
{
    return QStringLiteral("242B2ED2-0DF6-4A60-A308-9B14CC01C3FC");
}
