#pragma once

#include <QString>

// Each shared by a polygon controller and its painter.
inline QString polygonToolId()
{
    return QStringLiteral("EE2F7CA3-B20C-4343-953D-30C6E84E7989");
}

inline QString polygonCutToolId()
{
    return QStringLiteral("D1524F5C-68A1-46C8-95B7-6156DC5A4832");
}

inline QString invertedPolygonCutToolId()
{
    return QStringLiteral("03572494-D789-4218-83ED-2F3F0F072FBE");
}
