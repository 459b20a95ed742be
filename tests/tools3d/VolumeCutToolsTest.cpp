// The object and polygon cut tools on the volume render view, on the X
// display: synthetic volumes on the CPU device, and the head CT under the
// bone preset against scipy's labelling and dilation. With
// ORBILUX_CUT_SHOTS naming a folder, the head CT's frames are saved there.
#include "../dicom/DcmtkQuiet.h"
#include "../modules/volume/FakeRenderDevices.h"
#include "../modules/volume/HeadCtVolume.h"
#include "../modules/volume/ShippedPresets.h"
#include "../modules/volume/TableSeries.h"
#include "../modules/volume/VolumeTestSupport.h"

#include "DialogRunner.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "InvertObjectCutTool.h"
#include "InvertedPolygonCutTool.h"
#include "LoadVolumeForSeriesThread.h"
#include "ObjectCutMask.h"
#include "ObjectCutTool.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "PolygonCutTool.h"
#include "RenderConfig.h"
#include "RenderConfigStore.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"
#include "voxelmap.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPolygonF>
#include <QTemporaryDir>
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

FixedDecimal dec(double value)
{
    return FixedDecimal(value, 3);
}

// Opacity rises with the stored value: 1 is a haze below the tools'
// threshold of 0.01 (but above the surface query's), 200 is solid.
RenderConfig rampConfig()
{
    RenderConfig config;
    config.setType(RenderConfig::AbsoluteType);
    config.setMode(RenderConfig::DefaultMode);
    config.setShininess(dec(10));
    RenderConfigChart chart;
    chart.name = QStringLiteral("Main");
    for (double density : {0.0, 250.0}) {
        ChartPoint p;
        p.density = dec(density);
        p.opacity = dec(density / 250.0);
        p.r = p.g = p.b = dec(200);
        p.ambient = dec(0.3);
        chart.points << p;
    }
    config.addChart(chart);
    return config;
}

struct Block
{
    int x0, x1, y0, y1, z0, z1;
    qint16 value;

    bool holds(int x, int y, int z) const
    {
        return x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1;
    }
};

// A volume of blocks on an empty background, on the CPU.
struct BlockVolume
{
    int nx, ny, nz;
    std::unique_ptr<TableSeries> series;
    std::unique_ptr<VolumeModel> model;

    BlockVolume(int nx_, int ny_, int nz_, const std::vector<Block> &blocks)
        : nx(nx_), ny(ny_), nz(nz_)
    {
        QVector<Frame> frames = axialFrames(QVector<double>(nz - 1, 0.5));
        for (Frame &f : frames)
            f.size = QSize(nx, ny);
        series = std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames});
        model = std::make_unique<VolumeModel>(series.get(), 0, 1);
        HXVolume *volume = model->volume();
        if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError) {
            model.reset();
            return;
        }
        std::vector<qint16> slice(size_t(nx) * ny);
        for (int z = 0; z < nz; ++z) {
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    qint16 v = 0;
                    for (const Block &b : blocks)
                        if (b.holds(x, y, z))
                            v = b.value;
                    slice[size_t(y) * nx + x] = v;
                }
            if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError) {
                model.reset();
                return;
            }
        }
    }

    std::vector<qint16> voxels() const
    {
        std::vector<qint16> result(size_t(nx) * ny * nz);
        hxReadVolumeVoxels(model->volume(), result.data(), HXTypeSigned16);
        return result;
    }
};

QMouseEvent press(const QPointF &at, Qt::MouseButton button)
{
    return QMouseEvent(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
}

int64_t countBits(const uint32_t *bits, uint64_t words)
{
    int64_t n = 0;
    for (uint64_t i = 0; i < words; ++i)
        n += __builtin_popcount(bits[i]);
    return n;
}

bool bitAt(const uint32_t *bits, uint64_t i)
{
    return (bits[i >> 5] >> (i & 31)) & 1u;
}

} // namespace

