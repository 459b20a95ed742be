// The thin-region selection against box shapes with known surfaces and
// against scipy's labelling and erosion of random masks, and the slice
// image written for inspection.
#include "VolumeTestSupport.h"

#include "ThinVoxelRegions.h"
#include "voxelmap.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

using namespace VolumeTestSupport;

namespace {

// Checks selectThinVoxelRegions, which narrows a voxel map in place to its 6-connected regions
// that are large enough and whose ratio of voxels to surface voxels is at or under a limit. Each
// case builds a map through emptyMap and setVoxel, runs the selection and compares the remaining
// bits with counts worked out by hand or with masks that a Python script writes to a temporary
// folder. Because the selection overwrites the bits, each run needs a new map. The last test
// covers the picture written of a single slice.
struct MapDeleter
{
    void operator()(VoxelMap *map) const { freeVoxelMap(map); }
};
using MapPointer = std::unique_ptr<VoxelMap, MapDeleter>;

// The map's bounds are inclusive, hence the size minus one: 160 voxels along x run from 0 to 159.
// The result can be null, so callers assert it before use.
MapPointer emptyMap(int sx, int sy, int sz)
{
    return MapPointer(createVoxelMap(0, sx - 1, 0, sy - 1, 0, sz - 1, 0));
}

void setVoxel(VoxelMap *map, int x, int y, int z)
{
    // Bits are packed with x fastest and no padding between rows. In the 160 x 130 x 40 map, voxel
    // (5, 5, 7) is (7 * 130 + 5) * 160 + 5 = 146405, which is bit 5 of word 4575. Coordinates are
    // not checked against the map.
    const uint64_t index = (uint64_t(z) * uint64_t(map->sizeY) + uint64_t(y)) * uint64_t(map->sizeX) + uint64_t(x);
    map->bits[index / 32] |= 1u << (index % 32);
}

// Takes the bit array apart from the map, so an array other than map->bits can be read with the
// same dimensions. The index must match the one in setVoxel.
bool voxel(const VoxelMap *map, const uint32_t *bits, int x, int y, int z)
{
    const uint64_t index = (uint64_t(z) * uint64_t(map->sizeY) + uint64_t(y)) * uint64_t(map->sizeX) + uint64_t(x);
    return bits[index / 32] >> (index % 32) & 1u;
}

// Both corners belong to the box: 5 to 104 in x and y with z fixed at 7 gives 100 * 100 * 1 =
// 10000 voxels.
void setBox(VoxelMap *map, int x0, int y0, int z0, int x1, int y1, int z1)
{
    for (int z = z0; z <= z1; ++z)
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                setVoxel(map, x, y, z);
}

// Counts whole words, so a bit set beyond the last voxel in the final word would be counted as
// well.
int64_t count(const VoxelMap *map, const uint32_t *bits)
{
    int64_t n = 0;
    for (uint64_t w = 0; w < map->wordCount; ++w)
        n += __builtin_popcount(bits[w]);
    return n;
}

} // namespace

