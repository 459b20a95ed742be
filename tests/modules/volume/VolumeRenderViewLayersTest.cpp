// The render view's layers on the X display: presets handed to the library,
// render methods, the light, cuts kept in step across layers, and the
// visible part of the head CT against numpy.
#include "HeadCtVolume.h"
#include "ShippedPresets.h"
#include "VolumeTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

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
#include "TransferFunctionUpload.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"
#include "voxelmap.h"

#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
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

// Records the light and the render methods the view applies, and can make
// one model's cut run out of memory.
class LayersView : public VolumeRenderView
{
public:
    using VolumeRenderView::VolumeRenderView;

    std::vector<int> appliedMethods;
    int lightType = -1;
    double lightShininess = -1.0;
    VolumeModel *outOfMemory = nullptr;

    void applyRenderMethod() override
    {
        appliedMethods.push_back(renderMethod());
        VolumeRenderView::applyRenderMethod();
    }

protected:
    void applyLight(int type, double shininess) override
    {
        lightType = type;
        lightShininess = shininess;
        VolumeRenderView::applyLight(type, shininess);
    }
    bool cutModelByMask(VolumeModel *model, const quint32 *mask, int *error) override
    {
        if (model == outOfMemory) {
            *error = HXErrorOutOfMemory;
            return false;
        }
        return VolumeRenderView::cutModelByMask(model, mask, error);
    }
    bool cutModelByContour(VolumeModel *model, const QVector<QPointF> &polygon, bool force, bool inverse,
                           int *error) override
    {
        if (model == outOfMemory) {
            *error = HXErrorOutOfMemory;
            return false;
        }
        return VolumeRenderView::cutModelByContour(model, polygon, force, inverse, error);
    }
};

constexpr int Nx = 40, Ny = 24, Nz = 16;

QVector<Frame> smallFrames()
{
    QVector<Frame> frames = axialFrames(QVector<double>(Nz - 1, 0.5));
    for (Frame &f : frames)
        f.size = QSize(Nx, Ny);
    return frames;
}

// A small block of varied values on the CPU, as the loader fills a model.
struct SmallVolume
{
    TableSeries series{{smallFrames()}};
    std::unique_ptr<VolumeModel> model;

    SmallVolume()
    {
        model = std::make_unique<VolumeModel>(&series, 0, 1);
        HXVolume *volume = model->volume();
        if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError) {
            model.reset();
            return;
        }
        std::vector<qint16> slice(size_t(Nx) * Ny);
        for (int z = 0; z < Nz; ++z) {
            for (int y = 0; y < Ny; ++y)
                for (int x = 0; x < Nx; ++x)
                    slice[size_t(y) * Nx + x] = qint16((x * 7 + y * 13 + z * 29) % 200 + 10);
            if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError) {
                model.reset();
                return;
            }
        }
    }

    std::vector<qint16> voxels() const
    {
        std::vector<qint16> result(size_t(Nx) * Ny * Nz);
        hxReadVolumeVoxels(model->volume(), result.data(), HXTypeSigned16);
        return result;
    }
};

FixedDecimal dec(double value)
{
    return FixedDecimal(value, 3);
}

// One lit or unlit chart over the small volumes' values.
RenderConfig chartConfig(int mode, double diffuse, double shininess)
{
    RenderConfig config;
    config.setType(RenderConfig::AbsoluteType);
    config.setMode(mode);
    config.setShininess(dec(shininess));
    RenderConfigChart chart;
    chart.name = QStringLiteral("Main");
    for (double density : {0.0, 250.0}) {
        ChartPoint p;
        p.density = dec(density);
        p.opacity = dec(density / 250.0);
        p.r = p.g = p.b = dec(200);
        p.ambient = dec(0.3);
        p.diffuse = dec(diffuse);
        p.specular = dec(diffuse / 2);
        chart.points << p;
    }
    config.addChart(chart);
    return config;
}

QVector<QPointF> wholeImage(const QSize &size)
{
    return {QPointF(0, 0), QPointF(size.width(), 0), QPointF(size.width(), size.height()),
            QPointF(0, size.height())};
}

} // namespace

