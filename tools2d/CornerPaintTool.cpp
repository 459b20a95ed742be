#include "CornerPaintTool.h"

CornerPaintTool::CornerPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString CornerPaintTool::id() const
{
    return QStringLiteral("90A5A1EA-B2D2-4228-8C1F-07B8B6F375E8");
}

bool CornerPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool CornerPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
