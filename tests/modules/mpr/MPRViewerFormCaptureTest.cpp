// The MPR form's capture of its selected section: picture sizes and pixel
// spacing in each mode, overlays, the turned view, thin slices under a slab,
// and the geometry against the head CT's files as pydicom reads them.
#include "MprFormTestSupport.h"

#include "GeometryHelpers.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "OverlayPaintTool.h"
#include "OverlayRenderParams.h"
#include "Points2DModel.h"
#include "RasterImage.h"
#include "RenderConfigSelectPanel.h"
#include "VolumeModel.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <vector>

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// The files sorted along their normal: a line with the row and column
// directions and the pixel spacing, then one Image Position per file; the
// stored pixel values of every file, in that order, go to the raw file.
const char *const kFilesScript = R"(
import sys, glob, numpy, pydicom
files = [pydicom.dcmread(p) for p in glob.glob(sys.argv[1] + '/CT*')]
row = numpy.array(files[0].ImageOrientationPatient[:3], float)
col = numpy.array(files[0].ImageOrientationPatient[3:], float)
normal = numpy.cross(row, col)
files.sort(key=lambda d: float(numpy.dot(normal, numpy.array(d.ImagePositionPatient, float))))
print(*row, *col, *[float(v) for v in files[0].PixelSpacing])
with open(sys.argv[2], 'wb') as raw:
    for d in files:
        print(*[float(v) for v in d.ImagePositionPatient])
        raw.write(d.pixel_array.astype('<i2').tobytes())
)";

struct HeadCtFiles
{
    QVector3D row, column, normal;
    double spacing = 0.0;
    QVector<QVector3D> positions;
    QByteArray pixels;
    int width = 256, height = 256;

    int value(int file, int x, int y) const
    {
        const int at = ((file * height + y) * width + x) * 2;
        return qint16(quint16(quint8(pixels[at])) | quint16(quint8(pixels[at + 1])) << 8);
    }
    // The file whose plane lies nearest a patient point.
    int nearest(const QVector3D &point) const
    {
        int best = -1;
        double distance = std::numeric_limits<double>::infinity();
        for (int i = 0; i < positions.size(); ++i) {
            const double d = std::fabs(QVector3D::dotProduct(normal, point - positions[i]));
            if (d < distance) {
                distance = d;
                best = i;
            }
        }
        return best;
    }
};

HeadCtFiles readHeadCtFiles(const QString &scratch)
{
    HeadCtFiles files;
    bool ok = false;
    const QString raw = scratch + QStringLiteral("/pixels.raw");
    const QStringList lines = VolumeTestSupport::runPython(QString::fromLatin1(kFilesScript),
                                                           {headCtSeriesFolder(), raw}, &ok)
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!ok || lines.size() < 2)
        return files;
    const QStringList head = lines[0].split(QLatin1Char(' '));
    files.row = QVector3D(head[0].toFloat(), head[1].toFloat(), head[2].toFloat());
    files.column = QVector3D(head[3].toFloat(), head[4].toFloat(), head[5].toFloat());
    files.normal = QVector3D::crossProduct(files.row, files.column);
    files.spacing = head[6].toDouble();
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList p = lines[i].split(QLatin1Char(' '));
        files.positions << QVector3D(p[0].toFloat(), p[1].toFloat(), p[2].toFloat());
    }
    QFile file(raw);
    if (file.open(QIODevice::ReadOnly))
        files.pixels = file.readAll();
    QFile::remove(raw);
    return files;
}

int storedAt(const RasterImage &image, int x, int y)
{
    float value = 0.0f;
    image.pixelValue(&value, QPointF(x, y), 0);
    return int(std::lround(value));
}

// Mean absolute difference from a file's stored values, inside a margin.
double meanDifference(const RasterImage &image, const HeadCtFiles &files, int file)
{
    double sum = 0.0;
    int count = 0;
    for (int y = 16; y < 240; ++y)
        for (int x = 16; x < 240; ++x, ++count) {
            float value = 0.0f;
            image.pixelValue(&value, QPointF(x, y), 0);
            sum += std::fabs(value - files.value(file, x, y));
        }
    return sum / count;
}

// The image is the file's plane: near its values, at most a third as far
// from them as from a neighbour's.
testing::AssertionResult matchesFile(const RasterImage &image, const HeadCtFiles &files, int file)
{
    const double own = meanDifference(image, files, file);
    if (own > 8.0)
        return testing::AssertionFailure() << "mean difference " << own << " from file " << file;
    for (int other : {file - 1, file + 1}) {
        if (other < 0 || other >= files.positions.size())
            continue;
        const double apart = meanDifference(image, files, other);
        if (!(own * 3.0 < apart))
            return testing::AssertionFailure() << own << " from file " << file << ", " << apart << " from " << other;
    }
    return testing::AssertionSuccess();
}

