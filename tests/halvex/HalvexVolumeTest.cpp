/*
 * Checks the hx volume library through its C-style API: voxel storage and read-back, geometry and
 * placement rules, resampling tables, octrees and image scaling. Most volume tests follow one
 * path: set the dimensions, then output spacing and density range, allocate, add the slices in z
 * order, and compare the stored voxels with values worked out independently. Error tests also
 * check that a refused call leaves the volume's state as it was. Random input comes from fixed
 * seeds, and shared helpers do the brute-force comparisons. The resampling tests build their
 * expected values from the same sample tables that the library's own functions return.
 */
#include "HalvexVolumeTestUtil.h"

#include <hxoctree.h>
#include <hxresample.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

// NaN compares false with everything, so a check written as "spacing <= 0" lets it through. The
// refusal tests use it to make sure that validation asks for a positive, finite value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills a volume with uniform noise between low and high, both ends included, so both must fit in
// T. The fixed seed makes repeated runs use the same values.
template <typename T>
Densities<T> randomDensities(int nx, int ny, int nz, int low, int high, unsigned seed)
{
    Densities<T> d { nx, ny, nz, {} };
    std::mt19937 random(seed);
    // The distribution draws int rather than T because the standard does not allow 8-bit types as
    // its result type.
    std::uniform_int_distribution<int> value(low, high);
    // Casting the first factor makes the whole product size_t, so it cannot overflow int.
    d.values.resize(size_t(nx) * ny * nz);
    for (T &v : d.values)
        v = static_cast<T>(value(random));
    return d;
}

// Loads noise in one voxel type and expects identical values back, which works because low and
// high match the density range given to the volume and nothing gets clamped. The last check relies
// on loadVolume having added every slice: one more must be refused. A failed ASSERT leaves this
// helper but not the calling test.
template <typename T>
void expectRoundTrip(HXEnum type, int low, int high, HXThreads *threads)
{
    // 37 x 23 x 19 crosses brick edges on every axis (bricks of 5 x 9 x 17).
    const Densities<T> d = randomDensities<T>(37, 23, 19, low, high, 7u + type);
    VolumePtr volume = loadVolume(d, type, low, high, 0, threads);
    ASSERT_TRUE(volume);
    std::vector<T> back(d.values.size());
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), type), HXNoError);
    EXPECT_EQ(back, d.values);
    EXPECT_EQ(hxAddVolumeSlice(volume.get(), d.values.data(), type), HXErrorInvalidContextState);
}

TEST(HalvexVolumeTest, SlicesReadBackExactlyInEveryVoxelType)
{
    ThreadsPtr pool = startedPool(4);
    // The cast gives both list entries the same type, since a bare nullptr beside a pointer would
    // stop the list type from being deduced. Both runs must give the same result, with or without
    // worker threads.
    for (HXThreads *threads : { static_cast<HXThreads *>(nullptr), pool.get() }) {
        SCOPED_TRACE(threads ? "pool" : "no pool");
        expectRoundTrip<int8_t>(HXTypeSigned8, -128, 127, threads);
        expectRoundTrip<uint8_t>(HXTypeUnsigned8, 0, 255, threads);
        // The full 16-bit range has 65536 values and uses every stored code, which leaves no room
        // for a density offset. These round trips are exact only with offset 0.
        expectRoundTrip<int16_t>(HXTypeSigned16, -32768, 32767, threads);
        expectRoundTrip<uint16_t>(HXTypeUnsigned16, 0, 65535, threads);
    }
}

// Reads voxels up to three steps outside the volume and expects the nearest edge voxel. The size
// 11 x 10 x 18 leaves one voxel in the last brick of each axis (11 = 2 * 5 + 1, 10 = 9 + 1, 18 =
// 17 + 1), so the upper guard entries must clamp in the middle of a brick and not at its end.
TEST(HalvexVolumeTest, BrickOffsetTablesClampTheirGuardEntries)
{
    const Densities<uint16_t> d = randomDensities<uint16_t>(11, 10, 18, 0, 4000, 3);
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4000, 0);
    ASSERT_TRUE(volume);
    HXVolume *v = volume.get();
    for (int g = 1; g <= 3; ++g) {
        EXPECT_EQ(hxVoxel(v, -g, 2, 3), hxVoxel(v, 0, 2, 3));
        EXPECT_EQ(hxVoxel(v, 10 + g, 2, 3), hxVoxel(v, 10, 2, 3));
        EXPECT_EQ(hxVoxel(v, 4, 9 + g, 17 + g), hxVoxel(v, 4, 9, 17));
        EXPECT_EQ(hxVoxel(v, 4, -g, -g), hxVoxel(v, 4, 0, 0));
    }
    // Partial bricks count as whole ones: 512 / 5 rounds up to 103, 512 / 9 to 57 and 512 / 17 to
    // 31. A brick holds 5 * 9 * 17 = 765 voxels of 2 bytes, which is 1530 bytes.
    EXPECT_EQ(hxBrickStorageBytes(512, 512, 512), int64_t(103) * 57 * 31 * 1530);
}

