// The one algorithm that turns a configuration into numbers: the enabled
// charts merged into one curve, the curve placed on the stored-value axis and
// sampled once per stored value.
#include "RenderConfig.h"

#include "Logger.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <QMap>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// 2^24 entries cover every 24-bit value range; larger ranges come from
// corrupt or 32-bit data and would exhaust memory.
constexpr qint64 kMaxTableEntries = qint64(1) << 24;

enum Channel { Opacity, Red, Green, Blue, Ambient, Diffuse, Specular, ChannelCount };

// A point whose density is not finite has no place in an ordered curve: a NaN
// key compares equal to every other key and would silently replace a good point.
QVector<ChartPoint> orderedFinitePoints(const QVector<ChartPoint> &points)
{
    QVector<ChartPoint> result;
    result.reserve(points.size());
    for (const ChartPoint &point : points) {
        if (point.density.isFinite())
            result.append(point);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const ChartPoint &a, const ChartPoint &b) { return a.density < b.density; });
    return result;
}

void channelsOf(const ChartPoint &point, double *values)
{
    values[Opacity] = point.opacity.toFloat();
    values[Red] = point.r.toFloat();
    values[Green] = point.g.toFloat();
    values[Blue] = point.b.toFloat();
    values[Ambient] = point.ambient.toFloat();
    values[Diffuse] = point.diffuse.toFloat();
    values[Specular] = point.specular.toFloat();
}

void exactChannelsOf(const ChartPoint &point, double *values)
{
    values[Opacity] = point.opacity.toDouble();
    values[Red] = point.r.toDouble();
    values[Green] = point.g.toDouble();
    values[Blue] = point.b.toDouble();
    values[Ambient] = point.ambient.toDouble();
    values[Diffuse] = point.diffuse.toDouble();
    values[Specular] = point.specular.toDouble();
}

// Clamped to 0..255 and cut toward zero; values that are not finite give 0.
unsigned char toByte(double value)
{
    if (!std::isfinite(value) || value <= 0.0)
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<unsigned char>(value);
}

float toFloat(double value)
{
    if (!std::isfinite(value))
        return 0.0f;
    return static_cast<float>(std::clamp(value, double(-FLT_MAX), double(FLT_MAX)));
}

void *allocateTable(qint64 count, size_t entryBytes, const char *method)
{
    if (count > kMaxTableEntries) {
        Logger::error() << "RenderConfig::" << method << "() - Table of " << count
                        << " entries refused, the limit is " << kMaxTableEntries;
        return nullptr;
    }
    void *table = std::malloc(size_t(count) * entryBytes);
    if (!table) {
        Logger::error() << "RenderConfig::" << method << "() - Cannot allocate a table of "
                        << count << " entries";
    }
    return table;
}

// Copies the entry at index over the count - 1 entries after it.
void replicateEntry(unsigned char *table, size_t entryBytes, qint64 index, qint64 count)
{
    unsigned char *first = table + size_t(index) * entryBytes;
    size_t done = entryBytes;
    const size_t total = size_t(count) * entryBytes;
    while (done < total) {
        const size_t chunk = std::min(done, total - done);
        std::memcpy(first + done, first, chunk);
        done += chunk;
    }
}

// The first stored value after v that reaches the next point's mapped
// density, or to + 1 when no further point is reached inside the range.
qint64 stretchEnd(qint64 v, qint64 to, const QVector<double> &mapped, int next)
{
    if (next >= mapped.size())
        return to + 1;
    const double m = mapped.at(next);
    if (!(m <= double(to)))
        return to + 1; // beyond the range, +infinity or NaN
    return std::max(v + 1, qint64(std::ceil(m)));
}

// Samples the merged curve at every stored value from..to and hands each
// entry's channels to write(index, values); only the channels First to
// First + Count - 1 are computed. Constant stretches (before the first and
// after the last point, or between equal points) are written once and copied.
template <int First, int Count, typename WriteEntry>
void walkCurve(const RenderConfig &config, const QVector<ChartPoint> &curve, int from, int to,
               const Rescale &rescale, const WindowLevel &windowLevel, unsigned char *table,
               size_t entryBytes, WriteEntry write)
{
    QVector<ChartPoint> points = curve;
    // With a negative slope the densities map to decreasing stored values;
    // the walk needs them in stored-value order.
    if (rescale.slope() < 0.0f)
        std::reverse(points.begin(), points.end());
    const int count = points.size();
    QVector<double> mapped(count);
    for (int i = 0; i < count; ++i)
        mapped[i] = config.mapDensity(points.at(i).density, rescale, windowLevel);

    int next = 0;
    int previous = -1;
    double values[ChannelCount] = {};
    double steps[ChannelCount] = {};
    qint64 v = from;
    while (v <= to) {
        // A stored value at a point's mapped density starts that point's stretch.
        while (next < count && double(v) >= mapped.at(next)) {
            previous = next;
            ++next;
        }
        bool constant = true;
        if (previous < 0 || next >= count) {
            channelsOf(points.at(previous < 0 ? 0 : count - 1), values);
            std::fill(std::begin(steps), std::end(steps), 0.0);
        } else {
            double low[ChannelCount];
            double high[ChannelCount];
            exactChannelsOf(points.at(previous), low);
            exactChannelsOf(points.at(next), high);
            const double dp = mapped.at(previous);
            const double inverseSpan = 1.0 / (mapped.at(next) - dp);
            for (int c = First; c < First + Count; ++c) {
                steps[c] = (high[c] - low[c]) * inverseSpan;
                values[c] = low[c] + (double(v) - dp) * steps[c];
                constant = constant && steps[c] == 0.0;
            }
        }

        const qint64 end = stretchEnd(v, to, mapped, next);
        if (constant) {
            write(v - from, values);
            replicateEntry(table, entryBytes, v - from, end - v);
        } else {
            for (; v < end; ++v) {
                write(v - from, values);
                // The values of a linear stretch accumulate in double.
                for (int c = First; c < First + Count; ++c)
                    values[c] += steps[c];
            }
        }
        v = end;
    }
}

