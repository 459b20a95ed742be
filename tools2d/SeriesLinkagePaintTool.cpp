#include "SeriesLinkagePaintTool.h"

SeriesLinkagePaintTool::SeriesLinkagePaintTool(QObject *parent) : BasePaintTool(parent) {}

QString SeriesLinkagePaintTool::id() const
{
    return QStringLiteral("EB93F8DB-DED0-4DAF-BE3E-31AFD2952BCA");
}

bool SeriesLinkagePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool SeriesLinkagePaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}