class VolumeRenderViewLayersTest : public testing::Test
{
protected:
    // The head CT built once by the loader on the CPU device.
    static void SetUpTestSuite()
    {
        if (!isOpenGLAvailable())
            return;
        s_volume.load();
        s_headCt = s_volume.model();
    }
    static void TearDownTestSuite()
    {
        s_headCt = nullptr;
        s_volume.release();
    }

    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        DialogRunner::setRunner(nullptr);
        setTransferFunctionCalls(nullptr);
    }
    void TearDown() override
    {
        DialogRunner::setRunner(nullptr);
        setTransferFunctionCalls(nullptr);
    }

    // A shown view of the models, one per layer, its first frame rendered
    // so that the library has an output image to cut through.
    static std::unique_ptr<LayersView> makeView(const std::vector<VolumeModel *> &models,
                                                const QSize &size = QSize(160, 160))
    {
        auto view = std::make_unique<LayersView>(nullptr, HXPerspectiveProjection);
        view->setVolumeCount(int(models.size()));
        for (size_t i = 0; i < models.size(); ++i) {
            view->setVolume(models[i], int(i));
            EXPECT_EQ(view->volumeModel(int(i)), models[i]);
        }
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestRender();
        view->refresh();
        view->repaint();
        return view;
    }

    static HeadCtVolume s_volume;
    static VolumeModel *s_headCt;
};

HeadCtVolume VolumeRenderViewLayersTest::s_volume;
VolumeModel *VolumeRenderViewLayersTest::s_headCt = nullptr;

// A MIP configuration decides the method for a lone volume only; the form's
// method comes back with the next configuration.
TEST_F(VolumeRenderViewLayersTest, MipConfigurationForcesMipOnASingleLayer)
{
    SmallVolume a, b;
    ASSERT_TRUE(a.model && b.model);
    RenderConfig mip = chartConfig(RenderConfig::MipMode, 0.0, 10);
    RenderConfig composite = chartConfig(RenderConfig::DefaultMode, 0.0, 10);
    WindowLevel windowLevel;

    auto single = makeView({a.model.get()});
    single->setRenderMethod(2);
    EXPECT_EQ(single->appliedMethods, std::vector<int>{2});
    single->applyRenderConfigs(&mip, &windowLevel, 0);
    EXPECT_EQ(single->configRenderMethod(), 1);
    EXPECT_EQ(single->renderMethod(), 1);
    EXPECT_EQ(single->appliedMethods, (std::vector<int>{2, 1}));
    // Unchanged values apply nothing.
    single->applyRenderConfigs(&mip, &windowLevel, 0);
    single->setRenderMethod(2);
    EXPECT_EQ(single->appliedMethods.size(), 2u);
    single->applyRenderConfigs(&composite, &windowLevel, 0);
    EXPECT_EQ(single->renderMethod(), 2);
    EXPECT_EQ(single->appliedMethods, (std::vector<int>{2, 1, 2}));
    single->setRenderMethod(0);
    EXPECT_EQ(single->renderMethod(), 0);

    auto fused = makeView({a.model.get(), b.model.get()});
    fused->setRenderMethod(3);
    fused->applyRenderConfigs(&mip, &windowLevel, 0);
    fused->applyRenderConfigs(&mip, &windowLevel, 1);
    EXPECT_EQ(fused->configRenderMethod(), 0);
    EXPECT_EQ(fused->renderMethod(), 3);

    // No model, no context work: out-of-range layers change nothing.
    fused->applyRenderConfigs(&composite, &windowLevel, 2);
    fused->applyRenderConfigs(&composite, &windowLevel, -1);
    EXPECT_EQ(fused->renderMethod(), 3);
}