// Pixels of two grey images of one size that differ by more than the tolerance.
int differingPixels(const RasterImage &a, const RasterImage &b, int tolerance, int border = 0)
{
    int count = 0;
    for (int y = border; y < a.size().height() - border; ++y)
        for (int x = border; x < a.size().width() - border; ++x)
            count += std::abs(storedAt(a, x, y) - storedAt(b, x, y)) > tolerance ? 1 : 0;
    return count;
}

bool sameVector(const QVector3D &a, const QVector3D &b, float tolerance)
{
    return (a - b).length() < tolerance;
}

bool sameUpToSign(const QVector3D &a, const QVector3D &b, float tolerance)
{
    return sameVector(a, b, tolerance) || sameVector(a, -b, tolerance);
}

class MPRViewerFormCaptureTest : public MprFormTest
{
protected:
    MPRViewerForm *openHeadCt()
    {
        m_loaded = VolumeTestSupport::loadFolderSeries(headCtSeriesFolder());
        if (!m_loaded.series)
            return nullptr;
        return open(m_loaded.collection->studyAt(0), m_loaded.series->seriesInstanceUid());
    }

    VolumeTestSupport::FolderSeries m_loaded;
};

TEST_F(MPRViewerFormCaptureTest, NothingToCaptureGivesEmptyAnswers)
{
    // A form without a series, then the head CT with scales no size can come from.
    auto expectEmpty = [](MPRViewerForm *form) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(mode);
            form->setCaptureMode(mode);
            EXPECT_TRUE(form->grabViewImage().isNull());
            EXPECT_EQ(form->capturePixelSpacing(0), QPointF());
            EXPECT_EQ(form->mapToPatient(0), QVector3D());
            EXPECT_EQ(form->viewPlaneAxes(0), qMakePair(QVector3D(), QVector3D()));
            EXPECT_FALSE(form->grabViewRasterImage(0).isValid());
            EXPECT_TRUE(form->sliceOffsets(0, 1.5, 0).isEmpty());
            EXPECT_EQ(form->slicePosition(0, 0.0, 0), QVector3D());
            EXPECT_FALSE(form->grabSliceRasterImage(0, 0.0, 0).isValid());
        }
    };
    {
        MPRViewerForm bare(-1);
        bare.resize(800, 600);
        bare.createContent();
        expectEmpty(&bare);
    }
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openHeadCt();
    ASSERT_TRUE(form);
    for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(scale);
        form->setCaptureScale(scale);
        expectEmpty(form);
    }
    // A scale too large for any picture, a layer the form does not have, and
    // a spacing that is no step.
    form->setCaptureMode(0);
    form->setCaptureScale(1e12);
    EXPECT_TRUE(form->grabViewImage().isNull());
    EXPECT_FALSE(form->grabViewRasterImage(0).isValid());
    EXPECT_FALSE(form->grabSliceRasterImage(0, 0.0, 0).isValid());
    form->setCaptureScale(1.0);
    EXPECT_FALSE(form->grabViewRasterImage(3).isValid());
    EXPECT_FALSE(form->grabSliceRasterImage(3, 0.0, 0).isValid());
    for (double spacing : {0.0, -1.5, std::nan("")})
        EXPECT_TRUE(form->sliceOffsets(0, spacing, 0).isEmpty());
}

