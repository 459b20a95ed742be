#pragma once

#include "FixedDecimal.h"

// A display window over real-world values. The third value is the density
// gradient threshold that only the volume renderer reads.
class WindowLevel
{
public:
    // Each value is kept in thousandths, cut toward zero; NaN and the
    // infinities keep their special codes. (0, 0, 0) is the empty window.
    WindowLevel(float center = 0.0f, float width = 0.0f, float parameter = 0.0f);

    double center() const;
    double width() const;
    double parameter() const;

    const FixedDecimal &centerValue() const { return m_center; }
    const FixedDecimal &widthValue() const { return m_width; }
    const FixedDecimal &parameterValue() const { return m_parameter; }

    void setCenter(const FixedDecimal &center) { m_center = center; }
    void setWidth(const FixedDecimal &width) { m_width = width; }
    void setParameter(const FixedDecimal &parameter) { m_parameter = parameter; }

    // A window that is not valid counts as no window at all.
    bool isValid() const;

private:
    FixedDecimal m_center;
    FixedDecimal m_width;
    FixedDecimal m_parameter;
};