// One point light for all layers, as sharp as the topmost shaded layer;
// off when nothing is shaded, and projections are never shaded.
TEST_F(VolumeRenderViewLayersTest, LightFollowsTheTopmostShadedLayer)
{
    SmallVolume a, b;
    ASSERT_TRUE(a.model && b.model);
    auto view = makeView({a.model.get(), b.model.get()});
    WindowLevel windowLevel;
    const int off = 0;

    struct Step
    {
        int layer;
        double diffuse;
        double shininess;
        int lightType;
        double lightShininess;
    };
    const Step steps[] = {
        {0, 0.7, 20, HXLightDotSource, 20},  // layer 0 shaded
        {1, 0.7, 0, HXLightDotSource, 1.0},  // layer 1 above it, shininess 0 stored as 1
        {1, 0.7, -5, HXLightDotSource, 1.0}, // negative as well
        {1, 0.7, 45, HXLightDotSource, 45},  // the topmost shaded layer decides
        {1, 0.0, 45, HXLightDotSource, 20},  // layer 1 unshaded: layer 0's again
        {0, 0.0, 20, off, 0.0},              // none shaded: light off
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.layer * 1000 + step.shininess);
        RenderConfig config = chartConfig(RenderConfig::DefaultMode, step.diffuse, step.shininess);
        view->applyRenderConfigs(&config, &windowLevel, step.layer);
        EXPECT_EQ(view->lightType, step.lightType);
        EXPECT_DOUBLE_EQ(view->lightShininess, step.lightShininess);
    }

    RenderConfig lit = chartConfig(RenderConfig::DefaultMode, 0.7, 20);
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        view->setRenderMethod(0);
        view->applyRenderConfigs(&lit, &windowLevel, 0);
        ASSERT_EQ(view->lightType, int(HXLightDotSource));
        view->setRenderMethod(method);
        view->applyRenderConfigs(&lit, &windowLevel, 0);
        view->applyRenderConfigs(&lit, &windowLevel, 1);
        EXPECT_EQ(view->lightType, off);
    }
}

// Layer 1 lies outside the view, so the cut removes nothing there; it still
// gets its step, and one undo per layer restores every volume.
TEST_F(VolumeRenderViewLayersTest, ContourCutLeavesOneStepOnEveryLayer)
{
    SmallVolume a, b, c;
    ASSERT_TRUE(a.model && b.model && c.model);
    const QSize size(160, 160);
    auto view = makeView({a.model.get(), b.model.get(), c.model.get()}, size);
    const double away[16] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    view->setLayerMatrix(1, away);
    double m[16];
    ASSERT_EQ(hxGetLayerMatrix(view->context(), 1, m), HXNoError);
    EXPECT_EQ(m[3], 10.0);
    const std::vector<qint16> originalA = a.voxels(), originalB = b.voxels(), originalC = c.voxels();

    // Too few points, or a polygon in an empty corner: nothing cut, nothing recorded.
    EXPECT_FALSE(view->cutVolumesByContour({QPointF(0, 0), QPointF(50, 50)}, false));
    EXPECT_FALSE(view->cutVolumesByContour({QPointF(0, 0), QPointF(4, 0), QPointF(4, 4), QPointF(0, 4)}, false));
    for (const SmallVolume *v : {&a, &b, &c})
        EXPECT_EQ(v->model->cutCount(), 0);

    ASSERT_TRUE(view->cutVolumesByContour(wholeImage(size), false));
    EXPECT_NE(a.voxels(), originalA);
    EXPECT_EQ(b.voxels(), originalB);
    EXPECT_NE(c.voxels(), originalC);
    for (const SmallVolume *v : {&a, &b, &c}) {
        EXPECT_EQ(v->model->cutCount(), 1);
        EXPECT_EQ(v->model->cutIndex(), 1);
    }
    for (const SmallVolume *v : {&a, &b, &c})
        ASSERT_TRUE(v->model->undoCut());
    EXPECT_EQ(a.voxels(), originalA);
    EXPECT_EQ(b.voxels(), originalB);
    EXPECT_EQ(c.voxels(), originalC);
}

