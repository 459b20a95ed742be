#include "ROIPolygonPaintTool.h"

ROIPolygonPaintTool::ROIPolygonPaintTool(QObject *parent, bool isRoi) : BasePaintTool(parent), m_isRoi(isRoi) {}

QString ROIPolygonPaintTool::id() const
{
    // The two variants are two tools: a view keeps one painter of each.
    return m_isRoi ? QStringLiteral("27AAC550-DF43-4AE5-851A-8D539A214252")
                   : QStringLiteral("4AEDB9AE-47DB-478D-A531-099D1B543EA5");
}

bool ROIPolygonPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ROIPolygonPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
