// Bone and table removal through the 3-D render view on the X display: the
// head CT's bone cut against numpy and scipy, undo, the table search on a
// synthetic CT, on an MR series and on the head CT, and the options.
#include "ShippedPresets.h"
#include "VolumeTestSupport.h"

#include "BoneTableRemoval.h"
#include "BonesRemovalOptionsDialog.h"
#include "DialogRunner.h"
#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "RenderConfig.h"
#include "RenderConfigStore.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QRectF>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace VolumeTestSupport;

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// A loaded series: its headers and the models the loader built.
struct LoadedSeries
{
    FolderSeries folder;
    std::unique_ptr<LoadVolumeForSeriesThread> loader;
    VolumeModel *model = nullptr;
};

std::unique_ptr<LoadedSeries> loadSeries(const QString &folder)
{
    auto loaded = std::make_unique<LoadedSeries>();
    loaded->folder = loadFolderSeries(folder);
    if (!loaded->folder.series)
        return loaded;
    loaded->loader = std::make_unique<LoadVolumeForSeriesThread>();
    loaded->loader->setSeries(loaded->folder.series);
    loaded->loader->start();
    loaded->loader->wait();
    EXPECT_TRUE(loaded->loader->errorText().isEmpty()) << qPrintable(loaded->loader->errorText());
    loaded->model = static_cast<VolumeModel *>(loaded->loader->layerHandles().value(0).value(0).data());
    return loaded;
}

std::vector<qint16> readVoxels(VolumeModel *model)
{
    HXVolume *volume = model->volume();
    std::vector<qint16> voxels(size_t(hxGetVolumeSize(volume, HXXAxis)) * hxGetVolumeSize(volume, HXYAxis)
                               * hxGetVolumeSize(volume, HXZAxis));
    EXPECT_EQ(hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16), HXNoError);
    return voxels;
}

std::vector<uint8_t> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return std::vector<uint8_t>(data.begin(), data.end());
}

// Lit pixels of the image, or of the part of it a box of fractions covers.
int litPixels(const QImage &image, const QRectF &part = QRectF(0, 0, 1, 1))
{
    int count = 0;
    const int x0 = int(part.left() * image.width()), x1 = int(part.right() * image.width());
    const int y0 = int(part.top() * image.height()), y1 = int(part.bottom() * image.height());
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const QRgb p = image.pixel(x, y);
            count += qRed(p) >= 8 || qGreen(p) >= 8 || qBlue(p) >= 8;
        }
    return count;
}

// numpy's bone mask of the raw dump: at or above the threshold in HU, grown
// by the ball x^2 + y^2 + z^2 <= r^2 with scipy; with a tissue file (the
// view's visible voxels, rows of whole words) the bone-free tissue is grown
// by the second radius and taken out of the bones.
const char *const kBonesScript = R"(
import sys, struct, numpy
from scipy import ndimage
data = open(sys.argv[1], 'rb').read()
head = struct.unpack('<8I', data[:32])
slope, intercept = struct.unpack('<2d', data[32:48])
nx, ny, nz = head[1:4]
hu = numpy.frombuffer(data[48:], dtype='<i2').reshape(nz, ny, nx).astype(numpy.float64) * slope + intercept
threshold, grow, spare = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def ball(r):
    g = numpy.arange(-r, r + 1)
    return (g[:, None, None] ** 2 + g[None, :, None] ** 2 + g[None, None, :] ** 2) <= r * r
bones = hu >= threshold
if grow:
    bones = ndimage.binary_dilation(bones, structure=ball(grow))
if spare:
    width = ((nx - 1) // 32 + 1) * 32
    bits = numpy.unpackbits(numpy.fromfile(sys.argv[6], dtype=numpy.uint8), bitorder='little')
    tissue = bits[:width * ny * nz].reshape(nz, ny, width)[:, :, :nx].astype(bool)
    tissue &= ~bones
    tissue = ndimage.binary_dilation(tissue, structure=ball(spare))
    bones &= ~tissue
bones.astype(numpy.uint8).tofile(sys.argv[5])
print(int(bones.sum()))
)";

