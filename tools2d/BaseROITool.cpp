/*
 * Measures the pixels and outline of regions and draws them with a box of statistics. An object's
 * points are loaded into one shape, whose row spans select the pixels; the results are kept on the
 * object as one attachment per layer. paintRegions() drives the drawing: it has refreshValues()
 * renew outdated records through objectChanged(), then calls the figure, handle and statistics
 * steps. The shape is shared by all objects and layers, so setShapeFromPoints() has to run before
 * anything that reads it.
 */
#include "BaseROITool.h"

#include "BaseOverlayView.h"
#include "BaseROIView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "RasterImage.h"
#include "Rescale.h"
#include "RoiShape.h"
#include "RoiStatistics.h"
#include "ViewportInfo.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Object states that count as finished in paintRegions(); objects in other states are drawn
// without statistics.
const int kComplete = 3;
const int kLabelMoved = 6;

// True for an empty list as well, so computeHistogram() tests for that separately.
bool allFinite(const QVector<QPointF> &points)
{
    return std::all_of(points.begin(), points.end(), [](const QPointF &p) { return isFinite(p); });
}

// Appends one horizontal run as slope * pixel + intercept; a stored 1064 with slope 1 and
// intercept -1024 becomes 40. T must match the image format, because offset counts pixels of that
// type and not bytes.
template <typename T>
void appendRun(QVector<float> &values, const uchar *bits, qint64 offset, int count, double slope, double intercept)
{
    const T *pixel = reinterpret_cast<const T *>(bits) + offset;
    // One resize per run: appending value by value costs a check per pixel.
    const int start = values.size();
    values.resize(start + count);
    float *out = values.data() + start;
    for (int i = 0; i < count; ++i)
        out[i] = float(slope * double(pixel[i]) + intercept);
}

QString number(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

BaseROITool::BaseROITool(QObject *parent, bool isRoi)
    : OverlayPaintTool(parent)
    , m_isRoi(isRoi)
{
}

BaseROITool::~BaseROITool()
{
    delete m_shape;
}

// Takes ownership of the shape and deletes the previous one. Without the early return, passing the
// current shape again would delete it and keep a dangling pointer.
void BaseROITool::setShape(RoiShape *shape)
{
    if (shape == m_shape)
        return;
    delete m_shape;
    m_shape = shape;
}

// Null when there is no view or it offers no layers; callers have to test for it.
BaseROIView *BaseROITool::roiView() const
{
    return dynamic_cast<BaseROIView *>(view());
}

QVector<float> BaseROITool::collectValues(int layer) const
{
    BaseROIView *layers = roiView();
    return layers ? collectValues(layers->layerImage(layer)) : QVector<float>();
}

// Returns the rescaled values of the pixels under the current shape, row by row. The result is
// empty without a shape, for an invalid image and for one with several channels.
QVector<float> BaseROITool::collectValues(const RasterImage &image) const
{
    QVector<float> values;
    if (!m_shape)
        return values;
    const QPair<int, int> rows = m_shape->rowRange();
    if (image.channelCount() != 1 || !image.isValid())
        return values;
    const int width = image.width();
    const int height = image.height();
    const Rescale rescale(image.rescaleSlope(), image.rescaleIntercept());
    const double slope = double(rescale.slope());
    const double intercept = double(rescale.intercept());
    // A region dragged far beyond the image would otherwise reserve for all
    // of its own size. The bounds are rounded while the runs truncate: one
    // pixel more on each side spares a copy of the values at the end.
    const QRect covered = m_shape->bounds().adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, width, height));
    if (!covered.isEmpty())
        values.reserve(covered.width() * covered.height());

    const uchar *bits = image.constBits();
    const int format = image.format();
    // Rows are inclusive at both ends: a range of -3 to 600 on an image 512 rows high is read as 0
    // to 511.
    const int lastRow = std::min(rows.second, height - 1);
    for (int row = std::max(rows.first, 0); row <= lastRow; ++row) {
        // A row can have several spans. Their ends are inclusive too, so 10 to 14 makes five
        // pixels, hence the + 1 in count.
        for (const RoiSpan &span : m_shape->rowSpansWithin(row, 0, width - 1)) {
            const int first = std::max(span.first, 0);
            const int last = std::min(span.second, width - 1);
            if (first > last)
                continue;
            // Widened before multiplying, so the product cannot overflow an int. Rows are taken to
            // follow each other without padding.
            const qint64 offset = qint64(row) * width + first;
            const int count = last - first + 1;
            switch (format) {
            case RasterImage::Signed8:
                appendRun<qint8>(values, bits, offset, count, slope, intercept);
                break;
            case RasterImage::Unsigned8:
                appendRun<quint8>(values, bits, offset, count, slope, intercept);
                break;
            case RasterImage::Signed16:
                appendRun<qint16>(values, bits, offset, count, slope, intercept);
                break;
            case RasterImage::Unsigned16:
                appendRun<quint16>(values, bits, offset, count, slope, intercept);
                break;
            default:
                // The format is the same for every run, so an unsupported one leaves at the first
                // run with nothing collected.
                return values;
            }
        }
    }
    return values;
}

