/*
 * Merges a single transfer-function point with another curve. interpolateAgainst gets the
 * bracketing indices from findNeighbourPoints, turns them into two linear weights, evaluates the
 * curve at this point's density and combines the result with the point's own values. Colour and
 * lighting are computed in double and go back to FixedDecimal capped at their upper limit. The
 * curve must be in ascending density.
 */
#include "ChartPoint.h"
#include "RenderConfigPrecision.h"

namespace {

FixedDecimal decimal(double value)
{
    return FixedDecimal(value, kPrecision);
}

// Only the upper side is limited; a negative value passes through.
FixedDecimal clampedAbove(double value, double limit)
{
    return decimal(value > limit ? limit : value);
}

} // namespace

ChartPoint::ChartPoint()
    : density(0, kPrecision)
    , opacity(1, kPrecision)
    , r(0, kPrecision)
    , g(0, kPrecision)
    , b(0, kPrecision)
    , ambient(0, kPrecision)
    , diffuse(0, kPrecision)
    , specular(0, kPrecision)
{
}

void findNeighbourPoints(const QVector<ChartPoint> &curve, const FixedDecimal &density,
                         int *before, int *after)
{
    *before = -1;
    *after = -1;
    const int count = curve.size();
    if (count == 0)
        return;
    if (density <= curve.first().density) {
        *after = 0;
        return;
    }
    if (density >= curve.last().density) {
        *before = count - 1;
        return;
    }
    for (int i = 1; i < count; ++i) {
        // The interval is half-open: with densities 10, 50, 50, 90, a search for 50 skips the
        // empty interval and gives (2, 3), so the last of the equal points is used.
        if (curve.at(i - 1).density <= density && density < curve.at(i).density) {
            *before = i - 1;
            *after = i;
            return;
        }
    }
}

ChartPoint ChartPoint::interpolateAgainst(const QVector<ChartPoint> &curve) const
{
    if (curve.isEmpty())
        return *this;

    int before = -1;
    int after = -1;
    findNeighbourPoints(curve, density, &before, &after);
    // A missing neighbour is replaced by the end point on that side, so outside the range p1 and
    // p2 are the same point.
    const ChartPoint &p1 = before >= 0 ? curve.at(before) : curve.first();
    const ChartPoint &p2 = after >= 0 ? curve.at(after) : curve.last();

    // w1 weighs p2, w2 weighs p1.
    double w1 = 0.0;
    double w2 = 1.0;
    double curveOpacity = p1.opacity.toDouble();
    // This test also keeps dd from being zero. With points at 0 and 100 and a density of 25, w1 =
    // 0.25 and w2 = 0.75.
    if (p1.density != p2.density) {
        const double dd = (p2.density - p1.density).toDouble();
        w2 = (p2.density - density).toDouble() / dd;
        w1 = (density - p1.density).toDouble() / dd;
        curveOpacity = p1.opacity.toDouble()
            + (p2.opacity.toDouble() - p1.opacity.toDouble()) * w1;
    }
    // Equal bracketing densities: this point lies outside the curve's range or
    // the curve has one point. The curve there is its end point, so that
    // point's own values count in full (weights 1 and 0), matching the
    // opacity taken from it.

    ChartPoint q;
    q.density = density;
    const FixedDecimal curveOpacityValue = decimal(curveOpacity);
    const FixedDecimal summedOpacity = curveOpacityValue + opacity;
    q.opacity = summedOpacity > FixedDecimal(1, kPrecision) ? FixedDecimal(1, kPrecision)
                                                             : summedOpacity;

    // The more opaque side gives its colour in full, the other one its colour
    // weighted by its opacity.
    const bool curveLessOpaque = curveOpacityValue <= opacity;
    const double curveAlpha = curveOpacityValue.toDouble();
    const double pointAlpha = opacity.toDouble();
    auto colour = [&](const FixedDecimal ChartPoint::*channel) {
        const double curveValue = (p2.*channel).toDouble() * w1 + (p1.*channel).toDouble() * w2;
        const double own = (this->*channel).toDouble();
        // On equal opacity this point counts as the more opaque side. Curve red 100 at opacity
        // 0.25 and own red 40 at opacity 0.5 give 0.25 * 100 + 40 = 65.
        const double value = curveLessOpaque ? curveAlpha * curveValue + own
                                             : pointAlpha * own + curveValue;
        return clampedAbove(value, 255.0);
    };
    q.r = colour(&ChartPoint::r);
    q.g = colour(&ChartPoint::g);
    q.b = colour(&ChartPoint::b);

    auto coefficient = [&](const FixedDecimal ChartPoint::*member) {
        // Lighting is added without opacity weights: 0.75 from the curve and 0.5 from this point
        // make 1.25, which is capped at 1.
        const double value = (p2.*member).toDouble() * w1 + (p1.*member).toDouble() * w2
            + (this->*member).toDouble();
        return clampedAbove(value, 1.0);
    };
    q.ambient = coefficient(&ChartPoint::ambient);
    q.diffuse = coefficient(&ChartPoint::diffuse);
    q.specular = coefficient(&ChartPoint::specular);
    return q;
}
