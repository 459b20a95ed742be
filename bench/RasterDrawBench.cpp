// Drawing a 512 x 512 signed 16-bit frame into a 1024 x 1024 view: the
// separable path (zoom 2) and the general path (zoom 2 rotated by 30 degrees),
// next to Qt's smooth QPainter::drawImage and DCMTK's DicomImage scaling and
// window/level output for the same sizes.

#include "RasterDrawSimd.h"
#include "RasterImage.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cmath>
#include <memory>

namespace {

// The sides differ by the factor 2 that both transforms scale by, so the unrotated frame covers
// the view exactly.
constexpr int SourceSide = 512;
constexpr int DestSide = 1024;

// A CT-like frame: smooth structures with hard edges and some noise.
qint16 frameValue(int x, int y)
{
    // Distance from the frame's centre picks the value: below 60 a flat 1200, from there to 200 a
    // wave between 10 and 70, beyond that -1000.
    const double dx = x - 256.0, dy = y - 256.0;
    const double r = std::sqrt(dx * dx + dy * dy);
    double v = r < 200 ? 40.0 + 30.0 * std::sin(x * 0.05) * std::cos(y * 0.07) : -1000.0;
    if (r < 60)
        v = 1200.0;
    // Noise from -20 to 20 that depends on x and y alone, so each run and each library draws the
    // same frame. The extremes, -1020 and 1220, fit a qint16.
    v += ((x * 7919 + y * 104729) % 41) - 20;
    return qint16(v);
}

const RasterImage &sourceImage()
{
    // Built on the first call and kept for the process; drawRaster asks for it before its loop, so
    // filling it is not timed.
    static const RasterImage image = [] {
        RasterImage im(QSize(SourceSide, SourceSide), RasterImage::Signed16, 1.0f, 0.0f);
        qint16 *p = reinterpret_cast<qint16 *>(im.bits());
        for (int y = 0; y < SourceSide; ++y)
            for (int x = 0; x < SourceSide; ++x)
                p[y * SourceSide + x] = frameValue(x, y);
        return im;
    }();
    return image;
}

QTransform zoomTransform()
{
    return QTransform::fromScale(2.0, 2.0);
}

QTransform rotatedZoomTransform()
{
    // Qt applies the leftmost factor first: the frame's centre goes to the origin, is scaled and
    // rotated there, then moves to the view's centre. Source (256, 256) lands on (512, 512), while
    // the corner (0, 0) lands near (325, -187), outside the view. Another order would turn the
    // frame about a different point.
    return QTransform::fromTranslate(-SourceSide / 2.0, -SourceSide / 2.0) * QTransform::fromScale(2.0, 2.0)
           * QTransform().rotate(30.0) * QTransform::fromTranslate(DestSide / 2.0, DestSide / 2.0);
}

// Counts destination pixels, 1024 * 1024 for each iteration, which makes the rates of all the
// drawing paths comparable. Call it after the timed loop, when iterations() holds the final count.
void setPixelRate(benchmark::State &state)
{
    state.counters["pixels"] = benchmark::Counter(double(state.iterations()) * DestSide * DestSide,
                                                  benchmark::Counter::kIsRate);
}

void drawRaster(benchmark::State &state, const QTransform &t)
{
    const RasterImage &source = sourceImage();
    RasterImage dest(QSize(DestSide, DestSide), source);
    // The first benchmark argument goes to draw() as its mode, the second caps the instruction set
    // for this run.
    const int mode = int(state.range(0));
    RasterDrawSimd::limitInstructionSet(RasterDrawSimd::InstructionSet(state.range(1)));
    for (auto _ : state) {
        const bool ok = dest.draw(source, t, mode);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(dest.constBits());
    }
    // The cap outlives this function, so it is raised again here; otherwise a scalar run would
    // leave its limit to whatever draws next.
    RasterDrawSimd::limitInstructionSet(RasterDrawSimd::InstructionSet::Avx2);
    setPixelRate(state);
}

void BM_RasterDrawZoom2(benchmark::State &state)
{
    drawRaster(state, zoomTransform());
}
// The second argument caps the vector kernels: 0 scalar, 1 SSE4.1, 2 AVX2 where present.
BENCHMARK(BM_RasterDrawZoom2)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->ArgNames({ "bicubic", "simd" })->Unit(benchmark::kMillisecond);

void BM_RasterDrawRotate30Zoom2(benchmark::State &state)
{
    drawRaster(state, rotatedZoomTransform());
}
BENCHMARK(BM_RasterDrawRotate30Zoom2)->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })->ArgNames({ "bicubic", "simd" })->Unit(benchmark::kMillisecond);