// Builds a new record for one layer from the shape as it stands; the caller takes the pointer.
// When no pixel is covered, the four value entries keep what RoiStatistics starts them with, while
// area and perimeter are still filled in.
RoiStatistics *BaseROITool::computeStatistics(int layer) const
{
    auto *statistics = new RoiStatistics;
    BaseROIView *layers = roiView();
    // Taken before the pixels: a change between the two is seen next time.
    statistics->revision = layers ? layers->layerRevision(layer) : 0;
    const RasterImage image = layers ? layers->layerImage(layer) : RasterImage();
    // refreshValues() reads this flag from layer 0 to decide whether the region is drawn at all.
    statistics->withoutImage = !image.isValid();
    const QVector<float> values = collectValues(image);
    const int n = values.size();
    if (n > 0) {
        float minimum = values.first();
        float maximum = values.first();
        double sum = 0.0;
        double sumOfSquares = 0.0;
        for (const float v : values) {
            if (v < minimum)
                minimum = v;
            if (v > maximum)
                maximum = v;
            sum += double(v);
            // Squared in double: a float square is off by up to a quarter at
            // values near 1000, which a flat region shows as a deviation.
            sumOfSquares += double(v) * double(v);
        }
        statistics->values[RoiStatistics::Minimum] = double(minimum);
        statistics->values[RoiStatistics::Maximum] = double(maximum);
        statistics->values[RoiStatistics::Mean] = sum / n;
        // Rounding can leave a flat region a variance a hair below zero,
        // whose root would be NaN.
        const double variance = (sumOfSquares - sum * sum / n) / n;
        // The variance divides by n, not n - 1. For the values 1 and 3 it is (10 - 16 / 2) / 2 =
        // 1, so the deviation is 1.
        statistics->values[RoiStatistics::Deviation] = std::sqrt(std::max(variance, 0.0));
    }
    // Both are stored in pixel units; drawStatistics() applies the spacing, so a new calibration
    // needs no new record.
    if (m_shape) {
        statistics->values[RoiStatistics::Area] = m_shape->area();
        statistics->values[RoiStatistics::Perimeter] = m_shape->perimeter();
    }
    return statistics;
}

// Recomputes the records of all layers from the object's points. It leaves the shape set to the
// last layer it could be placed on, so later readers must load their own points first.
void BaseROITool::objectChanged(Points2DModel *object)
{
    if (!m_isRoi || !object)
        return;
    BaseROIView *layers = roiView();
    if (!layers)
        return;
    const QVector<QPointF> points = object->points();
    for (int i = 0; i < layers->layerCount(); ++i) {
        QVector<QPointF> mapped = points;
        // Layer 0 uses the points as they are. The others are each mapped from the original
        // points, so no error adds up from layer to layer.
        if (i > 0) {
            for (QPointF &point : mapped)
                point = layers->mapToLayer(i, point);
        }
        // A layer the region cannot be placed on has no statistics: its box
        // entries read "undefined" rather than the values of a wrong region.
        if (!allFinite(mapped)) {
            object->setAttachment(i, nullptr);
            continue;
        }
        setShapeFromPoints(mapped);
        object->setAttachment(i, computeStatistics(i));
    }
}

// Brings the records up to date where needed and tells whether the region should be drawn. Only a
// layer 0 record marked as having no image gives false.
bool BaseROITool::refreshValues(Points2DModel *object)
{
    BaseROIView *layers = roiView();
    if (!object || !layers)
        return true;
    const int count = layers->layerCount();
    // A record one past the last layer means the view had more layers when the records were made.
    bool stale = object->attachment(count) != nullptr;
    for (int i = 0; i < count && !stale; ++i) {
        const auto *record = dynamic_cast<const LayerValuesRecord *>(object->attachment(i));
        // A missing record counts as stale for layer 0 only. objectChanged() leaves other layers
        // empty when the region cannot be placed there, and treating those as stale would
        // recompute everything at each paint.
        stale = (!record && i == 0) || (record && record->revision != layers->layerRevision(i));
    }
    if (stale) {
        // Clears the records of layers that are gone. With two layers left and records 0 to 3,
        // entries 2 and 3 are emptied; otherwise the check above would find the object stale again
        // next time.
        for (int i = count; object->attachment(i); ++i)
            object->setAttachment(i, nullptr);
        objectChanged(object);
    }
    const auto *first = dynamic_cast<const LayerValuesRecord *>(object->attachment(0));
    return !first || !first->withoutImage;
}