TEST(HalvexVolumeTest, DensitiesAreClampedAndOffsetWhenStored)
{
    // Values run x first, then y, then z, so -2000 is voxel (0, 0, 0) and 5000 is voxel (1, 0, 0).
    // The stored value is the clamped density minus the minimum plus the offset: -2000 becomes
    // -1024 and is stored as 1, while 5000 becomes 3071 and is stored as 3071 + 1024 + 1 = 4096.
    Densities<int16_t> d { 2, 2, 2, { -2000, 5000, -1024, 3071, 0, 1, -1, 100 } };
    VolumePtr volume = loadVolume(d, HXTypeSigned16, -1024, 3071, 1);
    ASSERT_TRUE(volume);
    EXPECT_EQ(hxVoxel(volume.get(), 0, 0, 0), 1);
    EXPECT_EQ(hxVoxel(volume.get(), 1, 0, 0), 4096);
    std::vector<int16_t> back(8);
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeSigned16), HXNoError);
    EXPECT_EQ(back, (std::vector<int16_t> { -1024, 3071, -1024, 3071, 0, 1, -1, 100 }));

    // Values below the offset (cut voxels) read back as the minimum.
    *hxVoxelAddress(volume.get(), 0, 1, 1) = 0;
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeSigned16), HXNoError);
    // Voxel (0, 1, 1) is element 0 + 2 * (1 + 2 * 1) = 6. Undoing the offset on a stored 0 would
    // give -1025, one below the range, so the read has to clamp it.
    EXPECT_EQ(back[6], -1024);
}

// The largest stored value is max - min + offset and must not exceed 65535, so the maximum is
// lowered when it would. With minimum 0 and offset 65000 the maximum drops from 1000 to 535.
TEST(HalvexVolumeTest, DensityRangeKeepsStoredValuesWithin16Bits)
{
    struct Case {
        int min, max;
        unsigned short offset;
        bool offsetFirst;
        HXError result;
        int expectedMax;
    };
    // The span from the smallest to the largest int is 4294967295, which does not fit in int.
    // These cases fail if the limit is computed in plain int arithmetic.
    const int intMin = std::numeric_limits<int>::min();
    const int intMax = std::numeric_limits<int>::max();
    const Case cases[] = {
        { 0, 1000, 65000, false, HXNoError, 535 },
        { 0, 1000, 65000, true, HXNoError, 535 },
        { -1024, 3071, 1, false, HXNoError, 3071 },
        { 0, 65535, 0, false, HXNoError, 65535 },
        { 0, 65535, 1, false, HXNoError, 65534 },
        { intMin, intMax, 0, false, HXNoError, intMin + 65535 },
        { intMin, intMax, 1, true, HXNoError, intMin + 65534 },
        { 5, 5, 0, false, HXErrorBadValue, 32767 },
        { 6, 5, 0, false, HXErrorBadValue, 32767 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " offset " << c.offset);
        VolumePtr volume(hxCreateVolume());
        // The offset may be set before or after the range, and both orders must end with the same
        // lowered maximum.
        if (c.offsetFirst)
            hxSetVolumeDensityOffset(volume.get(), c.offset);
        EXPECT_EQ(hxSetVolumeDensityRange(volume.get(), c.min, c.max), c.result);
        if (!c.offsetFirst)
            hxSetVolumeDensityOffset(volume.get(), c.offset);
        EXPECT_EQ(hxGetVolumeDensityMax(volume.get()), c.expectedMax);
        if (c.result == HXNoError) {
            EXPECT_EQ(hxGetVolumeDensityMin(volume.get()), c.min);
        }
    }
}

// Each bad size or spacing is tried on a volume that already has a valid shape, so a setter that
// stored some values before finding the bad one would show up in the size and spacing checks.
TEST(HalvexVolumeTest, BadGeometryIsRefusedAndChangesNothing)
{
    struct Case {
        int nx, ny, nz;
        double sx, sy, sz;
    };
    const Case cases[] = {
        { 0, 4, 4, 1, 1, 1 },    { 4, -1, 4, 1, 1, 1 },   { 4, 4, 0, 1, 1, 1 },
        { 4, 4, 4, 0, 1, 1 },    { 4, 4, 4, 1, -2, 1 },   { 4, 4, 4, 1, 1, kNaN },
        { 4, 4, 4, kInf, 1, 1 }, { 4, 4, 4, 1, 1, -kInf },
    };
    for (const Case &c : cases) {
        VolumePtr volume(hxCreateVolume());
        ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 3, 5, 7, 0.5, 0.5, 2.0), HXNoError);
        EXPECT_EQ(hxSetVolumeDimensions(volume.get(), c.nx, c.ny, c.nz, c.sx, c.sy, c.sz), HXErrorBadValue);
        EXPECT_EQ(hxGetVolumeSize(volume.get(), HXXAxis), 3);
        EXPECT_EQ(hxGetVolumeSize(volume.get(), HXZAxis), 7);
        EXPECT_EQ(hxGetVolumeSpacing(volume.get(), HXZAxis), 2.0);
    }

    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 8, 8, 8, 1, 1, 1), HXNoError);
    for (double spacing : { 0.0, -1.0, kNaN, kInf })
        EXPECT_EQ(hxSetVolumeSpacing(volume.get(), HXXAxis, spacing), HXErrorBadValue);
    // An enum that is not an axis is an error for the setter, while the getters report it as -1.
    EXPECT_EQ(hxSetVolumeSpacing(volume.get(), HXDeviceCPU, 1.0), HXErrorBadValue);
    EXPECT_EQ(hxGetVolumeSize(volume.get(), HXDeviceCPU), -1);
    EXPECT_EQ(hxGetVolumeSpacing(volume.get(), static_cast<HXEnum>(1322)), -1.0);
}

