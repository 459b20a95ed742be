/*
 * Draws the markers of all layers in two passes that share the work by m_draw3D. The painter pass
 * projects points to the screen and draws lines, discs, texts and edit rings; with m_draw3D set it
 * leaves lines and discs to the OpenGL pass, which works in volume coordinates. Both read the
 * markers from each layer's model on every pass and keep no copy. The edit ring has the same
 * radius that MarkerTool uses for hit tests, so it shows where a click takes hold.
 */
#include "MarkerPaintTool.h"

#include "GeometryHelpers.h"
#include "MarkerData.h"
#include "MarkerGL.h"
#include "MarkerToolId.h"
#include "OverlayPainter.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QPainter>
#include <QVector>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

// Beside the point by twice the radius, the radius counting as pixels. A
// radius edited by hand in the settings may be anything: the position stays
// one that fits a pixel coordinate.
QPoint textPosition(const QPointF &point, float radius)
{
    // A point at (100, 50) with radius 4.5 puts the text at (109, 59). The caller has already
    // dropped non-finite points, which the clamp would not catch.
    const double offset = std::isfinite(radius) ? 2.0 * double(radius) : 0.0;
    const double limit = 1e6;
    return QPoint(int(std::clamp(point.x() + offset, -limit, limit)),
                  int(std::clamp(point.y() + offset, -limit, limit)));
}

// The line width truncated to whole pixels, within what a pen takes.
int penWidth(float lineWidth)
{
    // A width of 2.7 gives 2. A result of 0 still draws, as Qt takes a zero-width pen as one pixel
    // wide.
    return std::isfinite(lineWidth) ? int(std::clamp(double(lineWidth), 0.0, 1e4)) : 0;
}

} // namespace

MarkerPaintTool::MarkerPaintTool(QObject *parent, bool draw3D) : BasePaintTool(parent), m_draw3D(draw3D)
{
}

MarkerPaintTool::~MarkerPaintTool() = default;

QString MarkerPaintTool::id() const
{
    return markerToolId();
}

VolumeRenderView *MarkerPaintTool::renderView() const
{
    return dynamic_cast<VolumeRenderView *>(view());
}

void MarkerPaintTool::setEditMode(bool editMode)
{
    m_editMode = editMode;
    if (VolumeRenderView *volumeView = renderView())
        volumeView->refreshOverlay();
}

double MarkerPaintTool::pickRadiusPixels() const
{
    const auto *widget = dynamic_cast<const QWidget *>(view());
    // There are 25.4 millimetres to an inch, so 2 mm on a 96 dpi screen gives about 7.56 pixels.
    return widget ? m_pickRadius * widget->physicalDpiX() / 25.4 : 0.0;
}

bool MarkerPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool MarkerPaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    VolumeRenderView *volumeView = renderView();
    if (!volumeView)
        return false;
    const double pickPixels = pickRadiusPixels();
    for (int layer = 0; layer < volumeView->volumeCount(); ++layer) {
        VolumeModel *model = volumeView->volumeModel(layer);
        if (!model)
            continue;
        const double spacingX = model->voxelSpacingX();
        for (const Marker3D *marker : model->markerData()->markers()) {
            if (!marker)
                continue;
            const MarkerProperties &properties = marker->properties();
            const QList<QVector3D> points = marker->points();
            QVector<QPointF> screen;
            for (const QVector3D &point : points)
                screen.append(volumeView->projectPoint(point));

            // Set before save(), so it outlives the restore() below and also applies to the texts
            // and circles.
            painter->setRenderHint(QPainter::Antialiasing);
            painter->save();
            QPen pen = painter->pen();
            pen.setColor(properties.color);
            pen.setWidth(penWidth(properties.lineWidth));
            painter->setPen(pen);
            if (!m_draw3D) {
                // A segment needs both ends on the screen plane; one non-finite projection drops
                // the segments on either side of it.
                for (int j = 1; j < screen.size(); ++j)
                    if (isFinite(screen[j - 1]) && isFinite(screen[j]))
                        painter->drawLine(screen[j - 1], screen[j]);
            }
            painter->restore();

            for (int j = 0; j < screen.size(); ++j) {
                const QPointF s = screen[j];
                if (!isFinite(s))
                    continue;
                // The text belongs to the first point and is drawn once per marker, in 3-D views
                // too; if that point does not project, the text is left out.
                if (j == 0 && !properties.text.isEmpty())
                    drawOutlinedText(painter, textPosition(s, properties.radius), properties.text, Qt::white,
                                     Qt::black);
                if (!m_draw3D) {
                    const double r =
                        points.size() <= 1 ? double(properties.radius) : 1.2 * double(properties.lineWidth);
                    drawOutlinedCircle(painter, s, r / spacingX, r / spacingX, 2, properties.color, Qt::black);
                }
                if (m_editMode && points.size() == 1)
                    drawOutlinedCircle(painter, s, pickPixels, pickPixels, 1, properties.color, Qt::black);
            }
        }
    }
    return true;
}

bool MarkerPaintTool::paintGL()
{
    VolumeRenderView *volumeView = renderView();
    if (!m_draw3D || !volumeView)
        return false;
    // One quadric serves all spheres of the pass and is deleted at the end; null makes
    // drawGLMarker fall back to flat points.
    GLUquadric *quadric = m_useSpheres ? gluNewQuadric() : nullptr;
    glLineWidth(2.0f);
    // The box clips per point instead: a marker is whole or not drawn.
    glPushAttrib(GL_ENABLE_BIT);
    for (int i = 0; i < 6; ++i)
        glDisable(GL_CLIP_PLANE0 + i);
    int drawn = 0;
    for (int layer = 0; layer < volumeView->volumeCount(); ++layer) {
        VolumeModel *model = volumeView->volumeModel(layer);
        if (!model)
            continue;
        const double spacingX = model->voxelSpacingX();
        for (const Marker3D *marker : model->markerData()->markers()) {
            if (!marker)
                continue;
            const MarkerProperties &properties = marker->properties();
            const QList<QVector3D> points = marker->points();
            const bool pointMarker = points.size() < 2;
            for (int j = 0; j < points.size(); ++j) {
                // Skips the point and the segment leading to it, not the one leaving it. With
                // three points and the first clipped, both segments are still drawn; with the last
                // clipped, the second is missing.
                if (volumeView->isClipped(points[j]))
                    continue;
                if (j > 0) {
                    // In the marker's colour also when the previous point was clipped.
                    glColor3d(properties.color.redF(), properties.color.greenF(), properties.color.blueF());
                    glLineWidth(properties.lineWidth);
                    glBegin(GL_LINES);
                    glVertex3d(points[j - 1].x(), points[j - 1].y(), points[j - 1].z());
                    glVertex3d(points[j].x(), points[j].y(), points[j].z());
                    glEnd();
                }
                if (pointMarker)
                    drawGLMarker(points[j], properties.color, float(double(properties.radius) / spacingX), quadric);
                else
                    drawGLMarker(points[j], properties.color, properties.lineWidth + 2.0f, nullptr);
                ++drawn;
            }
        }
    }
    if (quadric)
        gluDeleteQuadric(quadric);
    glPopAttrib();
    // False tells the caller that this pass put no marker point into the context.
    return drawn > 0;
}