// A CT series of 64 x 64 x 40 at 1 mm: air, an ellipsoid body of 40 HU on a
// mattress of -800 HU three voxels thick, lying on a plate of 300 HU two
// voxels thick; labelled derived and synthetic.
const char *const kSyntheticCtScript = R"(
import sys, numpy, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
folder = sys.argv[1]
nx, ny, nz = 64, 64, 40
z, y, x = numpy.mgrid[0:nz, 0:ny, 0:nx]
hu = numpy.full((nz, ny, nx), -1000, numpy.int16)
body = ((x - 32) / 26.0) ** 2 + ((y - 28) / 14.0) ** 2 + ((z - 20) / 17.0) ** 2 <= 1
hu[body] = 40
hu[3:37, 43:46, 4:60] = -800
hu[2:38, 46:48, 2:62] = 300
study, series, frame = generate_uid(), generate_uid(), generate_uid()
for k in range(nz):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.ImageType = ['DERIVED', 'SECONDARY', 'SYNTHETIC']
    ds.SeriesDescription = 'synthetic body on a table'
    ds.PatientName = 'Synthetic^Table'
    ds.PatientID = 'SYNTHETIC'
    ds.Modality = 'CT'
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.FrameOfReferenceUID = study, series, frame
    ds.SeriesNumber, ds.InstanceNumber = 1, k + 1
    ds.ImagePositionPatient = [0.0, 0.0, float(k)]
    ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.PixelSpacing = [1.0, 1.0]
    ds.SliceThickness = 1.0
    ds.Rows, ds.Columns = ny, nx
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleIntercept, ds.RescaleSlope = 0, 1
    ds.WindowCenter, ds.WindowWidth = 40, 400
    ds.PixelData = hu[k].tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as('%s/ct%03d.dcm' % (folder, k), write_like_original=False)
print('ok')
)";

} // namespace

class BoneTableRemovalTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!isOpenGLAvailable())
            return;
        PixelDataCache::destroy();
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        ASSERT_TRUE(VolumeModel::registerCacheType({0}));
        SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
        s_devices = new FakeRenderDevices;
        s_devices->devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        RenderDeviceManager::setDeviceList(s_devices);
        if (!headCtSeriesFolder().isEmpty())
            s_headCt = loadSeries(headCtSeriesFolder()).release();
    }
    static void TearDownTestSuite()
    {
        delete s_headCt;
        s_headCt = nullptr;
        PixelDataCache::destroy();
        RenderDeviceManager::setDeviceList(nullptr);
        delete s_devices;
        s_devices = nullptr;
    }
    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        DialogRunner::setRunner(nullptr);
    }
    void TearDown() override { DialogRunner::setRunner(nullptr); }

    static std::unique_ptr<VolumeRenderView> makeView(VolumeModel *model, const QSize &size = QSize(160, 160))
    {
        auto view = std::make_unique<VolumeRenderView>(nullptr, HXPerspectiveProjection);
        view->setVolumeCount(1);
        view->setVolume(model, 0);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestRender();
        view->refresh();
        view->repaint();
        return view;
    }

    static FakeRenderDevices *s_devices;
    static LoadedSeries *s_headCt;
};

FakeRenderDevices *BoneTableRemovalTest::s_devices = nullptr;
LoadedSeries *BoneTableRemovalTest::s_headCt = nullptr;

