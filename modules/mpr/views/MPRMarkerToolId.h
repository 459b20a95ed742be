/*
 * Returns a constant identifier, which the marker tool and its paint tool share.
 */
#pragma once

#include <QString>

inline QString mprMarkerToolId()
{
    return QStringLiteral("E16CEE9E-7207-44C2-8B0A-3024DB0C19C2");
}
