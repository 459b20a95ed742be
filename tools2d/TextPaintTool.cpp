#include "TextPaintTool.h"

TextPaintTool::TextPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString TextPaintTool::id() const
{
    return QStringLiteral("50877530-D0F1-4E7F-A60F-006C9207EC89");
}

bool TextPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool TextPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