TEST_F(MPRViewerFormCaptureTest, ModesGiveTheirSizesSpacingAndOverlays)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openHeadCt();
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    VolumeModel *model = axial->volumeModel(0);
    ASSERT_TRUE(model);
    const double spacing = model->voxelSpacingX();
    const double perUnit = axial->pixelsPerUnit(0);
    ASSERT_GT(perUnit, 0.0);
    const WindowLevel panel = form->renderConfigPanel()->effectiveWindowLevel();

    // Mode 1: the widget, scaled smoothly.
    form->setCaptureMode(1);
    form->setCaptureScale(2.0);
    EXPECT_EQ(form->grabViewImage().size(), axial->size() * 2);
    EXPECT_NEAR(form->capturePixelSpacing(0).x(), spacing / 2.0 / perUnit, 1e-6);
    const RasterImage shown = form->grabViewRasterImage(0);
    EXPECT_EQ(shown.size(), axial->size() * 2);
    EXPECT_DOUBLE_EQ(shown.windowLevel().width(), panel.width());

    // Mode 0: the section in voxels, s pixels per voxel, its stored values.
    form->setCaptureMode(0);
    form->setCaptureScale(1.0);
    EXPECT_EQ(form->grabViewImage().size(), model->sliceSize());
    EXPECT_EQ(form->capturePixelSpacing(0), QPointF(spacing, spacing));
    const RasterImage section = form->grabViewRasterImage(0);
    ASSERT_EQ(section.size(), model->sliceSize());
    EXPECT_DOUBLE_EQ(section.windowLevel().center(), panel.center());
    EXPECT_EQ(differingPixels(section, axial->layerSliceImage(0, 1.0), 0), 0);
    form->setCaptureScale(2.0);
    EXPECT_EQ(form->grabViewImage().size(), model->sliceSize() * 2);
    EXPECT_NEAR(form->capturePixelSpacing(0).y(), spacing / 2.0, 1e-6);
    const RasterImage doubled = form->grabViewRasterImage(0);
    ASSERT_EQ(doubled.size(), model->sliceSize() * 2);
    // Every second pixel of the doubled section lies on a voxel of the plain one.
    int far = 0;
    for (int y = 8; y < 248; y += 7)
        for (int x = 8; x < 248; x += 5)
            far += std::abs(storedAt(doubled, 2 * x, 2 * y) - storedAt(section, x, y)) > 1 ? 1 : 0;
    EXPECT_EQ(far, 0);

    // A ruler across the section: in the mode-2 picture, not in mode 0's.
    form->setCaptureScale(1.0);
    auto capture = [&](int mode) {
        form->setCaptureMode(mode);
        return form->grabViewImage();
    };
    const QImage plain2 = capture(2), plain0 = capture(0);
    EXPECT_EQ(plain2.size(), axial->visibleImageRect().size().toSize());
    auto *ruler = qobject_cast<OverlayPaintTool *>(form->measurementPainters().value(0));
    ASSERT_TRUE(ruler);
    auto *line = new Points2DModel(OverlayRenderParams());
    line->appendPoint(QPointF(40, 128));
    line->appendPoint(QPointF(210, 128));
    ruler->addObject(line);
    const QImage measured2 = capture(2), measured0 = capture(0);
    EXPECT_NE(measured2, plain2);
    EXPECT_EQ(measured0, plain0);
}

TEST_F(MPRViewerFormCaptureTest, ATurnedViewTurnsItsAxesAndSlices)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openHeadCt();
    ASSERT_TRUE(form);
    ASSERT_EQ(form->selectedView(), form->axialView());
    form->setCaptureMode(0);
    const QVector<double> depths = form->sliceOffsets(0, 1.5, 0);
    ASSERT_FALSE(depths.isEmpty());
    const double depth = depths[depths.size() / 2];
    const QPair<QVector3D, QVector3D> before = form->viewPlaneAxes(0);
    const QVector3D corner = form->slicePosition(0, depth, 0);
    const RasterImage straight = form->grabSliceRasterImage(0, depth, 0);
    ASSERT_TRUE(straight.isValid());
    const double spacing = form->capturePixelSpacing(0).x();

    form->rotateAction()->trigger();
    const QPair<QVector3D, QVector3D> after = form->viewPlaneAxes(0);
    EXPECT_TRUE(sameUpToSign(after.first, before.second, 1e-4f));
    EXPECT_TRUE(sameUpToSign(after.second, before.first, 1e-4f));
    // The captured corner is the first pixel's, on the section as shown.
    EXPECT_LT((form->mapToPatient(0) - form->slicePosition(0, 0.0, 0)).length(), 1e-3f);
    const QVector3D turnedCorner = form->slicePosition(0, depth, 0);
    const RasterImage turned = form->grabSliceRasterImage(0, depth, 0);
    ASSERT_EQ(turned.size(), straight.size().transposed());
    // Each turned pixel holds the value found at its patient position in the
    // straight slice, as the corner and axes of both describe them.
    int wrong = 0, checked = 0;
    for (int y = 10; y < turned.size().height() - 10; y += 9) {
        for (int x = 10; x < turned.size().width() - 10; x += 7) {
            const QVector3D p = turnedCorner + float(x * spacing) * after.first + float(y * spacing) * after.second;
            const float sx = QVector3D::dotProduct(p - corner, before.first) / float(spacing);
            const float sy = QVector3D::dotProduct(p - corner, before.second) / float(spacing);
            const int ix = int(std::lround(sx)), iy = int(std::lround(sy));
            ASSERT_NEAR(sx, ix, 0.05);
            ASSERT_NEAR(sy, iy, 0.05);
            ++checked;
            wrong += std::abs(storedAt(turned, x, y) - storedAt(straight, ix, iy)) > 1 ? 1 : 0;
        }
    }
    EXPECT_GT(checked, 500);
    EXPECT_EQ(wrong, 0);
}

