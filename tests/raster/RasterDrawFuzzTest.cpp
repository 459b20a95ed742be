/*
 * Draws random images through random affine transforms and checks what the drawing reports against
 * what it wrote. Each case goes from a random transform through the draw call to checks of the row
 * spans and then of the pixels, with every 50th case also compared to a slow per-pixel evaluation.
 * A last stage repeats the scan conversion by itself and only gathers figures that are printed at
 * the end. The order matters, since the pixel checks index the spans and rely on the earlier check
 * of their number.
 */
#include "RasterDrawReference.h"
#include "RasterImage.h"
#include "RasterScanConversion.h"

#include <gtest/gtest.h>

#include <QTransform>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>

using namespace DrawReference;

namespace {

// nonFinite marks transforms that the drawing must refuse. A transform with an element set to zero
// stays unmarked: it may be singular, but it is finite.
struct FuzzCase
{
    QTransform t;
    bool nonFinite = false;
};

// Rotations, shears, flips, scales 0.01..100, fractional offsets, and now and
// then a NaN, an infinity or a zero in one element.
FuzzCase randomCase(std::mt19937 &rng, QSize source, QSize dest)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The exponent is uniform in -2 to 2, so shrinking and enlarging are equally likely: a draw of
    // 0.5 gives scale 1, 0.75 gives 10.
    auto scale = [&] { return std::pow(10.0, unit(rng) * 4 - 2); };
    // Moves a random point of the source to the origin, so that the scaling, shearing and turning
    // that follow happen about a point of the image. Each *= is applied after what t already does.
    QTransform t = QTransform::fromTranslate(-source.width() * unit(rng), -source.height() * unit(rng));
    const double kind = unit(rng);
    if (kind < 0.3) {
        t *= QTransform::fromScale(scale(), scale());   // the separable path
    } else {
        t *= QTransform::fromScale(unit(rng) < 0.3 ? -scale() : scale(), unit(rng) < 0.2 ? -scale() : scale());
        // Half of these cases also get a shear, with both factors between -2 and 2.
        if (unit(rng) < 0.5)
            t *= QTransform(1, unit(rng) * 4 - 2, unit(rng) * 4 - 2, 1, 0, 0);
        t *= QTransform().rotate(unit(rng) * 360);
    }
    // Puts that source point at or near a random place of the destination, so the two usually
    // overlap. The extra unit draws let it fall up to a pixel beyond the right or the upper edge.
    t *= QTransform::fromTranslate(dest.width() * unit(rng) + unit(rng), dest.height() * unit(rng) - unit(rng));

    FuzzCase c;
    const double special = unit(rng);
    if (special < 0.1) {
        // The same order as the six-argument QTransform constructor, so that the changed array can
        // be passed straight back.
        double m[6] = { t.m11(), t.m12(), t.m21(), t.m22(), t.m31(), t.m32() };
        const int which = int(unit(rng) * 6);
        const double values[3] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   0.0 };
        const int v = int(unit(rng) * 3);
        // An infinity is negated half of the time; NaN and zero are used as they are.
        m[which] = v == 1 && unit(rng) < 0.5 ? -values[1] : values[v];
        c.nonFinite = v < 2;
        t = QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    c.t = t;
    return c;
}

// 10^5 transforms in all, in four programs' worth of tests that ctest can
// run side by side.
class RasterDrawFuzzTest : public ::testing::TestWithParam<int>
{
};

