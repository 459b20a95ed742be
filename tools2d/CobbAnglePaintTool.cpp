/*
 * Computes the angle between two lines and paints it for the objects filed under the view's
 * current location. Stored points are mapped to widget pixels first, and the centre, the
 * perpendicular feet and the angle all come from those mapped points. The paint method copes with
 * unfinished objects: parts appear as soon as enough points exist. Drawing happens in paint, while
 * paintGL just reports that it drew nothing.
 */
#include "CobbAnglePaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "ViewportInfo.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Works in whatever coordinates the points have. Lines (0,0)-(10,0) and (0,10)-(10,20) have the
// middles (5,0) and (5,15), which gives (5,7.5).
QPointF centreOf(const QPointF &s0, const QPointF &s1, const QPointF &s2, const QPointF &s3)
{
    const QPointF middle1 = s0 + (s1 - s0) * 0.5;
    const QPointF middle2 = s2 + (s3 - s2) * 0.5;
    return middle1 + (middle2 - middle1) * 0.5;
}

// Rounding can push a cosine of parallel vectors just past 1, and acos would
// give NaN.
float acuteDegreesBetween(const QPointF &a, const QPointF &b, bool absolute)
{
    // Neither vector may have zero length, or the division gives NaN; cobbAngleDegrees checks this
    // before both of its calls.
    double quotient = dotProduct(a, b) / (vectorLength(a) * vectorLength(b));
    if (absolute)
        quotient = std::fabs(quotient);
    const float cosine = std::clamp(float(quotient), -1.0f, 1.0f);
    const float radians = float(std::acos(double(cosine)));
    float degrees = float(double(radians) * 57.29577951308232);
    // A line has no sense of direction, so an obtuse result stands for its supplement: 135 becomes
    // 45.
    if (degrees > 90.0f)
        degrees = 180.0f - degrees;
    return degrees;
}

} // namespace

// For (0,0)-(10,0) and (0,10)-(10,20) the centre is (5,7.5) and the feet are (5,0) and
// (1.25,11.25). That makes e1 (0,-7.5) and e2 (3.75,-3.75), whose cosine is about 0.707, so the
// result is 45 degrees.
float cobbAngleDegrees(const QPointF &s0, const QPointF &s1, const QPointF &s2, const QPointF &s3)
{
    const QPointF direction1 = s1 - s0;
    const QPointF direction2 = s3 - s2;
    if (vectorLength(direction1) == 0.0 || vectorLength(direction2) == 0.0)
        return std::numeric_limits<float>::quiet_NaN();
    const QPointF centre = centreOf(s0, s1, s2, s3);
    const QPointF foot1 = projectPointOnLine(QLineF(s0, s1), centre, false);
    const QPointF foot2 = projectPointOnLine(QLineF(s2, s3), centre, false);
    const QPointF e1 = foot1 - centre;
    const QPointF e2 = centre - foot2;
    // Taking the absolute cosine here makes the order in which a line's ends were placed
    // irrelevant.
    if (vectorLength(e1) == 0.0 || vectorLength(e2) == 0.0)
        return acuteDegreesBetween(direction1, direction2, true);
    return acuteDegreesBetween(e1, e2, false);
}

CobbAnglePaintTool::CobbAnglePaintTool(QObject *parent)
    : OverlayPaintTool(parent)
{
}

QString CobbAnglePaintTool::toolId()
{
    return QStringLiteral("24D176FC-F513-43A2-9200-FFC64887F0D2");
}

QString CobbAnglePaintTool::id() const
{
    return toolId();
}

bool CobbAnglePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

QPointF CobbAnglePaintTool::centrePoint(const ViewportInfo &info, const Points2DModel *object) const
{
    // The points are mapped before averaging, so the result matches the centre that paint uses for
    // the same viewport.
    BaseToolView *toolView = info.view();
    if (!toolView || !object || object->pointCount() != 4)
        return invalidPointF();
    const QVector<QPointF> points = object->points();
    return centreOf(toolView->mapToScreen(info, points.at(0)), toolView->mapToScreen(info, points.at(1)),
                    toolView->mapToScreen(info, points.at(2)), toolView->mapToScreen(info, points.at(3)));
}