bool BaseROITool::matchesLocation(const OverlayLocation &viewLocation, const OverlayLocation &objectLocation) const
{
    // Strict equality: a region belongs to exactly the location it was filed under.
    return viewLocation == objectLocation;
}

void BaseROITool::drawStatistics(const ViewportInfo &info, QPainter *painter, const QPoint &anchor,
                                 Points2DModel *object)
{
    BaseToolView *toolView = info.view();
    if (!toolView || !object || !painter)
        return;
    auto *layers = dynamic_cast<BaseROIView *>(toolView);
    if (!layers)
        return;
    const QPointF spacing = toolView->pixelSpacingXY();
    double sx = spacing.x();
    double sy = spacing.y();
    QString lengthUnit = tr("mm");
    // One unusable spacing drops both axes to pixels, so the two units never mix in a figure.
    if (!(std::isfinite(sx) && std::isfinite(sy) && sx > 0.0 && sy > 0.0)) {
        lengthUnit = tr("px");
        sx = 1.0;
        sy = 1.0;
    }
    // Without statistics for layer 0 there is no box, even if other layers have some.
    const auto *first = dynamic_cast<const RoiStatistics *>(object->attachment(0));
    if (!first)
        return;
    auto suffix = [layers](int layer) {
        const QString unit = layers->layerUnit(layer);
        return unit.isEmpty() ? QString() : QStringLiteral(" ") + unit;
    };

    // Enough when both spacings agree: 40 pixels at 0.5 mm give 20 mm.
    double perimeter = first->values[RoiStatistics::Perimeter] * sx;
    if (sx != sy && m_shape) {
        // Lengths along x and y scale differently: the outline is measured
        // again in millimetres, the stored perimeter staying in pixels.
        setShapeFromPoints(object->points());
        perimeter = m_shape->scaledPerimeter(sx, sy);
    }
    const QString p = QStringLiteral("P: %1 %2").arg(number(perimeter), lengthUnit);
    // Area needs only the product of the spacings, even when they differ: 100 pixels at 0.5 by 0.8
    // mm give 40 square millimetres.
    const QString s = QStringLiteral("S: %1 %2").arg(number(first->values[RoiStatistics::Area] * sx * sy), lengthUnit)
        + QChar(0x00B2);
    QString minLine = QStringLiteral("Min: %1%2").arg(number(first->values[RoiStatistics::Minimum]), suffix(0));
    QString maxLine = QStringLiteral("Max: %1%2").arg(number(first->values[RoiStatistics::Maximum]), suffix(0));
    QString meanLine = QStringLiteral("M: %1%2").arg(number(first->values[RoiStatistics::Mean]), suffix(0));
    QString deviationLine = QStringLiteral("D: %1%2").arg(number(first->values[RoiStatistics::Deviation]), suffix(0));
    const QString undefined = QCoreApplication::translate("global", "undefined");
    // Further layers are appended to the same four lines after a comma, each with its own unit.
    // Perimeter and area are shown for layer 0 only.
    for (int i = 1; i < layers->layerCount(); ++i) {
        const auto *more = dynamic_cast<const RoiStatistics *>(object->attachment(i));
        auto entry = [&](int index) { return more ? number(more->values[index]) : undefined; };
        const QString unit = suffix(i);
        minLine += QStringLiteral(", %1%2").arg(entry(RoiStatistics::Minimum), unit);
        meanLine += QStringLiteral(", %1%2").arg(entry(RoiStatistics::Mean), unit);
        deviationLine += QStringLiteral(", %1%2").arg(entry(RoiStatistics::Deviation), unit);
        maxLine += QStringLiteral(", %1%2").arg(entry(RoiStatistics::Maximum), unit);
    }
    const QStringList lines = { minLine, maxLine, meanLine, deviationLine, p, s };

    const QFontMetrics metrics(painter->font());
    int widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = widest + 2;
    // The 6 must match the number of entries in lines, or the text and its box no longer fit.
    const int height = 6 * metrics.height() + 2;
    // Centred on the anchor, with its lower edge 10 pixels above it: for an anchor at y = 200 and
    // a height of 80, the box runs from 110 to 190.
    const QRect box(anchor.x() - width / 2, anchor.y() - (height + 10), width, height);
    drawLabel(info, box, lines.join(QLatin1Char('\n')), painter, object);
}