// The defaults cut every voxel of 700 HU and above grown by the ball of
// radius 3; a tissue growth of 2 spares the bone next to visible tissue;
// each cut is one undo step that restores the voxels exactly.
TEST_F(BoneTableRemovalTest, HeadCtBonesAsScipyFindsThemAndUndo)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    ASSERT_TRUE(s_headCt && s_headCt->model);
    VolumeModel *model = s_headCt->model;
    auto view = makeView(model);
    RenderConfig bone = shippedPreset(QStringLiteral("CT Bone"));
    WindowLevel windowLevel;
    view->applyRenderConfigs(&bone, &windowLevel, 0);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath(QStringLiteral("volume.raw"));
    ASSERT_TRUE(model->saveRawVolume(dump));
    const std::vector<qint16> original = readVoxels(model);
    const int nx = hxGetVolumeSize(model->volume(), HXXAxis);
    const int ny = hxGetVolumeSize(model->volume(), HXYAxis);
    const int nz = hxGetVolumeSize(model->volume(), HXZAxis);
    const int width = ((nx - 1) / 32 + 1) * 32;

    // What the view shows under the bone preset, for scipy's tissue.
    std::vector<quint32> visible(size_t(width / 32) * ny * nz + 1, 0);
    ASSERT_TRUE(view->readVisibleVoxels(visible.data(), width, 0.01f, 0));
    const QString tissueFile = dir.filePath(QStringLiteral("tissue.bits"));
    {
        QFile file(tissueFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(visible.data()), qint64(visible.size() * 4));
    }

    const BoneRemovalOptions cases[] = {{700, 3, 0}, {700, 3, 2}};
    const int cutsBefore = model->cutCount();
    for (const BoneRemovalOptions &options : cases) {
        SCOPED_TRACE(options.growTissues);
        const QString expectedFile = dir.filePath(QStringLiteral("bones.mask"));
        bool ok = false;
        const qint64 expectedCount =
            runPython(QString::fromLatin1(kBonesScript),
                      {dump, QString::number(options.threshold), QString::number(options.growBones),
                       QString::number(options.growTissues), expectedFile, tissueFile},
                      &ok)
                .trimmed()
                .toLongLong();
        ASSERT_TRUE(ok);
        EXPECT_GT(expectedCount, 100000);
        const std::vector<uint8_t> expected = readBytes(expectedFile);
        ASSERT_EQ(expected.size(), original.size());

        ASSERT_TRUE(removeBones(view.get(), options));
        EXPECT_EQ(model->cutCount(), cutsBefore + 1);
        const std::vector<qint16> after = readVoxels(model);
        // Cut voxels all take one value; the others keep theirs.
        size_t first = 0;
        while (first < expected.size() && !expected[first])
            ++first;
        ASSERT_LT(first, expected.size());
        const qint16 cutValue = after[first];
        qint64 wrongCut = 0, wrongKept = 0, changed = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            if (expected[i])
                wrongCut += after[i] != cutValue;
            else
                wrongKept += after[i] != original[i];
            changed += after[i] != original[i];
        }
        EXPECT_EQ(wrongCut, 0);
        EXPECT_EQ(wrongKept, 0);
        RecordProperty(options.growTissues ? "bones_spared_cut" : "bones_cut",
                       QStringLiteral("%1 voxels in the mask, %2 changed").arg(expectedCount).arg(changed)
                           .toStdString());

        ASSERT_TRUE(model->undoCut());
        EXPECT_TRUE(readVoxels(model) == original);
        model->discardRedoCuts();
    }
}

// The series as the table search sees it: spacing and the modality's plan.
TEST_F(BoneTableRemovalTest, PlanFromTheSeries)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { const char *modality; float spacing; double expectedSpacing; int threshold, lowest; };
    const Case cases[] = {
        {"CT", 0.8f, double(0.8f), -300, -600},   {"CT", 0.0f, 0.625, -300, -600}, {"CT", -1.0f, 0.625, -300, -600},
        {"CT", nan, 0.625, -300, -600},  {"CT", inf, 0.625, -300, -600},  {"MR", 1.5f, 1.5, 62, 62},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.modality) + " " + std::to_string(c.spacing));
        QVector<Frame> frames = axialFrames({1.0, 1.0});
        for (Frame &f : frames)
            f.spacing = c.spacing;
        Pixels pixels;
        pixels.modality = QString::fromLatin1(c.modality);
        pixels.pixelSpacing = c.spacing;
        TableSeries series({frames}, pixels);
        // The window 300 / 475 has its lower edge at 62.5, truncated to 62.
        const TableRemovalPlan plan = tableRemovalPlan(&series, WindowLevel(300.0f, 475.0f));
        EXPECT_DOUBLE_EQ(plan.spacing, c.expectedSpacing);
        EXPECT_EQ(plan.threshold, c.threshold);
        EXPECT_EQ(plan.lowestThreshold, c.lowest);
    }
    const TableRemovalPlan none = tableRemovalPlan(nullptr, WindowLevel(300.0f, 475.0f));
    EXPECT_EQ(none.threshold, -300);
    EXPECT_DOUBLE_EQ(none.spacing, 0.625);
    // A negative edge truncates toward zero.
    Pixels pixels;
    TableSeries mr({axialFrames({1.0})}, pixels);
    EXPECT_EQ(tableRemovalPlan(&mr, WindowLevel(-100.0f, 301.0f)).threshold, -250);
}

