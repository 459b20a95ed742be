/*
 * Reads layer values at a placed point and draws them as a dot with a text above it. A change to
 * an object makes objectChanged store one record per layer as an attachment keyed by layer index.
 * Painting later takes the text from those records rather than from the pixels, after
 * refreshValues has had its chance to renew them. NaN stands for "no value" all the way from
 * reading to drawing, where it becomes the word "undefined".
 */
#include "PointValuePaintTool.h"

#include "BaseOverlayView.h"
#include "BaseROIView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "PointRoiShape.h"
#include "Points2DModel.h"
#include "RasterImage.h"
#include "ResampleFilter.h"
#include "ViewportInfo.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The two object states in which paint refreshes the values and draws the label; in other states
// only the dot appears.
const int kComplete = 3;
const int kLabelMoved = 6;

// The pixels a bilinear sample at p weighs: those at or below p along each
// axis, and the next ones where p lies between them, held to the image.
QVector<QPoint> weighedPixels(const RasterImage &image, const QPointF &p)
{
    QVector<QPoint> pixels;
    const double fx = std::floor(p.x());
    const double fy = std::floor(p.y());
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            // A coordinate that is a whole number has no neighbour along that axis. For p = (2.5,
            // 3) the result is (2, 3) and (3, 3); the row below is skipped.
            if ((dx && p.x() == fx) || (dy && p.y() == fy))
                continue;
            // Only the upper side needs clamping, as the caller has already ruled out negative
            // coordinates. In an image 10 wide, x = 9.5 gives column 9 twice; the repeat does no
            // harm to a search for a gap.
            pixels << QPoint(std::min(int(fx) + dx, image.width() - 1), std::min(int(fy) + dy, image.height() - 1));
        }
    }
    return pixels;
}

} // namespace

PointValuePaintTool::PointValuePaintTool(QObject *parent)
    : BaseROITool(parent, true)
{
    setShape(new PointRoiShape);
}

QString PointValuePaintTool::id() const
{
    return QStringLiteral("9C058863-0D91-438F-8ABB-B03B2E44D3C5");
}

bool PointValuePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

void PointValuePaintTool::setShapeFromPoints(const QVector<QPointF> &points)
{
    auto *point = dynamic_cast<PointRoiShape *>(shape());
    if (point && !points.isEmpty())
        point->setPoint(points.first());
}

// Returns a new record that the caller must take over; objectChanged hands it to the object. The
// value starts as NaN, and each condition that fails simply leaves it so, which means the result
// is never null.
PointValueRecord *PointValuePaintTool::pointValue(int layer, const QPointF &point) const
{
    auto *record = new PointValueRecord(std::numeric_limits<float>::quiet_NaN());
    BaseROIView *layers = roiView();
    if (!layers)
        return record;
    // Revision and image presence are noted even when the point turns out to have no value, so an
    // undefined record still tells which layer state it came from.
    record->revision = layers->layerRevision(layer);
    const RasterImage image = layers->layerImage(layer);
    record->withoutImage = !image.isValid();
    const QPointF mapped = layers->mapToLayer(layer, point);
    const double x = mapped.x();
    const double y = mapped.y();
    // The upper bounds are exclusive, so the floor of each coordinate is a real column or row. NaN
    // coordinates fail these comparisons too.
    if (x >= 0.0 && x < image.width() && y >= 0.0 && y < image.height() && image.channelCount() == 1) {
        float v = std::numeric_limits<float>::quiet_NaN();
        image.pixelValue(&v, mapped, ResampleFilter::Bilinear);
        // A point next to a gap has no value, rather than one blended from
        // the stand-in the gap holds.
        const QVector<bool> gaps = layers->layerGaps(layer, weighedPixels(image, mapped));
        if (!gaps.contains(true))
            record->value = image.rescaleSlope() * v + image.rescaleIntercept();
    }
    return record;
}

// Reads all layers again from the first point. Storing under the same layer index releases the
// record of the previous reading.
void PointValuePaintTool::objectChanged(Points2DModel *object)
{
    BaseROIView *layers = roiView();
    if (!object || !layers || object->pointCount() == 0)
        return;
    const QPointF point = object->points().first();
    for (int i = 0; i < layers->layerCount(); ++i)
        object->setAttachment(i, pointValue(i, point));
}

void PointValuePaintTool::drawValueLabel(const ViewportInfo &info, QPainter *painter, const QPoint &anchor,
                                         Points2DModel *object)
{
    auto *layers = dynamic_cast<BaseROIView *>(info.view());
    if (!layers || !painter || !object)
        return;
    QString text;
    for (int i = 0; i < layers->layerCount(); ++i) {
        const auto *record = dynamic_cast<const PointValueRecord *>(object->attachment(i));
        // A missing record, or an attachment of another type, is shown like a value that could not
        // be read.
        const float v = record ? record->value : std::numeric_limits<float>::quiet_NaN();
        const bool known = !std::isnan(v);
        const QString number = known ? QString::number(double(v), 'f', 2)
                                     : QCoreApplication::translate("global", "undefined");
        const QString unit = layers->layerUnit(i);
        const QString suffix = known && !unit.isEmpty() ? QStringLiteral(" ") + unit : QString();
        const QString separator = i == 0 ? QString() : QStringLiteral(", ");
        // Both parts are filled in by one arg call, so a percent sign in a unit is not taken for a
        // placeholder. Two layers, 12.5 in mm and one without a value, give "12.50 mm, undefined".
        text += QStringLiteral("%1%2").arg(separator + number, suffix);
    }
    QFont font = painter->font();
    font.setPointSize(object->renderParams().textSize);
    painter->setFont(font);
    // Measured only after the font is set, or the box would fit the painter's previous text size.
    const QFontMetrics metrics(painter->font());
    const int width = metrics.horizontalAdvance(text) + 2;
    const int height = metrics.height() + 2;
    // Captures show the dot alone.
    if (!isFinite(cursorPosition(info)))
        return;
    // With the anchor at y = 100 and a height of 16, the box starts at 74 and its lower edge is at
    // 90.
    const QRect box(anchor.x() - width / 2, anchor.y() - (height + 10), width, height);
    drawLabel(info, box, text, painter, object);
}

bool PointValuePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
    if (!overlayView || m_objects.isEmpty() || !dynamic_cast<BaseROIView *>(info.view()) || !painter)
        return false;
    const QPointF cursor = cursorPosition(info);
    const OverlayLocation here = overlayView->currentLocation();
    // The loop runs over its own copy of the list, so a change to m_objects during a refresh
    // cannot upset the iteration.
    const QList<OverlayObject> entries = m_objects;
    for (const OverlayObject &entry : entries) {
        Points2DModel *object = entry.object;
        if (!object || !matchesLocation(here, entry.location) || object->pointCount() == 0)
            continue;
        const bool complete = object->state() == kComplete || object->state() == kLabelMoved;
        // The view shows the object's location now: values read before its
        // pixels changed (a save of the file, a cut, its undo or redo) are
        // read again here.
        if (complete && !refreshValues(object))
            continue;
        const QPointF s = info.view()->mapToScreen(info, object->points().first());
        // The corners lie one pixel to either side of the mapped point, so the dot keeps its size
        // at any zoom.
        drawOutlinedEllipse(painter, s + QPointF(1, 1), s - QPointF(1, 1), int(lineWidth(object, cursor)),
                            object->renderParams().color, Qt::black);
        if (complete)
            drawValueLabel(info, painter, s.toPoint(), object);
    }
    // True means the preconditions held, even if no object matched the current location.
    return true;
}
