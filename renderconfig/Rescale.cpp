#include "Rescale.h"

#include <QDataStream>

#include <cmath>

namespace {

// A slope too small for a float would narrow to 0 as well; the invariant is
// that the stored slope never is 0.
float storedSlope(double slope)
{
    const float narrowed = float(slope);
    return narrowed == 0.0f ? 1.0f : narrowed;
}

} // namespace

Rescale::Rescale(double slope, double intercept)
    : m_slope(storedSlope(slope))
    , m_intercept(float(intercept))
{
}

double Rescale::apply(double value) const
{
    return double(m_slope) * value + double(m_intercept);
}

double Rescale::applyInverse(double value) const
{
    return (value - double(m_intercept)) / double(m_slope);
}

double Rescale::scale(double value) const
{
    return double(m_slope) * value;
}

bool Rescale::isIdentity() const
{
    return std::fabs(double(m_slope) - 1.0) < 1e-6 && std::fabs(double(m_intercept)) < 1e-6;
}

QDataStream &operator<<(QDataStream &stream, const Rescale &rescale)
{
    stream << rescale.slope() << rescale.intercept();
    return stream;
}