// Layer 2 runs out of memory for its undo record: layer 0 and 1 are put
// back, and the box says why.
TEST_F(VolumeRenderViewLayersTest, OutOfMemoryUndoesTheEarlierLayersAndShowsTheBox)
{
    SmallVolume a, b, c;
    ASSERT_TRUE(a.model && b.model && c.model);
    const QSize size(160, 160);
    auto view = makeView({a.model.get(), b.model.get(), c.model.get()}, size);
    const std::vector<qint16> originalA = a.voxels(), originalB = b.voxels(), originalC = c.voxels();

    struct Box
    {
        int icon = -1;
        QString title, text;
        int buttons = 0;
        bool modal = false;
        QWidget *parent = nullptr;
    };
    std::vector<Box> boxes;
    DialogRunner::setRunner([&boxes](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        EXPECT_NE(box, nullptr);
        if (box)
            boxes.push_back({box->icon(), box->windowTitle(), box->text(), int(box->standardButtons()),
                             box->windowModality() != Qt::NonModal, box->parentWidget()});
        return int(QDialog::Rejected);
    });

    // A cut undone on every layer leaves each a redo record.
    const QVector<QPointF> corner = {QPointF(60, 60), QPointF(100, 60), QPointF(100, 100), QPointF(60, 100)};
    ASSERT_TRUE(view->cutVolumesByContour(corner, false));
    for (const SmallVolume *v : {&a, &b, &c}) {
        ASSERT_TRUE(v->model->undoCut());
        ASSERT_TRUE(v->model->canRedoCut());
    }

    view->outOfMemory = c.model.get();
    EXPECT_FALSE(view->cutVolumesByContour(wholeImage(size), false));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, int(QMessageBox::Critical));
    EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Not enough memory to store undo data!"));
    EXPECT_EQ(boxes[0].buttons, int(QMessageBox::Close));
    EXPECT_TRUE(boxes[0].modal);
    EXPECT_EQ(boxes[0].parent, view.get());
    EXPECT_EQ(a.voxels(), originalA);
    EXPECT_EQ(b.voxels(), originalB);
    EXPECT_EQ(c.voxels(), originalC);
    // No layer can redo a cut the others would not: the undone cut on
    // layers 0 and 1, the older one on layer 2.
    for (const SmallVolume *v : {&a, &b, &c}) {
        EXPECT_EQ(v->model->cutIndex(), 0);
        EXPECT_FALSE(v->model->canRedoCut());
    }

    // The mask cut: through on a layer that has room, the box on the other.
    const int rowWords = (Nx + 31) / 32;
    std::vector<quint32> mask(size_t(rowWords) * Ny * Nz, 0);
    for (size_t row = 0; row < size_t(Ny) * Nz; ++row)
        mask[row * rowWords] = 0xffu;
    EXPECT_TRUE(view->cutVolumeByMask(mask.data(), 0));
    EXPECT_EQ(a.model->cutIndex(), 1);
    EXPECT_NE(a.voxels(), originalA);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(view->cutVolumeByMask(mask.data(), 2));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(c.voxels(), originalC);
    EXPECT_FALSE(view->cutVolumeByMask(mask.data(), 3));
    EXPECT_FALSE(view->cutVolumeByMask(nullptr, 1));
    EXPECT_EQ(boxes.size(), 2u);
}

namespace {

// numpy's reading of the raw dump under a preset of the shipped file: the
// bounding box of the voxels whose opacity (the chart's points interpolated
// over Hounsfield units) exceeds 0.01, and the count of those above 0.1,
// each with the voxels exactly at the threshold left out and let in.
const char *const kVisibleScript = R"(
import sys, struct, numpy
import xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
head = struct.unpack('<8I', data[:32])
slope, intercept = struct.unpack('<2d', data[32:48])
nx, ny, nz, size, signed = head[1:6]
dtype = {(1, 0): '<u1', (1, 1): '<i1', (2, 0): '<u2', (2, 1): '<i2'}[(size, signed)]
voxels = numpy.frombuffer(data[48:], dtype=dtype).reshape(nz, ny, nx)
hu = voxels.astype(numpy.float64) * slope + intercept
config = [c for c in ET.parse(sys.argv[2]).getroot().iter('config') if c.get('name') == sys.argv[3]][0]
points = [(float(p.get('density')), float(p.get('opacity'))) for p in config.find('chart').findall('color')]
opacity = numpy.interp(hu, [p[0] for p in points], [p[1] for p in points])
out = []
for visible in (opacity > 0.01 + 1e-6, opacity >= 0.01 - 1e-6):
    z, y, x = numpy.nonzero(visible)
    out += [x.min(), y.min(), z.min(), x.max(), y.max(), z.max()]
out += [numpy.count_nonzero(opacity > 0.1 + 1e-6), numpy.count_nonzero(opacity >= 0.1 - 1e-6)]
print(' '.join(str(v) for v in out))
)";

} // namespace

