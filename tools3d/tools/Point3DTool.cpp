/*
 * Passes a left click to the painter, which picks the point and keeps it for drawing, then sends a
 * found point to the form and redraws the overlay.
 */
#include "Point3DTool.h"

#include "HotkeySettings.h"
#include "Point3DPaintTool.h"
#include "Point3DToolId.h"
#include "VolumeRenderView.h"
#include "VolumeViewerFormInterface.h"

#include <QMouseEvent>

Point3DTool::Point3DTool(QObject *parent) : BaseControllerTool(parent)
{
}

Point3DTool::~Point3DTool() = default;

QString Point3DTool::id() const
{
    return point3DToolId();
}

BasePaintTool *Point3DTool::createPaintTool()
{
    auto *painter = new Point3DPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

bool Point3DTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    // pickModelPoint() works on the painter's own view, not on eventView, so the tool changes view
    // before the pick.
    if (state() == Active && eventView && eventView != view())
        setView(eventView);
    auto *form = dynamic_cast<VolumeViewerFormInterface *>(parent());
    auto *painter = qobject_cast<Point3DPaintTool *>(currentPaintTool());
    if (!form || !painter || event->button() != Qt::LeftButton)
        return false;
    if (painter->pickModelPoint(event->localPos()))
        form->centerNavigationOnPoint(painter->point());
    // A miss needs the redraw too: the painter has dropped its former point, and the old dot would
    // stay on screen.
    if (auto *volumeView = dynamic_cast<VolumeRenderView *>(eventView))
        volumeView->refreshOverlay();
    return true;
}

QString Point3DTool::name() const
{
    return tr("Select model point");
}

QIcon Point3DTool::icon() const
{
    return QIcon(QStringLiteral(":/VolumeViewerModule/images/model-point-32"));
}

QKeySequence Point3DTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("select_model_point_tool"));
}
