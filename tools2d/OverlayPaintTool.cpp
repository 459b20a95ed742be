/*
 * Files each overlay object under the location its view shows when it is added, and picks and
 * decorates it while that place is shown. Handle visibility, line width, the label's hover frame
 * and removal all rest on what objectAt finds. Picking in turn depends on painting: drawLabel
 * stores the label's anchor and size in the object, and labelBox reads them back for the next
 * pick. Points, anchors and offsets are held in world coordinates and mapped to widget pixels for
 * each test.
 */
#include "OverlayPaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "ViewportInfo.h"

#include <QCursor>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace {

// These must keep the values of ObjectMoved, Complete and PointDragged in
// OverlayControllerTool::ObjectState; a renumbering there has to be repeated here.
const int kPointMoved = 5;
const int kComplete = 3;
const int kPointDragged = 4;

} // namespace

OverlayPaintTool::OverlayPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

OverlayPaintTool::~OverlayPaintTool()
{
    removeAllObjects();
}

void OverlayPaintTool::addObject(Points2DModel *object)
{
    if (!object)
        return;
    // The cast also yields null when the tool has no view, so an object that cannot be given a
    // location is never listed.
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView) {
        // Nobody else holds it: it would leak.
        object->deleteLater();
        return;
    }
    m_objects.append(OverlayObject{ overlayView->currentLocation(), object });
}

Points2DModel *OverlayPaintTool::objectAt(const QPointF &position) const
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView || !isFinite(position))
        return nullptr;
    const OverlayLocation here = overlayView->currentLocation();
    const double radiusSquared = double(m_pickRadius) * double(m_pickRadius);
    // Objects are tested in the order they were added, line before label, so an older object's
    // label wins over a newer object's line.
    for (const OverlayObject &entry : m_objects) {
        if (!entry.object || !matchesLocation(here, entry.location))
            continue;
        const QVector<QPointF> worldPoints = entry.object->points();
        if (worldPoints.isEmpty())
            continue;
        // Measuring in screen pixels keeps the pick reach the same at every zoom.
        QVector<QPointF> screenPoints;
        screenPoints.reserve(worldPoints.size());
        for (const QPointF &point : worldPoints)
            screenPoints.append(mapToScreen(point));
        if (distanceToPolyline(position, screenPoints, false) < radiusSquared)
            return entry.object;
        if (labelBox(entry.object).contains(position.toPoint()))
            return entry.object;
    }
    return nullptr;
}

// An empty default, so that a subclass overrides it only when it has something to update.
void OverlayPaintTool::objectChanged(Points2DModel *)
{
}

QPointF OverlayPaintTool::footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                                         const QPointF &reference) const
{
    BaseToolView *toolView = info.view();
    if (!toolView || !object || object->pointCount() == 0)
        return invalidPointF();
    const QVector<QPointF> points = object->points();
    QPointF nearest = toolView->mapToScreen(info, points.first());
    double nearestLength = (nearest - reference).manhattanLength();
    // Nearness is the Manhattan length: from a reference at (0, 0), a point at (0, 8) with length
    // 8 beats one at (5, 5) with length 10. On a tie the earlier point stays.
    for (int i = 1; i < points.size(); ++i) {
        const QPointF candidate = toolView->mapToScreen(info, points.at(i));
        const double length = (candidate - reference).manhattanLength();
        if (length < nearestLength) {
            nearest = candidate;
            nearestLength = length;
        }
    }
    return nearest;
}

void OverlayPaintTool::pointHandle(const Points2DModel *object, const QPointF &cursor, int index, int *size,
                                   int *penWidth, bool *visible) const
{
    if (!object || !size || !penWidth || !visible)
        return;
    *size = int(m_handleSize);
    *penWidth = int(m_handlePenWidth);
    *visible = m_handlesVisible;
    if (!m_isCurrent) {
        *visible = false;
        return;
    }
    // An index out of range gives the point (0, 0) rather than a failed access.
    const QPointF screen = mapToScreen(object->points().value(index));
    const float dx = float(screen.x() - cursor.x());
    const float dy = float(screen.y() - cursor.y());
    const float distanceSquared = dx * dx + dy * dy;
    const int state = object->state();
    // All handles vanish while the whole object is moved.
    if (state == kPointMoved) {
        *visible = false;
        return;
    }
    // The dragged point stays hot wherever the cursor is; on a complete object, nearness decides.
    // With a radius of 6, a cursor 3 and 4 pixels off gives 25 < 36 and is hot, while one exactly
    // 6 pixels off is not.
    if ((state == kPointDragged && object->currentPoint() == index)
        || (state == kComplete && m_pickRadius * m_pickRadius > distanceSquared)) {
        *size = int(m_hotHandleSize);
        *penWidth = int(m_hotHandlePenWidth);
        return;
    }
    // The other handles of a complete object show only while its line or label is under the
    // cursor. An object still being drawn keeps them.
    if (state == kComplete && objectAt(cursor) != object)
        *visible = false;
}