TEST(ThinVoxelRegionsTest, SizeAndRatioOfBoxShapes)
{
    enum Shape { SmallBlocks, Plate, Cube, CornerPlates };
    struct Case {
        const char *name;
        Shape shape;
        double maxRatio;
        int64_t selected;
    };
    // 30^3 = 27000 voxels of which 28^3 = 21952 are inside: 5048 on the
    // surface, a ratio of 5.3487.
    const Case cases[] = {
        {"blocks under 1000", SmallBlocks, 1e9, 0},
        {"plate at ratio 1", Plate, 1.0, 10000},
        {"plate under ratio 1", Plate, 0.999, 0},
        {"cube just under its ratio", Cube, 5.348, 0},
        {"cube at its ratio", Cube, 5.349, 27000},
        {"corner plates, the thin one", CornerPlates, 2.0, 10000},
        {"corner plates, both", CornerPlates, 6.0, 10000 + 27000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPointer map = emptyMap(160, 130, 40);
        ASSERT_TRUE(map);
        switch (c.shape) {
        case SmallBlocks:
            // 999 voxels each, one pair touching only along an edge.
            setBox(map.get(), 0, 0, 0, 8, 10, 9);
            // These two boxes share only the edge between x 28 and 29 and y 10 and 11. Labelling
            // that joined voxels across an edge would merge them into one region above the size
            // limit, and the ratio of 1e9 would let it through.
            setBox(map.get(), 20, 0, 0, 28, 10, 9);
            setBox(map.get(), 29, 11, 0, 37, 21, 9);
            break;
        case Plate:
            // One voxel thick, so each voxel is on the surface and the ratio is exactly 1. The
            // limits 1.0 and 0.999 show that the comparison includes equality.
            setBox(map.get(), 5, 5, 7, 104, 104, 7);
            break;
        case Cube:
            setBox(map.get(), 40, 40, 5, 69, 69, 34);
            break;
        case CornerPlates:
            // The plate and the cube meet only at one corner: two 6-connected
            // regions, each judged by its own ratio.
            setBox(map.get(), 0, 0, 0, 99, 99, 0);
            // Joined across the corner, the two would have 37000 / (10000 + 5048) = 2.46 as their
            // ratio, and the limit of 2.0 would select nothing instead of the plate.
            setBox(map.get(), 100, 100, 1, 129, 129, 30);
            break;
        }
        const int64_t before = countVoxelMapBits(map.get());
        // Copied beforehand because the selection rewrites map->bits, and the input is needed for
        // the comparison with work4.
        std::vector<uint32_t> original(map->bits, map->bits + map->wordCount);
        ASSERT_TRUE(selectThinVoxelRegions(map.get(), c.maxRatio));
        EXPECT_EQ(countVoxelMapBits(map.get()), c.selected);
        // The examined voxels are left in the fourth work array, work1 clean.
        EXPECT_EQ(std::vector<uint32_t>(map->work4, map->work4 + map->wordCount), original);
        EXPECT_EQ(count(map.get(), map->work1), 0);
        EXPECT_EQ(count(map.get(), map->work4), before);
    }
}

namespace {

// Smoothed noise over a thin slab of two joined plates: scipy labels the
// 6-connected regions, measures each large one's surface by an erosion
// with the full 3x3x3 block (outside the box empty), and gives the mask,
// the large regions and those at or under a ratio between the regions'.
const char *const kRegionsScript = R"(
import sys, numpy
from scipy import ndimage
out, seed = sys.argv[1], int(sys.argv[2])
rng = numpy.random.default_rng(seed)
nz, ny, nx = 40, 50, 64
noise = ndimage.gaussian_filter(rng.normal(size=(nz, ny, nx)), sigma=3.0)
mask = noise > numpy.quantile(noise, 0.7)
# a few plates: thin structures among the blobs
mask[18:22] = False
mask[19, 5:45, 4:60] = rng.random((40, 56)) < 0.97
mask[20, 8:30, 10:60] = True
labels, count = ndimage.label(mask, structure=ndimage.generate_binary_structure(3, 1))
sizes = ndimage.sum_labels(numpy.ones_like(labels), labels, index=numpy.arange(1, count + 1)).astype(int)
ratios = {}
for i, n in enumerate(sizes, start=1):
    if n < 1000:
        continue
    region = labels == i
    inner = ndimage.binary_erosion(region, structure=numpy.ones((3, 3, 3)), border_value=0)
    ratios[i] = n / (n - int(inner.sum()))
values = sorted(ratios.values())
limit = (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2 if len(values) > 1 else 1e9
large = numpy.isin(labels, list(ratios))
thin = numpy.isin(labels, [i for i, r in ratios.items() if r <= limit])
mask.astype(numpy.uint8).tofile(out + '.mask')
large.astype(numpy.uint8).tofile(out + '.large')
thin.astype(numpy.uint8).tofile(out + '.thin')
print(nx, ny, nz, repr(limit), len(ratios), int(count), ' '.join('%.3f' % v for v in values))
)";

// A file that can't be opened gives an empty vector, which the callers' size assertions turn into
// a failure.
std::vector<uint8_t> readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    return std::vector<uint8_t>(data.begin(), data.end());
}

} // namespace

