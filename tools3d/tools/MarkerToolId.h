#pragma once

#include <QString>

// Shared by both marker tools and their painter.
inline QString markerToolId()
{
    return QStringLiteral("D470CBE0-3396-424A-B632-DFFD79060050");
}
