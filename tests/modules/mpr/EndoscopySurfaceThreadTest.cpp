// The endoscopy surface thread on a synthetic cavity and on the head CT,
// whose kept region scipy labels from the same visible voxels.
#include "EndoscopyTestSupport.h"

#include "CreateEndoscopySurfaceThread.h"
#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "TestData.h"
#include "WindowLevel.h"

#include "../volume/VolumeTestSupport.h"

#include "trianglemesh.h"
#include "voxelmap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <map>
#include <utility>

using namespace EndoscopyTestSupport;

// PoCL, which the library's device list loads for the head CT's loader,
// hands threads stacks taken from malloc; AddressSanitizer would unmap them
// as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

struct Built
{
    QSharedPointer<MeshModel> model;
    QSharedPointer<MeshTreeItem> item;
    QString error;
};

Built build(const PixelDataHandle &volume, const RenderConfig &config, double transparency = 0.5)
{
    CreateEndoscopySurfaceThread thread;
    thread.setVolume(volume);
    thread.setRenderConfig(config);
    thread.setTransparency(transparency);
    thread.start();
    EXPECT_TRUE(thread.wait(600000));
    return {thread.meshModel(), thread.treeItem(), thread.errorMessage()};
}

// Every side of every face is met exactly once the other way round.
bool isClosed(const TriangleMesh *mesh)
{
    std::map<std::pair<int32_t, int32_t>, int> sides;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            ++sides[{mesh->faces[f].v[k], mesh->faces[f].v[(k + 1) % 3]}];
    for (const auto &side : sides) {
        const auto back = sides.find({side.first.second, side.first.first});
        if (side.second != 1 || back == sides.end() || back->second != 1)
            return false;
    }
    return true;
}

using VoxelMapOwner = std::unique_ptr<VoxelMap, decltype(&freeVoxelMap)>;

bool bitOf(const VoxelMap *map, int x, int y, int z)
{
    const uint64_t i = (uint64_t(z - map->zMin) * map->sizeY + uint64_t(y - map->yMin)) * map->sizeX
        + uint64_t(x - map->xMin);
    return (map->bits[i / 32] >> (i % 32)) & 1u;
}

void setBit(VoxelMap *map, int x, int y, int z)
{
    const uint64_t i = (uint64_t(z - map->zMin) * map->sizeY + uint64_t(y - map->yMin)) * map->sizeX
        + uint64_t(x - map->xMin);
    map->bits[i / 32] |= 1u << (i % 32);
}

} // namespace

// The ellipsoid of air is the cavity: the corners' air, each part larger
// than it, is not part of the surface.
TEST(EndoscopySurfaceThread, SyntheticCavityIsTheClosedEllipsoid)
{
    CacheScope cache;
    const PixelDataHandle volume = cachedVolume(QStringLiteral("cavity"), 96, cavityValue);
    ASSERT_NE(volume.entry(), nullptr);
    const Built built = build(volume, invertedConfig(stepConfig(500.0)), 0.25);
    ASSERT_EQ(built.error, QString());
    ASSERT_TRUE(built.model && built.item);
    const QSharedPointer<TriangleMesh> mesh = built.model->mesh();
    ASSERT_TRUE(mesh);

    int box[6] = {96, 96, 96, -1, -1, -1};
    int cells = 0;
    for (int z = 0; z < 96; ++z)
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                const double ex = (x - 44.0) / 20.0, ey = (y - 50.0) / 14.0, ez = (z - 47.5) / 10.0;
                if (ex * ex + ey * ey + ez * ez > 1.0)
                    continue;
                ++cells;
                const int p[3] = {x, y, z};
                for (int a = 0; a < 3; ++a) {
                    box[a] = std::min(box[a], p[a]);
                    box[a + 3] = std::max(box[a + 3], p[a]);
                }
            }
    double bounds[6];
    built.model->bounds(bounds);
    for (int a = 0; a < 6; ++a)
        EXPECT_NEAR(bounds[a], box[a], 2.0) << a;
    EXPECT_TRUE(isClosed(mesh.data()));
    EXPECT_NEAR(std::abs(built.model->volume()), cells, 0.15 * cells);
    EXPECT_TRUE(built.model->polygonMesh());

    // Made on the worker, handed to the thread that started it.
    EXPECT_EQ(built.model->thread(), QThread::currentThread());
    EXPECT_EQ(built.item->thread(), QThread::currentThread());
    EXPECT_EQ(built.item->viewModel()->thread(), QThread::currentThread());
    EXPECT_EQ(built.item->meshModel(), built.model);
    EXPECT_EQ(built.item->drawFlags(), 4);
    EXPECT_EQ(built.item->color(), QColor::fromRgbF(1.0, 1.0, 1.0, 0.75));
    RecordProperty("triangles", mesh->faceCount);
}