// A table for n slices has n - 1 gaps, here 3 for 4 slices. One bad gap refuses the whole call,
// and the new volume keeps its z size of 0.
TEST(HalvexVolumeTest, SliceGapTablesWithoutPositiveFiniteGapsAreRefused)
{
    const double bad[][3] = { { 1, 0, 1 }, { 1, -1, 1 }, { 1, kNaN, 1 }, { kInf, 1, 1 } };
    for (const auto &gaps : bad) {
        VolumePtr volume(hxCreateVolume());
        EXPECT_EQ(hxSetVolumeDimensionsWithSliceGaps(volume.get(), 4, 4, 4, 1, 1, gaps), HXErrorBadValue);
        EXPECT_EQ(hxGetVolumeSize(volume.get(), HXZAxis), 0);
    }
    VolumePtr volume(hxCreateVolume());
    EXPECT_EQ(hxSetVolumeDimensionsWithSliceGaps(volume.get(), 4, 4, 4, 1, 1, nullptr), HXErrorBadValue);
    const double good[3] = { 1, 2, 1 };
    ASSERT_EQ(hxSetVolumeDimensionsWithSliceGaps(volume.get(), 4, 4, 4, 1, 1, good), HXNoError);
    // With a gap table there is no single source spacing, so z reads as -1 until an output spacing
    // is set.
    EXPECT_EQ(hxGetVolumeSpacing(volume.get(), HXZAxis), -1.0);
    // Without a z spacing the volume cannot be placed.
    EXPECT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXErrorInvalidContextState);
    EXPECT_EQ(hxGetVolumeDevice(volume.get()), -1);
}

// Walks one volume through the required order: dimensions, placement, then exactly as many slices
// as z has. Calls made out of order return HXErrorInvalidContextState, while bad arguments return
// HXErrorBadValue.
TEST(HalvexVolumeTest, PlacementRulesAndLoadingErrors)
{
    VolumePtr flat(hxCreateVolume());
    // One voxel along x spans no distance between voxel centres, so this shape is accepted but
    // cannot be placed.
    ASSERT_EQ(hxSetVolumeDimensions(flat.get(), 1, 16, 16, 1, 1, 1), HXNoError);
    EXPECT_EQ(hxAllocateVolume(flat.get(), 0, 0), HXErrorInvalidContextState);
    EXPECT_EQ(hxGetVolumeDevice(flat.get()), -1);

    VolumePtr unshaped(hxCreateVolume());
    EXPECT_EQ(hxAllocateVolume(unshaped.get(), 0, 0), HXErrorInvalidContextState);

    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 6, 5, 4, 1, 1, 2), HXNoError);
    std::vector<uint16_t> slice(30, 7);
    EXPECT_EQ(hxAddVolumeSlice(volume.get(), slice.data(), HXTypeUnsigned16), HXErrorInvalidContextState);
    EXPECT_EQ(hxAllocateVolume(volume.get(), -1, -1), HXErrorBadValue);
    EXPECT_EQ(hxAllocateVolume(volume.get(), 1, 2), HXErrorBadValue);
    // A device index equal to the count falls back to the CPU.
    ASSERT_EQ(hxAllocateVolume(volume.get(), hxGetDeviceCount(), 0), HXNoError);
    EXPECT_EQ(hxGetVolumeDevice(volume.get()), 0);
    // The extent is the longest side measured between the outer voxel centres: (6 - 1) * 1 = 5, (5
    // - 1) * 1 = 4 and (4 - 1) * 2 = 6.
    EXPECT_DOUBLE_EQ(hxGetVolumeExtent(volume.get()), 6.0);

    for (int type : { 100, 105, int(HXDeviceCPU) })
        EXPECT_EQ(hxAddVolumeSlice(volume.get(), slice.data(), static_cast<HXEnum>(type)), HXErrorBadValue);
    EXPECT_EQ(hxAddVolumeSlice(volume.get(), nullptr, HXTypeUnsigned16), HXErrorBadValue);
    for (int z = 0; z < 4; ++z)
        ASSERT_EQ(hxAddVolumeSlice(volume.get(), slice.data(), HXTypeUnsigned16), HXNoError);
    EXPECT_EQ(hxAddVolumeSlice(volume.get(), slice.data(), HXTypeUnsigned16), HXErrorInvalidContextState);
    // Refused slices, whether of a bad type, null or one too many, must not advance the counter,
    // or later slices would land at the wrong z.
    EXPECT_EQ(volume->slicesReceived, 4);
    std::vector<uint16_t> back(120);
    EXPECT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), static_cast<HXEnum>(99)), HXErrorBadValue);
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeUnsigned16), HXNoError);
    EXPECT_EQ(back, std::vector<uint16_t>(120, 7));

    EXPECT_EQ(hxWriteVolumeVoxels(volume.get(), back.data(), 1), HXErrorNotImplemented);
    EXPECT_EQ(hxReadVolumeVoxelList(volume.get(), back.data(), 1), HXErrorNotImplemented);
    EXPECT_EQ(hxClearVolume(volume.get()), HXErrorNotImplemented);

    // New geometry drops the placement: slices need a new one.
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXXAxis, 0.5), HXNoError);
    EXPECT_EQ(hxGetVolumeDevice(volume.get()), -1);
    EXPECT_EQ(hxAddVolumeSlice(volume.get(), slice.data(), HXTypeUnsigned16), HXErrorInvalidContextState);
    hxDestroyVolume(nullptr);
}