template <typename Entry, int First, int Count, typename WriteEntry>
Entry *makeTable(const RenderConfig &config, int from, int to, const Rescale &rescale,
                 const WindowLevel &windowLevel, size_t entryBytes, const char *method,
                 WriteEntry write)
{
    if (to < from)
        return nullptr;
    const qint64 count = qint64(to) - qint64(from) + 1;
    void *block = allocateTable(count, entryBytes, method);
    if (!block)
        return nullptr;
    Entry *table = static_cast<Entry *>(block);
    const QVector<ChartPoint> curve = config.combinedPoints();
    if (curve.isEmpty()) {
        std::memset(block, 0, size_t(count) * entryBytes);
        return table;
    }
    walkCurve<First, Count>(config, curve, from, to, rescale, windowLevel, static_cast<unsigned char *>(block), entryBytes,
              [&](qint64 index, const double *values) { write(table, index, values); });
    return table;
}

} // namespace

QVector<ChartPoint> RenderConfig::combinedPoints() const
{
    QMap<FixedDecimal, ChartPoint> accumulation;
    for (const RenderConfigChart &chart : m_current.charts) {
        if (!chart.enabled)
            continue;
        const QVector<ChartPoint> points = orderedFinitePoints(chart.points);
        if (accumulation.isEmpty()) {
            for (const ChartPoint &point : points)
                accumulation.insert(point.density, point);
            continue;
        }
        const QVector<ChartPoint> accumulated = accumulation.values().toVector();
        QVector<ChartPoint> combined;
        combined.reserve(points.size() + accumulated.size());
        for (const ChartPoint &point : points)
            combined.append(point.interpolateAgainst(accumulated));
        // Inserted last, so at an equal density the accumulated side wins.
        for (const ChartPoint &point : accumulated)
            combined.append(point.interpolateAgainst(points));
        for (const ChartPoint &point : combined)
            accumulation.insert(point.density, point);
    }
    return accumulation.values().toVector();
}

double RenderConfig::mapDensity(const FixedDecimal &density, const Rescale &rescale,
                                const WindowLevel &windowLevel) const
{
    const double d = density.toDouble();
    const double slope = rescale.slope();
    const double intercept = rescale.intercept();
    if (m_type != AbsoluteType && windowLevel.isValid())
        return (d * 0.01 - 0.5) * (windowLevel.width() / slope) + (windowLevel.center() - intercept) / slope;
    return (d - intercept) / slope;
}

unsigned char *RenderConfig::createArgb32Table(int from, int to, const Rescale &rescale,
                                               const WindowLevel &windowLevel) const
{
    return makeTable<unsigned char, Opacity, 4>(*this, from, to, rescale, windowLevel, 4, "createArgb32Table",
                                    [](unsigned char *table, qint64 index, const double *values) {
                                        unsigned char *entry = table + index * 4;
                                        entry[0] = toByte(values[Blue]);
                                        entry[1] = toByte(values[Green]);
                                        entry[2] = toByte(values[Red]);
                                        entry[3] = toByte(values[Opacity] * 255.0);
                                    });
}

float *RenderConfig::createRgbaFloatTable(int from, int to, const Rescale &rescale,
                                          const WindowLevel &windowLevel) const
{
    return makeTable<float, Opacity, 4>(*this, from, to, rescale, windowLevel, 4 * sizeof(float), "createRgbaFloatTable",
                            [](float *table, qint64 index, const double *values) {
                                float *entry = table + index * 4;
                                entry[0] = toFloat(values[Red] / 255.0);
                                entry[1] = toFloat(values[Green] / 255.0);
                                entry[2] = toFloat(values[Blue] / 255.0);
                                entry[3] = toFloat(values[Opacity]);
                            });
}

float *RenderConfig::createLightingTable(int from, int to, const Rescale &rescale,
                                         const WindowLevel &windowLevel) const
{
    return makeTable<float, Ambient, 3>(*this, from, to, rescale, windowLevel, 3 * sizeof(float), "createLightingTable",
                            [](float *table, qint64 index, const double *values) {
                                float *entry = table + index * 3;
                                entry[0] = toFloat(values[Ambient]);
                                entry[1] = toFloat(values[Diffuse]);
                                entry[2] = toFloat(values[Specular]);
                            });
}

float *RenderConfig::createOpacityTable(int from, int to, const Rescale &rescale,
                                        const WindowLevel &windowLevel) const
{
    return makeTable<float, Opacity, 1>(*this, from, to, rescale, windowLevel, sizeof(float), "createOpacityTable",
                            [](float *table, qint64 index, const double *values) {
                                table[index] = toFloat(values[Opacity]);
                            });
}
