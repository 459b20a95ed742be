/*
 * Projects voxel points to the screen for labels and hit tests, and measures rulers in
 * millimetres. The m_draw3D flag splits the drawing: with it lines and dots come from the OpenGL
 * pass and the painter adds only labels, without it the painter does both. Hit tests use the same
 * projection as the labels, so they follow the current view. The list m_rulers owns its curves,
 * and deleteRuler(), erase() and the destructor free them.
 */
#include "Ruler3DPaintTool.h"

#include "CurveData.h"
#include "GeometryHelpers.h"
#include "MarkerGL.h"
#include "OverlayPainter.h"
#include "Ruler3DToolId.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "primitives.h"

#include <QPainter>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRulerLabelWidth = 70;
constexpr int kRulerLabelHeight = 20;

double squaredPixelDistanceToSegment(const QPointF &a, const QPointF &b, const QPointF &p)
{
    // The library's distance divides by the segment's length: a segment
    // collapsed to a point (a ruler's moving end right after the press that
    // made it) is measured to that point.
    if (a == b) {
        const QPointF d = p - a;
        return d.x() * d.x() + d.y() * d.y();
    }
    const double a3[3] = {a.x(), a.y(), 0.0};
    const double b3[3] = {b.x(), b.y(), 0.0};
    const double p3[3] = {p.x(), p.y(), 0.0};
    double t = 0.0;
    return squaredDistanceToSegment3D(a3, b3, p3, &t);
}

// A pixel coordinate that an int holds, for points far outside the widget.
int labelPixel(double value)
{
    // Converting a double outside the range of int is undefined, so the value is first cut to a
    // million either way. NaN would pass through the clamp, so paint() tests isFinite() before.
    return int(std::clamp(value, -1e6, 1e6));
}

} // namespace

bool rulerSegmentIndexAt(const QPointF &position, const QVector<QPointF> &projected, int *index)
{
    *index = -1;
    for (int k = 1; k < projected.size(); ++k) {
        // A point behind the eye takes away both segments that meet in it: with point 1 of points
        // 0 to 3 not finite, only segment 3 is tested.
        if (!isFinite(projected[k - 1]) || !isFinite(projected[k]))
            continue;
        // The comparison is strict and on squares: a distance of 1.9 gives 3.61 and hits, exactly
        // 2 gives 4 and misses.
        if (squaredPixelDistanceToSegment(projected[k - 1], projected[k], position) < kRulerSegmentTolerance2) {
            *index = k;
            return true;
        }
    }
    return false;
}

float rulerLength(const QVector<QVector3D> &points, const QVector3D &voxelSpacing)
{
    float length = 0.0f;
    // The product is taken per component, so the spacing scales each axis before the length is
    // measured: a step of (3, 4, 0) with spacing (0.5, 0.5, 2) becomes (1.5, 2, 0), or 2.5 mm.
    for (int j = 1; j < points.size(); ++j)
        length += ((points[j] - points[j - 1]) * voxelSpacing).length();
    return length;
}

Ruler3DPaintTool::Ruler3DPaintTool(QObject *parent, bool draw3D, int maxPoints)
    : OverlayPaintTool(parent), m_maxPoints(maxPoints), m_draw3D(draw3D)
{
}

Ruler3DPaintTool::~Ruler3DPaintTool()
{
    qDeleteAll(m_rulers);
}

QString Ruler3DPaintTool::id() const
{
    return ruler3DToolId(m_maxPoints);
}

VolumeRenderView *Ruler3DPaintTool::renderView() const
{
    return dynamic_cast<VolumeRenderView *>(view());
}

