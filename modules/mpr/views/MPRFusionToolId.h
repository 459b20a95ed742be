/*
 * Returns a constant identifier, which the fusion tool and its paint tool share.
 */
#pragma once

#include <QString>

inline QString mprFusionToolId()
{
    return QStringLiteral("551A1FD5-7B36-4942-9CBB-17F44C077CE2");
}
