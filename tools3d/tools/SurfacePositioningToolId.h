#pragma once

#include <QString>

// Shared by the surface positioning tool and its painter.
inline QString surfacePositioningToolId()
{
    return QStringLiteral("A523F800-A77B-4DC0-97BA-331E0540326C");
}