// The setters accept these sizes and the refusal comes at placement, before bricks or the mask are
// allocated. 32768 and 40001 are below 65536 and still refused, so a resampled axis has a lower
// limit than an unresampled one, for its source count as well as its output count.
TEST(HalvexVolumeTest, CountsBeyondTheRecordFieldsAreRefusedAtPlacement)
{
    struct Case {
        int nx, ny, nz;
        double outSpacingX; // 0: not resampled
    };
    const Case cases[] = {
        { 65536, 2, 2, 0 },
        { 2, 2, 70000, 0 },
        { 32768, 2, 2, 0.5 }, // a resampled source axis
        { 20000, 2, 2, 0.5 }, // resampled to 40 001 samples
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nx);
        VolumePtr volume(hxCreateVolume());
        ASSERT_EQ(hxSetVolumeDimensions(volume.get(), c.nx, c.ny, c.nz, 1, 1, 1), HXNoError);
        if (c.outSpacingX > 0) {
            ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXXAxis, c.outSpacingX), HXNoError);
        }
        EXPECT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXErrorBadValue);
        EXPECT_EQ(hxGetVolumeDevice(volume.get()), -1);
        EXPECT_EQ(volume->cpuBricks, nullptr);
        EXPECT_EQ(volume->removedMask, nullptr);
    }
}

// The sides between voxel centres are 10 * 0.5 = 5, 5 * 1 = 5 and 2 * 2 = 4. Scaling the longest
// to 1 gives 1, 1 and 4 / 5 = 0.8. Opposite corners must cancel out, which puts the centre of the
// box at the origin.
TEST(HalvexVolumeTest, VoxelMatrixCentresTheBoxWithLongestSideOne)
{
    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 11, 6, 3, 0.5, 1.0, 2.0), HXNoError);
    ASSERT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXNoError);
    double m[16];
    hxGetVolumeVoxelMatrix(volume.get(), m);
    const double corners[2][4] = { { 0, 0, 0, 1 }, { 10, 5, 2, 1 } };
    double low[4];
    double high[4];
    hxMatrixTransformVector(low, m, corners[0]);
    hxMatrixTransformVector(high, m, corners[1]);
    EXPECT_NEAR(high[0] - low[0], 1.0, 1e-12); // 5 mm is the extent
    EXPECT_NEAR(high[1] - low[1], 1.0, 1e-12);
    EXPECT_NEAR(high[2] - low[2], 0.8, 1e-12);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(low[i] + high[i], 0.0, 1e-12);
}

// Reference for the two-parameter cubic filter family: b = c = 1/3 is the Mitchell filter, and b =
// 1, c = 0 is the cubic B-spline. The two pieces meet at |x| = 1, where the B-spline gives 1/6
// from either side, and the result is 0 beyond 2, hence a width of 4 samples.
double mitchell(double x, double b, double c)
{
    x = std::fabs(x);
    if (x <= 1)
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x <= 2)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c))
            / 6;
    return 0;
}

TEST(HalvexResampleTest, FilterKernelsMatchTheirFormulas)
{
    // A step of 0.125 is exact in binary, so the loop lands precisely on 0, 1 and 2, where the
    // pieces join, and includes 2.5.
    for (double x = -2.5; x <= 2.5; x += 0.125) {
        EXPECT_NEAR(hxFilterKernel(HXMitchellFilter, x), mitchell(x, 1.0 / 3, 1.0 / 3), 1e-12) << x;
        EXPECT_NEAR(hxFilterKernel(HXBsplineFilter, x), mitchell(x, 1, 0), 1e-12) << x;
        EXPECT_NEAR(hxFilterKernel(HXLinearFilter, x), std::max(0.0, 1 - std::fabs(x)), 1e-12) << x;
        // The box kernel has no cutoff of its own and returns 1 even at 2.5. Its reach comes from
        // the width of 1.
        EXPECT_EQ(hxFilterKernel(HXBoxFilter, x), 1.0);
    }
    EXPECT_EQ(hxFilterWidth(HXMitchellFilter), 4);
    EXPECT_EQ(hxFilterWidth(HXBoxFilter), 1);
    EXPECT_EQ(hxFilterWidth(HXZAxis), 0);
}

// Checks that each output's weights add up to 1, which is what keeps a constant input constant.
// The weights of all outputs share one array: source i of output j is at weightsIndex + i - first,
// and last is inclusive.
void expectWeightsSumToOne(const SampleData *table, int m)
{
    const float *weights = hxSampleWeights(table, m);
    for (int j = 0; j < m; ++j) {
        double sum = 0;
        for (int i = table[j].first; i <= table[j].last; ++i)
            sum += weights[table[j].weightsIndex + i - table[j].first];
        EXPECT_NEAR(sum, 1.0, 1e-6) << j;
        EXPECT_LE(table[j].first, table[j].last);
    }
}

