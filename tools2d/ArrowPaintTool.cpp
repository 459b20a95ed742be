/*
 * Draws the arrows filed under the view's current location, each as an outlined shaft, a filled
 * head and crosses at its points. paint() walks the object list, maps the two points to the screen
 * and lets arrowHead() work out the triangle and the middle of its base, where the shaft ends.
 * ArrowTool returns the same toolId(), which pairs the controller with this painter.
 */
#include "ArrowPaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "ViewportInfo.h"

#include <QCursor>
#include <QWidget>

#include <cmath>

ArrowPaintTool::ArrowPaintTool(QObject *parent)
    : OverlayPaintTool(parent)
{
}

QString ArrowPaintTool::toolId()
{
    return QStringLiteral("014D785D-B88F-4556-BCF4-3C083523A4F1");
}

QString ArrowPaintTool::id() const
{
    return toolId();
}

bool ArrowPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    // Nothing is drawn in this pass; arrows are drawn by paint() alone.
    return false;
}

QPolygonF ArrowPaintTool::arrowHead(const QPointF &tip, const QPointF &tail, double width, QPointF *base) const
{
    const QPointF d = tip - tail;
    // Both divisions below need a length above zero, so coinciding points leave here with an empty
    // head.
    if (std::fabs(d.x()) <= 1e-12 && std::fabs(d.y()) <= 1e-12)
        return QPolygonF();
    const double length = std::sqrt(d.x() * d.x() + d.y() * d.y());
    const float tangent = std::tan(float(m_headAngle));
    const double h = double(tangent * 0.5f * 2.0f) * length;
    // The head is width / tan(angle) long and width wide. With the 45 degree default, tip (100,
    // 0), tail (0, 0) and width 15, the base lies at (85, 0) and the corners at (85, 7.5) and (85,
    // -7.5).
    const QPointF headBase = tip - (width / h) * d;
    const QPointF normal(-d.y(), d.x());
    const double s = width / (2.0 * length);
    if (base)
        *base = headBase;
    return QPolygonF({ headBase + s * normal, headBase - s * normal, tip });
}

bool ArrowPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    // The view must be a QWidget as well, since the cursor is needed in widget pixels.
    auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
    auto *widget = dynamic_cast<QWidget *>(info.view());
    if (!overlayView || !widget || !painter)
        return false;
    const QPointF cursor(widget->mapFromGlobal(QCursor::pos()));
    const OverlayLocation here = overlayView->currentLocation();
    BaseToolView *toolView = info.view();
    for (const OverlayObject &entry : m_objects) {
        Points2DModel *object = entry.object;
        if (!object || !matchesLocation(here, entry.location))
            continue;
        const OverlayRenderParams params = object->renderParams();
        const QVector<QPointF> points = object->points();
        // An object with any other number of points gets no arrow, yet its handles are still
        // considered below.
        if (points.size() == 2) {
            const QPointF tip = toolView->mapToScreen(info, points.at(0));
            const QPointF tail = toolView->mapToScreen(info, points.at(1));
            const float width = lineWidth(object, cursor);
            QPointF base;
            // The head keeps its size while the arrow is hovered.
            const QPolygonF head = arrowHead(tip, tail, double(params.lineWidth) * m_headLengthFactor, &base);
            if (!head.isEmpty()) {
                drawOutlinedLine(painter, base, tail, width, params.color, Qt::black);
                drawOutlinedPolygon(painter, head, 1, params.color, Qt::black, 255);
            }
        }
        for (int i = 0; i < points.size(); ++i) {
            int size = 0;
            int penWidth = 0;
            bool visible = false;
            pointHandle(object, cursor, i, &size, &penWidth, &visible);
            // Handles are left out of off-screen renderings, while the arrow itself is drawn there
            // too.
            if (visible && !info.isOffscreen())
                drawOutlinedCross(painter, toolView->mapToScreen(info, points.at(i)), size, penWidth, params.color,
                                  Qt::black);
        }
    }
    return true;
}
