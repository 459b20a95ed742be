/*
 * Paints the curve into a section view with QPainter, working from the shared CurveData on every
 * repaint. Control points and samples are projected to view coordinates, where x and y are widget
 * pixels and the depth tells which side of the section they lie on. The curve tool hands over the
 * curve and the curved view, and each change of the data requests a repaint.
 */
#include "CurvePaintTool.h"

#include "CurveData.h"
#include "CurveToolId.h"
#include "GeometryHelpers.h"
#include "MPRRenderView.h"
#include "MPRProjection.h"
#include "VolumeModel.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <cmath>


namespace {

// Depths above this lie behind the section.
constexpr float kBehindDepth = -0.999999f;

struct Style
{
    QPen pen;
    QBrush brush;
};

Style makeStyle(const QColor &colour)
{
    QPen pen(colour, 2.0);
    pen.setJoinStyle(Qt::RoundJoin);
    return Style{pen, QBrush(colour, Qt::SolidPattern)};
}

void apply(QPainter *painter, const Style &style)
{
    painter->setPen(style.pen);
    painter->setBrush(style.brush);
}

QPointF toPointF(const QVector3D &v)
{
    return QPointF(v.x(), v.y());
}

} // namespace

CurvePaintTool::CurvePaintTool(QObject *parent) : BasePaintTool(parent)
{
}

CurvePaintTool::~CurvePaintTool() = default;

QString CurvePaintTool::id() const
{
    return curveToolId();
}

bool CurvePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

void CurvePaintTool::onControllerActivated(BaseControllerTool *)
{
    m_active = true;
}

void CurvePaintTool::onControllerDeactivated(BaseControllerTool *)
{
    m_active = false;
}

void CurvePaintTool::onCurveDataChanged()
{
    // update() only schedules the repaint, so several changes in a row can end in a single paint.
    if (auto *widget = dynamic_cast<QWidget *>(view()))
        widget->update();
}

bool CurvePaintTool::paint(const ViewportInfo &, QPainter *painter)
{
    auto *section = dynamic_cast<MPRRenderView *>(view());
    if (!painter || !m_curve || !section)
        return false;
    // The curved view has nothing to draw on until its curved mode is on.
    if (section == m_curvedView && !section->isCurvedMPRMode())
        return false;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const Style front = makeStyle(Qt::red);
    const Style back = makeStyle(QColor(150, 0, 0, 255));

    const QVector<QVector3D> points = projectPolylineToView(section, m_curve->points());
    for (int i = 0; i < points.size(); ++i) {
        const QVector3D &q = points[i];
        if (!isFinite(q))
            continue;
        // A picked index that matches no point, such as -1, leaves them all at the small radius.
        const double r = i == m_curve->pickedIndex() ? 5.0 : 3.0;
        apply(painter, q.z() > kBehindDepth ? back : front);
        painter->drawEllipse(toPointF(q), r, r);
    }

    const QVector<QVector3D> samples = m_curve->samples();
    const QVector<QVector3D> projected = projectPolylineToView(section, samples);
    QVector3D a = invalidVector3D();
    for (int i = 0; i < projected.size(); ++i) {
        const QVector3D &b = projected[i];
        if (i > 0 && isFinite(a) && isFinite(b)) {
            const bool aBehind = a.z() > kBehindDepth;
            const bool bBehind = b.z() > kBehindDepth;
            // Fraction of the segment at which the depth reaches -1, the section plane. With
            // depths -1.5 and -0.5, t = 0.5 / 1.0 = 0.5, so the colour changes halfway.
            const double t = (-1.0 - double(a.z())) / (double(b.z()) - double(a.z()));
            // Two equal depths make t infinite or NaN; they also lie on the same side, so the
            // segment is drawn whole.
            if (aBehind == bBehind || !std::isfinite(t)) {
                apply(painter, aBehind ? back : front);
                painter->drawLine(toPointF(a), toPointF(b));
            } else {
                const QPointF m = toPointF(a) + t * (toPointF(b) - toPointF(a));
                apply(painter, aBehind ? back : front);
                painter->drawLine(toPointF(a), m);
                apply(painter, bBehind ? back : front);
                painter->drawLine(m, toPointF(b));
            }
        }
        // Taken over even when b is not finite, so the line breaks there instead of bridging the
        // gap.
        a = b;
    }

    // The curved slab's outline where the curved view projects a slab.
    VolumeModel *curvedModel = m_curvedView ? m_curvedView->volumeModel(0) : nullptr;
    const QVector<QVector3D> zAxes = m_curve->binormals();
    // Each sample needs its own binormal, hence the equal sizes, and the spacing is a divisor
    // below.
    if (curvedModel && section != m_curvedView && m_curvedView->renderMethod() != 0 && samples.size() >= 2 && zAxes.size() == samples.size()
        && curvedModel->voxelSpacingX() > 0.0f) {
        // Thickness in voxels: 10 at a spacing of 0.5 gives 20, so the two sides run 10 voxels
        // from the curve along the binormals.
        const double h = m_curvedView->slabThickness() / double(curvedModel->voxelSpacingX());
        QPolygonF upper, lower;
        for (int i = 0; i < samples.size(); ++i) {
            upper.append(section->projectPoint(samples[i] + zAxes[i] * float(h / 2.0)));
            lower.append(section->projectPoint(samples[i] - zAxes[i] * float(h / 2.0)));
        }
        painter->setPen(QPen(Qt::red, 0.5));
        painter->setBrush(Qt::NoBrush);
        for (const QPolygonF &side : {upper, lower})
            for (int i = 1; i < side.size(); ++i)
                if (isFinite(side[i - 1]) && isFinite(side[i]))
                    painter->drawLine(side[i - 1], side[i]);
    }
    painter->restore();
    return true;
}
