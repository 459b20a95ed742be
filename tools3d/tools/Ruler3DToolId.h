#pragma once

#include <QString>

// Shared by each ruler controller and its painter: two points or no limit.
inline QString ruler3DToolId(int maxPoints)
{
    return maxPoints == 2 ? QStringLiteral("62E11207-873D-4183-985D-2266804C86E9")
                          : QStringLiteral("0488E6A2-F2A1-4437-A141-7014C7354F39");
}