void drawQPainter(benchmark::State &state, const QTransform &t)
{
    // QPainter gets a frame already windowed to 8-bit grey, converted before the loop, so its time
    // covers the drawing alone.
    QImage source(SourceSide, SourceSide, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < SourceSide; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(source.scanLine(y));
        for (int x = 0; x < SourceSide; ++x) {
            // Maps -160..240 to 0..255, which is centre 40 and width 400 as in the DCMTK output
            // benchmark. A value of 40 gives 200 * 255 / 400 = 127 in integer arithmetic; -1000
            // and 1200 are clamped to 0 and 255.
            const int g = qBound(0, (frameValue(x, y) + 160) * 255 / 400, 255);
            line[x] = qRgb(g, g, g);
        }
    }
    QImage target(DestSide, DestSide, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Part of the timed work: the rotated frame leaves corners of the view uncovered, and they
        // would otherwise keep earlier content.
        target.fill(Qt::transparent);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(t);
        painter.drawImage(0, 0, source);
        // Ends painting before the pixels are read, and before the next iteration fills the image.
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    setPixelRate(state);
}

void BM_QPainterZoom2(benchmark::State &state)
{
    drawQPainter(state, zoomTransform());
}
BENCHMARK(BM_QPainterZoom2)->Unit(benchmark::kMillisecond);

void BM_QPainterRotate30Zoom2(benchmark::State &state)
{
    drawQPainter(state, rotatedZoomTransform());
}
BENCHMARK(BM_QPainterRotate30Zoom2)->Unit(benchmark::kMillisecond);

// The same frame as a DICOM dataset in memory, signed 16-bit MONOCHROME2.
std::unique_ptr<DicomImage> dicomImage()
{
    // Static because DicomImage is given a pointer to it: the dataset has to outlive each image
    // made from it. Later calls reuse the filled dataset.
    static DcmDataset dataset = [] {
        DcmDataset d;
        d.putAndInsertUint16(DCM_Rows, SourceSide);
        d.putAndInsertUint16(DCM_Columns, SourceSide);
        d.putAndInsertUint16(DCM_SamplesPerPixel, 1);
        d.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        d.putAndInsertUint16(DCM_BitsAllocated, 16);
        d.putAndInsertUint16(DCM_BitsStored, 16);
        d.putAndInsertUint16(DCM_HighBit, 15);
        // Marks the samples as signed. The pixels are stored through a Uint16 cast that keeps the
        // bit pattern, so -1000 is written as 64536 and reads back as -1000 only with this
        // attribute set to 1.
        d.putAndInsertUint16(DCM_PixelRepresentation, 1);
        std::vector<Uint16> pixels(SourceSide * SourceSide);
        for (int y = 0; y < SourceSide; ++y)
            for (int x = 0; x < SourceSide; ++x)
                pixels[y * SourceSide + x] = Uint16(frameValue(x, y));
        d.putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(pixels.size()));
        return d;
    }();
    return std::make_unique<DicomImage>(&dataset, EXS_LittleEndianExplicit);
}

void BM_DcmtkCreateScaledImage(benchmark::State &state)
{
    const std::unique_ptr<DicomImage> image = dicomImage();
    if (!image || image->getStatus() != EIS_Normal) {
        state.SkipWithError("DicomImage failed");
        return;
    }
    const int interpolation = int(state.range(0));
    for (auto _ : state) {
        // Each iteration makes a new image and frees it at the end of the loop body, so allocation
        // and release are in the time, unlike in drawRaster, which reuses one destination.
        std::unique_ptr<DicomImage> scaled(
            image->createScaledImage(static_cast<unsigned long>(DestSide), static_cast<unsigned long>(DestSide), interpolation, 0 /* no aspect ratio */));
        benchmark::DoNotOptimize(scaled.get());
    }
    setPixelRate(state);
}
BENCHMARK(BM_DcmtkCreateScaledImage)->Arg(3)->Arg(4)->ArgName("interpolation")->Unit(benchmark::kMillisecond);

void BM_DcmtkOutputData8(benchmark::State &state)
{
    const std::unique_ptr<DicomImage> image = dicomImage();
    // Scaled once outside the loop, so that only windowing and 8-bit output are timed. A null
    // source image gives a null result, caught by the same check as a failed scaling.
    std::unique_ptr<DicomImage> scaled(image ? image->createScaledImage(static_cast<unsigned long>(DestSide), static_cast<unsigned long>(DestSide), 4, 0) : nullptr);
    if (!scaled) {
        state.SkipWithError("createScaledImage failed");
        return;
    }
    scaled->setWindow(40.0, 400.0);
    // Its lowest bit moves the window centre between 41 and 40 in turn, so no iteration asks for
    // the window of the one before.
    int step = 0;
    for (auto _ : state) {
        // Changing the window invalidates the cached output, as a drag would.
        scaled->setWindow(40.0 + (++step & 1), 400.0);
        // The buffer belongs to the scaled image and must not be freed here.
        const void *out = scaled->getOutputData(8);
        benchmark::DoNotOptimize(out);
    }
    setPixelRate(state);
}
BENCHMARK(BM_DcmtkOutputData8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object, which reads it when constructed. It replaces any value
    // from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
