#include "ArrowPaintTool.h"

ArrowPaintTool::ArrowPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString ArrowPaintTool::id() const
{
    return QStringLiteral("014D785D-B88F-4556-BCF4-3C083523A4F1");
}

bool ArrowPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ArrowPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
