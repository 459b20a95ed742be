/*
 * Draws four chevrons and the current mask offset over an image view, and supplies the geometry
 * for clicking them. hitRect() and chevron() use the same margins, so the clickable area is the
 * box around the drawn lines. Both are computed afresh from the viewport size, which lets the
 * buttons follow a resize. The hover and pressed states are set from outside and decide only the
 * width and colour paint() uses.
 */
#include "ManualDsaAdjustmentPaintTool.h"

#include "ImageView.h"
#include "OverlayPainter.h"
#include "ViewportInfo.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRectF>

namespace {

// In viewport units: the gap to the edge, the extent along the edge, and the extent towards the
// middle.
constexpr double kMargin = 10.0;
constexpr double kLength = 70.0;
constexpr double kDepth = 20.0;

// Each box is centred on its edge. In a 500 x 400 viewport Up spans (215, 10) to (285, 30) and
// Left spans (10, 165) to (30, 235).
QRectF hitRect(int button, const QSizeF &viewport)
{
    const double w = viewport.width();
    const double h = viewport.height();
    switch (button) {
    case ManualDsaAdjustmentPaintTool::Up:
        return QRectF(QPointF((w - kLength) / 2, kMargin), QPointF((w + kLength) / 2, kMargin + kDepth));
    case ManualDsaAdjustmentPaintTool::Down:
        return QRectF(QPointF((w - kLength) / 2, h - kMargin - kDepth), QPointF((w + kLength) / 2, h - kMargin));
    case ManualDsaAdjustmentPaintTool::Right:
        return QRectF(QPointF(w - kMargin - kDepth, (h - kLength) / 2), QPointF(w - kMargin, (h + kLength) / 2));
    case ManualDsaAdjustmentPaintTool::Left:
        return QRectF(QPointF(kMargin, (h - kLength) / 2), QPointF(kMargin + kDepth, (h + kLength) / 2));
    default:
        return QRectF();
    }
}

// Closed on every side: QRectF::contains leaves out no edge for a real rectangle.
bool holds(const QRectF &rect, const QPointF &point)
{
    return point.x() >= rect.left() && point.x() <= rect.right() && point.y() >= rect.top()
        && point.y() <= rect.bottom();
}

} // namespace

QString ManualDsaAdjustmentPaintTool::toolId()
{
    return QStringLiteral("CDD9C1E4-B3DA-4A50-A684-FB018E1CD76C");
}

ManualDsaAdjustmentPaintTool::ManualDsaAdjustmentPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

QString ManualDsaAdjustmentPaintTool::id() const
{
    return toolId();
}

int ManualDsaAdjustmentPaintTool::buttonAt(const QSizeF &viewport, const QPointF &point)
{
    // The order settles overlaps. In a 100 x 100 viewport the point (20, 20) lies in both the Up
    // and the Left box, and Up is returned.
    for (int button : { Up, Left, Right, Down }) {
        if (holds(hitRect(button, viewport), point))
            return button;
    }
    return NoButton;
}

// The points run from one end over the tip to the other end, and paint() joins them in that order.
// In a 500 x 400 viewport Up gives (215, 30), (250, 10), (285, 30).
QPolygonF ManualDsaAdjustmentPaintTool::chevron(int button, const QSizeF &viewport)
{
    const double w = viewport.width();
    const double h = viewport.height();
    switch (button) {
    case Up:
        return QVector<QPointF>{ QPointF((w - kLength) / 2, kMargin + kDepth), QPointF(w / 2, kMargin),
                 QPointF((w + kLength) / 2, kMargin + kDepth) };
    case Down:
        return QVector<QPointF>{ QPointF((w - kLength) / 2, h - kMargin - kDepth), QPointF(w / 2, h - kMargin),
                 QPointF((w + kLength) / 2, h - kMargin - kDepth) };
    case Right:
        return QVector<QPointF>{ QPointF(w - kMargin - kDepth, (h - kLength) / 2), QPointF(w - kMargin, h / 2),
                 QPointF(w - kMargin - kDepth, (h + kLength) / 2) };
    case Left:
        return QVector<QPointF>{ QPointF(kMargin + kDepth, (h - kLength) / 2), QPointF(kMargin, h / 2),
                 QPointF(kMargin + kDepth, (h + kLength) / 2) };
    default:
        // Empty for anything but the four buttons, so a caller must not index the points without
        // knowing the button is real.
        return {};
    }
}

QPoint ManualDsaAdjustmentPaintTool::offsetStep(int button)
{
    switch (button) {
    case Up:
        return QPoint(0, 1);
    case Down:
        return QPoint(0, -1);
    case Right:
        return QPoint(1, 0);
    case Left:
        return QPoint(-1, 0);
    // NoButton gives a null step, by which the mouse release recognises that there is nothing to
    // move.
    default:
        return QPoint();
    }
}

int ManualDsaAdjustmentPaintTool::buttonWidth(int button) const
{
    // Pressed wins over hover: a hovered chevron is 7 wide and goes back to 5 while it is held
    // down, when the colour marks it instead.
    if (button == m_pressedButton)
        return m_normalWidth;
    return button == m_hoverButton ? m_hoverWidth : m_normalWidth;
}

QColor ManualDsaAdjustmentPaintTool::buttonColor(int button) const
{
    return button == m_pressedButton ? m_pressedColor : m_normalColor;
}

bool ManualDsaAdjustmentPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    // Nothing is drawn in this pass; paint() does all the work.
    return false;
}

bool ManualDsaAdjustmentPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    // The offset text needs an ImageView, so on other views nothing is drawn, not even the
    // chevrons.
    auto *imageView = dynamic_cast<ImageView *>(view());
    if (!imageView || !painter)
        return false;
    const QSizeF viewport(info.width(), info.height());
    for (int button : { Up, Down, Right, Left }) {
        const QColor color = buttonColor(button);
        // Starts from the painter's current pen, so settings other than brush and width are kept.
        QPen pen = painter->pen();
        pen.setBrush(QBrush(color));
        pen.setWidth(buttonWidth(button));
        painter->setPen(pen);
        const QPolygonF points = chevron(button, viewport);
        drawOutlinedLine(painter, points.at(0), points.at(1), float(pen.width()), color, Qt::black);
        drawOutlinedLine(painter, points.at(1), points.at(2), float(pen.width()), color, Qt::black);
        // The plain strokes come last, so they lie over whatever the two outlined calls left where
        // the halves meet at the tip.
        painter->drawLine(points.at(0), points.at(1));
        painter->drawLine(points.at(1), points.at(2));
    }

    const QPoint offset = imageView->dsaShift();
    const QString text = tr("Image offset: x=%1, y=%2").arg(offset.x()).arg(offset.y());
    QFont font = painter->font();
    font.setPointSize(15);
    painter->setFont(font);
    // Measured for the painter's own device, so the width fits its resolution. A text 200 wide in
    // a 500 wide view starts at x = 150.
    const int textWidth = QFontMetrics(font, painter->device()).horizontalAdvance(text);
    drawOutlinedText(painter, QPoint(int((info.width() - textWidth) / 2.0), int(info.height() / 2.0)), text,
                     Qt::white, Qt::black);
    return true;
}
