/*
 * Implements a paint tool whose two paint methods draw nothing and return false; its working
 * content is the id and the stored mouse position.
 */
#include "MPRFusionPaintTool.h"

#include "MPRFusionToolId.h"

MPRFusionPaintTool::MPRFusionPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

MPRFusionPaintTool::~MPRFusionPaintTool() = default;

QString MPRFusionPaintTool::id() const
{
    return mprFusionToolId();
}

bool MPRFusionPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool MPRFusionPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
