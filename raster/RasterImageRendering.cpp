#include "RasterImageRendering.h"

#include "RasterImage.h"
#include "RenderConfig.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <QtEndian>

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

void premultiply(quint32 *table, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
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

} // namespace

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
    RasterImage view(size.isValid() ? size : image.size(), image);
    if (!view.isValid())
        return QImage();
    // A draw that covers nothing leaves the region empty: a transparent view.
    view.draw(image, transform, interpolation);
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
