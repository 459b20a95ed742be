#pragma once

#include "WindowLevel.h"

#include <QByteArray>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QVector>

class QImage;
class RenderConfig;

// First and last column, both inclusive, of one row of the valid region.
// first > last is an empty row.
struct RowSpan
{
    int first = 0;
    int last = -1;
};

// The system's 2-D image: one contiguous buffer of stored values without row
// padding in one of five pixel formats, with its modality rescale, its own
// window/level and the region that a draw covered. Copies share the pixel
// bytes until one of them writes (implicit sharing).
class RasterImage
{
public:
    enum Format {
        NoFormat = 0,
        Signed8 = 1,
        Unsigned8 = 2,
        Signed16 = 3,
        Unsigned16 = 4,
        Rgb24 = 5
    };

    // An invalid image: Qt's invalid size, no format, identity rescale.
    RasterImage();
    RasterImage(const QSize &size, int format, float rescaleSlope = 1.0f, float rescaleIntercept = 0.0f);
    // Red, green, blue from ARGB32 or ARGB32_Premultiplied; other formats give
    // an image of format 5 without pixels.
    explicit RasterImage(const QImage &image);
    // A zero-filled image of the given size with the format, rescale and
    // window/level of the other one.
    RasterImage(const QSize &size, const RasterImage &like);
    // An image of the size and format holding a copy of the first
    // width x height x bytes-per-pixel bytes of pixels. An invalid image
    // (Qt's invalid size, no format) when pixels is null or available is
    // fewer bytes than that; one without pixels, as the constructor makes,
    // when the layout has none or its memory cannot be had.
    static RasterImage copiedFrom(const QSize &size, int format, float rescaleSlope, float rescaleIntercept,
                                  const void *pixels, qint64 available);

    bool isValid() const { return !m_pixels.isEmpty(); }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int format() const { return m_format; }

    int channelCount() const;
    int samplesPerPixel() const { return m_format == Rgb24 ? 3 : 1; }
    static int bytesPerPixel(int format);
    int bitsPerSample() const;
    bool isSigned() const { return m_format == Signed8 || m_format == Signed16; }
    QString photometricInterpretation() const;
    // A grey image whose lowest values are white (MONOCHROME1): wherever a grey
    // table colours it, the grey scale is inverted; its window keeps its meaning.
    bool isMonochrome1() const { return m_monochrome1; }
    void setMonochrome1(bool monochrome1) { m_monochrome1 = monochrome1; }
    float minValue() const;
    float maxValue() const;

    float rescaleSlope() const { return m_rescaleSlope; }
    float rescaleIntercept() const { return m_rescaleIntercept; }
    WindowLevel windowLevel() const { return m_windowLevel; }
    void setWindowLevel(const WindowLevel &windowLevel) { m_windowLevel = windowLevel; }
    // For a frame whose file holds no window: the window spans the frame's
    // lowest to highest value, rescaled. False, window untouched, for colour
    // and empty images.
    bool setWindowFromValues();
    // The same window of count stored values of a grey format, read where
    // they lie: a frame held elsewhere needs no copy for it.
    static bool windowOfValues(const void *pixels, qint64 count, int format, float rescaleSlope,
                               float rescaleIntercept, WindowLevel *windowLevel);
    // The two halves of it: the lowest and highest of the stored values
    // (false, both untouched, for colour and empty blocks), and the window
    // that spans them, rescaled. A range found once serves every later window.
    static bool rangeOfValues(const void *pixels, qint64 count, int format, double *lowest, double *highest);
    static WindowLevel windowOfRange(double lowest, double highest, float rescaleSlope, float rescaleIntercept);

    uchar *bits() { return reinterpret_cast<uchar *>(m_pixels.data()); }
    qint64 byteCount() const { return m_pixels.size(); }
    const uchar *constBits() const { return reinterpret_cast<const uchar *>(m_pixels.constData()); }

    // No bounds checks: the caller passes a point inside the image and a
    // channel 0..2 (read only for RGB).
    float value(int x, int y, int channel) const;
    // Truncates toward zero and stores in the pixel's type without clamping.
    void setValue(int x, int y, int channel, float v);