TEST(HalvexResampleTest, TablesAndCounts)
{
    struct Case {
        const char *name;
        HXEnum filter;
        int n;
        double src, out;
        int64_t count;
    };
    // The count is floor(n * src / out) + 1, for example 512 * 0.7 / 0.5 = 716.8, giving 717. When
    // the two spacings agree within the tolerance the axis keeps its n samples, where the formula
    // could add one.
    const Case cases[] = {
        { "1.0 to 0.5", HXMitchellFilter, 100, 1.0, 0.5, 201 },
        { "equal within 1e-6", HXMitchellFilter, 100, 0.5, 0.5 * (1 + 5e-7), 100 },
        { "0.7 to 0.5", HXMitchellFilter, 512, 0.7, 0.5, 717 },
        { "coarser", HXMitchellFilter, 100, 0.5, 1.3, 39 },
        { "box", HXBoxFilter, 50, 1.0, 0.3, 167 },
        { "b-spline", HXBsplineFilter, 64, 1.5, 0.957, 101 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t m = hxResampledCount(c.n, c.src, c.out);
        EXPECT_EQ(m, c.count);
        int span = 0;
        // Centres the outputs in the source, in units of source samples from the left edge. For
        // 0.7 to 0.5 this is (512 - 716 * 0.5 / 0.7) / 2, about 0.286. With equal spacings it is
        // about 0.5, the centre of sample 0.
        const double start = (c.n - (m - 1) * c.out / c.src) / 2;
        SampleData *table = hxBuildSampleTable(c.filter, c.n, c.src, c.out, int(m), start, &span);
        ASSERT_NE(table, nullptr);
        expectWeightsSumToOne(table, int(m));
        // The box filter picks a single source sample for each output and does not blend.
        if (c.filter == HXBoxFilter) {
            for (int j = 0; j < m; ++j)
                EXPECT_EQ(table[j].first, table[j].last);
        }
        EXPECT_GE(span, 1);
        free(table);
    }
    // 1.0 to 0.5 mm: output j lies at source position j / 2, the first at the left edge.
    SampleData *table = hxBuildSampleTable(HXLinearFilter, 100, 1.0, 0.5, 201, 0.0, nullptr);
    ASSERT_NE(table, nullptr);
    const float *weights = hxSampleWeights(table, 201);
    // Position 0 is the left edge, half a sample before the centre of sample 0. The other
    // neighbour in reach would be sample -1, so the entry is cut down to sample 0.
    EXPECT_EQ(table[0].first, 0);
    EXPECT_EQ(table[0].last, 0);
    EXPECT_EQ(table[3].first, 1); // x = 1.5: the centre of sample 1
    // Samples 0 and 2 lie a whole sample away, where the linear kernel is 0, so sample 1 carries
    // the full weight.
    EXPECT_NEAR(weights[table[3].weightsIndex], 1.0, 1e-6);
    free(table);
}

TEST(HalvexResampleTest, GapTables)
{
    const double even[4] = { 1.5, 1.5, 1.5, 1.5 };
    EXPECT_EQ(hxResampledGapCount(5, even, 1.5), 5);
    // The covered length is the sum of the gaps plus one more gap, 6 + 1.5 = 7.5, giving
    // floor(7.5) + 1 = 8. That matches five evenly spaced slices of 1.5.
    EXPECT_EQ(hxResampledGapCount(5, even, 1.0), int64_t(std::floor((6.0 + 1.5) / 1.0)) + 1);

    // One gap three times the average: linear across it.
    const double gaps[5] = { 1, 1, 5, 1, 1 };
    const int m = int(hxResampledGapCount(6, gaps, 0.5));
    int span = 0;
    SampleData *table = hxBuildGapSampleTable(HXMitchellFilter, 6, gaps, 0.5, m, &span);
    ASSERT_NE(table, nullptr);
    expectWeightsSumToOne(table, m);
    const float *weights = hxSampleWeights(table, m);
    const double sum = 9.0;
    // Positions are distances from slice 0, with the outputs centred over the 9 units between the
    // first and last slice. The first output can therefore lie before slice 0.
    const double first = (sum - (m - 1) * 0.5) / 2;
    int linear = 0;
    for (int j = 0; j < m; ++j) {
        const double x = first + j * 0.5;
        // Inside the wide gap the Mitchell filter gives way to a straight blend of the two slices
        // around it. An output at 3.0 would take 1 - 1 / 5 = 0.8 of slice 2 and 0.2 of slice 3.
        // The strict bounds leave out outputs that fall exactly on a slice.
        if (x > 2.0 && x < 7.0) { // inside the wide gap, slices 2 (at 2) and 3 (at 7)
            ++linear;
            EXPECT_EQ(table[j].first, 2);
            EXPECT_EQ(table[j].last, 3);
            EXPECT_NEAR(weights[table[j].weightsIndex], 1 - (x - 2.0) / 5.0, 1e-5);
        }
    }
    // Guards against the branch above never being entered: the gap is 5 wide and outputs are 0.5
    // apart, so about ten should fall inside.
    EXPECT_GT(linear, 5);
    free(table);
}

// A z-resampled volume through the slice ring, against the table applied to
// the source in double precision; constant slices stay constant.
TEST(HalvexResampleTest, SliceRingResamplingMatchesTheTable)
{
    // An outX of 0 leaves the x axis unresampled, and gaps selects the gap table in place of the
    // uniform srcZ.
    struct Case {
        const char *name;
        double srcZ, outZ, outX;
        bool gaps;
    };
    const Case cases[] = {
        { "finer z", 1.5, 0.957, 0, false },
        { "coarser z", 0.7, 1.6, 0, false },
        { "x and z", 1.2, 0.5, 0.6, false },
        { "gap table", 1.5, 1.0, 0, true },
    };
    ThreadsPtr pool = startedPool(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int nx = 13, ny = 7, nz = 23;
        Densities<int16_t> d = randomDensities<int16_t>(nx, ny, nz, 0, 3000, 11);
        std::vector<double> gaps(nz - 1, c.srcZ);
        // One doubled gap makes the table uneven, so treating it as uniform spacing would give
        // visibly different voxels.
        gaps[5] = 2 * c.srcZ;
        VolumePtr volume(hxCreateVolume());
        const HXError shaped = c.gaps
            ? hxSetVolumeDimensionsWithSliceGaps(volume.get(), nx, ny, nz, 1.0, 1.0, gaps.data())
            : hxSetVolumeDimensions(volume.get(), nx, ny, nz, 1.0, 1.0, c.srcZ);
        ASSERT_EQ(shaped, HXNoError);
        // Output spacings are set after the dimensions, which supply the source spacing. The
        // gap-table case depends on this call, because it has no z spacing to be placed with.
        ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXZAxis, c.outZ), HXNoError);
        if (c.outX > 0) {
            ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXXAxis, c.outX), HXNoError);
        }
        // With a minimum of 0 and no offset the stored voxel equals the density, so hxVoxel can be
        // compared directly with the expected value.
        ASSERT_EQ(hxSetVolumeDensityRange(volume.get(), 0, 4095), HXNoError);
        hxSetVolumeThreads(volume.get(), pool.get());
        ASSERT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXNoError);
        // After placement these are output counts, so the reference tables have the same length as
        // the resampled axes.
        const int m = hxGetVolumeSize(volume.get(), HXZAxis);
        const int mx = hxGetVolumeSize(volume.get(), HXXAxis);
        // The expected volume from the same tables, built before the pipeline frees them.
        SampleData *zTable = c.gaps ? hxBuildGapSampleTable(HXMitchellFilter, nz, gaps.data(), c.outZ, m, nullptr)
                                    : hxBuildSampleTable(HXMitchellFilter, nz, c.srcZ, c.outZ, m,
                                                         (nz - (m - 1) * c.outZ / c.srcZ) / 2, nullptr);
        SampleData *xTable = c.outX > 0 ? hxBuildSampleTable(HXMitchellFilter, nx, 1.0, c.outX, mx,
                                                             (nx - (mx - 1) * c.outX) / 2, nullptr)
                                        : nullptr;
        ASSERT_NE(zTable, nullptr);
        for (int z = 0; z < nz; ++z)
            ASSERT_EQ(hxAddVolumeSlice(volume.get(), d.values.data() + size_t(z) * nx * ny, HXTypeSigned16),
                      HXNoError);
        EXPECT_EQ(volume->slicesWritten, m);
        EXPECT_EQ(volume->sliceRing, nullptr); // freed once complete
        const float *zw = hxSampleWeights(zTable, m);
        const float *xw = xTable ? hxSampleWeights(xTable, mx) : nullptr;
        // The reference filters x first and cuts the result to a whole density before z is
        // filtered. The clamp is needed because the Mitchell kernel has negative lobes that can
        // push a sum outside 0 to 4095.
        auto xSample = [&](int x, int y, int z) -> double {
            if (!xTable)
                return d.at(x, y, z);
            double sum = 0;
            for (int i = xTable[x].first; i <= xTable[x].last; ++i)
                sum += xw[xTable[x].weightsIndex + i - xTable[x].first] * d.at(i, y, z);
            return std::clamp(std::trunc(std::clamp(sum, 0.0, 4095.0)), 0.0, 4095.0);
        };
        int worst = 0;
        for (int z = 0; z < m; ++z) {
            for (int y = 0; y < ny; ++y) {
                for (int x = 0; x < mx; ++x) {
                    double sum = 0;
                    for (int i = zTable[z].first; i <= zTable[z].last; ++i)
                        sum += zw[zTable[z].weightsIndex + i - zTable[z].first] * xSample(x, y, i);
                    const int expected = int(std::clamp(sum, 0.0, 4095.0));
                    worst = std::max(worst, std::abs(int(hxVoxel(volume.get(), x, y, z)) - expected));
                }
            }
        }
        // The reference sums in double, and both sides end as integers. A tiny rounding difference
        // can turn 1234 into 1233 when the fraction is cut off, so a difference of one is
        // accepted.
        EXPECT_LE(worst, 1);
        free(zTable);
        free(xTable);
    }
}

