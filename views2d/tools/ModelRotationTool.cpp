/*
 * Rotates the viewer's images as the pointer is dragged around the centre of the view. Each move
 * measures the angle between the last and the current position as seen from the centre and passes
 * it to the viewer as an increment. Press and release only record the position and return false.
 */
#include "ModelRotationTool.h"

#include "HotkeySettings.h"
#include "ImageView.h"
#include "ImageViewerFormInterface.h"
#include "ResourceIcons.h"

#include <QLineF>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>

ModelRotationTool::ModelRotationTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

QString ModelRotationTool::id() const
{
    return QStringLiteral("FE6CF260-2B20-47BB-9732-8328705547C9");
}

QString ModelRotationTool::name() const
{
    return tr("Image rotation");
}

QIcon ModelRotationTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/rotate-180"));
}

QKeySequence ModelRotationTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("model_rotation_tool"));
}

double ModelRotationTool::rotationAngle(const QPointF &centre, const QPointF &last, const QPointF &current)
{
    // The three sides of the triangle give the angle at the centre by the law of cosines. It needs
    // two sides of non-zero length, hence the NaN below.
    const double a = QLineF(last, centre).length();
    const double b = QLineF(current, centre).length();
    const double d = QLineF(last, current).length();
    if (a == 0.0 || b == 0.0)
        return std::numeric_limits<double>::quiet_NaN();
    // Rounding can push the cosine of a straight angle just past +-1.
    const double cosine = std::clamp((b * b + a * a - d * d) / (2.0 * a * b), -1.0, 1.0);
    const double angle = std::acos(cosine) * 180.0 / M_PI;
    // acos() gives no direction, so the cross product supplies the sign. With the centre at (0,
    // 0), a step from (1, 0) to (0, 1) gives turn = 1 and +90 degrees, clockwise on screen because
    // y grows downwards.
    const double turn = (last.x() - centre.x()) * (current.y() - centre.y())
        - (current.x() - centre.x()) * (last.y() - centre.y());
    return turn > 0.0 ? angle : -angle;
}

bool ModelRotationTool::mousePressEvent(BaseToolView *, QMouseEvent *event)
{
    // The first move of a drag is measured from here, not from where an earlier drag ended.
    m_lastPosition = event->localPos();
    return false;
}

bool ModelRotationTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *event)
{
    m_lastPosition = event->localPos();
    return false;
}

bool ModelRotationTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    auto *imageView = dynamic_cast<ImageView *>(view);
    // The tool's parent must be the viewer form; with any other parent a drag does nothing.
    auto *viewer = dynamic_cast<ImageViewerFormInterface *>(parent());
    if (!(event->buttons() & Qt::LeftButton) || !imageView || !viewer)
        return false;
    const QPointF position = event->localPos();
    const QPointF centre(imageView->width() / 2.0, imageView->height() / 2.0);
    const double angle = rotationAngle(centre, m_lastPosition, position);
    // A step from or onto the centre has no direction: it turns nothing.
    if (std::isfinite(angle)) {
        viewer->rotateImages(angle);
        imageView->invalidate();
        imageView->update();
    }
    // Stored even when nothing turned, so the next step starts from here and the drag recovers
    // after crossing the centre.
    m_lastPosition = position;
    return true;
}