class VolumeCutToolsTest : public testing::Test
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
    }
    void TearDown() override { DialogRunner::setRunner(nullptr); }

    // A shown view of the models, its first frame rendered so that the
    // library has an output image to pick and cut through.
    static std::unique_ptr<VolumeRenderView> makeView(const std::vector<VolumeModel *> &models,
                                                      const QSize &size = QSize(160, 160))
    {
        auto view = std::make_unique<VolumeRenderView>(nullptr, HXPerspectiveProjection);
        view->setVolumeCount(int(models.size()));
        for (size_t i = 0; i < models.size(); ++i)
            view->setVolume(models[i], int(i));
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestRender();
        render(view.get());
        return view;
    }

    // A frame of the current camera: requestRender would put the camera
    // back where the view starts.
    static void render(VolumeRenderView *view)
    {
        view->refresh();
        view->repaint();
    }

    static void saveShot(VolumeRenderView *view, const QString &name)
    {
        const QString folder = qEnvironmentVariable("ORBILUX_CUT_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        view->grab().toImage().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    static HeadCtVolume s_volume;
    static VolumeModel *s_headCt;
};

HeadCtVolume VolumeCutToolsTest::s_volume;
VolumeModel *VolumeCutToolsTest::s_headCt = nullptr;

namespace {

constexpr int Nx = 100, Ny = 24, Nz = 16;
// What a removed voxel reads back as.
constexpr qint16 kRemoved = std::numeric_limits<qint16>::min();
// The rod under the middle of the view runs along z, the axis of the view
// turned face on, so that the ray through the middle meets it first from
// either side.
const Block kRod{48, 52, 10, 14, 0, Nz - 1, 200};

struct ObjectCutCase
{
    const char *name;
    std::vector<Block> blocks;
    QPointF click;          // -1: the middle of the view
    bool fromFarFace;       // the view turned the other way, so that the ray enters at z = Nz - 1
    bool invert;
    int removedBlocks;      // how many of the first blocks make the object (0: nothing is cut)
};

} // namespace

// Each case clicks once with "Cut object" (or its inverse) and compares the
// removed voxels with the object the case built, voxel by voxel.
TEST_F(VolumeCutToolsTest, ObjectCutOnSyntheticVolumes)
{
    const QPointF middle(-1, -1);
    const Block haze{40, 60, 5, 19, 0, 0, 1};
    const Block farHaze{40, 60, 5, 19, Nz - 1, Nz - 1, 1};
    const Block shortRod{48, 52, 10, 14, 1, Nz - 2, 200};
    const ObjectCutCase cases[] = {
        {"a click on background", {kRod}, QPointF(3, 3), false, false, 0},
        {"a haze below the threshold first", {shortRod, haze, farHaze}, middle, false, false, 1},
        {"one empty layer apart", {kRod, {54, 58, 10, 14, 0, Nz - 1, 200}}, middle, false, false, 1},
        {"touching along an edge", {kRod, {53, 57, 15, 19, 0, Nz - 1, 200}}, middle, false, false, 1},
        {"touching at a corner", {{48, 52, 10, 14, 0, 11, 200}, {53, 57, 15, 19, 12, Nz - 1, 200}}, middle,
         false, false, 1},
        // Were the spare columns open, the run along x would go on through
        // them into the next row and reach the block at x = 0.
        {"up to the last column", {{48, Nx - 1, 10, 14, 0, Nz - 1, 200}, {0, 3, 10, 14, 0, Nz - 1, 200}}, middle,
         false, false, 1},
        {"entered through the far face", {kRod}, middle, true, false, 1},
        {"all except the object, one layer apart",
         {kRod, {54, 58, 10, 14, 0, Nz - 1, 200}, {0, 20, 0, 5, 0, Nz - 1, 200}}, middle, false, true, 1},
        {"all except nothing: background", {kRod, {0, 20, 0, 5, 0, 3, 200}}, QPointF(3, 3), false, true, 0},
    };
    RenderConfig config = rampConfig();
    WindowLevel windowLevel;
    for (const ObjectCutCase &c : cases) {
        SCOPED_TRACE(c.name);
        BlockVolume volume(Nx, Ny, Nz, c.blocks);
        ASSERT_TRUE(volume.model);
        auto view = makeView({volume.model.get()});
        view->applyRenderConfigs(&config, &windowLevel, 0);
        view->rotateByAngles(c.fromFarFace ? -M_PI / 2 : M_PI / 2, 0.0);
        view->applyPendingCameraChanges();
        render(view.get());
        const QPointF click = c.click.x() < 0 ? QPointF(view->width() / 2, view->height() / 2) : c.click;
        QVector3D entry, path;
        if (c.click.x() < 0) {
            // The ray through the middle runs along z, entering where the case wants it.
            ASSERT_TRUE(view->pickPoint(click, &entry, &path, 0));
            EXPECT_GT(std::fabs(path.z()), 0.99f * path.length());
            EXPECT_EQ(entry.z() > Nz / 2, c.fromFarFace) << entry.z();
        }
        const std::vector<qint16> before = volume.voxels();

        if (c.removedBlocks > 0 && !c.invert) {
            VoxelMap *map = objectCutMask(view.get(), int(click.x()), int(click.y()));
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->sizeX, 128);
            EXPECT_EQ(map->sizeY, Ny);
            EXPECT_EQ(map->sizeZ, Nz);
            for (int64_t row = 0; row < int64_t(Ny) * Nz; ++row)
                for (int x = Nx; x < 128; ++x) {
                    EXPECT_FALSE(bitAt(map->bits, uint64_t(row) * 128 + x));
                    ASSERT_FALSE(bitAt(map->work3, uint64_t(row) * 128 + x)) << row << " " << x;
                }
            freeVoxelMap(map);
        }

        ObjectCutTool cut;
        InvertObjectCutTool invert;
        BaseControllerTool *tool = c.invert ? static_cast<BaseControllerTool *>(&invert) : &cut;
        QMouseEvent event = press(click, Qt::LeftButton);
        EXPECT_FALSE(tool->mousePressEvent(view.get(), &event));
        // Other buttons cut nothing.
        QMouseEvent right = press(click, Qt::RightButton);
        EXPECT_FALSE(tool->mousePressEvent(view.get(), &right));
        const std::vector<qint16> after = volume.voxels();

        int64_t mismatches = 0, removed = 0;
        for (int z = 0; z < Nz; ++z)
            for (int y = 0; y < Ny; ++y)
                for (int x = 0; x < Nx; ++x) {
                    const size_t i = (size_t(z) * Ny + y) * Nx + x;
                    bool object = false;
                    for (int b = 0; b < c.removedBlocks; ++b)
                        object = object || c.blocks[size_t(b)].holds(x, y, z);
                    bool expectRemoved = object;
                    if (c.invert && c.removedBlocks > 0) {
                        // Kept: within two voxels of the object.
                        bool near = false;
                        for (int dz = -2; dz <= 2 && !near; ++dz)
                            for (int dy = -2; dy <= 2 && !near; ++dy)
                                for (int dx = -2; dx <= 2 && !near; ++dx)
                                    if (dx * dx + dy * dy + dz * dz <= 4)
                                        for (int b = 0; b < c.removedBlocks && !near; ++b)
                                            near = c.blocks[size_t(b)].holds(x + dx, y + dy, z + dz);
                        expectRemoved = !near;
                    }
                    const bool isRemoved = before[i] != after[i];
                    removed += isRemoved;
                    mismatches += isRemoved != expectRemoved;
                    if (isRemoved) {
                        EXPECT_EQ(after[i], kRemoved);
                    }
                }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(volume.model->cutCount(), c.removedBlocks > 0 ? 1 : 0);
        if (c.removedBlocks > 0) {
            EXPECT_GT(removed, 0);
            ASSERT_TRUE(volume.model->undoCut());
            EXPECT_EQ(volume.voxels(), before);
        }
    }
}

