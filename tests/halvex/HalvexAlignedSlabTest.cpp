// Planes and slabs along the volume's axes: their own sampling gives the
// general trilinear sampling's values, bit for bit, and on the voxel grid the
// voxels themselves.
#include "HalvexVolumeTestUtil.h"

#include <hxaligned.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

// One voxel type with its density range and storage offset. A density is stored as density - min +
// offset: with minimum 0 and offset 300, the 8-bit densities 0 to 255 become 300 to 555.
struct AlignedVolume {
    const char *name;
    HXEnum type;
    int min, max;
    unsigned short offset;
};

// Random densities over the type's whole range, stored values up to 65535.
template <typename T>
VolumePtr randomTypedVolume(const AlignedVolume &kind, int nx, int ny, int nz, Densities<T> *densities = nullptr)
{
    // The fixed seed gives the same densities for the same kind and size on every call.
    std::mt19937 random(11);
    // Drawn as int, because uniform_int_distribution is not specified for 8-bit types. Both ends
    // of the range can occur.
    std::uniform_int_distribution<int> value(kind.min, kind.max);
    Densities<T> d { nx, ny, nz, std::vector<T>(size_t(nx) * ny * nz) };
    for (T &v : d.values)
        v = T(value(random));
    // Hands out a copy for the tests that use the densities themselves as the reference.
    if (densities)
        *densities = d;
    return loadVolume(d, kind.type, kind.min, kind.max, kind.offset);
}

// Turns the run-time voxel type into the matching template instance; the default case takes the
// unsigned 16-bit volumes.
VolumePtr alignedTestVolume(const AlignedVolume &kind, int nx, int ny, int nz)
{
    switch (kind.type) {
    case HXTypeSigned8:
        return randomTypedVolume<int8_t>(kind, nx, ny, nz);
    case HXTypeUnsigned8:
        return randomTypedVolume<uint8_t>(kind, nx, ny, nz);
    case HXTypeSigned16:
        return randomTypedVolume<int16_t>(kind, nx, ny, nz);
    default:
        return randomTypedVolume<uint16_t>(kind, nx, ny, nz);
    }
}

const AlignedVolume kAlignedVolumes[] = {
    { "unsigned 16-bit, the whole stored range", HXTypeUnsigned16, 0, 65535, 0 },
    { "signed 16-bit", HXTypeSigned16, -1024, 3071, 0 },
    { "unsigned 8-bit, offset", HXTypeUnsigned8, 0, 255, 300 },
    { "signed 8-bit", HXTypeSigned8, -128, 127, 0 },
};

// A plane in the frame of its column axis a, row axis b and depth axis m:
// origin (along a, b, m) and the steps along a and b, in voxels.
struct AlignedPlacement {
    const char *name;
    double origin[3];
    double stepA, stepB;
};

// Sizes 23 x 19 x 21 cross the bricks on every axis; images of 30 x 28 reach
// past the volume.
const int kAlignedSize[3] = { 23, 19, 21 };

// The sizes along the three axes are needed because some placements start at the far end: with 23
// columns, "backwards" begins at column 22 and steps down.
std::vector<AlignedPlacement> alignedPlacements(int na, int nb, int nm)
{
    return {
        { "on the grid", { 2, 1, 7 }, 1, 1 },
        { "half a voxel along the columns", { 2.5, 1, 7 }, 1, 1 },
        { "half a voxel along the rows", { 2, 1.5, 7 }, 1, 1 },
        { "half a voxel in depth", { 2, 1, 7.5 }, 1, 1 },
        { "off the grid, other steps", { 1.3, 0.7, 6.25 }, 0.8, 1.3 },
        { "on the grid, two voxels a step", { 0, 0, 3 }, 2, 2 },
        { "backwards", { na - 1.0, nb - 1.5, 4 }, -1, -1 },
        { "partly outside", { -4.5, -3, 3.3 }, 1.25, 1 },
        { "on the first face", { 0, 0, 0 }, 1, 1 },
        { "on the last face", { 0, 0, nm - 1.0 }, 1, 1 },
        { "past the last face", { 0, 0, nm + 2.0 }, 1, 1 },
        { "on the box's last column and row", { na - 1.0, nb - 1.0, 5 }, -1, -1 },
        // Columns and rows starting past the offset tables' guards.
        { "from far outside", { -40, -30.5, 9 }, 2, 1.5 },
    };
}

struct AlignedQuery {
    HXEnum method;
    float thickness;
};

