#include "ROIEllipsePaintTool.h"

ROIEllipsePaintTool::ROIEllipsePaintTool(QObject *parent, bool isRoi) : BasePaintTool(parent), m_isRoi(isRoi) {}

QString ROIEllipsePaintTool::id() const
{
    // The two variants are two tools: a view keeps one painter of each.
    return m_isRoi ? QStringLiteral("47A54763-9DC6-4C45-9B66-76C1830F45EF")
                   : QStringLiteral("2D9B77B7-B16E-454C-BA97-C80E9EC4809E");
}

bool ROIEllipsePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ROIEllipsePaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