// Only a volume view gets cut, and a view without a volume has no object.
TEST_F(VolumeCutToolsTest, ObjectCutWithoutAVolume)
{
    EXPECT_EQ(objectCutMask(nullptr, 10, 10), nullptr);
    VolumeRenderView empty(nullptr, HXPerspectiveProjection);
    EXPECT_EQ(objectCutMask(&empty, 10, 10), nullptr);
    ObjectCutTool cut;
    InvertObjectCutTool invert;
    QMouseEvent event = press(QPointF(10, 10), Qt::LeftButton);
    EXPECT_FALSE(cut.mousePressEvent(&empty, &event));
    EXPECT_FALSE(invert.mousePressEvent(&empty, &event));
    EXPECT_FALSE(cut.mousePressEvent(nullptr, &event));
}

namespace {

// scipy's reading of the visible mask the tool read back: the six-connected
// component that holds the object's first voxel, which must be the object
// itself, and that component grown by the ball of radius 2, written out.
const char *const kComponentScript = R"(
import sys, numpy
from scipy import ndimage
nx, ny, nz, width = (int(v) for v in sys.argv[1:5])
def load(name):
    bits = numpy.unpackbits(numpy.fromfile(name, dtype=numpy.uint8), bitorder='little')
    return bits[:width * ny * nz].reshape(nz, ny, width)[:, :, :nx].astype(bool)
visible, obj = load(sys.argv[5]), load(sys.argv[6])
labels, count = ndimage.label(visible, structure=ndimage.generate_binary_structure(3, 1))
first = numpy.argwhere(obj)[0]
component = labels == labels[tuple(first)]
r = numpy.arange(-2, 3)
ball = (r[:, None, None] ** 2 + r[None, :, None] ** 2 + r[None, None, :] ** 2) <= 4
grown = ndimage.binary_dilation(component, structure=ball)
numpy.packbits(grown.reshape(-1), bitorder='little').tofile(sys.argv[7])
print(count, int(component.sum()), int((component != obj).sum()), int(grown.sum()))
)";

