/*
 * Measures the angle at the middle one of three points and paints legs, arc and label for the
 * objects at the view's current location. All geometry is done on points already mapped to widget
 * pixels, so arc radius and label distance stay the same at any zoom. In paint, each leg's
 * direction is reduced to an acos angle, which drawAngleArc turns into the start and span that
 * QPainter expects. Legs and handles are drawn for unfinished objects as well.
 */
#include "CornerPaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "ViewportInfo.h"

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The arc and the label use these shortened values of pi throughout, so that
// a right angle reads 90.00 and both agree with each other.
const double kPi = 3.1415926;
const double kTwoPi = 6.2831852;
// This is 180 divided by the shortened kPi, so change the two together.
const double kDegreesPerRadian = 57.295780490442965;
const double kArcRadius = 10.0;
const double kLabelDistance = 50.0;

// With so small a tolerance, practically identical points alone count as coinciding.
bool coincide(const QPointF &a, const QPointF &b)
{
    return std::fabs(a.x() - b.x()) <= 1e-12 && std::fabs(a.y() - b.y()) <= 1e-12;
}

// Rounding can push the cosine of a straight angle just past -1, and acos
// would give NaN.
float clampedAcos(double quotient)
{
    return float(std::acos(double(std::clamp(float(quotient), -1.0f, 1.0f))));
}

} // namespace

// Both vectors point towards the vertex, which leaves the angle between them equal to that between
// the legs. With the vertex at (0,0) and ends (10,0) and (-10,10) they are (-10,0) and (10,-10);
// the cosine is about -0.707 and the result 135. Obtuse angles are kept as they are.
float cornerAngleDegrees(const QPointF &s0, const QPointF &s1, const QPointF &s2)
{
    const QPointF e1 = s1 - s0;
    const QPointF e2 = s1 - s2;
    const double length1 = vectorLength(e1);
    const double length2 = vectorLength(e2);
    if (length1 == 0.0 || length2 == 0.0)
        return std::numeric_limits<float>::quiet_NaN();
    const float angle = clampedAcos(dotProduct(e1, e2) / (length1 * length2));
    return float(double(angle) * kDegreesPerRadian);
}

CornerPaintTool::CornerPaintTool(QObject *parent)
    : OverlayPaintTool(parent)
{
}

QString CornerPaintTool::toolId()
{
    return QStringLiteral("90A5A1EA-B2D2-4228-8C1F-07B8B6F375E8");
}

QString CornerPaintTool::id() const
{
    return toolId();
}

bool CornerPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

void CornerPaintTool::drawAngleArc(const QPointF &first, const QPointF &vertex, const QPointF &third,
                                   double firstAngle, double secondAngle, double radius, QPainter *painter)
{
    if (!painter || coincide(vertex, third) || coincide(vertex, first))
        return;
    const QRectF rect(vertex - QPointF(radius, radius), vertex + QPointF(radius, radius));
    // acos gives the angle from the x axis without its side: legs below the
    // vertex (y grows downwards) lie on the other half-turn.
    const double t1 = first.y() - vertex.y() > 0 ? kTwoPi - firstAngle : firstAngle;
    const double t2 = third.y() - vertex.y() > 0 ? kTwoPi - secondAngle : secondAngle;
    // The incoming angles belong to vectors running from a leg's end to the vertex. Subtracting
    // from half a turn gives the leg's direction seen from the vertex, counted counterclockwise as
    // drawArc does. A leg pointing right comes in as pi and becomes 0; one pointing straight up
    // stays pi/2.
    const double u1 = kPi - t1;
    const double u2 = kPi - t2;
    const double start = u1 < u2 ? u1 : u2;
    const double end = u1 < u2 ? u2 : u1;
    const double startDegrees = start * 180.0 / kPi;
    const double endDegrees = end * 180.0 / kPi;
    double span = endDegrees - startDegrees;
    // The difference can go the long way round. Legs at 135 and -135 degrees give a start of -135
    // and a span of 270, which becomes -90: from the same start, the arc runs clockwise across the
    // left side instead.
    if (span > 180.0)
        span = -(360.0 - span);
    // QPainter counts arc angles in sixteenths of a degree, so a quarter circle is a span of 1440.
    painter->drawArc(rect, int(startDegrees * 16.0), int(span * 16.0));
}

