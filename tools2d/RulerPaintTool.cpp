#include "RulerPaintTool.h"

RulerPaintTool::RulerPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString RulerPaintTool::id() const
{
    return QStringLiteral("A65055C9-44D6-4DA0-A0D9-6113F1ECEF63");
}

bool RulerPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool RulerPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