bool writeBits(const QString &name, const uint32_t *bits, uint64_t words)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char *>(bits), qint64(words * 4)) == qint64(words * 4);
}

} // namespace

// Clicking the skull face on: "Cut object" removes exactly scipy's component
// of the visible mask, "Cut all except object" keeps exactly that component
// grown by the ball of radius 2, and undo brings back every voxel.
TEST_F(VolumeCutToolsTest, ObjectCutsOnTheHeadCtAsScipyFindsThem)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    ASSERT_NE(s_headCt, nullptr);
    const QSize size(384, 384);
    auto view = makeView({s_headCt}, size);
    view->rotateByAngles(M_PI / 2, 0.0);
    view->applyPendingCameraChanges();
    RenderConfig bone = shippedPreset(QStringLiteral("CT Bone"));
    WindowLevel windowLevel;
    view->applyRenderConfigs(&bone, &windowLevel, 0);
    render(view.get());
    saveShot(view.get(), QStringLiteral("head-bone"));

    // The forehead: the first pixel up the middle line whose ray meets bone.
    QPoint click(-1, -1);
    for (int y = size.height() / 4; y < size.height() / 2 && click.x() < 0; y += 4)
        if (std::isfinite(view->findSurfacePoint(QPointF(size.width() / 2, y), 0).x()))
            click = QPoint(size.width() / 2, y);
    ASSERT_GE(click.x(), 0);

    HXVolume *volume = s_headCt->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    const uint64_t count = uint64_t(nx) * ny * nz;
    VoxelMap *map = objectCutMask(view.get(), click.x(), click.y());
    ASSERT_NE(map, nullptr);
    const int width = map->sizeX;
    EXPECT_EQ(width % 32, 0);
    EXPECT_LT(width - nx, 32);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString visibleFile = dir.filePath(QStringLiteral("visible.bits"));
    const QString objectFile = dir.filePath(QStringLiteral("object.bits"));
    const QString grownFile = dir.filePath(QStringLiteral("grown.bits"));
    ASSERT_TRUE(writeBits(visibleFile, map->bits, map->wordCount));
    ASSERT_TRUE(writeBits(objectFile, map->work3, map->wordCount));
    const int64_t objectSize = countBits(map->work3, map->wordCount);
    std::vector<uint32_t> object(map->work3, map->work3 + map->wordCount);
    freeVoxelMap(map);

    bool ok = false;
    const QStringList result =
        runPython(QString::fromLatin1(kComponentScript),
                  {QString::number(nx), QString::number(ny), QString::number(nz), QString::number(width),
                   visibleFile, objectFile, grownFile},
                  &ok)
            .trimmed()
            .split(QLatin1Char(' '));
    ASSERT_TRUE(ok);
    ASSERT_EQ(result.size(), 4);
    EXPECT_EQ(result[1].toLongLong(), objectSize);
    EXPECT_EQ(result[2].toLongLong(), 0) << "voxels where scipy's component and the object differ";
    QFile grownIn(grownFile);
    ASSERT_TRUE(grownIn.open(QIODevice::ReadOnly));
    const QByteArray grownBytes = grownIn.readAll();
    ASSERT_GE(uint64_t(grownBytes.size()), (count + 7) / 8);
    auto grown = [&grownBytes](uint64_t i) { return (uchar(grownBytes[int(i >> 3)]) >> (i & 7)) & 1u; };
    RecordProperty("head_ct_object", QStringLiteral("%1 voxels of %2 components; grown %3")
                                         .arg(objectSize).arg(result[0]).arg(result[3])
                                         .toStdString());

    std::vector<qint16> before(count);
    ASSERT_EQ(hxReadVolumeVoxels(volume, before.data(), HXTypeSigned16), HXNoError);
    std::vector<qint16> after(count);
    const int cutsBefore = s_headCt->cutIndex();

    // "Cut object": the object's voxels and nothing else.
    ObjectCutTool cut;
    QMouseEvent event = press(click, Qt::LeftButton);
    EXPECT_FALSE(cut.mousePressEvent(view.get(), &event));
    render(view.get());
    saveShot(view.get(), QStringLiteral("head-bone-object-cut"));
    ASSERT_EQ(hxReadVolumeVoxels(volume, after.data(), HXTypeSigned16), HXNoError);
    EXPECT_EQ(s_headCt->cutIndex(), cutsBefore + 1);
    int64_t mismatches = 0;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const uint64_t i = (uint64_t(z) * ny + y) * nx + x;
                const uint64_t m = (uint64_t(z) * ny + y) * uint64_t(width) + x;
                mismatches += (before[i] != after[i]) != bitAt(object.data(), m);
            }
    EXPECT_EQ(mismatches, 0);
    ASSERT_TRUE(s_headCt->undoCut());
    ASSERT_EQ(hxReadVolumeVoxels(volume, after.data(), HXTypeSigned16), HXNoError);
    EXPECT_TRUE(after == before);

    // "Cut all except object": what stays is the grown component.
    render(view.get());
    InvertObjectCutTool invert;
    EXPECT_FALSE(invert.mousePressEvent(view.get(), &event));
    EXPECT_EQ(s_headCt->cutIndex(), cutsBefore + 1);
    render(view.get());
    saveShot(view.get(), QStringLiteral("head-bone-all-except-object"));
    ASSERT_EQ(hxReadVolumeVoxels(volume, after.data(), HXTypeSigned16), HXNoError);
    int64_t wrong = 0, removed = 0;
    for (uint64_t i = 0; i < count; ++i) {
        wrong += grown(i) ? before[i] != after[i] : after[i] != kRemoved;
        removed += after[i] == kRemoved;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(removed, int64_t(count / 2));
    ASSERT_TRUE(s_headCt->undoCut());
    ASSERT_EQ(hxReadVolumeVoxels(volume, after.data(), HXTypeSigned16), HXNoError);
    EXPECT_TRUE(after == before);
    EXPECT_EQ(s_headCt->cutIndex(), cutsBefore);
}