// The thickness of 60 is well beyond the longest side of 23, so those slabs reach outside the
// volume. Fractional values end between voxels.
const AlignedQuery kAlignedQueries[] = {
    { HXTraceMPR, 0 },     { HXTraceMIP, 0 },     { HXTraceMIP, 1 },   { HXTraceMIP, 3.5f },
    { HXTraceMIP, 60 },    { HXTraceMinIP, 2 },   { HXTraceMinIP, 7.25f }, { HXTraceAIP, 0 },
    { HXTraceAIP, 1 },     { HXTraceAIP, 4.5f },  { HXTraceAIP, 60 },
    // A negative thickness walks the slab from its far end.
    { HXTraceMIP, -3.5f }, { HXTraceAIP, -4.5f },
};

// Runs both samplers on the same planes and compares the images exactly. Six ordered pairs of
// axes, 13 placements and 13 queries make 1014 comparisons for each volume.
TEST(HalvexAlignedSlabTest, EqualsTheGeneralSamplingForEveryOrientationPlacementAndMethod)
{
    const int w = 30, h = 28;
    for (const AlignedVolume &kind : kAlignedVolumes) {
        SCOPED_TRACE(kind.name);
        VolumePtr volume = alignedTestVolume(kind, kAlignedSize[0], kAlignedSize[1], kAlignedSize[2]);
        ASSERT_TRUE(volume);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                if (a == b)
                    continue;
                // The axis numbers add up to 3, so this is the one left over: columns along 0 and
                // rows along 2 leave depth axis 1.
                const int m = 3 - a - b;
                for (const AlignedPlacement &p : alignedPlacements(kAlignedSize[a], kAlignedSize[b], kAlignedSize[m])) {
                    // The placement is given along a, b and m; here it is put in x, y, z order.
                    // Each step vector keeps exact zeros on its other two axes, which the aligned
                    // sampler requires.
                    double origin[3];
                    double u[3] = { 0, 0, 0 };
                    double v[3] = { 0, 0, 0 };
                    origin[a] = p.origin[0];
                    origin[b] = p.origin[1];
                    origin[m] = p.origin[2];
                    u[a] = p.stepA;
                    v[b] = p.stepB;
                    for (const AlignedQuery &q : kAlignedQueries) {
                        SCOPED_TRACE(std::string(p.name) + ", columns along " + std::to_string(a) + ", rows along "
                                     + std::to_string(b) + ", method " + std::to_string(q.method) + ", thickness "
                                     + std::to_string(q.thickness));
                        // The images start with different values, 7 and 9, so a pixel that either
                        // sampler fails to write shows up as a difference.
                        std::vector<VoxelType> general(size_t(w) * h, 7), aligned(size_t(w) * h, 9);
                        hxGeneralSlab(volume.get(), origin, u, v, w, h, q.method, q.thickness, general.data());
                        // A result of 1 says that the aligned sampler took the slab. Without this
                        // check the comparison could run on an image it never drew.
                        ASSERT_EQ(hxAlignedSlab(volume.get(), origin, u, v, w, h, q.method, q.thickness,
                                                aligned.data()),
                                  1);
                        ASSERT_EQ(aligned, general);
                    }
                }
            }
        }
    }
}

// The aligned sampler must decline all other directions, so that its caller can turn to the
// general one.
TEST(HalvexAlignedSlabTest, OtherAxesAreLeftToTheGeneralSampling)
{
    VolumePtr volume = alignedTestVolume(kAlignedVolumes[1], 8, 8, 8);
    ASSERT_TRUE(volume);
    const double origin[3] = { 1, 1, 1 };
    struct Axes {
        const char *name;
        double u[3], v[3];
    };
    // Even a component of 1e-300 counts as off the axis: the test for zero is exact, without a
    // tolerance. Two steps along the same axis span no plane and are declined as well.
    const Axes declined[] = {
        { "a column axis a hair off x", { 1, 1e-12, 0 }, { 0, 1, 0 } },
        { "a row axis a hair off z", { 1, 0, 0 }, { -1e-300, 0, 1 } },
        { "both along x", { 1, 0, 0 }, { 2, 0, 0 } },
        { "oblique", { 0.6, 0.8, 0 }, { 0, 0, 1 } },
    };
    for (const Axes &axes : declined) {
        SCOPED_TRACE(axes.name);
        std::vector<VoxelType> image(16, 5);
        // Declining gives 0 and leaves the image untouched, as the fill value 5 shows.
        EXPECT_EQ(hxAlignedSlab(volume.get(), origin, axes.u, axes.v, 4, 4, HXTraceMPR, 0, image.data()), 0);
        EXPECT_EQ(image, std::vector<VoxelType>(16, 5));
    }
}

