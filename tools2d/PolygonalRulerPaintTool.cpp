/*
 * Adapts the ruler painter to paths: its own id, another footnote anchor, and removal of objects.
 */
#include "PolygonalRulerPaintTool.h"

#include "Points2DModel.h"

PolygonalRulerPaintTool::PolygonalRulerPaintTool(QObject *parent)
    : RulerPaintTool(parent)
{
}

QString PolygonalRulerPaintTool::id() const
{
    return QStringLiteral("4E073E74-B0E9-4CBE-AD62-17C2700FD62F");
}

QPointF PolygonalRulerPaintTool::footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                                                const QPointF &reference) const
{
    // Deliberately names OverlayPaintTool to bypass the version in RulerPaintTool.
    return OverlayPaintTool::footnoteAnchor(info, object, reference);
}

void PolygonalRulerPaintTool::removeObject(Points2DModel *object)
{
    if (!object)
        return;
    // Runs backwards so that removeAt does not shift entries still to be visited.
    for (int i = m_objects.size() - 1; i >= 0; --i) {
        if (m_objects.at(i).object == object)
            m_objects.removeAt(i);
    }
    // Deferred, so callers up the stack can still hold the pointer.
    object->deleteLater();
}
