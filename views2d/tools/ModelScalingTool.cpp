#include "ModelScalingTool.h"

#include "HotkeySettings.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "ResourceIcons.h"

#include <QMouseEvent>

#include <cmath>

ModelScalingTool::ModelScalingTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

QString ModelScalingTool::id() const
{
    return QStringLiteral("E22A1997-5F53-491E-97A2-88BF53BE5225");
}

QString ModelScalingTool::name() const
{
    return tr("Image scaling");
}

QIcon ModelScalingTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/zoom"));
}

QKeySequence ModelScalingTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("model_scaling_tool"));
}

double ModelScalingTool::scaledZoom(double zoom, double dy)
{
    return zoom * std::pow(1.05, -0.1 * dy);
}

ImageSeriesView *ModelScalingTool::seriesViewOf(ImageView *view)
{
    QWidget *grid = view ? view->parentWidget() : nullptr;
    return grid ? qobject_cast<ImageSeriesView *>(grid->parentWidget()) : nullptr;
}

bool ModelScalingTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPosition = event->localPos();
    return false;
}

bool ModelScalingTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPosition = event->localPos();
    return false;
}

bool ModelScalingTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    auto *imageView = dynamic_cast<ImageView *>(view);
    ImageSeriesView *seriesView = seriesViewOf(imageView);
    if (!(event->buttons() & Qt::LeftButton) || !seriesView)
        return false;
    const QPointF position = event->localPos();
    // In fit mode the zoom asked for is -1: start from the one on screen. A
    // zoom once set is the one applied, even before the view has drawn it:
    // moves that come faster than paints then still add up.
    const double applied = imageView->zoom() > 0.0f ? double(imageView->zoom()) : imageView->effectiveZoom();
    seriesView->setZoom(scaledZoom(applied, position.y() - m_lastPosition.y()));
    imageView->invalidate();
    imageView->update();
    m_lastPosition = position;
    return true;
}