QPointF CobbAnglePaintTool::footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                                           const QPointF &) const
{
    return centrePoint(info, object);
}

bool CobbAnglePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    // The view reaches this method as a BaseToolView; the casts ask whether the same object is
    // also an overlay view and a widget, and painting needs both.
    auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
    auto *widget = dynamic_cast<QWidget *>(info.view());
    if (!overlayView || m_objects.isEmpty() || !widget || !painter)
        return false;
    // Widget pixels, the same coordinates as the mapped points, because line width and handle
    // visibility are worked out from the cursor position.
    const QPointF cursor(widget->mapFromGlobal(QCursor::pos()));
    const OverlayLocation here = overlayView->currentLocation();
    BaseToolView *toolView = info.view();
    for (const OverlayObject &entry : m_objects) {
        Points2DModel *object = entry.object;
        if (!object || !matchesLocation(here, entry.location))
            continue;
        const float width = lineWidth(object, cursor);
        const OverlayRenderParams params = object->renderParams();
        QVector<QPointF> screen;
        for (const QPointF &point : object->points())
            screen.append(toolView->mapToScreen(info, point));

        painter->setRenderHint(QPainter::Antialiasing, true);
        // The font has to be on the painter before the label is measured, since the metrics below
        // are taken from painter->font().
        QFont font = painter->font();
        font.setPointSize(params.textSize);
        painter->setFont(font);

        // With three points the second line is still incomplete, so just the first line and the
        // handles are drawn.
        if (screen.size() == 4) {
            const QPointF centre = centreOf(screen.at(0), screen.at(1), screen.at(2), screen.at(3));
            const QPointF foot1 = projectPointOnLine(QLineF(screen.at(0), screen.at(1)), centre, false);
            const QPointF foot2 = projectPointOnLine(QLineF(screen.at(2), screen.at(3)), centre, false);
            drawOutlinedLine(painter, foot1, centre, 2.0f, params.color, Qt::black);
            drawOutlinedLine(painter, foot2, centre, 2.0f, params.color, Qt::black);
            drawOutlinedLine(painter, screen.at(2), screen.at(3), width, params.color, Qt::black);

            const float degrees = cobbAngleDegrees(screen.at(0), screen.at(1), screen.at(2), screen.at(3));
            // While one line has no length the angle is NaN; the lines are still drawn, but the
            // label is left out.
            if (std::isfinite(degrees)) {
                const QString text = QString::number(double(degrees), 'f', 2) + QChar(0x00B0);
                const QFontMetrics metrics(painter->font());
                const int boxWidth = metrics.horizontalAdvance(text) + 8;
                const int boxHeight = metrics.height() + 4;
                // The box starts half its width to the right of the centre, with its top at the
                // centre's height: a text 52 pixels wide gives a 60 pixel box whose left edge is
                // 30 pixels from the centre.
                const QRect box(centre.toPoint() + QPoint(boxWidth / 2, 0), QSize(boxWidth, boxHeight));
                drawLabel(info, box, text, painter, object);
            }
        }
        // Kept outside the four-point branch so that the first line shows while the second is
        // still to be placed.
        if (screen.size() >= 2)
            drawOutlinedLine(painter, screen.at(0), screen.at(1), width, params.color, Qt::black);

        // Handles come last so that the lines do not cover them, and they are offered for
        // unfinished objects too.
        for (int i = 0; i < screen.size(); ++i) {
            int size = 0;
            int penWidth = 0;
            bool visible = false;
            pointHandle(object, cursor, i, &size, &penWidth, &visible);
            if (visible)
                drawOutlinedCross(painter, screen.at(i), size, penWidth, params.color, Qt::black);
        }
    }
    return true;
}
