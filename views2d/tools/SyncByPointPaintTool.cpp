/*
 * Keeps one patient point for its view and draws it as a cross over the image. setPointPos()
 * stores the point and asks for a repaint; paint() converts it through the geometry of the view's
 * frame to image pixels and from there to screen coordinates. The conversion is repeated on each
 * paint, so the stored point stays independent of frame, zoom and pan.
 */
#include "SyncByPointPaintTool.h"

#include "DicomFrameAttributes.h"
#include "GeometryHelpers.h"
#include "ImageView.h"
#include "OverlayPainter.h"
#include "SeriesView.h"
#include "Study.h"
#include "SyncByPointTool.h"
#include "ViewportInfo.h"

SyncByPointPaintTool::SyncByPointPaintTool(QObject *parent)
    : BasePaintTool(parent), m_point(invalidVector3D())
{
}

QString SyncByPointPaintTool::toolId()
{
    return QStringLiteral("D5506B32-1B7D-43E4-8CEE-4D7D5961E214");
}

QString SyncByPointPaintTool::id() const
{
    return toolId();
}

void SyncByPointPaintTool::setPointPos(const QString &studyUID, const QVector3D &pos)
{
    auto *imageView = dynamic_cast<ImageView *>(view());
    SeriesView *seriesView = imageView ? imageView->seriesView() : nullptr;
    const QSharedPointer<Study> study = seriesView ? seriesView->study() : QSharedPointer<Study>();
    if (!study || study->studyInstanceUid() != studyUID)
        return;
    // A point that is not finite is stored too: it replaces the old one, and paint() then draws no
    // cross.
    m_point = pos;
    updateView();
}

bool SyncByPointPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool SyncByPointPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *imageView = dynamic_cast<ImageView *>(view());
    SeriesView *seriesView = imageView ? imageView->seriesView() : nullptr;
    if (!seriesView || seriesView->objectName() == QLatin1String("EmptySeriesView") || !isFinite(m_point))
        return false;
    const QVector3D inPlane = SyncByPointTool::fromPatient(imageView->frameInfo().attributes, m_point);
    if (!isFinite(inPlane))
        return false;
    // Dropping z projects the point along the normal, so the cross also appears on images that lie
    // in front of the point or behind it.
    const QPointF onScreen = imageView->mapToScreen(info, QPointF(inPlane.x(), inPlane.y()));
    drawOutlinedCross(painter, onScreen, 5, 2, Qt::white, Qt::black);
    return true;
}