// Through the public query, a plane on the grid is the densities, in the
// volume's own type.
template <typename T>
void expectGridPlaneIsDensities(const AlignedVolume &kind)
{
    const int n = 12, z = 5;
    Densities<T> d;
    VolumePtr volume = randomTypedVolume<T>(kind, n, n, n, &d);
    ASSERT_TRUE(volume);
    const double origin[3] = { 0, 0, z };
    // The first three numbers are the step from column to column, the last three the step from row
    // to row. With unit steps from (0, 0, 5), pixel (c, r) is voxel (c, r, 5).
    const double axes[6] = { 1, 0, 0, 0, 1, 0 };
    std::vector<T> image(size_t(n) * n);
    // The image is asked for in the volume's own type, so it must hold densities again, with the
    // storage offset and minimum taken out.
    ASSERT_EQ(hxGetVolumeSlab(volume.get(), origin, axes, n, n, HXTraceMPR, 0, image.data(), kind.type),
              HXNoError);
    // The densities lie slice after slice: for n = 12 and z = 5 the plane is elements 720 to 863.
    const std::vector<T> plane(d.values.begin() + size_t(z) * n * n, d.values.begin() + size_t(z + 1) * n * n);
    EXPECT_EQ(image, plane);
}

TEST(HalvexAlignedSlabTest, PlanesOnTheGridAreTheDensitiesOfEveryType)
{
    for (const AlignedVolume &kind : kAlignedVolumes) {
        SCOPED_TRACE(kind.name);
        switch (kind.type) {
        case HXTypeSigned8:
            expectGridPlaneIsDensities<int8_t>(kind);
            break;
        case HXTypeUnsigned8:
            expectGridPlaneIsDensities<uint8_t>(kind);
            break;
        case HXTypeSigned16:
            expectGridPlaneIsDensities<int16_t>(kind);
            break;
        default:
            expectGridPlaneIsDensities<uint16_t>(kind);
            break;
        }
    }
}

