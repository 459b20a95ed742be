/*
 * Draws the markers of each layer over a section view. paint projects the marker points to widget
 * x, y and depth, joins neighbouring points through drawMarkerSegment, and then sets labels and
 * circles on top of the lines. Depth -1 is the section itself, and colours are darkened by how a
 * point lies to it. Segments have just two shades, while the circle of a single-point marker fades
 * gradually through fadeFactor.
 */
#include "MPRMarkerPaintTool.h"

#include "GeometryHelpers.h"
#include "MPRMarkerToolId.h"
#include "MPRRenderView.h"
#include "MarkerData.h"
#include "OverlayPainter.h"
#include "MPRProjection.h"
#include "VolumeModel.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

// Segment ends at or before this depth lie on the section.
constexpr float kOnSectionDepth = -0.999999f;
// Points within this depth of the section are drawn unfaded.
constexpr double kPointDepthTolerance = 0.01;

QPoint wholePixel(double x, double y)
{
    const double limit = 1e6;
    return QPoint(int(std::clamp(x, -limit, limit)), int(std::clamp(y, -limit, limit)));
}

// Non-finite and negative widths become 0, which QPen draws as a one-pixel line; 2.7 becomes 2.
int penWidth(float lineWidth)
{
    return std::isfinite(lineWidth) ? int(std::clamp(double(lineWidth), 0.0, 1e4)) : 0;
}

} // namespace

MPRMarkerPaintTool::MPRMarkerPaintTool(QObject *parent) : MarkerPaintTool(parent, false)
{
}

MPRMarkerPaintTool::~MPRMarkerPaintTool() = default;

QString MPRMarkerPaintTool::id() const
{
    return mprMarkerToolId();
}

// The result is a percentage for QColor::darker, where 100 leaves the colour unchanged. With the
// factor 5, depth -1 gives 100 and depth -0.8 gives (ln 2 + 1) * 100, cut to 169; the logarithm
// slows the darkening with distance.
int MPRMarkerPaintTool::fadeFactor(double depth) const
{
    return int((std::log(m_depthFadeFactor * std::fabs(-1.0 - depth) + 1.0) + 1.0) * 100.0);
}

void MPRMarkerPaintTool::drawMarkerSegment(const QVector3D &a, const QVector3D &b, const Marker3D *marker,
                                           QPainter *painter)
{
    if (!marker || !painter || !isFinite(a) || !isFinite(b))
        return;
    const QColor colour = marker->properties().color;
    const int width = penWidth(marker->properties().lineWidth);
    auto colourAt = [&](const QVector3D &end) { return end.z() <= kOnSectionDepth ? colour : colour.darker(200); };
    auto line = [&](const QVector3D &from, const QPointF &to, const QColor &c) {
        // Saving and restoring keeps this pen from leaking into whatever the caller draws next.
        painter->save();
        QPen pen = painter->pen();
        pen.setColor(c);
        pen.setWidth(width);
        painter->setPen(pen);
        painter->drawLine(QPointF(from.x(), from.y()), to);
        painter->restore();
    };
    const bool aOn = a.z() <= kOnSectionDepth;
    const bool bOn = b.z() <= kOnSectionDepth;
    // The segment is split where its depth reaches -1. From depth -1.5 to -0.5, t is 0.5, so the
    // half at a is drawn in full colour and the half at b darkened. The divisor cannot be zero,
    // since the ends lie on different sides of the threshold.
    if (aOn != bOn) {
        const double t = (-1.0 - double(a.z())) / (double(b.z()) - double(a.z()));
        const QVector3D m = a + float(t) * (b - a);
        line(a, QPointF(m.x(), m.y()), colourAt(a));
        line(b, QPointF(m.x(), m.y()), colourAt(b));
    } else {
        // Both ends fall on the same side, so either one gives the colour of the whole line.
        line(b, QPointF(a.x(), a.y()), colourAt(b));
    }
}

bool MPRMarkerPaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    auto *section = dynamic_cast<MPRRenderView *>(view());
    if (!section || !painter)
        return false;
    painter->setRenderHint(QPainter::Antialiasing);
    for (int layer = 0; layer < section->volumeCount(); ++layer) {
        VolumeModel *model = section->volumeModel(layer);
        // Written as a negated comparison so that a NaN spacing is skipped too, before it is used
        // as a divisor.
        if (!model || !(model->voxelSpacingX() > 0.0f))
            continue;
        const double s = section->pixelsPerUnit(layer) / double(model->voxelSpacingX());
        MarkerData *data = model->markerData();
        const QList<Marker3D *> markers = data->markers();
        for (int j = 0; j < markers.size(); ++j) {
            const Marker3D *marker = markers[j];
            if (!marker)
                continue;
            const MarkerProperties &properties = marker->properties();
            const QList<QVector3D> points = marker->points();
            QVector<QVector3D> screen;
            for (const QVector3D &point : points)
                screen.append(projectToView(section, point));
            // Lines go first, so that the labels and circles drawn below cover their ends.
            for (int k = 1; k < screen.size(); ++k)
                drawMarkerSegment(screen[k - 1], screen[k], marker, painter);

            int outline = 2;
            for (int k = 0; k < screen.size(); ++k) {
                const QVector3D &q = screen[k];
                QColor colour = properties.color;
                if (q.z() > -1.0 + kPointDepthTolerance || q.z() < -1.0 - kPointDepthTolerance) {
                    colour = colour.darker(fadeFactor(q.z()));
                    outline = 1;
                }
                if (!isFinite(q))
                    continue;
                const QPointF centre(q.x(), q.y());
                if (k == 0 && !properties.text.isEmpty()) {
                    const double offset = std::isfinite(properties.radius) ? 2.0 * double(properties.radius) : 0.0;
                    drawOutlinedText(painter, wholePixel(q.x() + offset, q.y() + offset), properties.text, Qt::white,
                                     Qt::black);
                }
                // The points of a selected line marker get rings sized by its line width in
                // pixels, so they keep their size when the view is zoomed.
                if (points.size() > 1 && data->selectedIndex() == j) {
                    const double r = 1.2 * double(properties.lineWidth);
                    drawOutlinedCircle(painter, centre, r, r, 1,
                                       q.z() <= kOnSectionDepth ? properties.color : properties.color.darker(200),
                                       Qt::black);
                }
                if (points.size() == 1) {
                    // The radius is scaled by the same factor as in MPRMarkerTool::pickTolerance,
                    // so the circle seen is also the area that can be hit.
                    const double r = double(properties.radius) * s;
                    drawOutlinedCircle(painter, centre, r, r, outline, colour, Qt::black);
                }
            }
        }
    }
    return true;
}