TEST_P(RasterDrawFuzzTest, RandomAffineTransforms)
{
    // Each instance has its own seed, 13 to 16, and so its own sequence of cases.
    std::mt19937 rng(13 + GetParam());
    // Sides start at 1, so images a single pixel wide or high occur too.
    std::uniform_int_distribution<int> side(1, 64), format(1, 5), mode(0, 1);
    constexpr int Cases = 25000;
    // These are only counted and printed. The verdict of the test depends on the failures alone.
    qint64 floatPositionsOutside = 0, interiorPixels = 0, movedToBorder = 0, rowsOutOfReach = 0, compared = 0;
    int failures = 0;
    // The limit is tested between cases, so one bad case can still report more than ten failures.
    for (int i = 0; i < Cases && failures < 10; ++i) {
        const int f = format(rng);
        const int m = i % 97 == 0 ? 5 : mode(rng);   // now and then a mode without a kernel
        const QSize sourceSize(side(rng), side(rng)), destSize(side(rng), side(rng));
        // The last argument keeps the values in the middle half of the format's range: for 0 to
        // 255 they would lie between 63 and 192.
        const RasterImage source = randomImage(rng, sourceSize, f, true);
        RasterImage dest(destSize, f);
        const FuzzCase c = randomCase(rng, sourceSize, destSize);
        const bool result = dest.draw(source, c.t, m);
        const std::string what = "case " + std::to_string(i);

        if (c.nonFinite) {
            // A refused drawing leaves the content rectangle inverted: for a 10 x 20 destination
            // its left is 10 and its right -1, its top 20 and its bottom -1.
            if (result || !dest.rowSpans().isEmpty() || dest.contentRect() != QRect(destSize.width(), destSize.height(), -destSize.width(), -destSize.height())) {
                ADD_FAILURE() << what << ": a non-finite transform changed the destination";
                ++failures;
            }
            continue;
        }

        // The region lies inside the destination, one span per row.
        const QVector<RowSpan> &spans = dest.rowSpans();
        if (!spans.isEmpty()
            && (dest.firstRow() < 0 || dest.lastRow() >= destSize.height()
                || spans.size() != dest.lastRow() - dest.firstRow() + 1)) {
            ADD_FAILURE() << what << ": rows " << dest.firstRow() << ".." << dest.lastRow();
            ++failures;
            // The rest of the case looks up spans by y - firstRow, which would leave the vector if
            // the number of rows were wrong.
            continue;
        }
        // A span with first greater than last stands for a row without pixels and is allowed.
        for (const RowSpan &s : spans)
            if (s.first <= s.last && (s.first < 0 || s.last >= destSize.width())) {
                ADD_FAILURE() << what << ": span " << s.first << ".." << s.last;
                ++failures;
            }

        // Every written pixel lies inside its row's span; the source's values
        // are mid-range, so no sample can fall back to the background value.
        const float background = dest.minValue();
        for (int y = 0; y < destSize.height(); ++y) {
            // Rows outside the reported range have no span, so each written pixel in them is a
            // failure.
            const RowSpan *s = y >= dest.firstRow() && y <= dest.lastRow() && !spans.isEmpty()
                                   ? &spans[y - dest.firstRow()] : nullptr;
            for (int x = 0; x < destSize.width(); ++x) {
                const bool inSpan = s && x >= s->first && x <= s->last;
                const bool written = dest.value(x, y, 0) != background;
                if (written && !inSpan) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " written outside its span";
                    ++failures;
                }
                // Mode 5 has no kernel, so its spans need not be filled, though it too must write
                // nothing outside them.
                if (!written && inSpan && m != 5) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " of the span not written";
                    ++failures;
                }
            }
        }

        // Every 50th case against the per-pixel reference.
        if (i % 50 == 0 && m != 5 && !spans.isEmpty()) {
            const bool separable = RasterImage::isPositiveScaling(c.t);
            // The separable reference measures x from this column in float arithmetic, so its
            // rounding depends on starting at the same column as the drawing.
            const int x0 = spans.first().first;
            for (int y = dest.firstRow(); y <= dest.lastRow(); ++y) {
                const RowSpan &s = spans[y - dest.firstRow()];
                for (int x = s.first; x <= s.last; ++x) {
                    // The samplers fill one entry for each channel of the source, and only the
                    // first is compared.
                    int64_t ref[3] = {};
                    bool ok = false;
                    if (separable) {
                        separableSample(source, c.t, x0, x, y, m, ref);
                        ok = std::abs(ref[0] - int64_t(dest.value(x, y, 0))) <= 1;
                    } else {
                        const QPointF p = inverseMap(c.t, x, y);
                        // The position is cut to 1024 phases a pixel, so a tiny difference can
                        // pick the neighbouring phase. The exact position and four points 1e-6
                        // away along the diagonals are tried, and a match within 1 at one of them
                        // is enough.
                        for (double d : { 0.0, -1e-6, 1e-6 }) {
                            tableSample(source, p.x() + d, p.y() + d, m, ref);
                            ok = ok || std::abs(ref[0] - int64_t(dest.value(x, y, 0))) <= 1;
                            tableSample(source, p.x() + d, p.y() - d, m, ref);
                            ok = ok || std::abs(ref[0] - int64_t(dest.value(x, y, 0))) <= 1;
                        }
                    }
                    ++compared;
                    if (!ok) {
                        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << dest.value(x, y, 0)
                                      << ", reference " << ref[0];
                        ++failures;
                    }
                }
            }
        }

        // How often the shrunk polygon alone would have let an unclamped tap
        // leave the source: those pixels go to the border kernel instead.
        if (!RasterImage::isPositiveScaling(c.t) && m != 5) {
            ScanConverter scan;
            // The last argument is the reach of the kernel in source pixels: 2 for the four taps
            // of mode 1, 1 for the two taps of mode 0.
            if (scan.init(c.t, sourceSize.width(), sourceSize.height(), destSize.width(), destSize.height(),
                          m == 1 ? 2 : 1)) {
                for (int y = scan.firstRow(); y <= scan.lastRow(); ++y) {
                    const ScanRow r = scan.row(y);
                    if (!r.inside)
                        continue;
                    const int length = r.innerLast - r.innerFirst + 1;
                    interiorPixels += length;
                    RunPosition pos;
                    // If the run cannot be expressed in fixed point, all its pixels count as
                    // border pixels.
                    if (!pos.init(scan.sourcePosition(r.innerFirst, y), scan.sourceStep(), length)) {
                        ++rowsOutOfReach;
                        movedToBorder += length;
                        continue;
                    }
                    int k0, k1;
                    interiorRange(pos, length, sourceSize.width(), sourceSize.height(), m == 1 ? 2 : 1, &k0, &k1);
                    // An empty range comes back as k0 > k1. With a length of 10 and a range of 1
                    // to 8, two pixels move to the border kernel.
                    movedToBorder += k0 > k1 ? length : length - (k1 - k0 + 1);

                    // The same run with a float start and truncated Q15 steps.
                    const QPointF p0 = scan.sourcePosition(0, y), step = scan.sourceStep();
                    int64_t X = int64_t(float(float(r.innerFirst) * float(step.x()) + float(p0.x())) * 32768.0f);
                    int64_t Y = int64_t(float(float(r.innerFirst) * float(step.y()) + float(p0.y())) * 32768.0f);
                    // Truncation loses up to 1/32768 of a pixel at each step, which can add up to
                    // about 0.002 over the at most 64 pixels of a run.
                    const int64_t dX = int64_t(step.x() * 32768.0), dY = int64_t(step.y() * 32768.0);
                    const int radius = m == 1 ? 2 : 1;
                    for (int k = 0; k < length; ++k, X += dX, Y += dY) {
                        const int64_t ix = X >> 15, iy = Y >> 15;
                        // The taps reach from ix - (radius - 1) to ix + radius. With radius 2 and
                        // a source 10 wide, ix must therefore lie between 1 and 7.
                        if (ix - (radius - 1) < 0 || ix + radius >= sourceSize.width() || iy - (radius - 1) < 0
                            || iy + radius >= sourceSize.height())
                            ++floatPositionsOutside;
                    }
                }
            }
        }
    }
    std::cout << "interior pixels by the shrunk polygon: " << interiorPixels
              << ", of which drawn with the border kernel because a tap could leave the source: "
              << movedToBorder << " (rows beyond fixed-point reach: " << rowsOutOfReach
              << "); with float starts and truncated Q15 steps a tap would leave the source at "
              << floatPositionsOutside << " of them; pixels compared with the reference: " << compared << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Quarters, RasterDrawFuzzTest, ::testing::Values(0, 1, 2, 3));

} // namespace