bool CornerPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
    auto *widget = dynamic_cast<QWidget *>(info.view());
    if (!overlayView || m_objects.isEmpty() || !widget || !painter)
        return false;
    const QPointF cursor(widget->mapFromGlobal(QCursor::pos()));
    const OverlayLocation here = overlayView->currentLocation();
    BaseToolView *toolView = info.view();
    for (const OverlayObject &entry : m_objects) {
        Points2DModel *object = entry.object;
        if (!object || !matchesLocation(here, entry.location))
            continue;
        const float width = lineWidth(object, cursor);
        const OverlayRenderParams params = object->renderParams();
        QVector<QPointF> screen;
        for (const QPointF &point : object->points())
            screen.append(toolView->mapToScreen(info, point));
        // Consecutive points are joined, so the first leg shows before the third point exists.
        for (int i = 1; i < screen.size(); ++i)
            drawOutlinedLine(painter, screen.at(i - 1), screen.at(i), width, params.color, Qt::black);

        if (screen.size() == 3) {
            const QPointF e1 = screen.at(1) - screen.at(0);
            const QPointF e2 = screen.at(1) - screen.at(2);
            const float length1 = float(vectorLength(e1));
            const float length2 = float(vectorLength(e2));
            painter->setRenderHint(QPainter::Antialiasing, true);
            QFont font = painter->font();
            font.setPointSize(params.textSize);
            painter->setFont(font);
            // A leg without length has no direction: no arc and no angle.
            if (length1 > 0.0f && length2 > 0.0f) {
                const double angle1 = double(clampedAcos(dotProduct(e1, QPointF(1, 0)) / double(length1)));
                const double angle2 = double(clampedAcos(dotProduct(e2, QPointF(1, 0)) / double(length2)));
                // Unit vectors keep a longer leg from pulling the direction to its side, and the
                // minus turns it from pointing at the vertex to pointing into the angle. With the
                // vertex at (100,100) and ends (200,100) and (100,0), the result is about
                // (0.71,-0.71), right and up.
                const QPointF bisector = -normalized(midPoint(normalized(e1), normalized(e2)));

                // The arc is drawn twice, black first and then in the object's colour with a pen
                // one pixel thinner. At width 2 the pens are 2.5 and 1.5, leaving half a pixel of
                // black on each side.
                QPen pen(Qt::black, double(width) + 0.5);
                painter->setPen(pen);
                drawAngleArc(screen.at(0), screen.at(1), screen.at(2), angle1, angle2, kArcRadius, painter);
                pen.setWidthF(double(width) - 0.5);
                pen.setColor(params.color);
                painter->setPen(pen);
                drawAngleArc(screen.at(0), screen.at(1), screen.at(2), angle1, angle2, kArcRadius, painter);

                // The length check above already rules out the NaN result, so the text is a number
                // here.
                const float degrees = cornerAngleDegrees(screen.at(0), screen.at(1), screen.at(2));
                const QString text = QString::number(double(degrees), 'f', 2) + QChar(0x00B0);
                const QFontMetrics metrics(painter->font());
                const int boxWidth = metrics.horizontalAdvance(text) + 8;
                const int boxHeight = metrics.height() + 4;
                const QPointF centre = screen.at(1) + bisector * kLabelDistance;
                // The box is centred on a point 50 pixels from the vertex along the bisector, well
                // clear of the 10 pixel arc.
                const QRect box(centre.toPoint() - QPoint(boxWidth / 2, boxHeight / 2), QSize(boxWidth, boxHeight));
                font.setPointSize(params.textSize);
                painter->setFont(font);
                drawLabel(info, box, text, painter, object);
            }
        }

        // Drawn after the legs so that the crosses lie on top of them.
        for (int i = 0; i < screen.size(); ++i) {
            int size = 0;
            int penWidth = 0;
            bool visible = false;
            pointHandle(object, cursor, i, &size, &penWidth, &visible);
            if (visible)
                drawOutlinedCross(painter, screen.at(i), size, penWidth, params.color, Qt::black);
        }
    }
    return true;
}