// Along every pair of axes and both ways, a plane on the voxel grid (on the
// first and last voxel too) reads the densities, and one half a voxel off
// the grid along some axes the floor of the mean of the voxels it lies
// between: the densities themselves are the reference, not another sampling.
template <typename T>
void expectPlanesAreVoxelsOrTheirMeans(const AlignedVolume &kind)
{
    const int *n = kAlignedSize;
    Densities<T> d;
    VolumePtr volume = randomTypedVolume<T>(kind, n[0], n[1], n[2], &d);
    ASSERT_TRUE(volume);
    struct Shift {
        const char *name;
        double a, b, m;
    };
    // Shifts are only 0 or one half, so every voxel around a sample has the same weight and a
    // plain mean is the right reference.
    const Shift shifts[] = {
        { "on the grid", 0, 0, 0 },
        { "half a voxel in depth", 0, 0, 0.5 },
        { "half a voxel along the columns and rows", 0.5, 0.5, 0 },
        { "half a voxel along every axis", 0.5, 0.5, 0.5 },
    };
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            if (a == b)
                continue;
            const int m = 3 - a - b;
            for (const Shift &shift : shifts) {
                for (const double depth : { 0.0, 3.0, n[m] - 1.0 }) {
                    // Half a voxel past the last face has no second voxel to average with: with 23
                    // planes, depth 22.5 is skipped.
                    if (depth + shift.m > n[m] - 1.0)
                        continue;
                    // Backwards planes start at the far end and step down, and must read the same
                    // voxels.
                    for (const int way : { 1, -1 }) {
                        SCOPED_TRACE(std::string(shift.name) + ", columns along " + std::to_string(a) + ", rows along "
                                     + std::to_string(b) + ", depth " + std::to_string(depth) + ", way "
                                     + std::to_string(way));
                        // Half-voxel positions lie between neighbours, so there is one fewer of
                        // them: 23 voxels give 22 columns.
                        const int width = n[a] - (shift.a > 0), height = n[b] - (shift.b > 0);
                        double origin[3];
                        double axes[6] = { 0, 0, 0, 0, 0, 0 };
                        // With 23 voxels and a shift of one half, the backward walk starts at 21.5
                        // and its 22nd column is at 0.5, so it stays inside the volume.
                        origin[a] = way > 0 ? shift.a : n[a] - 1 - shift.a;
                        origin[b] = way > 0 ? shift.b : n[b] - 1 - shift.b;
                        origin[m] = depth + shift.m;
                        axes[a] = way;
                        // The row step is the second triple, hence the offset of 3.
                        axes[3 + b] = way;
                        std::vector<T> image(size_t(width) * height);
                        ASSERT_EQ(hxGetVolumeSlab(volume.get(), origin, axes, width, height, HXTraceMPR, 0,
                                                  image.data(), kind.type),
                                  HXNoError);
                        for (int r = 0; r < height; ++r) {
                            for (int c = 0; c < width; ++c) {
                                double p[3];
                                p[a] = origin[a] + c * way;
                                p[b] = origin[b] + r * way;
                                p[m] = origin[m];
                                int low[3], high[3];
                                for (int k = 0; k < 3; ++k) {
                                    low[k] = int(std::floor(p[k]));
                                    // On a whole coordinate low and high are the same voxel; at
                                    // 2.5 they are 2 and 3. Half a voxel off on all three axes
                                    // takes in 8 voxels.
                                    high[k] = p[k] > low[k] ? low[k] + 1 : low[k];
                                }
                                long sum = 0, count = 0;
                                for (int z = low[2]; z <= high[2]; ++z)
                                    for (int y = low[1]; y <= high[1]; ++y)
                                        for (int x = low[0]; x <= high[0]; ++x, ++count)
                                            sum += d.at(x, y, z);
                                // Floor, not integer division, which rounds towards zero: -3 and
                                // -4 have the mean -3.5, and the expected density is -4, not -3.
                                const long expected = long(std::floor(double(sum) / double(count)));
                                ASSERT_EQ(long(image[size_t(r) * width + c]), expected)
                                    << "column " << c << ", row " << r;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Each voxel type needs its own template instance, since the image is read back in that type.
TEST(HalvexAlignedSlabTest, PlanesAlongTheAxesAreTheVoxelsOrTheMeansOfThoseTheyLieBetween)
{
    for (const AlignedVolume &kind : kAlignedVolumes) {
        SCOPED_TRACE(kind.name);
        switch (kind.type) {
        case HXTypeSigned8:
            expectPlanesAreVoxelsOrTheirMeans<int8_t>(kind);
            break;
        case HXTypeUnsigned8:
            expectPlanesAreVoxelsOrTheirMeans<uint8_t>(kind);
            break;
        case HXTypeSigned16:
            expectPlanesAreVoxelsOrTheirMeans<int16_t>(kind);
            break;
        default:
            expectPlanesAreVoxelsOrTheirMeans<uint16_t>(kind);
            break;
        }
    }
}

// A mean of whole voxels over more planes than a 32-bit sum of the brightest
// values holds: 39999 planes of values near 65535 sum past 2^31.
TEST(HalvexAlignedSlabTest, MeansOfTensOfThousandsOfPlanesOfBrightVoxels)
{
    const int nz = 40000;
    Densities<uint16_t> d { 2, 2, nz, std::vector<uint16_t>(size_t(4) * nz) };
    // Values run from 65535 down to 65529. The step of 7 does not divide evenly into the 4 voxels
    // of a plane, so each pixel gets its own sequence.
    for (size_t i = 0; i < d.values.size(); ++i)
        d.values[i] = uint16_t(65535 - i % 7);
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 65535, 0);
    ASSERT_TRUE(volume);
    // The origin is halfway along z, and the slab is twice as long as the volume, so it passes
    // both faces.
    const double origin[3] = { 0, 0, nz / 2 };
    const double u[3] = { 1, 0, 0 };
    const double v[3] = { 0, 1, 0 };
    std::vector<VoxelType> general(4, 7), aligned(4, 9);
    // Reaching past both faces: planes 0 to nz - 2, each one voxel of the
    // slab's length from its start.
    hxGeneralSlab(volume.get(), origin, u, v, 2, 2, HXTraceAIP, 2.0f * nz, general.data());
    ASSERT_EQ(hxAlignedSlab(volume.get(), origin, u, v, 2, 2, HXTraceAIP, 2.0f * nz, aligned.data()), 1);
    EXPECT_EQ(aligned, general);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            // The reference needs 64 bits: 39999 * 65535 is 2621334465, above the 2147483647 that
            // a signed 32-bit sum can hold.
            uint64_t sum = 0;
            for (int z = 0; z < nz - 1; ++z)
                sum += d.at(x, y, z);
            // Integer division drops the fraction, and the sampled mean must do the same.
            EXPECT_EQ(aligned[size_t(y) * 2 + x], sum / (nz - 1)) << x << ", " << y;
        }
    }
}

} // namespace