    int firstRow() const { return m_firstRow; }
    int lastRow() const { return m_lastRow; }
    const QVector<RowSpan> &rowSpans() const { return m_rowSpans; }
    void setRegion(const QRectF &r);
    // A region row by row, as a draw through a rotation leaves it: spans[i]
    // describes row firstRow + i.
    void setRegion(int firstRow, const QVector<RowSpan> &spans);

    QRect contentRect() const;

    // Interpolated value at a sub-pixel point: one float for grey, three for
    // RGB. Mode 0 bilinear, 1 bicubic; other modes write nothing.
    void pixelValue(float *out, const QPointF &p, int mode) const;

    // Resamples source (same format) through t, which maps source pixel
    // positions to positions in this image, and records the covered region.
    bool draw(const RasterImage &source, const QTransform &t, int mode);
    static bool isPositiveScaling(const QTransform &t);

    // Colouring through one premultiplied lookup table per call. A grey image
    // is read only inside its valid region; RGB goes straight to opaque colour.
    // The window/level argument is used when it is valid, else the image's own.
    QImage toImage(const RenderConfig *config, const WindowLevel *windowLevel) const;
    // The same into target, reusing its buffer when it already has this size
    // and ARGB32_Premultiplied (it is replaced otherwise); false where toImage
    // gives a null image.
    bool toImage(QImage &target, const RenderConfig *config, const WindowLevel *windowLevel) const;
    // The same as drawn over opaque black, in RGB32: a view draws it by
    // copying, without filling and blending. An ARGB32_Premultiplied target
    // of this size lends its buffer.
    bool toOpaqueImage(QImage &target, const RenderConfig *config, const WindowLevel *windowLevel) const;
    // Source-over onto a target of exactly this size in ARGB32_Premultiplied;
    // false (target untouched) otherwise.
    bool blendInto(QImage &target, const RenderConfig *config, const WindowLevel *windowLevel) const;
    bool blendIntoBits(uchar *bits, const RenderConfig *config, const WindowLevel *windowLevel) const;
    // An unsigned 8-bit copy through the window: a linear ramp from its lower
    // to its upper end in stored values.
    RasterImage toGray8(const WindowLevel *windowLevel) const;

    // Arithmetic of two images of one size and channel count; a grey second
    // image of another sample size is refused, one of the same size is read
    // in this image's type.
    //
    // The shift d such that other moved by d matches this image best inside
    // the area (a descent over unit steps); (0, 0) when they cannot be compared.
    QPoint findBestShift(const RasterImage &other, const QRect &area) const;
    // This image minus the shifted mask inside the area (null: the whole
    // image), as signed 16-bit for grey, RGB bytes offset by 128 for colour;
    // 0 outside it.
    bool subtract(const RasterImage &mask, const QPoint &shift, const QRect &area);
    // Where both exceed the threshold, this value is reflected below it.
    bool removeBones(const RasterImage &other, int threshold, int unused);
    // The apparent diffusion coefficient map, times factor in real-world
    // values, as signed 16-bit.
    bool adcMap(const RasterImage &other, float bThis, float bOther, float factor);

private:
    friend class RasterResampleCache;
    // Becomes an image of the size with like's format, rescale, window and
    // grey sense; the pixel buffer is kept when its byte count stays, its
    // contents left for a draw to overwrite.
    bool adoptLayout(const QSize &size, const RasterImage &like);
    bool isComparableWith(const RasterImage &other) const;
    // Pixels for the current size and format; zero-filled unless the caller
    // writes every byte itself.
    bool allocate(bool zeroFill = true);
    void fillBackground();
    bool drawScaled(const RasterImage &source, const QTransform &t, int mode);
    bool drawGeneral(const RasterImage &source, const QTransform &t, int mode);
    bool blendIntoLines(uchar *bits, int bytesPerLine, const RenderConfig &config,
                        const WindowLevel *windowLevel) const;
    bool colourInto(QImage &target, bool opaque, const RenderConfig *config,
                    const WindowLevel *windowLevel) const;
    WindowLevel chooseWindowLevel(const WindowLevel *windowLevel) const;

    QSize m_size;
    int m_format = NoFormat;
    QByteArray m_pixels;
    int m_firstRow = 0;
    int m_lastRow = 0;
    QVector<RowSpan> m_rowSpans;
    float m_rescaleSlope = 1.0f;
    float m_rescaleIntercept = 0.0f;
    WindowLevel m_windowLevel;
    bool m_monochrome1 = false;
};