// Counts the layer 0 values of all regions at the current location into one bin per integer. The
// caller provides room for to - from + 1 entries, which are cleared first. Pixels under two
// overlapping regions count twice, and having no region still returns true with empty bins.
bool BaseROITool::computeHistogram(int from, int to, int *bins)
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!bins || from > to || !overlayView)
        return false;
    const OverlayLocation here = overlayView->currentLocation();
    // Computed in 64 bits because the distance between two ints can exceed the range of an int.
    const qint64 binCount = qint64(to) - qint64(from) + 1;
    std::fill(bins, bins + binCount, 0);
    const float low = float(from);
    const float high = float(to);
    for (const OverlayObject &entry : m_objects) {
        if (!entry.object || !matchesLocation(here, entry.location))
            continue;
        const QVector<QPointF> points = entry.object->points();
        if (points.isEmpty() || !allFinite(points))
            continue;
        setShapeFromPoints(points);
        for (const float v : collectValues(0)) {
            // Written as a negation so that NaN, which fails every comparison, is skipped as well.
            if (!(v >= low && v <= high))
                continue;
            // from and to as floats may lie a hair outside the integers.
            const qint64 k = std::llround(double(v) - double(from));
            // Each value goes to its nearest integer: with from = -10, a value of -7.6 is 2.4
            // above it and lands in bin 2, that of -8.
            if (k >= 0 && k < binCount)
                ++bins[k];
        }
    }
    return true;
}

bool BaseROITool::acceptsPointCount(int count) const
{
    return count > 0;
}

// This and the next two are empty defaults for the steps paintRegions() calls, so a tool without
// handles, for instance, needs no code for them.
void BaseROITool::drawFigure(const ViewportInfo &, QPainter *, const Points2DModel *, int)
{
}

void BaseROITool::drawHandles(const ViewportInfo &, QPainter *, const Points2DModel *, const QPointF &)
{
}

QPoint BaseROITool::statisticsAnchor(const ViewportInfo &, const Points2DModel *) const
{
    return QPoint();
}

// Draws the cross of a single point, if pointHandle() finds it visible for this cursor position.
void BaseROITool::drawHandle(const ViewportInfo &info, QPainter *painter, const Points2DModel *object, int index,
                             const QPointF &cursor)
{
    int size = 0;
    int penWidth = 0;
    bool visible = false;
    pointHandle(object, cursor, index, &size, &penWidth, &visible);
    if (!visible)
        return;
    // value() yields the origin for an index out of range, where at() would assert.
    const QPointF screen = info.view()->mapToScreen(info, object->points().value(index));
    drawOutlinedCross(painter, screen, size, penWidth, object->renderParams().color, Qt::black);
}

// Draws every region at the current location and returns false only when there is nothing to draw
// with or no object at all.
bool BaseROITool::paintRegions(const ViewportInfo &info, QPainter *painter)
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
    if (!overlayView || m_objects.isEmpty() || !painter)
        return false;
    const QPointF cursor = cursorPosition(info);
    const OverlayLocation here = overlayView->currentLocation();
    // The list may not change under the loop: drawing only reads it.
    const QList<OverlayObject> entries = m_objects;
    for (const OverlayObject &entry : entries) {
        Points2DModel *object = entry.object;
        if (!object || !matchesLocation(here, entry.location) || !acceptsPointCount(object->pointCount()))
            continue;
        const bool complete = object->state() == kComplete || object->state() == kLabelMoved;
        // Runs before any drawing, so the box shows current values; a region whose layer 0 has no
        // image is skipped whole, figure included.
        if (complete && m_isRoi && !refreshValues(object))
            continue;
        drawFigure(info, painter, object, int(lineWidth(object, cursor)));
        // Handles go either below or above the statistics box, as handlesAfterStatistics()
        // decides; exactly one of the two calls runs.
        if (!handlesAfterStatistics())
            drawHandles(info, painter, object, cursor);
        if (complete && m_isRoi) {
            // The font has to be set before drawStatistics(), which measures its lines with the
            // painter's current font.
            QFont font = painter->font();
            font.setPointSize(object->renderParams().textSize);
            painter->setFont(font);
            drawStatistics(info, painter, statisticsAnchor(info, object), object);
        }
        if (handlesAfterStatistics())
            drawHandles(info, painter, object, cursor);
    }
    return true;
}
