/*
 * Turns mouse drags in a section view into steps of the current layer. mouseMoveEvent compares the
 * cursor with the position kept in the current paint tool, undoes the section's centre transform
 * and builds an eye-space translation or rotation. applyLayerDelta re-expresses that step in model
 * space for the views and in patient space for the series, so the two stay in agreement. A paint
 * tool must have been created first, because without one the moves are ignored.
 */
#include "MPRFusionTool.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRFusionPaintTool.h"
#include "MPRFusionToolId.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MPRViewerForm.h"
#include "Matrix4d.h"
#include "Series.h"
#include "Study.h"
#include "VolumeModel.h"

#include <QIcon>
#include <QMouseEvent>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

MPRViewerForm *sectionForm(MPRRenderView *view)
{
    return view ? dynamic_cast<MPRViewerForm *>(view->form()) : nullptr;
}

// A null form or a form without a study gives a null series, so callers that hold a series also
// know that the form exists.
QSharedPointer<Series> formSeries(MPRViewerForm *form)
{
    const QSharedPointer<Study> study = form ? form->study() : QSharedPointer<Study>();
    return study ? study->series(form->seriesUID()) : QSharedPointer<Series>();
}

} // namespace

MPRFusionTool::MPRFusionTool(QObject *parent)
    : BaseControllerTool(parent)
{
}

MPRFusionTool::~MPRFusionTool() = default;

QString MPRFusionTool::id() const
{
    return mprFusionToolId();
}

QString MPRFusionTool::name() const
{
    return tr("Manual layer fusion");
}

QIcon MPRFusionTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-fusion-32"));
}

BasePaintTool *MPRFusionTool::createPaintTool()
{
    auto *painter = new MPRFusionPaintTool;
    setCurrentPaintTool(painter);
    return painter;
}

// Makes the pressed view the current one, since the drag that follows is measured in view(). The
// press is claimed only while the tool is active.
bool MPRFusionTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *)
{
    if (state() != Active)
        return false;
    if (eventView != view())
        setView(eventView);
    return true;
}

bool MPRFusionTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool MPRFusionTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (!event)
        return false;
    if (state() == Active && eventView != view())
        setView(eventView);
    auto *painter = qobject_cast<MPRFusionPaintTool *>(currentPaintTool());
    if (!painter)
        return false;
    QPointF pos = event->localPos();
    // Everything below is measured in the current view, so a position from another widget is
    // carried over through global coordinates, rounded to whole pixels.
    if (eventView != view()) {
        auto *from = dynamic_cast<QWidget *>(eventView);
        auto *to = dynamic_cast<QWidget *>(view());
        if (from && to)
            pos = QPointF(to->mapFromGlobal(from->mapToGlobal(pos.toPoint())));
    }
    // Every move, with or without a button, so a drag starts from the last hover.
    const QPointF d = pos - painter->lastPosition();
    // Stored before the checks below, so a move that ends in an early return does not enlarge the
    // next step.
    painter->setLastPosition(pos);

    auto *section = dynamic_cast<MPRRenderView *>(view());
    if (!section)
        return false;
    // The shown image may be turned or mirrored: the drag is read where the
    // eye's axes lie, so that the layer follows the mouse.
    bool invertible = false;
    const QTransform toEye = section->centreTransform().inverted(&invertible);
    if (!invertible)
        return false;
    // pos - d is the position stored by the preceding move; both ends pass through the same
    // inverse, so their difference is free of the image's turn or mirroring.
    const QPointF previous = toEye.map(pos - d);
    const QPointF current = toEye.map(pos);
    if (event->buttons() & Qt::LeftButton) {
        // Pixels per eye-space unit: at zoom 1 in an 800 by 600 view s is 600, so a drag of 60
        // pixels shifts the layer by 0.1.
        const double s = section->zoom() * std::min(section->width(), section->height());
        if (!(s > 0.0))
            return false;
        const QPointF step = current - previous;
        return applyLayerDelta(Matrix4d::translation(step.x() / s, step.y() / s, 0.0));
    }
    if (!(event->buttons() & Qt::RightButton))
        return false;

    MPRViewerForm *form = sectionForm(section);
    const QSharedPointer<Series> series = formSeries(form);
    const int layer = form ? form->currentLayer() : -1;
    Series *layerSeries = series ? series->layer(layer) : nullptr;
    VolumeModel *first = section->volumeModel(0);
    if (!layerSeries || !first)
        return false;
    Matrix4d transform;
    series->layerTransform(layer, transform.data());
    // The pivot is the layer's centre where its present transform has put it, so it travels along
    // with earlier shifts and turns.
    const QVector3D centre = transform.map(layerSeries->volumeCenter(1));
    if (!isFinite(centre))
        return false;
    Matrix4d modelView;
    section->modelViewMatrix(modelView);
    double worldToVoxel[16];
    first->worldToVoxelMatrix(worldToVoxel);
    // projectPoint and the model-view matrix are fed voxels of layer 0, so the centre is converted
    // with that layer's matrix even when another layer is being turned.
    const QVector3D voxel = Matrix4d(worldToVoxel).map(centre);
    const QPointF onScreen = section->projectPoint(voxel);
    if (!isFinite(onScreen))
        return false;
    // u and v point from the projected centre to the old and the new cursor; the turn is the angle
    // between them, whatever their lengths.
    const QPointF u = previous - toEye.map(onScreen);
    const QPointF v = current - toEye.map(onScreen);
    double a1 = std::atan2(-u.y(), u.x());
    double a2 = std::atan2(-v.y(), v.x());
    // Across the negative x axis the angles jump by a turn; keep them together.
    if (a1 > kPi / 2 && a2 < -kPi / 2)
        a2 += 2 * kPi;
    // For example a1 = -3.1 and a2 = 3.1: a1 becomes 3.18 and the turn about -0.08 instead of 6.2.
    // This cannot follow the correction above, which needs a1 to be positive.
    if (a2 > kPi / 2 && a1 < -kPi / 2)
        a1 += 2 * kPi;
    // The same centre in eye space, the space applyLayerDelta expects; turning about the z axis
    // there keeps the motion parallel to the screen.
    const QVector3D eye = modelView.map(voxel);
    const double point[3] = {eye.x(), eye.y(), eye.z()};
    const double axis[3] = {0.0, 0.0, 1.0};
    return applyLayerDelta(Matrix4d::rotationAboutAxis(point, axis, a2 - a1));
}