namespace {

// The distance from p to the polygon's nearest edge.
double edgeDistance(const QPolygonF &polygon, const QPointF &p)
{
    double best = 1e30;
    for (int i = 0; i < polygon.size(); ++i) {
        const QPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        const QPointF ab = b - a;
        const double len2 = QPointF::dotProduct(ab, ab);
        double t = len2 > 0 ? QPointF::dotProduct(p - a, ab) / len2 : 0.0;
        t = std::max(0.0, std::min(1.0, t));
        const QPointF d = p - (a + t * ab);
        best = std::min(best, std::hypot(d.x(), d.y()));
    }
    return best;
}

} // namespace

// A polygon drawn with the tools on the head CT: the cut slot removes the
// voxels whose centres project inside it, the inverse slot those outside;
// each is one step of the model's undo list.
TEST_F(VolumeCutToolsTest, PolygonCutsOnTheHeadCt)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    ASSERT_NE(s_headCt, nullptr);
    const QSize size(384, 384);
    auto view = makeView({s_headCt}, size);
    view->rotateByAngles(M_PI / 2, 0.0);
    view->applyPendingCameraChanges();
    RenderConfig bone = shippedPreset(QStringLiteral("CT Bone"));
    WindowLevel windowLevel;
    view->applyRenderConfigs(&bone, &windowLevel, 0);
    render(view.get());

    HXVolume *volume = s_headCt->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    const uint64_t count = uint64_t(nx) * ny * nz;
    std::vector<qint16> before(count), after(count);
    ASSERT_EQ(hxReadVolumeVoxels(volume, before.data(), HXTypeSigned16), HXNoError);
    const int cutsBefore = s_headCt->cutIndex();

    // Vertices off the pixel grid: the library's inside test counts a voxel
    // projected exactly below a vertex on both of its edges.
    const QVector<QPointF> clicks = {QPointF(110.3, 90.3), QPointF(270.3, 120.3), QPointF(250.3, 300.3),
                                     QPointF(140.3, 280.3)};
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        PolygonCutTool cutTool;
        InvertedPolygonCutTool inverseTool;
        PolygonControllerTool *tool = inverse ? static_cast<PolygonControllerTool *>(&inverseTool) : &cutTool;
        view->addPaintTool(tool->createPaintTool());
        tool->setState(BaseControllerTool::Active);
        QVector<QPointF> used;
        QObject::connect(tool, &BaseControllerTool::finished, [&](BaseControllerTool *finished) {
            auto *polygonTool = static_cast<PolygonControllerTool *>(finished);
            used = polygonTool->polygon();
            EXPECT_TRUE(view->cutVolumesByContour(used, inverse));
        });
        for (int i = 0; i < clicks.size() - 1; ++i) {
            QMouseEvent left = press(clicks[i], Qt::LeftButton);
            EXPECT_TRUE(tool->mousePressEvent(view.get(), &left));
        }
        QMouseEvent move(QEvent::MouseMove, clicks.last(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        EXPECT_TRUE(tool->mouseMoveEvent(view.get(), &move));
        render(view.get());
        saveShot(view.get(), inverse ? QStringLiteral("head-bone-drawing-inverse-polygon")
                                     : QStringLiteral("head-bone-drawing-polygon"));
        // The rubber band is drawn over the frame in the tool's colour.
        const QImage shot = view->grab().toImage();
        int banded = 0;
        for (double t = 0.2; t < 0.85; t += 0.1) {
            const QPoint p = (clicks[0] + t * (clicks[1] - clicks[0])).toPoint();
            bool coloured = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QRgb c = shot.pixel(p + QPoint(dx, dy));
                    const int main = inverse ? qGreen(c) : qRed(c), other = inverse ? qRed(c) : qGreen(c);
                    coloured = coloured || (main > 150 && other < 100);
                }
            banded += coloured;
        }
        EXPECT_EQ(banded, 7);

        QMouseEvent right = press(clicks.last(), Qt::RightButton);
        EXPECT_TRUE(tool->mousePressEvent(view.get(), &right));
        ASSERT_EQ(used, clicks);
        EXPECT_TRUE(tool->polygon().isEmpty());
        EXPECT_EQ(s_headCt->cutIndex(), cutsBefore + 1);
        render(view.get());
        saveShot(view.get(), inverse ? QStringLiteral("head-bone-after-inverse-polygon-cut")
                                     : QStringLiteral("head-bone-after-polygon-cut"));

        ASSERT_EQ(hxReadVolumeVoxels(volume, after.data(), HXTypeSigned16), HXNoError);
        const QPolygonF polygon(clicks);
        // The view's projection of a voxel centre, the matrix taken once.
        double mvp[16];
        ASSERT_EQ(hxGetLayerModelViewProjectionMatrix(view->context(), 0, mvp), HXNoError);
        auto project = [&](double x, double y, double z) {
            const double w = mvp[12] * x + mvp[13] * y + mvp[14] * z + mvp[15];
            return view->toWidgetPoint(QPointF((mvp[0] * x + mvp[1] * y + mvp[2] * z + mvp[3]) / w,
                                               (mvp[4] * x + mvp[5] * y + mvp[6] * z + mvp[7]) / w));
        };
        for (const QVector3D &v : {QVector3D(0, 0, 0), QVector3D(nx - 1, ny / 2, nz - 1), QVector3D(17, 99, 5)}) {
            const QPointF expected = view->projectPoint(v), mine = project(v.x(), v.y(), v.z());
            EXPECT_NEAR(mine.x(), expected.x(), 1e-6);
            EXPECT_NEAR(mine.y(), expected.y(), 1e-6);
        }
        int64_t checked = 0, wrong = 0, removed = 0;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const uint64_t i = (uint64_t(z) * ny + y) * nx + x;
                    removed += before[i] != after[i];
                    if (before[i] == 0 && after[i] == 0)
                        continue;
                    const QPointF p = project(x, y, z);
                    // Centres within a pixel of an edge may fall either way.
                    if (edgeDistance(polygon, p) < 1.0)
                        continue;
                    const bool inside = polygon.containsPoint(p, Qt::OddEvenFill);
                    ++checked;
                    const bool bad = (before[i] != after[i]) != (inside != inverse);
                    if (bad && wrong < 5)
                        ADD_FAILURE() << x << " " << y << " " << z << " at " << p.x() << ", " << p.y() << " edge "
                                      << edgeDistance(polygon, p) << " inside " << inside << " " << before[i]
                                      << " -> " << after[i];
                    wrong += bad;
                }
        EXPECT_GT(removed, 0);
        EXPECT_GT(checked, 100000);
        EXPECT_EQ(wrong, 0);
        view->removePaintTool(tool->id());
        ASSERT_TRUE(s_headCt->undoCut());
        ASSERT_EQ(hxReadVolumeVoxels(volume, after.data(), HXTypeSigned16), HXNoError);
        EXPECT_TRUE(after == before);
        render(view.get());
    }
}

