#include "PointValuePaintTool.h"

PointValuePaintTool::PointValuePaintTool(QObject *parent) : BasePaintTool(parent) {}

QString PointValuePaintTool::id() const
{
    return QStringLiteral("9C058863-0D91-438F-8ABB-B03B2E44D3C5");
}

bool PointValuePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool PointValuePaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
