#include "RasterImageRendering.h"

#include "RasterImage.h"
#include "RasterResampleCache.h"
#include "RenderConfig.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <QtEndian>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "colour tables are read as 32-bit words in the byte order blue, green, red, alpha");

namespace {

quint32 entry(quint32 b, quint32 g, quint32 r, quint32 a)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

bool isGreyTable(const quint32 *table, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        const quint32 e = table[i];
        const quint32 b = e & 0xff, g = (e >> 8) & 0xff, r = (e >> 16) & 0xff;
        if (r != g || g != b)
            return false;
    }
    return true;
}

// The brightness each entry shows over black becomes its opposite. An opaque
// table stays opaque with inverted greys; a translucent one (the grey presets
// are white with an opacity ramp) becomes white with the inverted brightness
// as opacity, so that it still lets a layer below show through where it is dark.
void invertGreyTable(quint32 *table, qint64 count)
{
    bool opaque = true;
    for (qint64 i = 0; i < count && opaque; ++i)
        opaque = (table[i] >> 24) == 255;
    for (qint64 i = 0; i < count; ++i) {
        const quint32 c = table[i] & 0xff, a = table[i] >> 24;
        if (opaque) {
            const quint32 v = 255 - c;
            table[i] = entry(v, v, v, 255);
        } else {
            table[i] = entry(255, 255, 255, 255 - (c * a + 127) / 255);
        }
    }
}

void premultiplyEntries(quint32 *table, qint64 first, qint64 end)
{
    for (qint64 i = first; i < end; ++i) {
        const quint32 e = table[i];
        const quint32 a = e >> 24;
        if (a == 255)
            continue;
        if (a == 0) {
            table[i] = 0;
            continue;
        }
        table[i] = entry((e & 0xff) * a / 255, ((e >> 8) & 0xff) * a / 255, ((e >> 16) & 0xff) * a / 255, a);
    }
}

void premultiply(quint32 *table, qint64 count)
{
    qint64 i = 0;
#ifdef __SSE2__
    // A window leaves most entries opaque or fully transparent, in long
    // runs: sixteen at a time those are recognised by their alpha bytes alone.
    const __m128i alphaBits = _mm_set1_epi32(int(0xff000000u));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        __m128i *p = reinterpret_cast<__m128i *>(table + i);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
        const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
        const __m128i all = _mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alphaBits), alphaBits)) == 0xffff)
            continue;
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, alphaBits), zero)) == 0xffff) {
            for (int k = 0; k < 4; ++k)
                _mm_storeu_si128(p + k, zero);
            continue;
        }
        premultiplyEntries(table, i, i + 16);
    }
#endif
    premultiplyEntries(table, i, count);
}

// Whether the sixteen entries from t all equal value; without an early exit,
// so that the compiler can compare them in vector registers.
bool allEqual16(const quint32 *t, quint32 value)
{
    quint32 differ = 0;
    for (int k = 0; k < 16; ++k)
        differ |= t[k] ^ value;
    return differ == 0;
}

// See EndRunTable: sixteen entries at a time, since every new window builds
// a new table and these runs are most of its 65 536 entries.
void findEndRuns(const quint32 *table, qint64 count, qint64 &lowLast, qint64 &highFirst)
{
    const quint32 first = table[0], last = table[count - 1];
    qint64 i = 0;
    while (i + 16 <= count && allEqual16(table + i, first))
        i += 16;
    while (i < count && table[i] == first)
        ++i;
    lowLast = i - 1;
    qint64 j = count;
    while (j >= 16 && allEqual16(table + j - 16, last))
        j -= 16;
    while (j > 0 && table[j - 1] == last)
        --j;
    highFirst = j;
}

void appendRaw(std::string &key, const void *data, size_t size)
{
    key.append(static_cast<const char *>(data), size);
}

template <typename T>
void appendValue(std::string &key, const T &value)
{
    appendRaw(key, &value, sizeof value);
}

void appendDecimal(std::string &key, const FixedDecimal &value)
{
    appendValue(key, value.precision());
    appendValue(key, value.scaledValue());
}