// Resamples all three axes at once, finer in x and z and coarser in y, with a negative minimum and
// an offset. Weights that do not add up to 1, or a ring that mixes in unwritten slices, would
// change the constant.
TEST(HalvexResampleTest, ConstantVolumeStaysConstant)
{
    const int nx = 9, ny = 11, nz = 15;
    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), nx, ny, nz, 0.8, 0.8, 2.0), HXNoError);
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXXAxis, 0.5), HXNoError);
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXYAxis, 1.1), HXNoError);
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXZAxis, 0.7), HXNoError);
    ASSERT_EQ(hxSetVolumeDensityRange(volume.get(), -1024, 3071), HXNoError);
    ASSERT_EQ(hxSetVolumeDensityOffset(volume.get(), 1), HXNoError);
    ASSERT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXNoError);
    std::vector<int16_t> slice(nx * ny, 1234);
    for (int z = 0; z < nz; ++z)
        ASSERT_EQ(hxAddVolumeSlice(volume.get(), slice.data(), HXTypeSigned16), HXNoError);
    const size_t count = size_t(hxGetVolumeSize(volume.get(), HXXAxis)) * hxGetVolumeSize(volume.get(), HXYAxis)
        * hxGetVolumeSize(volume.get(), HXZAxis);
    std::vector<int16_t> back(count);
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeSigned16), HXNoError);
    // A weight sum just under 1 can lose one unit when the fraction is cut off, so 1233 is
    // accepted as well.
    for (int16_t v : back)
        ASSERT_TRUE(v == 1234 || v == 1233) << v;
}

