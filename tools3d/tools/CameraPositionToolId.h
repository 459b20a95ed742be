#pragma once

#include <QString>

// Shared by the camera position tool and its painter.
inline QString cameraPositionToolId()
{
    return QStringLiteral("E5DC86F1-AD36-4863-B6BB-B00BE172D65B");
}