bool Ruler3DPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool Ruler3DPaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView)
        return false;
    painter->setRenderHint(QPainter::Antialiasing);
    VolumeModel *model = volumeView->volumeModel(0);
    for (const CurveData *ruler : qAsConst(m_rulers)) {
        const QVector<QVector3D> points = ruler->points();
        QVector<QPointF> screen;
        screen.reserve(points.size());
        for (const QVector3D &point : points)
            screen.append(volumeView->projectPoint(point));

        if (!m_draw3D) {
            for (int j = 1; j < points.size(); ++j) {
                const double from[4] = {points[j - 1].x(), points[j - 1].y(), points[j - 1].z(), 1.0};
                const double to[4] = {points[j].x(), points[j].y(), points[j].z(), 1.0};
                volumeView->drawClippingBox(painter, Qt::white, from, to);
            }
            for (const QPointF &s : qAsConst(screen))
                if (isFinite(s))
                    drawOutlinedCross(painter, s, 4, 2, Qt::white, Qt::black);
        }

        const float length = model ? rulerLength(points, model->voxelSpacing()) : 0.0f;
        // Written this way the test also skips NaN. A positive length means at least two points,
        // so screen is not empty below.
        if (!(length > 0.0f))
            continue;
        // A two-point ruler has its label box centred on the middle: a midpoint of (100, 50) gives
        // the corner (65, 40). With more points the box starts at the last one.
        const QPointF corner = screen.size() == 2
            ? midPoint(screen[0], screen[1]) - QPointF(kRulerLabelWidth / 2, kRulerLabelHeight / 2)
            : screen.last();
        if (!isFinite(corner))
            continue;
        const QRect rect(labelPixel(corner.x()), labelPixel(corner.y()), kRulerLabelWidth, kRulerLabelHeight);
        drawOutlinedTextInRect(painter, rect, Qt::AlignHCenter, QString::number(length, 'f', 2) + tr(" mm"),
                               Qt::white, Qt::black);
    }
    return true;
}

bool Ruler3DPaintTool::paintGL()
{
    if (!m_draw3D || m_rulers.isEmpty())
        return false;
    for (const CurveData *ruler : qAsConst(m_rulers)) {
        const QVector<QVector3D> points = ruler->points();
        if (points.isEmpty())
            continue;
        glLineWidth(2.0f);
        drawGLMarker(points[0], Qt::white, 3.0f, nullptr);
        for (int j = 1; j < points.size(); ++j) {
            glBegin(GL_LINES);
            glVertex3d(points[j - 1].x(), points[j - 1].y(), points[j - 1].z());
            glVertex3d(points[j].x(), points[j].y(), points[j].z());
            glEnd();
            drawGLMarker(points[j], Qt::white, 3.0f, nullptr);
        }
    }
    return true;
}

CurveData *Ruler3DPaintTool::rulerAt(const QPointF &position) const
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView)
        return nullptr;
    // Where rulers overlap, the one added first wins.
    for (CurveData *ruler : m_rulers) {
        QVector<QPointF> screen;
        for (const QVector3D &point : ruler->points())
            screen.append(volumeView->projectPoint(point));
        int index = -1;
        if (rulerSegmentIndexAt(position, screen, &index))
            return ruler;
    }
    return nullptr;
}

void Ruler3DPaintTool::addRuler(CurveData *ruler)
{
    // A ruler listed twice would be deleted twice.
    if (ruler && !m_rulers.contains(ruler))
        m_rulers.append(ruler);
}

void Ruler3DPaintTool::deleteRuler(CurveData *ruler)
{
    const int index = m_rulers.indexOf(ruler);
    // A ruler that is not in the list is not owned here and is left alone.
    if (index < 0)
        return;
    delete m_rulers.takeAt(index);
    refreshView();
}

void Ruler3DPaintTool::erase()
{
    qDeleteAll(m_rulers);
    m_rulers.clear();
    refreshView();
}

void Ruler3DPaintTool::refreshView()
{
    VolumeRenderView *volumeView = renderView();
    // In 3-D mode the lines are part of the overlay, which has to be refreshed; what the painter
    // draws needs only a widget update. Without a view neither happens.
    if (volumeView && m_draw3D)
        volumeView->refreshOverlay();
    else if (auto *widget = dynamic_cast<QWidget *>(view()))
        widget->update();
}
