/*
 * Finds and moves markers in a section view by working in widget pixels. The hit tests project
 * each marker point and compare its distance from the cursor with pickTolerance; moveMarkerPoint
 * goes the other way, from the cursor back to volume coordinates. They all work on the current
 * view, so a press must switch views before it looks for a marker. Presses other than Ctrl with
 * the left button go to the base class.
 */
#include "MPRMarkerTool.h"

#include "GeometryHelpers.h"
#include "MPRMarkerPaintTool.h"
#include "MPRMarkerToolId.h"
#include "MPRRenderView.h"
#include "MarkerData.h"
#include "MPRProjection.h"
#include "VolumeModel.h"

#include <QMouseEvent>

#include <cmath>

namespace {

double screenDistance(const QPointF &a, const QPointF &b)
{
    const QPointF d = a - b;
    return std::sqrt(d.x() * d.x() + d.y() * d.y());
}

} // namespace

MPRMarkerTool::MPRMarkerTool(QObject *parent, int kind) : MarkerTool(parent, kind, true)
{
}

MPRMarkerTool::~MPRMarkerTool() = default;

QString MPRMarkerTool::id() const
{
    return mprMarkerToolId();
}

BasePaintTool *MPRMarkerTool::createPaintTool()
{
    auto *painter = new MPRMarkerPaintTool;
    setCurrentPaintTool(painter);
    return painter;
}

// Keeps the bare pointer without owning it, so the view must stay alive while Ctrl+click can still
// reach the list. A view added twice is moved twice.
void MPRMarkerTool::addLinkedView(MPRRenderView *view)
{
    m_linkedViews.append(view);
}

MPRRenderView *MPRMarkerTool::sectionView() const
{
    return dynamic_cast<MPRRenderView *>(view());
}

// The marker's radius in pixels: 4 pixels per unit, radius 3 and spacing 0.5 give 24. Where no
// radius can be worked out the result is 0, which matches nothing because the hit tests ask for a
// distance strictly below it.
double MPRMarkerTool::pickTolerance(int layer, Marker3D *marker, int)
{
    MPRRenderView *section = sectionView();
    VolumeModel *model = section ? section->volumeModel(layer) : nullptr;
    if (!marker || !model || !(model->voxelSpacingX() > 0.0f))
        return 0.0;
    const double r = section->pixelsPerUnit(layer) * double(marker->properties().radius) / model->voxelSpacingX();
    return std::isfinite(r) ? r : 0.0;
}

// The first match wins, not the nearest: lower layers come before higher ones, and within a layer
// the marker with the lower index. A default MarkerHit stands for no match.
MarkerHit MPRMarkerTool::markerAt(const QPointF &position)
{
    MPRRenderView *section = sectionView();
    if (!section)
        return MarkerHit();
    for (int layer = 0; layer < section->volumeCount(); ++layer) {
        VolumeModel *model = section->volumeModel(layer);
        if (!model)
            continue;
        const QList<Marker3D *> markers = model->markerData()->markers();
        for (int i = 0; i < markers.size(); ++i) {
            if (!markers[i])
                continue;
            const double r = pickTolerance(layer, markers[i], 0);
            for (const QVector3D &point : markers[i]->points())
                if (screenDistance(section->projectPoint(point), position) < r)
                    return MarkerHit{i, layer};
        }
    }
    return MarkerHit();
}

// Returns the lowest index within the tolerance, even if a later point is closer, and -1 for none.
int MPRMarkerTool::markerPointAt(const QPointF &position, int layer, Marker3D *marker)
{
    MPRRenderView *section = sectionView();
    if (!section || !marker || !section->volumeModel(layer))
        return -1;
    const double r = pickTolerance(layer, marker, 0);
    const QList<QVector3D> points = marker->points();
    for (int j = 0; j < points.size(); ++j)
        if (screenDistance(section->projectPoint(points[j]), position) < r)
            return j;
    return -1;
}

// Moves the marker's selected point, so the selection must be set beforehand; an index outside the
// point list leaves the marker unchanged.
void MPRMarkerTool::moveMarkerPoint(int marker, int layer, const QPointF &position)
{
    MPRRenderView *section = sectionView();
    VolumeModel *model = section ? section->volumeModel(layer) : nullptr;
    Marker3D *record = model ? model->markerData()->marker(marker) : nullptr;
    if (!record)
        return;
    const int k = record->selectedPoint();
    const QList<QVector3D> points = record->points();
    if (k < 0 || k >= points.size())
        return;
    // Parallel to the screen at the point's own depth: a point on the section stays on it.
    QVector3D q = projectToView(section, points[k]);
    q.setX(float(position.x()));
    q.setY(float(position.y()));
    // A position that cannot be mapped back to finite coordinates is dropped, and the point keeps
    // its old place.
    const QVector3D p = unprojectFromView(section, q);
    if (!isFinite(p))
        return;
    model->markerData()->setMarkerPoint(marker, k, p);
    section->refresh();
}

bool MPRMarkerTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!eventView || !event)
        return false;
    if ((event->modifiers() & Qt::ControlModifier) && (event->buttons() & Qt::LeftButton)) {
        // The switch has to precede the search, as markerAt and markerPointAt project through the
        // current view.
        if (state() == Active && eventView != view())
            setView(eventView);
        const QVector3D point = markerUnderCursor(event->localPos());
        // A non-finite point means there is nothing to move to, so the press is reported as
        // unhandled and the linked sections stay put.
        if (!isFinite(point))
            return false;
        for (MPRRenderView *linked : m_linkedViews)
            moveSectionToPoint(point, linked);
        return true;
    }
    return MarkerTool::mousePressEvent(eventView, event);
}