// The options dialog keeps the form's values when cancelled and takes the
// fields on OK, an empty field as 0.
TEST_F(BoneTableRemovalTest, OptionsDialogOkAndCancel)
{
    BoneRemovalOptions options;
    QStringList shown;
    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *d = qobject_cast<BonesRemovalOptionsDialog *>(dialog);
        if (!d)
            return int(QDialog::Rejected);
        shown = QStringList{d->minDensityEdit()->text(), d->growBonesEdit()->text(), d->growTissuesEdit()->text()};
        d->minDensityEdit()->setText(QStringLiteral("400"));
        d->growBonesEdit()->clear();
        d->growTissuesEdit()->setText(QStringLiteral("2"));
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(askBoneRemovalOptions(nullptr, &options));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("700"), QStringLiteral("3"), QStringLiteral("0")}));
    EXPECT_EQ(options.threshold, 700);
    EXPECT_EQ(options.growBones, 3);
    EXPECT_EQ(options.growTissues, 0);

    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *d = qobject_cast<BonesRemovalOptionsDialog *>(dialog);
        if (!d)
            return int(QDialog::Rejected);
        d->minDensityEdit()->clear();
        d->growBonesEdit()->setText(QStringLiteral("150"));
        d->growTissuesEdit()->setText(QStringLiteral("2"));
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(askBoneRemovalOptions(nullptr, &options));
    EXPECT_EQ(options.threshold, 0);
    // A number the validator let stand while typed is held to the range.
    EXPECT_EQ(options.growBones, 100);
    EXPECT_EQ(options.growTissues, 2);
}

// The plate goes and the body stays on the synthetic CT; an MR series gets
// one attempt; the head CT's cut threshold is recorded.
TEST_F(BoneTableRemovalTest, TableOnSyntheticCtMrAndHeadCt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool ok = false;
    runPython(QString::fromLatin1(kSyntheticCtScript), {dir.path()}, &ok);
    ASSERT_TRUE(ok);
    {
        auto synthetic = loadSeries(dir.path());
        ASSERT_TRUE(synthetic->model);
        VolumeModel *model = synthetic->model;
        auto view = makeView(model);
        const std::vector<qint16> original = readVoxels(model);
        const TableRemovalPlan plan = tableRemovalPlan(synthetic->folder.series.data(), WindowLevel(40, 400));
        EXPECT_DOUBLE_EQ(plan.spacing, 1.0);
        const TableRemovalResult result = removeTable(view.get(), plan);
        EXPECT_TRUE(result.cut);
        EXPECT_EQ(result.attempts, 1);
        EXPECT_EQ(result.threshold, -300);
        const std::vector<qint16> after = readVoxels(model);
        qint64 plateLeft = 0, bodyChanged = 0, plate = 0, body = 0;
        for (size_t i = 0; i < original.size(); ++i) {
            if (original[i] == 300) {
                ++plate;
                plateLeft += after[i] == 300;
            } else if (original[i] == 40) {
                ++body;
                bodyChanged += after[i] != 40;
            }
        }
        EXPECT_EQ(plate, 2 * 36 * 60);
        EXPECT_GT(body, 15000);
        EXPECT_EQ(plateLeft, 0);
        EXPECT_EQ(bodyChanged, 0);
        EXPECT_EQ(result.selected, plate);
        ASSERT_TRUE(model->undoCut());
        EXPECT_TRUE(readVoxels(model) == original);
    }

    const QString mrFile = daikonTestFile(QStringLiteral("volume/brain_001.dcm"));
    if (!mrFile.isEmpty() && QFileInfo::exists(mrFile)) {
        auto mr = loadSeries(QFileInfo(mrFile).path());
        ASSERT_TRUE(mr->model);
        EXPECT_NE(mr->folder.series->modality(), QStringLiteral("CT"));
        auto view = makeView(mr->model);
        const TableRemovalPlan plan = tableRemovalPlan(mr->folder.series.data(), WindowLevel(300, 400));
        EXPECT_EQ(plan.threshold, 100);
        EXPECT_EQ(plan.lowestThreshold, 100);
        const int cuts = mr->model->cutCount();
        const TableRemovalResult result = removeTable(view.get(), plan);
        EXPECT_EQ(result.attempts, 1);
        EXPECT_EQ(result.threshold, 100);
        RecordProperty("mr_table", QStringLiteral("%1 of %2 voxels thin").arg(result.selected).arg(result.examined)
                                       .toStdString());
        // An empty selection leaves no cut record.
        if (mr->model->cutCount() > cuts) {
            EXPECT_TRUE(mr->model->undoCut());
        }
    }

    if (s_headCt && s_headCt->model) {
        VolumeModel *model = s_headCt->model;
        auto view = makeView(model);
        const std::vector<qint16> original = readVoxels(model);
        const TableRemovalPlan plan = tableRemovalPlan(s_headCt->folder.series.data(), WindowLevel(40, 400));
        const TableRemovalResult result = removeTable(view.get(), plan);
        EXPECT_TRUE(result.cut);
        EXPECT_GE(result.threshold, -600);
        // The attempts stop at the first threshold whose thin share is at
        // most three quarters, or at -600.
        EXPECT_TRUE(result.selected <= 0.75 * result.examined || result.threshold == -600);
        EXPECT_EQ(result.attempts, (-300 - result.threshold) / 100 + 1);
        RecordProperty("head_ct_table",
                       QStringLiteral("cut at %1 HU after %2 attempts: %3 of %4 voxels thin, spacing %5")
                           .arg(result.threshold).arg(result.attempts).arg(result.selected).arg(result.examined)
                           .arg(plan.spacing)
                           .toStdString());
        std::printf("head CT table removal: cut at %d HU after %d attempts, %lld of %lld voxels thin\n",
                    result.threshold, result.attempts, static_cast<long long>(result.selected),
                    static_cast<long long>(result.examined));
        ASSERT_TRUE(model->undoCut());
        model->discardRedoCuts();
        EXPECT_TRUE(readVoxels(model) == original);
    }
}

