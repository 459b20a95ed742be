/*
 * Draws measured paths with their handles and a length label, and converts label positions to and
 * from a form tied to the path. A dragged label is kept as two distances relative to the line from
 * the first to the last point, so it follows when the path moves or turns. computeLabelOffsets()
 * produces these distances, and labelPoint(), called by paint(), turns them back into a world
 * point. Lengths are computed from world points, so zooming does not change them.
 */
#include "RulerPaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "ViewportInfo.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVector2D>

#include <cmath>

namespace {

// The axes shared by computeLabelOffsets() and labelPoint(). Both must use the same frame, or a
// label would not come back to where it was dropped.
struct SegmentFrame
{
    QVector2D first;
    QVector2D along;
    QVector2D across;
};

// The first point, the unit vector towards the last one and that vector
// turned by a quarter turn.
SegmentFrame segmentFrame(const QVector<QPointF> &points)
{
    const QVector2D first(points.first());
    // normalized() gives a null vector when both ends coincide; labelPoint() then returns the
    // first point whatever the distances are.
    const QVector2D along = (QVector2D(points.last()) - first).normalized();
    return SegmentFrame{ first, along, QVector2D(-along.y(), along.x()).normalized() };
}

} // namespace

RulerPaintTool::RulerPaintTool(QObject *parent)
    : OverlayPaintTool(parent)
{
}

QString RulerPaintTool::id() const
{
    return QStringLiteral("A65055C9-44D6-4DA0-A0D9-6113F1ECEF63");
}

bool RulerPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool RulerPaintTool::computeLabelOffsets(const QPointF &point, const Points2DModel *object, float *along,
                                         float *across)
{
    // The outputs are left untouched when this returns false.
    if (!object || object->pointCount() < 2)
        return false;
    const QVector<QPointF> points = object->points();
    const SegmentFrame frame = segmentFrame(points);
    const QVector2D p(point);
    const QVector2D foot(projectPointOnLine(QLineF(points.first(), points.last()), point, false));
    const QVector2D fromFirst = p - frame.first;
    const QVector2D w = fromFirst.normalized();
    const double alongLength = double((foot - frame.first).length());
    const double acrossLength = double((p - foot).length());
    // length() has no sign, so the dot product supplies it: negative means the point lies behind
    // the first one. For a segment (0,0) to (10,0) and the point (3,4), along is 3.
    if (along)
        *along = float(QVector2D::dotProduct(fromFirst, frame.along) > 0.0f ? alongLength : -alongLength);
    // The sign of w's component on frame.across, so it matches labelPoint(). In the same example
    // it is positive and across is 4; labelPoint() then yields (3,4) again.
    if (across)
        *across = float(w.y() * frame.along.x() - w.x() * frame.along.y() > 0.0f ? acrossLength : -acrossLength);
    return true;
}

QPointF RulerPaintTool::labelPoint(const Points2DModel *object, float along, float across)
{
    if (!object || object->pointCount() < 2)
        return invalidPointF();
    const SegmentFrame frame = segmentFrame(object->points());
    return (frame.first + along * frame.along + across * frame.across).toPointF();
}

float RulerPaintTool::pathLength(const QVector<QPointF> &points)
{
    float length = 0.0f;
    // Zero or one point gives a length of 0.
    for (int i = 1; i < points.size(); ++i) {
        const double dx = points.at(i).x() - points.at(i - 1).x();
        const double dy = points.at(i).y() - points.at(i - 1).y();
        length += float(std::sqrt(dx * dx + dy * dy));
    }
    return length;
}

QString RulerPaintTool::lengthText(const QVector<QPointF> &points, const BaseToolView *view)
{
    const float length = pathLength(points);
    // Without a view the negative spacing fails every test below, and the text ends up in pixels.
    const QPointF spacingXY = view ? view->pixelSpacingXY() : QPointF(-1.0, -1.0);
    const double sx = spacingXY.x();
    const double sy = spacingXY.y();
    // Pixels that are not square: each segment is measured in millimetres on
    // its own, since one factor cannot scale both axes.
    if (sx > 0.0 && sy > 0.0 && std::isfinite(sx) && std::isfinite(sy) && sx != sy) {
        float millimetres = 0.0f;
        for (int i = 1; i < points.size(); ++i) {
            // Scales each axis before taking the root: with spacings 0.5 and 1.0 a step of (6,4)
            // becomes (3,4), which is 5.00 mm.
            const double dx = (points.at(i).x() - points.at(i - 1).x()) * sx;
            const double dy = (points.at(i).y() - points.at(i - 1).y()) * sy;
            millimetres += float(std::sqrt(dx * dx + dy * dy));
        }
        return QString::number(double(millimetres), 'f', 2) + tr(" mm");
    }
    const double spacing = view ? view->pixelSpacing() : -1.0;
    // One factor is enough here: 5 pixels at 0.5 give 2.50 mm. The product is narrowed to float,
    // the precision the lengths are summed in.
    if (spacing > 0.0)
        return QString::number(double(float(double(length) * spacing)), 'f', 2) + tr(" mm");
    return QString::number(double(length), 'f', 0) + tr(" px");
}