TEST(EndoscopySurfaceThread, BadInputGivesTheErrorAndAnEmptyModel)
{
    CacheScope cache;
    const PixelDataHandle cavity = cachedVolume(QStringLiteral("cavity"), 96, cavityValue);
    const PixelDataHandle cornersOnly = cachedVolume(QStringLiteral("corners"), 96, [](int x, int y, int z) {
        return qint16(std::abs(x - 47.5) + std::abs(y - 47.5) + std::abs(z - 47.5) > 100.0 ? -1000 : 1000);
    });
    ASSERT_NE(cavity.entry(), nullptr);
    ASSERT_NE(cornersOnly.entry(), nullptr);
    RenderConfig nothing = stepConfig(500.0);
    nothing.chartPoints(QStringLiteral("Step")).last().opacity = FixedDecimal(0.0, 3);

    struct Case
    {
        const char *what;
        PixelDataHandle volume;
        RenderConfig config;
        const char *error;
    };
    const Case cases[] = {
        {"no volume", PixelDataHandle(), invertedConfig(stepConfig(500.0)), "Invalid thread parameters"},
        {"a preset that shows nothing", cavity, nothing, "No surface found"},
        {"only the corners' air shows", cornersOnly, invertedConfig(stepConfig(500.0)), "No surface found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built built = build(c.volume, c.config);
        EXPECT_EQ(built.error, QLatin1String(c.error));
        ASSERT_TRUE(built.model && built.item);
        EXPECT_FALSE(built.model->mesh());
        EXPECT_EQ(built.item->meshModel(), built.model);
    }
}

// Regions through any of the eight corners of the box go, whatever else
// they reach; a region clear of them stays.
TEST(EndoscopySurfaceThread, CornerRegionsAreCleared)
{
    // Rows of whole words: the map is wider than the volume's box, as the
    // volume model makes it.
    VoxelMapOwner map(createVoxelMap(0, 31, 0, 7, 0, 5, VoxelMapBitsOnly), &freeVoxelMap);
    ASSERT_TRUE(map);
    const int box[6] = {0, 0, 0, 9, 7, 5};
    // One voxel at each corner, a row joining corners 0 and 1, a blob in the
    // middle, and one past the box's x bound touching no corner.
    for (int k = 0; k < 8; ++k)
        setBit(map.get(), (k & 1) ? 9 : 0, (k & 2) ? 7 : 0, (k & 4) ? 5 : 0);
    for (int x = 0; x <= 9; ++x)
        setBit(map.get(), x, 0, 0);
    setBit(map.get(), 1, 7, 5);
    for (int x = 4; x <= 5; ++x)
        setBit(map.get(), x, 3, 2);
    setBit(map.get(), 20, 0, 0);

    ASSERT_TRUE(CreateEndoscopySurfaceThread::removeCornerRegions(map.get(), box));
    int left = 0;
    for (int z = 0; z <= 5; ++z)
        for (int y = 0; y <= 7; ++y)
            for (int x = 0; x <= 31; ++x)
                left += bitOf(map.get(), x, y, z);
    EXPECT_EQ(left, 3);
    EXPECT_TRUE(bitOf(map.get(), 4, 3, 2));
    EXPECT_TRUE(bitOf(map.get(), 5, 3, 2));
    EXPECT_TRUE(bitOf(map.get(), 20, 0, 0));
}

// Closed surfaces have an even number of faces: the limit moves instead,
// to the face count and one step below it.
TEST(EndoscopySurfaceThread, DecimatesOnlyAboveTheLimit)
{
    EXPECT_EQ(CreateEndoscopySurfaceThread::kMaximumTriangles, 300000);
    const auto ball = [] {
        VoxelMapOwner map(createVoxelMap(0, 31, 0, 31, 0, 31, VoxelMapBitsOnly), &freeVoxelMap);
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    if ((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) + (z - 15.5) * (z - 15.5) < 144.0)
                        setBit(map.get(), x, y, z);
        return createSurfaceFromVoxels(map.get(), 6, QVector3D(0, 0, 0), 1.0);
    };
    const QSharedPointer<TriangleMesh> atLimit = ball();
    ASSERT_TRUE(atLimit);
    const int32_t faces = atLimit->faceCount;
    ASSERT_GT(faces, 1000);
    CreateEndoscopySurfaceThread::finishSurface(atLimit.data(), faces);
    EXPECT_EQ(atLimit->faceCount, faces);
    EXPECT_EQ(countLiveFaces(atLimit.data()), faces);

    const QSharedPointer<TriangleMesh> above = ball();
    ASSERT_TRUE(above);
    CreateEndoscopySurfaceThread::finishSurface(above.data(), faces - 1);
    EXPECT_LE(countLiveFaces(above.data()), faces - 1);
    EXPECT_GT(countLiveFaces(above.data()), 0);
    // Compacted: no deleted records are left behind.
    EXPECT_EQ(above->faceCount, countLiveFaces(above.data()));
}

// The inverted skin preset shows the air: the surface is the region clear
// of the corners with the largest box, as scipy labels the same voxels.
TEST(EndoscopySurfaceThread, HeadCtCavityMatchesScipyLabelling)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    CacheScope cache;
    const PixelDataHandle volume = cachedHeadCt(folder);
    ASSERT_NE(volume.entry(), nullptr);
    const RenderConfig skin = shippedPreset(QStringLiteral("CT Skin"));
    ASSERT_EQ(skin.name(), QStringLiteral("CT Skin"));
    const RenderConfig config = invertedConfig(skin);

    const Built built = build(volume, config);
    ASSERT_EQ(built.error, QString());
    ASSERT_TRUE(built.model && built.model->mesh());
    const TriangleMesh *mesh = built.model->mesh().data();
    EXPECT_LE(mesh->faceCount, CreateEndoscopySurfaceThread::kMaximumTriangles);

    // The visible voxels read back from the volume, one byte each.
    const auto *model = static_cast<const VolumeModel *>(volume.data());
    int voxelBox[6];
    ASSERT_TRUE(model->voxelBounds(voxelBox));
    const int nx = voxelBox[3] + 1, ny = voxelBox[4] + 1, nz = voxelBox[5] + 1;
    VoxelMapOwner map(model->createVisibleVoxelMap(config, WindowLevel(), VoxelMapBitsOnly), &freeVoxelMap);
    ASSERT_TRUE(map);
    QByteArray visible(nx * ny * nz, 0);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                visible[(z * ny + y) * nx + x] = char(bitOf(map.get(), x, y, z));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString maskPath = dir.filePath(QStringLiteral("visible.bin"));
    QFile file(maskPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(visible);
    file.close();

    const char *script = R"(
import sys, numpy
from scipy import ndimage
path, nx, ny, nz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mask = numpy.fromfile(path, dtype=numpy.uint8).reshape(nz, ny, nx).astype(bool)
labels, count = ndimage.label(mask)
corners = {labels[z, y, x] for z in (0, nz - 1) for y in (0, ny - 1) for x in (0, nx - 1)} - {0}
best, best_box = None, -1
for index, found in enumerate(ndimage.find_objects(labels)):
    if found is None or index + 1 in corners:
        continue
    size = 1
    for s in found:
        size *= s.stop - s.start
    if size > best_box:
        best, best_box = index, size
z, y, x = ndimage.find_objects(labels)[best]
print(x.start, y.start, z.start, x.stop - 1, y.stop - 1, z.stop - 1, int((labels == best + 1).sum()), count, len(corners))
)";
    bool ok = false;
    const QStringList fields =
        VolumeTestSupport::runPython(QString::fromLatin1(script),
                                     {maskPath, QString::number(nx), QString::number(ny), QString::number(nz)}, &ok)
            .trimmed()
            .split(QLatin1Char(' '));
    ASSERT_TRUE(ok);
    ASSERT_EQ(fields.size(), 9);
    double bounds[6];
    built.model->bounds(bounds);
    for (int a = 0; a < 6; ++a)
        EXPECT_NEAR(bounds[a], fields[a].toDouble(), 2.0) << a;
    RecordProperty("triangles", mesh->faceCount);
    RecordProperty("vertices", mesh->vertexCount);
    RecordProperty("kept_voxels", fields[6].toStdString());
    RecordProperty("regions", fields[7].toStdString());
    RecordProperty("bounds", QStringLiteral("%1 %2 %3 .. %4 %5 %6")
                                 .arg(bounds[0]).arg(bounds[1]).arg(bounds[2])
                                 .arg(bounds[3]).arg(bounds[4]).arg(bounds[5]).toStdString());
}
