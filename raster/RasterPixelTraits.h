#pragma once

// Element types and value ranges of the pixel formats, shared by the sampling
// and drawing kernels. Internal to the raster library.

#include "RasterImage.h"

#include <QtGlobal>

#include <cstdint>

template <typename Element, int Channels, int Min, int Max, typename Accumulator>
struct PixelTraits
{
    using Type = Element;
    // Sums of Q15 weights times samples. Unsigned 16-bit samples near 65535
    // times the positive cubic lobes (about 1.07 in Q15) exceed 2^31, so that
    // format sums in 64 bits; every other format fits 32 bits.
    using Acc = Accumulator;
    static constexpr int channels = Channels;
    static constexpr int minValue = Min;
    static constexpr int maxValue = Max;

    template <typename T>
    static inline Element clamp(T v)
    {
        return Element(v < T(Min) ? T(Min) : v > T(Max) ? T(Max) : v);
    }
};

using Signed8Traits = PixelTraits<qint8, 1, -128, 127, int32_t>;
using Unsigned8Traits = PixelTraits<quint8, 1, 0, 255, int32_t>;
using Signed16Traits = PixelTraits<qint16, 1, -32768, 32767, int32_t>;
using Unsigned16Traits = PixelTraits<quint16, 1, 0, 65535, int64_t>;
using Rgb24Traits = PixelTraits<quint8, 3, 0, 255, int32_t>;

// Calls f(Traits{}) for the traits of a format code; false for unknown codes.
template <typename F>
inline bool dispatchFormat(int format, F &&f)
{
    switch (format) {
    case RasterImage::Signed8: f(Signed8Traits()); return true;
    case RasterImage::Unsigned8: f(Unsigned8Traits()); return true;
    case RasterImage::Signed16: f(Signed16Traits()); return true;
    case RasterImage::Unsigned16: f(Unsigned16Traits()); return true;
    case RasterImage::Rgb24: f(Rgb24Traits()); return true;
    default: return false;
    }
}
