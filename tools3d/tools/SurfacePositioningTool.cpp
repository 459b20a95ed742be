/*
 * Turns mouse drags into a new placement matrix for surface 1 of the parent form. Presses only
 * bind the active tool to a view; the work happens in mouseMoveEvent, which takes the distance
 * from the position kept in the painter. It builds a translation or a rotation in eye space from
 * it, and applySurfaceTransform converts that into the surface's own placement and refreshes the
 * overlay.
 */
#include "SurfacePositioningTool.h"

#include "Halvex.h"
#include "Matrix4d.h"
#include "SurfacePositioningPaintTool.h"
#include "SurfacePositioningToolId.h"
#include "VolumeRenderView.h"
#include "VolumeViewerFormInterface.h"

#include <QMouseEvent>

#include <algorithm>

namespace {

// Degrees to radians with the value the turn has always used (3.1415926 / 180).
constexpr double kSurfaceRadiansPerDegree = 0.017453292222222222;

Matrix4d surfaceTurn(HXEnum axis, double degrees)
{
    Matrix4d m;
    hxMatrixRotation(m.data(), axis, degrees * kSurfaceRadiansPerDegree);
    return m;
}

} // namespace

SurfacePositioningTool::SurfacePositioningTool(QObject *parent) : BaseControllerTool(parent)
{
}

SurfacePositioningTool::~SurfacePositioningTool() = default;

QString SurfacePositioningTool::id() const
{
    return surfacePositioningToolId();
}

BasePaintTool *SurfacePositioningTool::createPaintTool()
{
    auto *painter = new SurfacePositioningPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

bool SurfacePositioningTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *)
{
    if (state() != Active)
        return false;
    if (eventView && eventView != view())
        setView(eventView);
    return true;
}

bool SurfacePositioningTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool SurfacePositioningTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (state() == Active && eventView && eventView != view())
        setView(eventView);
    auto *painter = qobject_cast<SurfacePositioningPaintTool *>(currentPaintTool());
    if (!painter)
        return false;

    QPointF position = event->localPos();
    auto *eventWidget = dynamic_cast<QWidget *>(eventView);
    auto *toolWidget = dynamic_cast<QWidget *>(view());
    // An inactive tool keeps its old view, so the event may come from another widget; going
    // through global coordinates makes both positions of the difference relative to the tool's
    // view.
    if (eventView != view() && eventWidget && toolWidget)
        position = toolWidget->mapFromGlobal(eventWidget->mapToGlobal(position.toPoint()));
    // Every move counts, with or without a button: a drag starts from the last hover.
    const QPointF delta = position - painter->lastPos();
    // Stored before the later checks can return, so the next difference covers one move only and
    // the surface does not jump.
    painter->setLastPos(position);

    auto *volumeView = dynamic_cast<VolumeRenderView *>(view());
    if (!volumeView)
        return false;

    if (event->buttons() & Qt::LeftButton) {
        const double s = volumeView->zoom() * std::min(volumeView->width(), volumeView->height());
        // Pixels are divided by the zoomed shorter side: with zoom 2 and a view of 800 by 600, s
        // is 1200 and a move of 12 pixels shifts by 0.01. A view without extent would divide by
        // zero, so the move is consumed without effect.
        if (!(s > 0.0))
            return true;
        applySurfaceTransform(Matrix4d::translation(delta.x() / s, delta.y() / s, 0.0));
        return true;
    }
    if (event->buttons() & Qt::RightButton) {
        auto *form = dynamic_cast<VolumeViewerFormInterface *>(parent());
        if (!form)
            return false;
        const QVector3D centre = form->surfaceCenter(1);
        Matrix4d surface;
        form->surfaceMatrix(1, surface.data());
        Matrix4d modelView;
        volumeView->modelViewMatrix(modelView);
        const double c[4] = {centre.x(), centre.y(), centre.z(), 1.0};
        double cv[4];
        (modelView * surface).mapPoint(c, cv);
        const QPointF angles = volumeView->rotationFromMouseDelta(delta);
        // The rightmost factor acts first: the surface's centre, taken into eye space as cv, goes
        // to the origin, the x and then the y rotation turn about it, and the last translation
        // puts it back. Without this the surface would swing around the eye space origin.
        Matrix4d turn = Matrix4d::translation(-cv[0], -cv[1], -cv[2]);
        turn = surfaceTurn(HXXAxis, angles.x()) * turn;
        turn = surfaceTurn(HXYAxis, angles.y()) * turn;
        applySurfaceTransform(Matrix4d::translation(cv[0], cv[1], cv[2]) * turn);
        return true;
    }
    return false;
}

void SurfacePositioningTool::applySurfaceTransform(const Matrix4d &transform)
{
    auto *volumeView = dynamic_cast<VolumeRenderView *>(view());
    auto *form = dynamic_cast<VolumeViewerFormInterface *>(parent());
    if (!volumeView || !form)
        return;
    Matrix4d modelView;
    volumeView->modelViewMatrix(modelView);
    Matrix4d surface;
    form->surfaceMatrix(1, surface.data());
    bool invertible = false;
    const Matrix4d inverse = modelView.inverted(&invertible);
    if (!invertible)
        return;
    // Read from the right: surface to eye space, the transform there, then back through the
    // inverse. Multiplying by modelView again leaves transform * modelView * surface, which is the
    // wanted change on screen. A singular modelView has no way back, so the placement stays as it
    // was.
    const Matrix4d placed = inverse * transform * modelView * surface;
    form->setSurfaceMatrix(1, placed.data());
    volumeView->refreshOverlay();
}

QString SurfacePositioningTool::name() const
{
    return tr("Surface positioning");
}

QIcon SurfacePositioningTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-fusion-32"));
}
