#pragma once

// Scan conversion of a transformed source rectangle for the general drawing
// path, and the exact fixed-point position arithmetic of its runs. Internal to
// the raster library; the draw tests use it to check the geometry.

#include <QPointF>
#include <QTransform>
#include <QtGlobal>

// What one destination row covers: the span of the transformed source
// rectangle and, when inside is true, the part that the rectangle shrunk by
// the kernel radius covers.
struct ScanRow
{
    int first = 0;        // span (may be empty: first > last)
    int last = -1;
    bool inside = false;  // interior run [innerFirst, innerLast] within the span
    int innerFirst = 0;
    int innerLast = -1;
};

class ScanConverter
{
public:
    // False for a transform that maps the source onto a line or a point, or
    // whose corners or inverse are not finite: such a transform covers nothing.
    bool init(const QTransform &t, int sourceWidth, int sourceHeight, int destWidth, int destHeight,
              int radius);

    int firstRow() const { return m_firstRow; }
    int lastRow() const { return m_lastRow; }
    ScanRow row(int y) const;

    // Source position of destination pixel (x, y), from the inverse transform.
    QPointF sourcePosition(double x, int y) const;
    // Source step per destination column.
    QPointF sourceStep() const { return QPointF(m_inv[0], m_inv[1]); }

private:
    double crossing(const QPointF *polyline, double y, bool left) const;

    double m_inv[6] = {};  // x' = inv0 x + inv2 y + inv4, y' = inv1 x + inv3 y + inv5
    QPointF m_outerLeft[3], m_outerRight[3], m_innerLeft[3], m_innerRight[3];
    double m_innerTop = 0.0, m_innerBottom = -1.0;
    int m_firstRow = 0, m_lastRow = -1;
    int m_destWidth = 0;
};

// Positions along a run in fixed point with 32 fractional bits: the Q15
// position of each pixel comes from an exact running sum, so a long run does
// not drift the way accumulated Q15 increments would.
struct RunPosition
{
    qint64 x = 0, y = 0;    // Q32 position of the run's first pixel
    qint64 dx = 0, dy = 0;  // Q32 step per pixel

    // Fails (false) when a coordinate along the run leaves +-2^24 pixels,
    // where Q32 no longer fits 64 bits with headroom.
    bool init(const QPointF &start, const QPointF &step, int length);
};

// Q32 to Q15, truncating toward zero like the conversion of a coordinate.
inline qint64 q15FromQ32(qint64 v)
{
    return v >= 0 ? (v >> 17) : -((-v) >> 17);
}

// The pixels k = 0 .. length - 1 of a run whose every tap (radius taps on each
// side of the sample, radius - 1 before it) lies inside a source of
// width x height: the returned range [first, last] (empty when first > last).
void interiorRange(const RunPosition &pos, int length, int width, int height, int radius,
                   int *first, int *last);