bool OverlayPaintTool::matchesLocation(const OverlayLocation &viewLocation,
                                       const OverlayLocation &objectLocation) const
{
    // The view's location must stay on the left, because its tolerance is the one applied: with
    // 0.5, planes at 10.0 and 10.4 match, 10.0 and 10.6 do not. The display mode is not compared,
    // so changing it hides nothing.
    return viewLocation.isSamePlace(objectLocation);
}

float OverlayPaintTool::lineWidth(const Points2DModel *object, const QPointF &cursor) const
{
    if (!object)
        return 0.0f;
    const float width = object->renderParams().lineWidth;
    if (m_isCurrent
        && (object->state() == kPointMoved || (object->state() == kComplete && objectAt(cursor) == object)))
        return width * m_hoverWidthFactor;
    return width;
}

QRect OverlayPaintTool::labelBox(const Points2DModel *object) const
{
    // An object that never drew a label has no box: QRect would otherwise
    // read the invalid size as a box reaching left of its corner.
    if (!object || object->labelSize().width() <= 0 || object->labelSize().height() <= 0)
        return QRect();
    // The same sum of anchor and offset that drawLabel uses, so the box follows the label as the
    // view pans or zooms.
    const QPointF corner = mapToScreen(object->labelAnchor() + object->labelOffset());
    if (!isFinite(corner))
        return QRect();
    return QRect(corner.toPoint(), object->labelSize());
}

QPointF OverlayPaintTool::cursorPosition(const ViewportInfo &info) const
{
    auto *widget = dynamic_cast<QWidget *>(info.view());
    // Without a cursor, objectAt finds nothing, so captures carry no hover decoration.
    if (info.isOffscreen() || !widget)
        return invalidPointF();
    return QPointF(widget->mapFromGlobal(QCursor::pos()));
}

void OverlayPaintTool::drawLabel(const ViewportInfo &info, const QRect &textRect, const QString &text,
                                 QPainter *painter, Points2DModel *object)
{
    BaseToolView *toolView = info.view();
    if (!object || !painter || !toolView)
        return;
    const QPointF cursor = cursorPosition(info);
    // The anchor is rounded to whole world units and kept without the user's offset; storing the
    // shifted corner would add the offset again at the next paint.
    const QPointF anchor = QPointF(toolView->mapToWorld(info, QPointF(textRect.topLeft())).toPoint());
    const QPoint corner = toolView->mapToScreen(info, anchor + object->labelOffset()).toPoint();
    const QRect box(corner, textRect.size());
    const QColor color = object->renderParams().color;

    // The label box tested here is the one stored by the previous paint, since this paint stores
    // its own only at the end.
    if (m_isCurrent && objectAt(cursor) == object) {
        painter->save();
        painter->setBrush(QBrush(Qt::black, Qt::Dense4Pattern));
        painter->setPen(QPen(color, 2, Qt::DashLine));
        painter->drawRect(box);
        painter->restore();
    }
    if (object->renderParams().footnoteLine) {
        const QPointF end = footnoteAnchor(info, object, QPointF(box.bottomLeft()));
        if (isFinite(end)) {
            painter->save();
            painter->setPen(QPen(color, 1, Qt::DotLine));
            painter->drawLine(end, QPointF(box.bottomLeft()));
            painter->restore();
        }
    }
    // Unlike the frame and the footnote line, the text leaves its pen, brush and render hint set
    // on the painter.
    drawOutlinedTextInRect(painter, box, Qt::AlignHCenter, text, color, Qt::black);
    object->setLabelAnchor(anchor);
    object->setLabelSize(textRect.width(), textRect.height());
}

void OverlayPaintTool::removeObjectAt(const QPointF &position)
{
    Points2DModel *target = objectAt(position);
    if (!target)
        return;
    // Going backwards keeps the indices still to be visited valid after a removal. Every entry
    // with this pointer goes, so none is left pointing to the deleted object.
    for (int i = m_objects.size() - 1; i >= 0; --i) {
        if (m_objects.at(i).object == target)
            m_objects.removeAt(i);
    }
    target->deleteLater();
}

void OverlayPaintTool::removeAllObjects()
{
    for (OverlayObject &entry : m_objects) {
        if (entry.object)
            entry.object->deleteLater();
        entry.object = nullptr;
    }
    m_objects.clear();
}

void OverlayPaintTool::erase()
{
    removeAllObjects();
    updateView();
}