TEST(ThinVoxelRegionsTest, RegionsAndSurfacesAsScipyFindsThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        const QString base = dir.filePath(QStringLiteral("r%1").arg(seed));
        bool ok = false;
        const QStringList out = runPython(QString::fromLatin1(kRegionsScript), {base, QString::number(seed)}, &ok)
                                    .trimmed()
                                    .split(QLatin1Char(' '));
        ASSERT_TRUE(ok);
        // The script prints the three dimensions, the limit and two counts before the ratios; the
        // indexing below needs these first fields.
        ASSERT_GE(out.size(), 6);
        const int nx = out[0].toInt(), ny = out[1].toInt(), nz = out[2].toInt();
        const double limit = out[3].toDouble();
        // The script puts the limit midway between two middle ratios. With three regions that is
        // between the first and second, so one is expected as thin and two are not.
        EXPECT_GE(out[4].toInt(), 3) << "large regions";
        const std::vector<uint8_t> mask = readBytes(base + QStringLiteral(".mask"));
        ASSERT_EQ(mask.size(), size_t(nx) * ny * nz);
        // The limit of 1e9 keeps each large region and so tests labelling and size alone; the
        // second limit also tests the surface measure.
        for (const auto &[ratio, expectedFile] :
             {std::make_pair(1e9, QStringLiteral(".large")), std::make_pair(limit, QStringLiteral(".thin"))}) {
            SCOPED_TRACE(ratio);
            const std::vector<uint8_t> expected = readBytes(base + expectedFile);
            ASSERT_EQ(expected.size(), mask.size());
            MapPointer map = emptyMap(nx, ny, nz);
            ASSERT_TRUE(map);
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        if (mask[(size_t(z) * ny + y) * nx + x])
                            setVoxel(map.get(), x, y, z);
            ASSERT_TRUE(selectThinVoxelRegions(map.get(), ratio));
            int64_t wrong = 0, selected = 0;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x) {
                        const bool want = expected[(size_t(z) * ny + y) * nx + x] != 0;
                        // Adds one for each voxel that differs in either direction, so both
                        // missing and surplus voxels count.
                        wrong += voxel(map.get(), map->bits, x, y, z) != want;
                        selected += want;
                    }
            EXPECT_EQ(wrong, 0);
            // Guards against an empty expectation, which an empty selection would match.
            EXPECT_GT(selected, 1000);
        }
    }
}

// One slice as a monochrome picture: set voxels white, bit x at column x.
TEST(ThinVoxelRegionsTest, SliceImage)
{
    // A width of 37 makes rows start inside a word: row 1 of slice 0 begins at bit 5 of word 1.
    // The voxels below include the first and last of slice 1, indices 185 and 369.
    MapPointer map = emptyMap(37, 5, 3);
    ASSERT_TRUE(map);
    setVoxel(map.get(), 0, 0, 1);
    setVoxel(map.get(), 36, 4, 1);
    setVoxel(map.get(), 9, 2, 1);
    // Lies in the next slice at the same column and row. A picture of slice 2 would have one white
    // pixel, not three.
    setVoxel(map.get(), 9, 2, 2);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("slice.png"));
    saveVoxelMapSliceImage(map.get(), file, 1);
    QImage image(file);
    ASSERT_EQ(image.size(), QSize(37, 5));
    int white = 0;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x)
            white += qGray(image.pixel(x, y)) > 128;
    EXPECT_EQ(white, 3);
    EXPECT_GT(qGray(image.pixel(0, 0)), 128);
    EXPECT_GT(qGray(image.pixel(36, 4)), 128);
    EXPECT_GT(qGray(image.pixel(9, 2)), 128);
    // A slice outside the map writes nothing.
    const QString outside = dir.filePath(QStringLiteral("outside.png"));
    // Slices run from 0 to 2, so 3 is the first index past the end.
    saveVoxelMapSliceImage(map.get(), outside, 3);
    EXPECT_FALSE(QFile::exists(outside));
}
