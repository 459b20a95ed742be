// Point values on MPR sections read "undefined" exactly where the volume holds
// no data (outside a tilted stack's slices, voxels a cut removed), whatever
// the stored type and wherever the data's lowest value lies, and a shown
// label follows the cuts, their undo and their redo.
#include "MprTestSupport.h"

#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "OverlayRenderParams.h"
#include "PointValuePaintTool.h"
#include "ViewportInfo.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace MprTestSupport;

namespace {

// Eight 16 x 16 axial CT slices 2 mm apart of one stored value, with a block
// of another in columns and rows 4..11. Arguments: FOLDER BITS SIGNED
// INTERCEPT AIR TISSUE (stored values).
const char *const kBlockSeriesScript = R"(
import os, sys, numpy, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid
folder, bits, signed, intercept, air, tissue = sys.argv[1], *map(int, sys.argv[2:7])
series = generate_uid()
dtype = {(8, 0): '<u1', (16, 0): '<u2', (16, 1): '<i2'}[(bits, signed)]
for k in range(8):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.826.0.1.3680043.8.498.146', series
    ds.PatientName, ds.PatientID, ds.Modality = 'Test^Block', 'BLOCK', 'CT'
    ds.InstanceNumber = k + 1
    ds.ImagePositionPatient = [0.0, 0.0, 2.0 * k]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [1.0, 1.0]
    ds.SliceThickness = 2.0
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, signed
    ds.RescaleSlope, ds.RescaleIntercept = 1, intercept
    ds.Rows, ds.Columns = 16, 16
    pixels = numpy.full((16, 16), air)
    pixels[4:12, 4:12] = tissue
    ds.PixelData = pixels.astype(dtype).tobytes()
    ds.save_as(os.path.join(folder, 'IM%04d' % k), write_like_original=False)
)";

// The bits of a cut mask in the volume's layout: rows of whole 32-bit words,
// row (y, z) at z * ny + y.
std::vector<quint32> cutMask(HXVolume *volume, const std::function<bool(int, int, int)> &cut)
{
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    const int words = (nx + 31) / 32;
    std::vector<quint32> mask(size_t(words) * size_t(ny) * size_t(nz), 0u);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                if (cut(x, y, z))
                    mask[(size_t(z) * size_t(ny) + size_t(y)) * size_t(words) + size_t(x / 32)] |= 1u << (x % 32);
    return mask;
}

class MPRPointValuesTest : public testing::Test
{
protected:
    void SetUp() override { m_devices = setUpCpuDevices(); }
    void TearDown() override { tearDownCpuDevices(m_devices); }

    std::unique_ptr<LoadedVolume> loadBlockSeries(int bits, int isSigned, int intercept, int air, int tissue)
    {
        const QString folder = m_dir.filePath(QStringLiteral("block%1").arg(++m_series));
        QDir().mkpath(folder);
        bool ok = false;
        VolumeTestSupport::runPython(QString::fromLatin1(kBlockSeriesScript),
                                     {folder, QString::number(bits), QString::number(isSigned),
                                      QString::number(intercept), QString::number(air), QString::number(tissue)},
                                     &ok);
        EXPECT_TRUE(ok);
        return loadVolume(folder);
    }

    // A shown section of the model at the series' orientation, with a
    // point-value paint tool.
    static std::unique_ptr<MPRRenderView> makeView(VolumeModel *model)
    {
        auto view = std::make_unique<MPRRenderView>();
        view->addPaintTool(new PointValuePaintTool);
        view->setVolumeCount(1);
        view->setVolume(model, 0);
        double m[16];
        model->orientationMatrix(m);
        view->setViewMatrix(m);
        view->resize(240, 240);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(view->requestRender());
        return view;
    }

    // The voxel under a point of the section's slice image.
    static QVector3D voxelAt(MPRRenderView *view, const QPointF &point)
    {
        return view->widgetToVoxel(0, view->viewportInfo().transform().map(point));
    }

    static PointValuePaintTool *pointTool(MPRRenderView *view)
    {
        return static_cast<PointValuePaintTool *>(view->paintTool(PointValuePaintTool().id()));
    }

    static float valueAt(MPRRenderView *view, const QPointF &point)
    {
        std::unique_ptr<PointValueRecord> record(pointTool(view)->pointValue(0, point));
        return record->value;
    }