// Through the tool and a slot as the form's: every cut is one step on every
// layer, even one the polygon misses, and a two-vertex polygon cuts nothing.
TEST_F(VolumeCutToolsTest, PolygonCutIsOneStepOnEveryLayer)
{
    BlockVolume a(40, 24, 16, {{0, 39, 0, 23, 0, 15, 150}});
    BlockVolume b(40, 24, 16, {{0, 39, 0, 23, 0, 15, 150}});
    ASSERT_TRUE(a.model && b.model);
    auto view = makeView({a.model.get(), b.model.get()});
    const double away[16] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    view->setLayerMatrix(1, away);
    RenderConfig config = rampConfig();
    WindowLevel windowLevel;
    view->applyRenderConfigs(&config, &windowLevel, 0);
    view->applyRenderConfigs(&config, &windowLevel, 1);
    render(view.get());
    const std::vector<qint16> originalA = a.voxels(), originalB = b.voxels();

    PolygonCutTool tool;
    view->addPaintTool(tool.createPaintTool());
    tool.setState(BaseControllerTool::Active);
    int slotCalls = 0;
    QObject::connect(&tool, &BaseControllerTool::finished, [&](BaseControllerTool *) {
        ++slotCalls;
        view->cutVolumesByContour(tool.polygon(), false);
    });
    auto draw = [&](const QVector<QPointF> &points) {
        for (int i = 0; i < points.size() - 1; ++i) {
            QMouseEvent left = press(points[i], Qt::LeftButton);
            tool.mousePressEvent(view.get(), &left);
        }
        QMouseEvent right = press(points.last(), Qt::RightButton);
        tool.mousePressEvent(view.get(), &right);
    };

    draw({QPointF(40, 40), QPointF(120, 120)});
    EXPECT_EQ(slotCalls, 1);
    EXPECT_EQ(a.model->cutCount(), 0);
    EXPECT_EQ(b.model->cutCount(), 0);

    draw({QPointF(40, 40), QPointF(120, 40), QPointF(120, 120), QPointF(40, 120)});
    EXPECT_EQ(slotCalls, 2);
    EXPECT_NE(a.voxels(), originalA);
    EXPECT_EQ(b.voxels(), originalB);
    for (const BlockVolume *v : {&a, &b}) {
        EXPECT_EQ(v->model->cutCount(), 1);
        EXPECT_EQ(v->model->cutIndex(), 1);
        ASSERT_TRUE(v->model->undoCut());
    }
    EXPECT_EQ(a.voxels(), originalA);
}
