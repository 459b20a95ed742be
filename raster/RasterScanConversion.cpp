#include "RasterScanConversion.h"
#include "RasterClamp.h"

#include <algorithm>
#include <cmath>

namespace {

bool finite(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

// k range of lo <= v0 + k * dv <= hi, intersected into [*first, *last].
void clipLinear(qint64 v0, qint64 dv, qint64 lo, qint64 hi, qint64 *first, qint64 *last)
{
    if (dv == 0) {
        if (v0 < lo || v0 > hi)
            *last = *first - 1;
        return;
    }
    qint64 kLo, kHi;
    if (dv > 0) {
        kLo = ceilDiv(lo - v0, dv);
        kHi = floorDiv(hi - v0, dv);
    } else {
        kLo = ceilDiv(hi - v0, dv);
        kHi = floorDiv(lo - v0, dv);
    }
    *first = std::max(*first, kLo);
    *last = std::min(*last, kHi);
}

constexpr double Q32 = 4294967296.0;
constexpr double MaxRunCoordinate = 16777216.0;  // 2^24 pixels

} // namespace

bool ScanConverter::init(const QTransform &t, int sourceWidth, int sourceHeight, int destWidth,
                         int destHeight, int radius)
{
    m_firstRow = 0;
    m_lastRow = -1;
    m_destWidth = destWidth;

    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    if (!std::isfinite(det) || det == 0.0)
        return false;
    m_inv[0] = t.m22() / det;
    m_inv[1] = -t.m12() / det;
    m_inv[2] = -t.m21() / det;
    m_inv[3] = t.m11() / det;
    m_inv[4] = (t.m21() * t.m32() - t.m22() * t.m31()) / det;
    m_inv[5] = (t.m12() * t.m31() - t.m11() * t.m32()) / det;
    for (double v : m_inv)
        if (!std::isfinite(v))
            return false;

    const double W = sourceWidth, H = sourceHeight, m = radius;
    const QPointF outer[4] = { t.map(QPointF(0, 0)), t.map(QPointF(0, H)), t.map(QPointF(W, H)),
                               t.map(QPointF(W, 0)) };
    const QPointF inner[4] = { t.map(QPointF(m, m)), t.map(QPointF(m, H - 1 - m)),
                               t.map(QPointF(W - 1 - m, H - 1 - m)), t.map(QPointF(W - 1 - m, m)) };
    for (int i = 0; i < 4; ++i)
        if (!finite(outer[i]) || !finite(inner[i]))
            return false;

    int top = 0;
    for (int i = 1; i < 4; ++i)
        if (outer[i].y() < outer[top].y())
            top = i;
    const int bottom = (top + 2) % 4;
    // The side corners are told apart by the side of the top-bottom diagonal
    // they lie on. Comparing their x alone fails for a sheared source, whose
    // two side corners can both lie left (or right) of the top corner.
    int left = (top + 3) % 4, right = (top + 1) % 4;
    const QPointF diagonal = outer[bottom] - outer[top];
    const QPointF toLeft = outer[left] - outer[top];
    if (diagonal.x() * toLeft.y() - diagonal.y() * toLeft.x() < 0.0)
        std::swap(left, right);

    m_outerLeft[0] = outer[top]; m_outerLeft[1] = outer[left]; m_outerLeft[2] = outer[bottom];
    m_outerRight[0] = outer[top]; m_outerRight[1] = outer[right]; m_outerRight[2] = outer[bottom];
    m_innerLeft[0] = inner[top]; m_innerLeft[1] = inner[left]; m_innerLeft[2] = inner[bottom];
    m_innerRight[0] = inner[top]; m_innerRight[1] = inner[right]; m_innerRight[2] = inner[bottom];
    m_innerTop = inner[top].y();
    m_innerBottom = inner[bottom].y();

    m_firstRow = std::max(clampToInt(std::ceil(outer[top].y()), -1, destHeight), 0);
    m_lastRow = std::min(clampToInt(std::floor(outer[bottom].y()), -1, destHeight), destHeight - 1);
    return true;
}

// The x where the polyline (P0, P1, P2) crosses row y, interpolated in double
// as a convex combination (no overflow for any finite corners) and narrowed to
// float like the span arithmetic it feeds. A horizontal segment, which only a
// near-degenerate transform produces on the row tested, gives its outer end.
double ScanConverter::crossing(const QPointF *p, double y, bool left) const
{
    const bool firstSegment = y <= p[1].y() && p[0].y() != p[1].y();
    const QPointF a = firstSegment ? p[0] : p[1];
    const QPointF b = firstSegment ? p[1] : p[2];
    const double dy = b.y() - a.y();
    double x;
    if (dy == 0.0) {
        x = left ? std::min(a.x(), b.x()) : std::max(a.x(), b.x());
    } else {
        const double f = std::max(0.0, std::min(1.0, (y - a.y()) / dy));
        x = (1.0 - f) * a.x() + f * b.x();
    }
    // Clamped to just outside the destination before anything becomes an int.
    x = std::max(-2.0, std::min(double(m_destWidth) + 2.0, x));
    return double(float(x));
}

ScanRow ScanConverter::row(int y) const
{
    ScanRow r;
    const double yy = y;
    const int maxX = m_destWidth - 1;
    r.first = std::max(clampToInt(std::floor(crossing(m_outerLeft, yy, true)), -2, m_destWidth + 2), 0);
    r.last = std::min(clampToInt(std::ceil(crossing(m_outerRight, yy, false)), -2, m_destWidth + 2), maxX);
    if (m_innerTop <= yy && yy <= m_innerBottom) {
        int a = std::max(clampToInt(std::ceil(crossing(m_innerLeft, yy, true)), -2, m_destWidth + 2), 0);
        int b = std::min(clampToInt(std::floor(crossing(m_innerRight, yy, false)), -2, m_destWidth + 2), maxX);
        // The shrunk rectangle of a source narrower than the kernel turns
        // inside out and can reach past the span: keep the run within it.
        a = std::max(a, r.first);
        b = std::min(b, r.last);
        if (a <= b) {
            r.inside = true;
            r.innerFirst = a;
            r.innerLast = b;
        }
    }
    return r;
}

QPointF ScanConverter::sourcePosition(double x, int y) const
{
    return QPointF(m_inv[0] * x + m_inv[2] * y + m_inv[4], m_inv[1] * x + m_inv[3] * y + m_inv[5]);
}

bool RunPosition::init(const QPointF &start, const QPointF &step, int length)
{
    const double n = std::max(length - 1, 0);
    const double ex = start.x() + n * step.x(), ey = start.y() + n * step.y();
    for (double v : { start.x(), start.y(), ex, ey })
        if (!(std::fabs(v) <= MaxRunCoordinate))
            return false;
    x = qint64(std::llround(start.x() * Q32));
    y = qint64(std::llround(start.y() * Q32));
    dx = qint64(std::llround(step.x() * Q32));
    dy = qint64(std::llround(step.y() * Q32));
    // The rounded steps may carry the far end a little beyond what was
    // checked; a step of up to 2^24 pixels times the run length stays well
    // inside 64 bits only while both ends are bounded, so check them again.
    const double endX = double(x) + n * double(dx), endY = double(y) + n * double(dy);
    const double limit = (MaxRunCoordinate + 1.0) * Q32;
    return std::fabs(endX) <= limit && std::fabs(endY) <= limit;
}

void interiorRange(const RunPosition &pos, int length, int width, int height, int radius, int *first,
                   int *last)
{
    qint64 k0 = 0, k1 = length - 1;
    if (radius <= 0 || length <= 0) {
        *first = 0;
        *last = -1;
        return;
    }
    // floor(v / 2^32) - (radius - 1) >= 0 and floor(v / 2^32) + radius <= size - 1.
    const qint64 one = qint64(1) << 32;
    const qint64 lo = qint64(radius - 1) * one;
    const qint64 hiX = qint64(width - radius) * one - 1;
    const qint64 hiY = qint64(height - radius) * one - 1;
    clipLinear(pos.x, pos.dx, lo, hiX, &k0, &k1);
    clipLinear(pos.y, pos.dy, lo, hiY, &k0, &k1);
    if (k0 > k1) {
        *first = 0;
        *last = -1;
        return;
    }
    *first = int(k0);
    *last = int(k1);
}
