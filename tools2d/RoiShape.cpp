/*
 * Supplies the default clipping of pixel runs and the saturating conversion that the shapes use.
 */
#include "RoiShape.h"

#include <algorithm>
#include <climits>
#include <cmath>

RoiShape::~RoiShape() = default;

QVector<RoiSpan> RoiShape::rowSpansWithin(int row, int firstColumn, int lastColumn) const
{
    QVector<RoiSpan> clipped;
    for (const RoiSpan &span : rowSpans(row)) {
        const int first = std::max(span.first, firstColumn);
        const int last = std::min(span.second, lastColumn);
        // Both ends are included, so a run of one column is kept.
        if (first <= last)
            clipped.append(RoiSpan(first, last));
    }
    return clipped;
}

int truncatedToInt(double value)
{
    // Must come first: NaN fails both range comparisons and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(value);
}