TEST_F(VolumeRenderViewLayersTest, VisiblePartOfTheHeadCtUnderBoneAsNumpyFindsIt)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    ASSERT_NE(s_headCt, nullptr);
    RenderConfig bone = shippedPreset(QStringLiteral("CT Bone"));
    WindowLevel windowLevel;
    auto view = makeView({s_headCt});

    // Nothing visible yet (a transparent configuration): the box stays.
    RenderConfig clear = chartConfig(RenderConfig::DefaultMode, 0.0, 1);
    for (ChartPoint &p : clear.chartPoints(QStringLiteral("Main")))
        p.opacity = dec(0);
    view->applyRenderConfigs(&clear, &windowLevel, 0);
    double box[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(view->fitToModel(box));
    for (double v : box)
        EXPECT_EQ(v, 7.0);

    view->applyRenderConfigs(&bone, &windowLevel, 0);
    ASSERT_TRUE(view->fitToModel(box));
    VoxelMap *map = s_headCt->createVisibleVoxelMap(bone, windowLevel, VoxelMapBitsOnly);
    ASSERT_NE(map, nullptr);
    const int64_t visible = countVoxelMapBits(map);
    freeVoxelMap(map);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dump = dir.filePath(QStringLiteral("volume.raw"));
    ASSERT_TRUE(s_headCt->saveRawVolume(dump));
    bool ok = false;
    const QStringList result = runPython(QString::fromLatin1(kVisibleScript),
                                         {dump, QStringLiteral(ORBILUX_SHIPPED_PRESETS), bone.name()}, &ok)
                                   .trimmed()
                                   .split(QLatin1Char(' '));
    ASSERT_TRUE(ok);
    ASSERT_EQ(result.size(), 14);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const double widen = i < 3 ? -1.5 : 1.5;
        const double strict = result[i].toInt() + widen, loose = result[i + 6].toInt() + widen;
        EXPECT_TRUE(box[i] == strict || box[i] == loose) << box[i] << " vs " << strict << " / " << loose;
    }
    const qint64 strictCount = result[12].toLongLong(), looseCount = result[13].toLongLong();
    EXPECT_GT(strictCount, 100000);
    EXPECT_GE(visible, strictCount);
    EXPECT_LE(visible, looseCount);
    RecordProperty("fit_box", QStringLiteral("%1 %2 %3 %4 %5 %6")
                                  .arg(box[0]).arg(box[1]).arg(box[2]).arg(box[3]).arg(box[4]).arg(box[5])
                                  .toStdString());
    RecordProperty("visible_voxels", QStringLiteral("%1 (numpy %2 above, %3 at or above)")
                                         .arg(visible).arg(strictCount).arg(looseCount)
                                         .toStdString());
}

namespace {

bool isDark(QRgb p)
{
    return qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8;
}

int litPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += !isDark(image.pixel(x, y));
    return count;
}

} // namespace

// The head CT under the skin and the bone preset. With
// ORBILUX_PRESET_SHOTS naming a folder, the frames are saved there.
TEST_F(VolumeRenderViewLayersTest, HeadCtUnderSkinAndBonePresets)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    ASSERT_NE(s_headCt, nullptr);
    const QString folder = qEnvironmentVariable("ORBILUX_PRESET_SHOTS");
    const QSize size = folder.isEmpty() ? QSize(192, 192) : QSize(512, 512);
    auto view = makeView({s_headCt}, size);
    // Face on: the library's default looks at the patient from below.
    view->rotateByAngles(M_PI / 2, 0.0);
    view->requestRender();
    view->repaint();
    WindowLevel windowLevel;
    int lit[2] = {0, 0};
    const QString names[2] = {QStringLiteral("CT Skin"), QStringLiteral("CT Bone")};
    for (int i = 0; i < 2; ++i) {
        RenderConfig config = shippedPreset(names[i]);
        view->applyRenderConfigs(&config, &windowLevel, 0);
        EXPECT_EQ(view->lightType, int(HXLightDotSource));
        EXPECT_EQ(view->renderMethod(), 0);
        view->requestRender();
        view->repaint();
        const QImage image = view->embeddedParams()->image.copy();
        lit[i] = litPixels(image);
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            const QString name = QString(names[i]).replace(QLatin1Char(' '), QLatin1Char('_'));
            view->grab().toImage().save(QDir(folder).filePath(name + QStringLiteral(".png")));
        }
    }
    // The skin hides the skull and covers more of the picture than the bone.
    EXPECT_GT(lit[0], size.width() * size.height() / 8);
    EXPECT_GT(lit[1], size.width() * size.height() / 16);
    EXPECT_GT(lit[0], lit[1]);
}