// Each step that can fail comes before the first write, so a false result leaves the series and
// the views as they were.
bool MPRFusionTool::applyLayerDelta(const Matrix4d &delta)
{
    auto *section = dynamic_cast<MPRRenderView *>(view());
    MPRViewerForm *form = sectionForm(section);
    const QSharedPointer<Series> series = formSeries(form);
    VolumeModel *first = section ? section->volumeModel(0) : nullptr;
    if (!series || !first || !first->volume() || !section->context())
        return false;
    // The form needs no check of its own here, because formSeries returns a null series for a null
    // form.
    const int layer = form->currentLayer();

    // Patient coordinates into layer 0's normalised model space.
    double voxelMatrix[16], worldToVoxel[16];
    hxGetVolumeVoxelMatrix(first->volume(), voxelMatrix);
    first->worldToVoxelMatrix(worldToVoxel);
    const Matrix4d x = Matrix4d(voxelMatrix) * Matrix4d(worldToVoxel);
    bool ok = false;
    const Matrix4d xInverse = x.inverted(&ok);
    double viewValues[16];
    if (!ok || !section->viewMatrix(viewValues))
        return false;
    const Matrix4d viewMatrix(viewValues);
    const Matrix4d viewInverse = viewMatrix.inverted(&ok);
    if (!ok)
        return false;
    double current[16];
    if (hxGetLayerMatrix(section->context(), layer, current) != HXNoError)
        return false;

    // The step in model space.
    const Matrix4d r = viewInverse * delta * viewMatrix;
    Matrix4d transform;
    series->layerTransform(layer, transform.data());
    // The model-space step is wrapped in x and its inverse to act on patient coordinates, and
    // stands left of the old transform so that it is applied after it.
    series->setLayerTransform(layer, (xInverse * r * x * transform).data());
    const Matrix4d moved = r * Matrix4d(current);
    // The matrix is in model space and holds for any viewing direction, so the form's other views
    // get the same one as the section that was dragged in.
    for (MPRView *each : form->views()) {
        MPRRenderView *target = each ? each->renderView() : nullptr;
        if (!target)
            continue;
        target->setLayerMatrix(layer, moved.data());
        target->refresh();
    }
    return true;
}
