#include "ROIRectanglePaintTool.h"

ROIRectanglePaintTool::ROIRectanglePaintTool(QObject *parent, bool isRoi) : BasePaintTool(parent), m_isRoi(isRoi) {}

QString ROIRectanglePaintTool::id() const
{
    // The two variants are two tools: a view keeps one painter of each.
    return m_isRoi ? QStringLiteral("3669E81C-5C1A-4408-9626-757AED79DA43")
                   : QStringLiteral("5BD39645-EB8F-476E-A44E-B3598CDE495D");
}

bool ROIRectanglePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool ROIRectanglePaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
