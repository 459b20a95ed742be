/*
 * Computes the rows, area and perimeter of an ellipse from its bounding rectangle. The pixel spans
 * and the perimeter pass through single precision, while the area stays in double.
 */
#include "EllipseROIShape.h"

#include <algorithm>
#include <cmath>

namespace {

// Single precision where the figures have always been computed in it, so
// that stored results do not move by a rounding.
double ramanujanPerimeter(double width, double height)
{
    const float a = float(std::max(width, height));
    const float b = float(std::min(width, height));
    const float s = (b + a) * 3.0f;
    // With the full axes the formula gives twice the perimeter, hence the factor of half pi below.
    // For a circle 10 wide, s is 60, r is 40, and 20 * 1.5708 gives 31.4.
    const float r = float(std::sqrt(double((b * b + a * a) * 3.0f + a * 10.0f * b)));
    return double(s - r) * 1.5707963267948966;
}

} // namespace

QPair<int, int> EllipseROIShape::rowRange() const
{
    return qMakePair(truncatedToInt(m_rect.top()), truncatedToInt(m_rect.bottom()));
}

QVector<RoiSpan> EllipseROIShape::rowSpans(int row) const
{
    const QPointF centre = m_rect.center();
    const float a = float(m_rect.width() * 0.5);
    const float b = float(m_rect.height() * 0.5);
    // Height of the row within the ellipse, from -1 at the top to 1 at the bottom. Clamping keeps
    // the root below real.
    float t = float((double(row) - centre.y()) / double(b));
    if (t > 1.0f)
        t = 1.0f;
    // Also catches NaN (a flat ellipse's rows).
    if (!(t > -1.0f))
        t = -1.0f;
    const float dx = float(std::sqrt(double(1.0f - t * t))) * a;
    return { RoiSpan(truncatedToInt(centre.x() - double(dx)), truncatedToInt(centre.x() + double(dx))) };
}

double EllipseROIShape::area() const
{
    return m_rect.height() * (m_rect.width() * 0.7853981633974483);
}

double EllipseROIShape::perimeter() const
{
    return ramanujanPerimeter(m_rect.width(), m_rect.height());
}

QRect EllipseROIShape::bounds() const
{
    return m_rect.toRect();
}

double EllipseROIShape::scaledPerimeter(double sx, double sy) const
{
    return ramanujanPerimeter(m_rect.width() * sx, m_rect.height() * sy);
}