// Recomputes each leaf's range from the stored voxels. A leaf covers 4 voxels per axis plus the
// padding on both sides, clipped to the volume: with padding 1, leaf 1 covers voxels 3 to 8. The
// ranges must match exactly, since a merely wider range would also hide a leaf that took in the
// wrong voxels.
void expectLeavesMatchBruteForce(HXVolume *volume, int padding)
{
    const Octree *octree = volume->octree;
    ASSERT_NE(octree, nullptr);
    ASSERT_EQ(octree->leafPaddingVoxels, padding);
    for (int k = 0; k < octree->cntNodes[0][2]; ++k) {
        for (int j = 0; j < octree->cntNodes[0][1]; ++j) {
            for (int i = 0; i < octree->cntNodes[0][0]; ++i) {
                int low = 65535;
                int high = 0;
                for (int z = std::max(0, 4 * k - padding); z < std::min(volume->nz, 4 * k + 4 + padding); ++z)
                    for (int y = std::max(0, 4 * j - padding); y < std::min(volume->ny, 4 * j + 4 + padding); ++y)
                        for (int x = std::max(0, 4 * i - padding); x < std::min(volume->nx, 4 * i + 4 + padding);
                             ++x) {
                            low = std::min<int>(low, hxVoxel(volume, x, y, z));
                            high = std::max<int>(high, hxVoxel(volume, x, y, z));
                        }
                const OctreeNode *leaf = hxOctreeNode(octree, 0, i, j, k);
                ASSERT_EQ(leaf->minValue, low) << i << " " << j << " " << k;
                ASSERT_EQ(leaf->maxValue, high) << i << " " << j << " " << k;
            }
        }
    }
    // Upper levels hold their children's range; the top covers everything.
    const OctreeNode *top = hxOctreeNode(octree, octree->depth - 1, 0, 0, 0);
    // The start values are the reversed 16-bit limits, so the first voxel replaces both.
    int low = 65535;
    int high = 0;
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x) {
                low = std::min<int>(low, hxVoxel(volume, x, y, z));
                high = std::max<int>(high, hxVoxel(volume, x, y, z));
            }
    EXPECT_EQ(top->minValue, low);
    EXPECT_EQ(top->maxValue, high);
}

// The depth counts levels from the leaves, n / 4 rounded up, halving with rounding up until one
// node is left. For 9 voxels that is 3, 2, 1, so 3 levels; for 64 it is 16, 8, 4, 2, 1, so 5.
TEST(HalvexOctreeTest, DepthFollowsTheLongestAxis)
{
    const struct {
        int n;
        int depth;
    } cases[] = { { 64, 5 }, { 4, 1 }, { 5, 2 }, { 8, 2 }, { 9, 3 }, { 512, 8 }, { 65535, 15 } };
    for (const auto &c : cases)
        EXPECT_EQ(hxOctreeDepth(c.n), c.depth) << c.n;
    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 64, 64, 64, 1, 1, 1), HXNoError);
    ASSERT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXNoError);
    EXPECT_EQ(volume->octree->depth, 5);
    EXPECT_EQ(volume->octree->cntNodes[0][0], 16);
    EXPECT_EQ(volume->octree->cntNodes[4][2], 1);
}

TEST(HalvexOctreeTest, LeavesFollowSlicesAndRebuiltOctreesHaveNoPadding)
{
    ThreadsPtr pool = startedPool(3);
    // Smooth blobs so that neighbouring leaves differ.
    const int nx = 37, ny = 23, nz = 19;
    Densities<uint16_t> d { nx, ny, nz, std::vector<uint16_t>(size_t(nx) * ny * nz) };
    std::mt19937 random(5);
    // Low noise of 0 to 49 with spikes of 3000 on 20 out of every 1000 voxels. The sparse spikes
    // make a leaf's maximum depend on exactly which voxels it covers, so a missing border voxel or
    // slice is likely to show.
    for (size_t i = 0; i < d.values.size(); ++i)
        d.values[i] = uint16_t(random() % 50 + ((i * 7919) % 1000 < 20 ? 3000 : 0));
    for (HXThreads *threads : { static_cast<HXThreads *>(nullptr), pool.get() }) {
        VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0, threads);
        ASSERT_TRUE(volume);
        expectLeavesMatchBruteForce(volume.get(), 1);

        EXPECT_EQ(hxBuildVolumeOctree(volume.get()), HXNoError); // has one: unchanged
        EXPECT_EQ(volume->octree->leafPaddingVoxels, 1);
        // The pointer must be cleared after the free: the build call keeps an existing octree, and
        // the volume would otherwise hold a dangling pointer. The rebuilt leaves cover just their
        // own voxels, unlike those filled while slices arrive, which have a padding of 1.
        hxFreeOctree(volume->octree);
        volume->octree = nullptr;
        ASSERT_EQ(hxBuildVolumeOctree(volume.get()), HXNoError);
        expectLeavesMatchBruteForce(volume.get(), 0);
    }
    EXPECT_EQ(hxBuildVolumeOctree(nullptr), HXErrorBadValue);
    VolumePtr unplaced(hxCreateVolume());
    EXPECT_EQ(hxBuildVolumeOctree(unplaced.get()), HXErrorInvalidContextState);
}