TEST_F(MPRViewerFormCaptureTest, SlicesStayThinUnderAnAverageSlab)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openHeadCt();
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    form->setCaptureMode(0);
    // The section lies at depth 0; the stack's step is 1.5 mm in view units.
    axial->moveSectionToLayerPoint(QVector3D(128, 128, 50), 0);
    const QVector<double> depths = form->sliceOffsets(0, 1.5, 0);
    ASSERT_GE(depths.size(), 20);
    const double step = depths[1] - depths[0];
    const RasterImage thin = form->grabViewRasterImage(0);

    form->renderModeButton()->actions()[3]->trigger();
    axial->setSlabThickness(10.0);
    axial->refresh();
    ASSERT_EQ(axial->renderMethod(), 3);
    const RasterImage slab = form->grabViewRasterImage(0);
    ASSERT_EQ(slab.size(), thin.size());
    EXPECT_EQ(differingPixels(form->grabSliceRasterImage(0, 0.0, 0), thin, 1, 4), 0);
    // The slab image is the mean of the thin slices it spans (7 of 1.5 mm),
    // not the section alone.
    std::vector<RasterImage> stack;
    for (int k = -3; k <= 3; ++k)
        stack.push_back(form->grabSliceRasterImage(0, k * step, 0));
    int offMean = 0, offThin = 0, counted = 0;
    for (int y = 40; y < 216; y += 3) {
        for (int x = 40; x < 216; x += 3) {
            double mean = 0.0;
            for (const RasterImage &slice : stack)
                mean += storedAt(slice, x, y);
            mean /= double(stack.size());
            const int value = storedAt(slab, x, y);
            offMean += std::fabs(value - mean) > 20.0 ? 1 : 0;
            offThin += std::abs(value - storedAt(thin, x, y)) > 20 ? 1 : 0;
            ++counted;
        }
    }
    EXPECT_LT(offMean, counted / 50);
    EXPECT_GT(offThin, counted / 10);
}

TEST_F(MPRViewerFormCaptureTest, GeometryOfTheAxialViewMatchesTheFiles)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const HeadCtFiles files = readHeadCtFiles(scratch.path());
    ASSERT_EQ(files.positions.size(), 108);
    ASSERT_EQ(files.pixels.size(), 108 * 256 * 256 * 2);
    MPRViewerForm *form = openHeadCt();
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    form->setCaptureMode(0);
    const double halfVoxel = files.spacing / 2.0;

    // The section at file 40. The model's grid is resampled to cubic voxels,
    // so its values come through two interpolations: they lie nearer that
    // file's than either neighbour's, by far.
    VolumeModel *model = axial->volumeModel(0);
    double toVoxel[16];
    model->worldToVoxelMatrix(toVoxel);
    axial->moveSectionToLayerPoint(Matrix4d(toVoxel).map(files.positions[40] + QVector3D(100, 100, 0)), 0);
    const RasterImage section = form->grabViewRasterImage(0);
    ASSERT_EQ(section.size(), QSize(256, 256));
    EXPECT_TRUE(matchesFile(section, files, 40));
    const QVector3D corner = form->mapToPatient(0);
    EXPECT_LT((corner - files.positions[40]).length(), halfVoxel)
        << corner.x() << " " << corner.y() << " " << corner.z();
    const QPair<QVector3D, QVector3D> axes = form->viewPlaneAxes(0);
    EXPECT_TRUE(sameUpToSign(axes.first, files.row, 1e-4f));
    EXPECT_TRUE(sameUpToSign(axes.second, files.column, 1e-4f));

    // The stack at 1.5 mm: a slice per file, each corner the file's position.
    const QVector<double> depths = form->sliceOffsets(0, 1.5, 0);
    ASSERT_EQ(depths.size(), 108);
    QVector3D previous;
    for (int i = 0; i < depths.size(); ++i) {
        SCOPED_TRACE(i);
        const QVector3D p = form->slicePosition(0, depths[i], 0);
        if (i > 0) {
            EXPECT_NEAR(std::fabs(QVector3D::dotProduct(p - previous, files.normal)), 1.5, 1e-3);
        }
        previous = p;
        const int file = files.nearest(p);
        EXPECT_LT((p - files.positions[file]).length(), halfVoxel);
        if (i == 0 || i == 53 || i == 107) {
            const RasterImage slice = form->grabSliceRasterImage(0, depths[i], 0);
            ASSERT_EQ(slice.size(), QSize(256, 256));
            EXPECT_TRUE(matchesFile(slice, files, file));
        }
    }
}

} // namespace