bool RulerPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    BaseToolView *toolView = info.view();
    auto *overlayView = dynamic_cast<BaseOverlayView *>(toolView);
    // A null view also ends here, because the cast of null gives null, so toolView needs no check
    // below.
    if (!overlayView || !painter || m_objects.isEmpty())
        return false;
    const QPointF cursor = cursorPosition(info);
    const OverlayLocation here = overlayView->currentLocation();

    for (const OverlayObject &entry : qAsConst(m_objects)) {
        Points2DModel *object = entry.object;
        // A path whose last point was removed has nothing to draw or label.
        if (!object || object->pointCount() == 0 || !matchesLocation(here, entry.location))
            continue;
        const QVector<QPointF> points = object->points();
        const OverlayRenderParams params = object->renderParams();
        QVector<QPointF> screen;
        screen.reserve(points.size());
        for (const QPointF &point : points)
            screen.append(toolView->mapToScreen(info, point));

        const float width = lineWidth(object, cursor);
        for (int i = 1; i < screen.size(); ++i)
            drawOutlinedLine(painter, screen.at(i - 1), screen.at(i), width, params.color, Qt::black);
        for (int i = 0; i < screen.size(); ++i) {
            int size = 0;
            int penWidth = 0;
            bool visible = false;
            // A virtual call, so a subclass can decide which points show a cross and how large it
            // is.
            pointHandle(object, cursor, i, &size, &penWidth, &visible);
            if (visible)
                drawOutlinedCross(painter, screen.at(i), size, penWidth, params.color, Qt::black);
        }

        QFont font = painter->font();
        if (params.textSize > 0)
            font.setPointSize(params.textSize);
        // Must precede fontMetrics(), since the label box is sized from the font set here.
        painter->setFont(font);
        const QString text = lengthText(points, toolView);
        const QFontMetrics metrics = painter->fontMetrics();
        const int boxWidth = metrics.horizontalAdvance(text) + 2;
        const int boxHeight = metrics.height() + 2;

        QPointF corner = screen.last();
        // The corner is the box's top left, so half the box is subtracted to centre it on the
        // segment.
        if (screen.size() == 2)
            corner = (screen.first() + screen.last()) / 2.0 - QPointF(boxWidth / 2, boxHeight / 2);
        // A path cut down to one point has no segment to place a dragged label by.
        const QPointF dragged = labelPoint(object, object->labelAlong(), object->labelAcross());
        // Keeps the default corner when there is no usable dragged position. The 1e9 limit stays
        // below the int maximum of about 2.1e9, so toPoint() cannot overflow.
        if (isFinite(dragged) && std::abs(dragged.x()) < 1e9 && std::abs(dragged.y()) < 1e9)
            corner = toolView->mapToScreen(info, QPointF(QVector2D(dragged).toPoint()));
        drawLabel(info, QRect(corner.toPoint(), QSize(boxWidth, boxHeight)), text, painter, object);
    }
    return true;
}

QPointF RulerPaintTool::footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                                       const QPointF &reference) const
{
    BaseToolView *toolView = info.view();
    if (!toolView || !object || object->pointCount() < 2)
        return invalidPointF();
    const QVector<QPointF> points = object->points();
    // Only the two ends count, even for a path with points between them. The projection is done on
    // the screen, so reference and result are screen positions.
    const QLineF segment(toolView->mapToScreen(info, points.first()), toolView->mapToScreen(info, points.last()));
    return projectPointOnLine(segment, reference, true);
}

void RulerPaintTool::pointHandle(const Points2DModel *object, const QPointF &cursor, int index, int *size,
                                 int *penWidth, bool *visible) const
{
    // The base goes first: it supplies size and pen width, and its answer for visible must not
    // replace the one forced for the ends.
    OverlayPaintTool::pointHandle(object, cursor, index, size, penWidth, visible);
    if (object && visible && (index == 0 || index == object->pointCount() - 1))
        *visible = true;
}