// At scale 0.5 a 101 x 100 output is rendered at 51 x 50, with 51 * 4 = 204 bytes per line. The
// tables then run from render to output, one entry per output column or row.
TEST(HalvexResampleTest, ImageTablesForScaledFrames)
{
    ImageResampleData *data = hxBuildImageResampleData(101, 100, 404, 0.5);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->sourceWidth, 51);
    EXPECT_EQ(data->sourceHeight, 50);
    EXPECT_EQ(data->sourceBytesPerLine, 204);
    EXPECT_EQ(data->destWidth, 101);
    expectWeightsSumToOne(hxImageXTable(data), 101);
    expectWeightsSumToOne(hxImageYTable(data), 100);

    // A constant opaque render composes to the same constant.
    std::vector<uint8_t> render(51 * 50 * 4);
    for (size_t i = 0; i < render.size(); i += 4) {
        render[i] = 40;
        render[i + 1] = 80;
        render[i + 2] = 120;
        render[i + 3] = 255;
    }
    // The output starts at 9, so a pixel that was skipped, or background showing through an opaque
    // render, fails the checks below.
    std::vector<uint8_t> output(404 * 100, 9);
    ThreadsPtr pool = startedPool(3);
    ASSERT_EQ(hxResampleImageOver(pool.get(), data, render.data(), output.data()), HXNoError);
    for (size_t i = 0; i < output.size(); i += 4) {
        ASSERT_NEAR(output[i], 40, 1) << i;
        ASSERT_NEAR(output[i + 3], 255, 0) << i;
    }
    // A transparent render leaves the output as it was.
    std::fill(render.begin(), render.end(), 0);
    std::vector<uint8_t> kept(404 * 100, 77);
    ASSERT_EQ(hxResampleImageOver(nullptr, data, render.data(), kept.data()), HXNoError);
    EXPECT_EQ(kept, std::vector<uint8_t>(404 * 100, 77));
    free(data);

    for (double scale : { 0.0, -1.0, kNaN, kInf, 1000.0 })
        EXPECT_EQ(hxBuildImageResampleData(101, 100, 404, scale), nullptr) << scale;
}

// Redrawing one output pixel means rendering its sources again, and every other output pixel that
// reads one of those sources must then be redrawn too. The call grows the output mask in place to
// cover them and fills the render mask with what the grown set needs.
TEST(HalvexResampleTest, ScaledChangesMaskCoversEverySourceAndUser)
{
    ImageResampleData *data = hxBuildImageResampleData(40, 30, 160, 0.5);
    ASSERT_NE(data, nullptr);
    std::vector<uint32_t> outputMask((40 * 30 + 31) / 32, 0);
    // The render mask starts with all bits set, and its size is rounded up to whole 32-bit words.
    std::vector<uint32_t> renderMask((20 * 15 + 31) / 32, 0xffffffffu);
    // Pixel (17, 12) has index 12 * 40 + 17 = 497, which is bit 17 of word 15, counting from the
    // lowest bit.
    const int changed = 12 * 40 + 17;
    outputMask[changed / 32] |= 1u << (changed % 32);
    hxScaleChangesMask(data, outputMask.data(), renderMask.data());
    auto bit = [](const std::vector<uint32_t> &mask, int i) { return (mask[i / 32] >> (i % 32)) & 1u; };
    const SampleData *xt = hxImageXTable(data);
    const SampleData *yt = hxImageYTable(data);
    // The filter is separable, so the sources of a pixel form a rectangle: the x entry's range by
    // the y entry's range, both ends included.
    auto sourcesOf = [&](int x, int y, int rx, int ry) {
        return ry >= yt[y].first && ry <= yt[y].last && rx >= xt[x].first && rx <= xt[x].last;
    };
    int grown = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Does this pixel read a source of the changed pixel?
            bool readsChangedSource = false;
            for (int ry = 0; ry < 15; ++ry)
                for (int rx = 0; rx < 20; ++rx)
                    readsChangedSource = readsChangedSource || (sourcesOf(17, 12, rx, ry) && sourcesOf(x, y, rx, ry));
            const bool set = bit(outputMask, y * 40 + x);
            grown += set;
            // The comparison runs both ways: a pixel missing from the mask would keep stale
            // content, and an extra one would cost needless work.
            EXPECT_EQ(set, readsChangedSource) << x << "," << y;
            // Every redrawn pixel has all its sources rendered.
            if (set) {
                for (int ry = yt[y].first; ry <= yt[y].last; ++ry)
                    for (int rx = xt[x].first; rx <= xt[x].last; ++rx)
                        EXPECT_TRUE(bit(renderMask, ry * 20 + rx));
            }
        }
    }
    EXPECT_GT(grown, 1);
    // A mask that simply marked everything would satisfy the source check above, so the growth
    // from one pixel is held below 300 of the 1200 pixels.
    EXPECT_LT(grown, 40 * 30 / 4); // stays local
    free(data);
}

} // namespace
