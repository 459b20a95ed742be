#pragma once

#include <QString>

// Shared by the orthogonal planes tool and its painter.
inline QString mprOrthoToolId()
{
    return QStringLiteral("777CF5D2-EE2C-4B9A-A1BA-F03BBDD2BD31");
}