    FakeRenderDevices *m_devices = nullptr;
    QTemporaryDir m_dir;
    int m_series = 0;
};

// Voxels at the bottom of the stored type, or of the series' range, are
// data like any other: after a cut in a far corner, air reads its value
// wherever the cut left it, and only the removed voxels read "undefined".
TEST_F(MPRPointValuesTest, TheLowestValueIsDataAfterACutElsewhere)
{
    // The section keeps the library's integer cut of its samples.
    const double kStep = 1.01;
    struct Case { const char *name; int bits, isSigned, intercept, air, tissue; float airValue, tissueValue; };
    const Case cases[] = {
        {"unsigned 16 bits, stored 0 = -1024 HU", 16, 0, -1024, 0, 1064, -1024.0f, 40.0f},
        {"signed 16 bits, -1024 the series' lowest", 16, 1, 0, -1024, 40, -1024.0f, 40.0f},
        {"unsigned 8 bits, stored 0", 8, 0, 0, 0, 200, 0.0f, 200.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBlockSeries(c.bits, c.isSigned, c.intercept, c.air, c.tissue);
        ASSERT_NE(loaded->model, nullptr);
        VolumeModel *model = loaded->model;
        auto view = makeView(model);
        const RasterImage image = view->layerImage(0);
        ASSERT_TRUE(image.isValid());

        // As stored, and after a cut of a column of 2 x 2 voxels in the
        // corner, the whole stack deep.
        EXPECT_NEAR(valueAt(view.get(), QPointF(1.0, 13.0)), c.airValue, kStep);
        int error = 0;
        const std::vector<quint32> mask = cutMask(model->volume(), [](int x, int y, int) { return x < 2 && y < 2; });
        ASSERT_TRUE(model->cutByMask(view->context(), mask.data(), &error, false));
        ASSERT_TRUE(model->isEdited());

        int air = 0, tissue = 0, removed = 0;
        for (double y = 0.25; y < image.height() - 1; y += 0.5)
            for (double x = 0.25; x < image.width() - 1; x += 0.5) {
                const QPointF point(x, y);
                const QVector3D v = voxelAt(view.get(), point);
                ASSERT_TRUE(isFinite(v));
                const float value = valueAt(view.get(), point);
                // The value weighs the voxels within one of the pixels
                // around the point, and each pixel those within one of it.
                const double left = std::floor(v.x()) - 1, right = std::ceil(v.x()) + 1;
                const double top = std::floor(v.y()) - 1, bottom = std::ceil(v.y()) + 1;
                if (v.x() <= 1.0f && v.y() <= 1.0f) {
                    ++removed;
                    EXPECT_TRUE(std::isnan(value)) << x << ", " << y << ": " << value;
                } else if (left >= 4 && right <= 11 && top >= 4 && bottom <= 11) {
                    ++tissue;
                    EXPECT_NEAR(value, c.tissueValue, kStep) << x << ", " << y;
                } else if ((right < 4 || left > 11 || bottom < 4 || top > 11) && (left > 1 || top > 1)) {
                    ++air;
                    EXPECT_NEAR(value, c.airValue, kStep) << x << ", " << y;
                }
            }
        EXPECT_GT(air, 100);
        EXPECT_GT(tissue, 50);
        EXPECT_GT(removed, 0);
    }
}

// The grid of a tilted stack reaches past the faces of its slices: points
// there read "undefined" with no cut made, points on the slices their value.
TEST_F(MPRPointValuesTest, OutsideATiltedStackReadsUndefinedWithoutACut)
{
    const QString folder = m_dir.filePath(QStringLiteral("tilted"));
    QDir().mkpath(folder);
    ASSERT_TRUE(VolumeTestSupport::writeTiltedSeries(folder, "x", "18", "ramp"));
    auto loaded = loadVolume(folder);
    ASSERT_NE(loaded->model, nullptr);
    VolumeModel *model = loaded->model;
    ASSERT_FALSE(model->isEdited());
    HXVolume *volume = model->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    std::vector<qint16> voxels(size_t(nx) * size_t(ny) * size_t(nz));
    ASSERT_EQ(hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16), HXNoError);
    // The ramp rises from -1000 and the series states no range of its own:
    // the lowest density is the stored type's, which only the voxels cleared
    // outside the stack hold.
    const int lowest = hxGetVolumeDensityMin(volume);
    ASSERT_LT(lowest, -1000);

    auto view = makeView(model);
    int outside = 0, inside = 0;
    for (const double depth : {0.2, 0.35, 0.5, 0.65, 0.8}) {
        view->moveSectionToLayerPoint(QVector3D(nx / 2.0f, ny / 2.0f, float(depth * (nz - 1))), 0);
        const RasterImage image = view->layerImage(0);
        ASSERT_TRUE(image.isValid());
        for (double y = 0.5; y < image.height() - 1; y += 1.0)
            for (double x = 0.5; x < image.width() - 1; x += 1.0) {
                const QVector3D v = voxelAt(view.get(), QPointF(x, y));
                const int i = int(std::floor(v.x())) - 1, j = int(std::floor(v.y())) - 1,
                          k = int(std::floor(v.z())) - 1;
                if (i < 0 || j < 0 || k < 0 || i + 3 >= nx || j + 3 >= ny || k + 3 >= nz)
                    continue;
                int cleared = 0;
                for (int c = 0; c < 64; ++c) {
                    const size_t at = (size_t(k + (c >> 4)) * size_t(ny) + size_t(j + ((c >> 2) & 3))) * size_t(nx)
                        + size_t(i + (c & 3));
                    cleared += voxels[at] == lowest;
                }
                const float value = valueAt(view.get(), QPointF(x, y));
                if (cleared == 64) {
                    ++outside;
                    EXPECT_TRUE(std::isnan(value)) << depth << ": " << x << ", " << y << ": " << value;
                } else if (cleared == 0) {
                    ++inside;
                    EXPECT_FALSE(std::isnan(value)) << depth << ": " << x << ", " << y;
                    EXPECT_GT(value, -1000.0f);
                }
            }
    }
    EXPECT_GT(outside, 20);
    EXPECT_GT(inside, 50);
}

