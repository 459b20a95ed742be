#include "CobbAnglePaintTool.h"

CobbAnglePaintTool::CobbAnglePaintTool(QObject *parent) : BasePaintTool(parent) {}

QString CobbAnglePaintTool::id() const
{
    return QStringLiteral("24D176FC-F513-43A2-9200-FFC64887F0D2");
}

bool CobbAnglePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool CobbAnglePaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
