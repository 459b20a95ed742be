#include "OrientationsPaintTool.h"

OrientationsPaintTool::OrientationsPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString OrientationsPaintTool::id() const
{
    return QStringLiteral("13CFC3A4-4DA7-404F-BFDC-1C09C48D2893");
}

bool OrientationsPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool OrientationsPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
