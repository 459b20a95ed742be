#pragma once

// The grey bytes of a linear window over 16-bit samples, computed in vector
// registers instead of looked up in a 65 536-entry table: a new window then
// costs no table. The bytes are the table's: 0 below the window's low end,
// 255 above its high end, floor((v - low) * 255 / (high - low)) between, and
// 255 minus that when inverted. Internal to the raster library.

#include <QtGlobal>

namespace RasterWindowSimd {

// A window prepared for the vector form. Valid only where that form gives
// the table's bytes exactly (see the source) and a vector path exists.
struct GreyRamp
{
    bool valid = false;
    bool isSigned = false;
    bool invert = false;
    bool narrow = false;        // a span below 256
    qint64 low = 0, high = 0;   // the window's ends in stored values
    quint16 biasedLow = 0, biasedHigh = 0, span = 0, multiplier = 0;
};

GreyRamp greyRamp16(bool isSigned, qint64 low, qint64 high, bool invert);

// dst[i] for the count samples from src; the ramp must be valid.
void applyGreyRamp16(const GreyRamp &ramp, const quint16 *src, uchar *dst, int count);

// dst[i] = table[src[i] + bias] | base for count 16-bit samples, the bias
// 32768 for signed ones: the table lookups of colouring, eight at a time
// where AVX2 gathers them. Entries 0..lowLast of the 65 536 must all equal
// entry 0, and entries highFirst..65535 entry 65535: eight samples that all
// index one of those runs take its colour without a lookup.
void colourRow16(const quint32 *table, int lowLast, int highFirst, bool isSigned, quint32 base,
                 const quint16 *src, quint32 *dst, int count);

} // namespace RasterWindowSimd
