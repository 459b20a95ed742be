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

// Samples the merged curve at every stored value from..to and hands each
// entry's channels to write(index, values).
template <typename WriteEntry>
void walkCurve(const RenderConfig &config, const QVector<ChartPoint> &curve, int from, int to,
               const Rescale &rescale, const WindowLevel &windowLevel, WriteEntry write)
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
    for (qint64 v = from, index = 0; v <= to; ++v, ++index) {
        bool advanced = false;
        while (next < count && double(v) >= mapped.at(next)) {
            previous = next;
            ++next;
            advanced = true;
        }
        if (advanced || index == 0) {
            if (previous < 0 || next >= count) {
                // Before the first or beyond the last point: constant.
                channelsOf(points.at(previous < 0 ? 0 : count - 1), values);
                std::fill(std::begin(steps), std::end(steps), 0.0);
            } else {
                double low[ChannelCount];
                double high[ChannelCount];
                exactChannelsOf(points.at(previous), low);
                exactChannelsOf(points.at(next), high);
                const double dp = mapped.at(previous);
                const double inverseSpan = 1.0 / (mapped.at(next) - dp);
                for (int c = 0; c < ChannelCount; ++c) {
                    steps[c] = (high[c] - low[c]) * inverseSpan;
                    values[c] = low[c] + (double(v) - dp) * steps[c];
                }
            }
        }
        write(index, values);
        for (int c = 0; c < ChannelCount; ++c)
            values[c] += steps[c];
    }
}

template <typename Entry, typename WriteEntry>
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
    walkCurve(config, curve, from, to, rescale, windowLevel,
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
    return makeTable<unsigned char>(*this, from, to, rescale, windowLevel, 4, "createArgb32Table",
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
    return makeTable<float>(*this, from, to, rescale, windowLevel, 4 * sizeof(float), "createRgbaFloatTable",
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
    return makeTable<float>(*this, from, to, rescale, windowLevel, 3 * sizeof(float), "createLightingTable",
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
    return makeTable<float>(*this, from, to, rescale, windowLevel, sizeof(float), "createOpacityTable",
                            [](float *table, qint64 index, const double *values) {
                                table[index] = toFloat(values[Opacity]);
                            });
}
