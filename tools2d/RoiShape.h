#pragma once

#include <QPair>
#include <QRect>
#include <QVector>

// A run of pixel columns on one row, first and last column included.
using RoiSpan = QPair<int, int>;

// The geometry of a region in image pixels: which pixels it covers, row by
// row, and its area and perimeter. Pixels are taken at their integer
// coordinates, the pixel's corner.
class RoiShape
{
public:
    virtual ~RoiShape();

    // First and last row the region may touch, both included.
    virtual QPair<int, int> rowRange() const = 0;
    // Left to right; may be empty.
    virtual QVector<RoiSpan> rowSpans(int row) const = 0;
    // Square pixels.
    virtual double area() const = 0;
    // Pixels.
    virtual double perimeter() const = 0;
    // Only sizes value buffers.
    virtual QRect bounds() const = 0;

    // The runs of a row that fall within the columns first..last. A figure
    // whose runs cost a test per column scans only those columns, so a region
    // dragged far beyond the image costs no more than the image.
    virtual QVector<RoiSpan> rowSpansWithin(int row, int firstColumn, int lastColumn) const;
    // The perimeter with lengths along x times sx and along y times sy: the
    // outline in millimetres where pixels are not square.
    virtual double scaledPerimeter(double sx, double sy) const = 0;
};

// Truncation toward zero that saturates at the int range (NaN gives 0): a
// figure far outside any image must not overflow the conversion.
int truncatedToInt(double value);