// Labels shown on a section are read again when the voxels under them
// change: a cut, its undo and its redo, each seen at the next paint.
TEST_F(MPRPointValuesTest, ShownLabelsFollowCutsUndoAndRedo)
{
    auto loaded = loadBlockSeries(16, 0, -1024, 0, 1064);
    ASSERT_NE(loaded->model, nullptr);
    VolumeModel *model = loaded->model;
    auto view = makeView(model);
    PointValuePaintTool *tool = pointTool(view.get());

    // A point on the block, a point in the air; the tissue point is placed
    // before the cut, the air point is read throughout.
    const QPointF onBlock(7.5, 7.25);
    const QPointF inAir(1.0, 14.5);
    const auto place = [&](const QPointF &point) {
        auto *object = new Points2DModel(OverlayRenderParams());
        object->appendPoint(point);
        object->setState(3);
        tool->addObject(object);
        tool->objectChanged(object);
        return object;
    };
    const auto shown = [&](Points2DModel *object) {
        QImage canvas(view->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        tool->paint(view->viewportInfo(), &painter);
        const auto *record = dynamic_cast<const PointValueRecord *>(object->attachment(0));
        return record ? record->value : -99999.0f;
    };
    Points2DModel *before = place(onBlock);
    Points2DModel *air = place(inAir);
    ASSERT_NEAR(shown(before), 40.0f, 1.01f);

    int error = 0;
    const std::vector<quint32> mask =
        cutMask(model->volume(), [](int x, int y, int) { return x >= 3 && x <= 12 && y >= 3 && y <= 12; });
    ASSERT_TRUE(model->cutByMask(view->context(), mask.data(), &error, false));
    EXPECT_TRUE(std::isnan(shown(before)));
    Points2DModel *after = place(onBlock);
    EXPECT_TRUE(std::isnan(shown(after)));
    EXPECT_NEAR(shown(air), -1024.0f, 1.01f);

    ASSERT_TRUE(model->undoCut());
    EXPECT_NEAR(shown(before), 40.0f, 1.01f);
    EXPECT_NEAR(shown(after), 40.0f, 1.01f);
    EXPECT_NEAR(shown(air), -1024.0f, 1.01f);

    ASSERT_TRUE(model->redoCut());
    EXPECT_TRUE(std::isnan(shown(before)));
    EXPECT_TRUE(std::isnan(shown(after)));
    EXPECT_NEAR(shown(air), -1024.0f, 1.01f);
}

} // namespace
