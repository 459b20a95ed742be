#pragma once

#include <QImage>
#include <QSize>
#include <QTransform>
#include <QtGlobal>

#include <cstdlib>
#include <memory>

class RasterImage;
class RenderConfig;
class Rescale;
class WindowLevel;

struct ColourTableDeleter
{
    void operator()(quint32 *table) const { std::free(table); }
};

// One 32-bit colour per stored value, bytes blue, green, red, alpha in memory
// (the pixel layout of QImage::Format_ARGB32_Premultiplied), colours already
// multiplied by alpha.
using PremultipliedTable = std::unique_ptr<quint32[], ColourTableDeleter>;

// The configuration's colour table over the stored values from..to, each entry
// premultiplied (floor(c * alpha / 255)). Null when to < from or the table
// cannot be made. With invertGrey, a table that holds only grey colours shows
// every stored value with the opposite brightness (MONOCHROME1 frames); colour
// tables are left as they are.
PremultipliedTable createPremultipliedTable(const WindowLevel &windowLevel, const RenderConfig &config,
                                            int from, int to, const Rescale &rescale,
                                            bool invertGrey = false);

// A table with the runs of equal entries at its two ends: entries
// 0..lowLast all equal entry 0 and entries highFirst..count - 1 the last one.
// A window leaves most of a 16-bit table in those runs, and many pixels of
// an image (air, bone past the window) fall into them.
struct EndRunTable
{
    PremultipliedTable entries;
    qint64 count = 0;
    qint64 lowLast = 0;
    qint64 highFirst = 0;
};

// The same table as createPremultipliedTable, shared: the last few tables
// are kept, keyed by everything that goes into them (window, rescale, value
// range, inversion, the configuration's type and enabled charts), so that a
// repaint, or the next frame of a series under the same window, does not
// rebuild 65 536 entries. Safe to call from several threads.
using SharedPremultipliedTable = std::shared_ptr<const EndRunTable>;
SharedPremultipliedTable sharedPremultipliedTable(const WindowLevel &windowLevel, const RenderConfig &config,
                                                  int from, int to, const Rescale &rescale,
                                                  bool invertGrey = false);

// The image drawn through the transform into a blank image of the given size
// (the image's own size when it is not valid), with interpolation 0 bilinear
// or 1 bicubic, then coloured into an ARGB32_Premultiplied image. Null for an
// invalid image.
QImage renderImage(const RasterImage &image, const QSize &size, const QTransform &transform,
                   int interpolation, const WindowLevel &windowLevel, const RenderConfig &config);

// The image drawn through the transform into an image of the target's size
// and composited over it. A null target becomes a transparent image of the
// raster image's size; a target of another format is converted to
// ARGB32_Premultiplied first.
bool blendImage(const RasterImage &image, QImage &target, const QTransform &transform,
                int interpolation, const WindowLevel &windowLevel, const RenderConfig &config);
