#include "OverlayPaintTool.h"

OverlayPaintTool::OverlayPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

OverlayPaintTool::~OverlayPaintTool() = default;

int OverlayPaintTool::objectCount() const
{
    return 0;
}

void OverlayPaintTool::erase()
{
}
