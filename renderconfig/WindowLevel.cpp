/*
 * Keeps the three window values as decimals of kPrecision and hands them out as doubles.
 */
#include "WindowLevel.h"
#include "RenderConfigPrecision.h"

WindowLevel::WindowLevel(float center, float width, float parameter)
    : m_center(double(center), kPrecision)
    , m_width(double(width), kPrecision)
    , m_parameter(double(parameter), kPrecision)
{
}

double WindowLevel::center() const
{
    return m_center.toDouble();
}

double WindowLevel::width() const
{
    return m_width.toDouble();
}

double WindowLevel::parameter() const
{
    return m_parameter.toDouble();
}

bool WindowLevel::isValid() const
{
    // Zero, negative, infinite and NaN widths all fail; center and parameter are not looked at.
    return m_width.isFinite() && m_width > FixedDecimal(0, kPrecision);
}
