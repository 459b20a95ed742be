#include "ScalePaintTool.h"

ScalePaintTool::ScalePaintTool(QObject *parent) : BasePaintTool(parent) {}

QString ScalePaintTool::id() const
{
    return QStringLiteral("F7B58B01-0E37-4D29-BE99-6B5DA0A1DBB3");
}

bool ScalePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ScalePaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