// The user's road: the head CT under "CT Bone", "Remove bones" with the
// defaults takes the skull out of the picture and "Undo" brings it back.
// With ORBILUX_REMOVAL_SHOTS naming a folder, the three frames are saved.
TEST_F(BoneTableRemovalTest, HeadCtPictureBeforeAndAfterBoneRemoval)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    ASSERT_TRUE(s_headCt && s_headCt->model);
    VolumeModel *model = s_headCt->model;
    const QString folder = qEnvironmentVariable("ORBILUX_REMOVAL_SHOTS");
    auto view = makeView(model, folder.isEmpty() ? QSize(192, 192) : QSize(512, 512));
    view->rotateByAngles(M_PI / 2, 0.0);
    RenderConfig bone = shippedPreset(QStringLiteral("CT Bone"));
    WindowLevel windowLevel;
    view->applyRenderConfigs(&bone, &windowLevel, 0);
    // The first frame after the turn still shows the old camera.
    view->requestRender();
    view->refresh();
    view->repaint();
    // The forehead, face on: bone in front of the gap between the two
    // halves of the head rest, which stay (they are below 700 HU).
    const QRectF forehead(0.43, 0.25, 0.14, 0.2);
    int lit[3] = {0, 0, 0}, litForehead[3] = {0, 0, 0};
    const char *names[3] = {"before", "bones-removed", "undone"};
    for (int step = 0; step < 3; ++step) {
        if (step == 1) {
            ASSERT_TRUE(removeBones(view.get(), BoneRemovalOptions()));
        }
        if (step == 2) {
            ASSERT_TRUE(model->undoCut());
        }
        view->requestRender();
        view->refresh();
        view->repaint();
        const QImage image = view->embeddedParams()->image.copy();
        lit[step] = litPixels(image);
        litForehead[step] = litPixels(image, forehead);
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            view->grab().toImage().save(QDir(folder).filePath(QStringLiteral("head-ct-%1.png").arg(names[step])));
        }
    }
    model->discardRedoCuts();
    RecordProperty("lit_pixels", QStringLiteral("%1 before, %2 without bones, %3 undone; forehead %4, %5, %6")
                                     .arg(lit[0]).arg(lit[1]).arg(lit[2])
                                     .arg(litForehead[0]).arg(litForehead[1]).arg(litForehead[2])
                                     .toStdString());
    const QSize shown = view->embeddedParams()->image.size();
    EXPECT_GT(litForehead[0], int(0.6 * forehead.width() * shown.width() * forehead.height() * shown.height()));
    EXPECT_LT(litForehead[1], litForehead[0] / 10);
    EXPECT_LT(lit[1], lit[0] * 3 / 4);
    EXPECT_EQ(lit[2], lit[0]);
    EXPECT_EQ(litForehead[2], litForehead[0]);
}
