/*
 * Returns a constant identifier; being inline, the function can be included from several sources.
 */
#pragma once

#include <QString>

inline QString curveToolId()
{
    return QStringLiteral("ED5268A3-8EFC-41C5-99DA-16C6FFAEE425");
}
