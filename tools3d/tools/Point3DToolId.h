#pragma once

#include <QString>

// Shared by the model point tool and its painter.
inline QString point3DToolId()
{
    return QStringLiteral("930BA75D-08FB-40B5-9E5A-B0676B9048D6");
}
