#pragma once

#include <QString>

// Shared by the clipping box tool and its painter.
inline QString clippingBoxToolId()
{
    return QStringLiteral("5D1BDE66-1F88-4484-8C5B-82E4F52CB9D2");
}