// Everything createArgb32Table reads: the enabled charts in their order, the
// type, the window's ends and validity, the rescale and the value range.
std::string tableKey(const WindowLevel &windowLevel, const RenderConfig &config, int from, int to,
                     const Rescale &rescale, bool invertGrey)
{
    std::string key;
    key.reserve(256);
    appendValue(key, from);
    appendValue(key, to);
    appendValue(key, invertGrey);
    appendValue(key, rescale.slope());
    appendValue(key, rescale.intercept());
    appendValue(key, windowLevel.center());
    appendValue(key, windowLevel.width());
    appendValue(key, windowLevel.isValid());
    appendValue(key, config.type());
    for (const RenderConfigChart &chart : config.currentTransferFunction().charts) {
        if (!chart.enabled)
            continue;
        appendValue(key, chart.points.size());
        for (const ChartPoint &point : chart.points) {
            for (const FixedDecimal *d : { &point.density, &point.opacity, &point.r, &point.g, &point.b,
                                           &point.ambient, &point.diffuse, &point.specular })
                appendDecimal(key, *d);
        }
    }
    return key;
}

// A handful of tables: the layers of one view, or two windows toggled, fit
// without evicting each other; at most a few MB for 16-bit ranges.
class TableCache
{
public:
    static TableCache &instance()
    {
        static TableCache cache;
        return cache;
    }

    SharedPremultipliedTable find(const std::string &key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].key == key) {
                // Most recently used first.
                std::rotate(m_entries.begin(), m_entries.begin() + long(i), m_entries.begin() + long(i) + 1);
                return m_entries.front().table;
            }
        }
        return nullptr;
    }

    void insert(std::string key, const SharedPremultipliedTable &table)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.key == key)
                return;   // another thread made the same table meanwhile
        }
        if (m_entries.size() >= Capacity)
            m_entries.pop_back();
        m_entries.insert(m_entries.begin(), Entry{ std::move(key), table });
    }

private:
    static constexpr size_t Capacity = 8;
    struct Entry
    {
        std::string key;
        SharedPremultipliedTable table;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace

SharedPremultipliedTable sharedPremultipliedTable(const WindowLevel &windowLevel, const RenderConfig &config,
                                                  int from, int to, const Rescale &rescale, bool invertGrey)
{
    if (to < from)
        return nullptr;
    std::string key = tableKey(windowLevel, config, from, to, rescale, invertGrey);
    if (SharedPremultipliedTable found = TableCache::instance().find(key))
        return found;
    auto made = std::make_shared<EndRunTable>();
    made->entries = createPremultipliedTable(windowLevel, config, from, to, rescale, invertGrey);
    if (!made->entries)
        return nullptr;
    made->count = qint64(to) - qint64(from) + 1;
    findEndRuns(made->entries.get(), made->count, made->lowLast, made->highFirst);
    const SharedPremultipliedTable shared = std::move(made);
    TableCache::instance().insert(std::move(key), shared);
    return shared;
}

PremultipliedTable createPremultipliedTable(const WindowLevel &windowLevel, const RenderConfig &config,
                                            int from, int to, const Rescale &rescale, bool invertGrey)
{
    if (to < from)
        return PremultipliedTable();
    PremultipliedTable table(
        reinterpret_cast<quint32 *>(config.createArgb32Table(from, to, rescale, windowLevel)));
    if (!table)
        return table;
    const qint64 count = qint64(to) - qint64(from) + 1;
    if (invertGrey && isGreyTable(table.get(), count))
        invertGreyTable(table.get(), count);
    premultiply(table.get(), count);
    return table;
}

QImage renderImage(const RasterImage &image, const QSize &size, const QTransform &transform,
                   int interpolation, const WindowLevel &windowLevel, const RenderConfig &config)
{
    if (!image.isValid())
        return QImage();
    RasterResampleCache drawn;
    const RasterImage &view = drawn.resample(image, size, transform, interpolation);
    if (!view.isValid())
        return QImage();
    return view.toImage(&config, &windowLevel);
}

bool blendImage(const RasterImage &image, QImage &target, const QTransform &transform,
                int interpolation, const WindowLevel &windowLevel, const RenderConfig &config)
{
    if (!image.isValid())
        return false;
    if (target.isNull()) {
        QImage created(image.size(), QImage::Format_ARGB32_Premultiplied);
        if (created.isNull())
            return false;
        created.fill(0);
        target = created;
    } else if (target.format() != QImage::Format_ARGB32_Premultiplied) {
        const QImage converted = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return false;
        target = converted;
    }
    RasterImage layer(target.size(), image);
    if (!layer.isValid())
        return false;
    layer.draw(image, transform, interpolation);
    return layer.blendInto(target, &config, &windowLevel);
}
