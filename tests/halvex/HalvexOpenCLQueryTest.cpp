// Queries of volumes on PoCL: histograms, visible voxels, slices, slabs,
// curved slices, sections and nearest visible voxels, against the CPU
// samplers or a count over the voxels read back; the CUDA kernels' section
// walks and leaf searches, run on the host, against the PoCL results.
#include "HalvexCudaEmulation.h"
#include "HalvexOpenCLTestUtil.h"

#include <hxcontext.h>
#include <hxopencl.h>
#include <hxraycast.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include "HalvexContextPtr.h"

namespace {


// The stored values of a volume, x fastest.
std::vector<VoxelType> storedValues(HXVolume *volume)
{
    // Undoes the mapping from stored value to density. With densityMin 0 and densityOffset 1,
    // density 300 is stored as 301.
    std::vector<uint16_t> densities = readDensities(volume);
    std::vector<VoxelType> stored(densities.size());
    for (size_t i = 0; i < densities.size(); ++i)
        stored[i] = (VoxelType)(densities[i] - volume->densityMin + volume->densityOffset);
    return stored;
}

// One layer showing the volume, opaque for densities in [low, high].
ContextPtr contextWith(HXVolume *volume, int low, int high, float opacity = 1.0f)
{
    // The smart pointer owns the context from here on, so the early return below leaks nothing.
    // Callers get null if the context or its layer cannot be set up.
    ContextPtr context(hxCreateContext());
    if (!context || hxSetLayerVolume(context.get(), 0, volume) != HXNoError)
        return nullptr;
    // Both ends are included. If low is greater than high the loop does not run and no density is
    // made opaque, which the nearest voxel test uses to get a context that shows nothing.
    for (int d = low; d <= high; ++d)
        hxSetLayerOpacity(context.get(), 0, d, opacity);
    // Comes after the loop because the tables are computed from the opacities set there.
    hxComputeIntegralTables(context.get(), 0);
    return context;
}

// Compares the device's counts with a count made on the host from the same slices, over ranges
// that differ in length and position. The match must be exact in each bin.
TEST(HalvexOpenCLQueryTest, HistogramsCountEveryStoredValueExactly)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // Densities 0..9000 stored from 1 on; runs of equal values along x.
        const VolumeShape shape(45, 23, 17, 0, 20000, 1);
        std::vector<uint16_t> slices = randomSlices<uint16_t>(shape, 0, 9000, 21);
        // Copies every 50th voxel over the five that follow it, so that neighbours often fall into
        // the same bin. The bound i + 6 < size keeps the last run inside the vector.
        for (size_t i = 0; i + 6 < slices.size(); i += 50)
            std::fill(slices.begin() + i, slices.begin() + i + 6, slices[i]);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        // One bin for each 16-bit stored value. Density d lands in bin d + 1, as this volume
        // stores its densities from 1 on.
        std::vector<uint32_t> expected(65536);
        for (uint16_t d : slices)
            ++expected[d + 1];
        // Both ends belong to the range, so 1..8192 has 8192 values and 4000..4000 has one. The
        // largest stored value is 9001, so 9002..9100 must come back as zeros.
        struct Range {
            int first, last;
        };
        // 8192 values: two launches of the shared kernel; 8193: the plain one.
        for (const Range &r : { Range { 1, 8192 }, Range { 1, 8193 }, Range { 0, 65535 }, Range { 100, 4195 },
                                Range { 4000, 4000 }, Range { 9002, 9100 }, Range { 1, 4096 } }) {
            // Filled with 7 so that a bin the call leaves alone, or adds to without clearing,
            // differs from the expected count.
            std::vector<uint32_t> counts(size_t(r.last - r.first + 1), 7);
            // Success is 1 here, while the other queries in these tests are compared with
            // HXNoError.
            CHILD_CHECK(hxOpenCLGetHistogram(gpu.get(), counts.data(), r.first, r.last) == 1);
            if (!std::equal(counts.begin(), counts.end(), expected.begin() + r.first)) {
                std::fprintf(stderr, "histogram %d..%d differs\n", r.first, r.last);
                ++failures;
            }
        }
        return failures;
    }), 0);
}

// Rebuilds each bitmap on the host from the stored values and compares whole words, so the unused
// bits at the end of a row must be 0 too.
TEST(HalvexOpenCLQueryTest, VisibleVoxelBitmapsEqualTheStoredValuesThroughTheTable)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(70, 19, 11, 0, 4095, 1);
        std::vector<uint16_t> slices = randomSlices<uint16_t>(shape, 0, 300, 4);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        // Stored value 0 (cut voxels) is never visible, whatever the table.
        std::vector<VoxelType> zero(size_t(shape.nx) * shape.ny, 0);
        std::vector<VoxelType> stored = storedValues(gpu.get());
        // Supplies the layer's own opacities for the cases without a table: densities 100 to 200
        // are opaque.
        ContextPtr context = contextWith(gpu.get(), 100, 200);
        std::vector<float> table(65536);
        // Indexed by stored value, the table repeats 0, 1/6, 2/6 up to 1. At threshold 0.5 the
        // remainders 4, 5 and 6 are visible; remainder 3 gives exactly 0.5 and is not, as the
        // comparison is strict.
        for (size_t v = 0; v < table.size(); ++v)
            table[v] = float(v % 7) / 6.0f;
        table[0] = 1.0f;
        struct Case {
            const float *table;
            float threshold;
            int box[6];
            int wordsPerRow;
        };
        // A box holds the first x, y, z and then the last x, y, z, both included. Widths of 70,
        // 40, 33 and 1 voxels need 3, 2, 2 and 1 words per row; the 33 wide box puts a single
        // voxel into its second word.
        const Case cases[] = {
            { table.data(), 0.5f, { 0, 0, 0, 69, 18, 10 }, 3 },
            { table.data(), 0.1f, { 5, 3, 2, 44, 9, 7 }, 2 }, // 40 wide in 64 bits
            { nullptr, 0.5f, { 31, 0, 4, 63, 18, 4 }, 2 },
            { nullptr, 0.0f, { 10, 10, 10, 10, 10, 10 }, 1 },
        };
        for (const Case &c : cases) {
            // A null table makes the call use the layer's opacities, so the expected bitmap reads
            // the same array, again by stored value.
            const float *t = c.table ? c.table : context->layers[0].opacity;
            const int height = c.box[4] - c.box[1] + 1;
            const int depth = c.box[5] - c.box[2] + 1;
            // The fill pattern has bits set in every word, so words that the call fails to write
            // show up in the comparison.
            std::vector<uint32_t> bitmap(size_t(height) * depth * c.wordsPerRow, 0xdeadbeef);
            CHILD_CHECK(hxOpenCLReadVisibleVoxels(context.get(), c.table, 0, c.threshold, bitmap.data(), c.box,
                                                  c.wordsPerRow) == HXNoError);
            std::vector<uint32_t> expected(bitmap.size(), 0);
            for (int z = c.box[2]; z <= c.box[5]; ++z)
                for (int y = c.box[1]; y <= c.box[4]; ++y)
                    for (int x = c.box[0]; x <= c.box[3]; ++x) {
                        const VoxelType v = stored[(size_t(z) * shape.ny + y) * shape.nx + x];
                        if (v == 0 || !(t[v] > c.threshold))
                            continue;
                        // Rows are packed by the size of the box, not of the volume. In the second
                        // case (height 7, 2 words per row) voxel (40, 4, 3) belongs to row (1 * 7
                        // + 1) * 2 = 16; its x offset of 35 gives word 17, bit 3.
                        const size_t row = (size_t(z - c.box[2]) * height + (y - c.box[1])) * c.wordsPerRow;
                        expected[row + (x - c.box[0]) / 32] |= 1u << ((x - c.box[0]) % 32);
                    }
            CHILD_CHECK(bitmap == expected);
        }
        return failures;
    }), 0);
}

// A CPU and a PoCL volume of the same smooth data.
struct VolumePair {
    VolumePtr cpu, gpu;
    // Either volume may be null after a failed build, so tests ask this before using the pair.
    bool ok() const { return cpu && gpu; }
};

// Both volumes are built from one set of slices, so differences between their results come from
// the sampling and not from the data.
VolumePair smoothPair(const VolumeShape &shape, unsigned seed)
{
    const std::vector<uint16_t> slices = smoothSlices(shape, seed);
    return { buildVolume(shape, 0, slices, HXTypeUnsigned16), buildVolume(shape, kPocl, slices, HXTypeUnsigned16) };
}

// The CPU's trilinear sample, 0 outside the volume.
int cpuSample(const HXVolume *volume, double x, double y, double z)
{
    // The CPU sampler takes floats and gives a negative value outside the volume. Mapping that to
    // 0 matches what the device returns for a plane outside.
    const float p[3] = { float(x), float(y), float(z) };
    const int v = hxSampleAt(volume, p);
    return v < 0 ? 0 : v;
}

// Trilinear interpolation in double of stored values, inside the volume.
double exactSample(const std::vector<VoxelType> &stored, const VolumeShape &shape, const double *q)
{
    // Conversion to int cuts off the fraction, which equals rounding down only for coordinates
    // that are not negative. The caller skips points outside the box of voxel centres before it
    // gets here.
    const int x0 = int(q[0]), y0 = int(q[1]), z0 = int(q[2]);
    const double f[3] = { q[0] - x0, q[1] - y0, q[2] - z0 };
    double sum = 0.0;
    // The three low bits of k choose the corner. For k = 5 it is (x0 + 1, y0, z0 + 1) with weight
    // f[0] * (1 - f[1]) * f[2]; the eight weights add up to 1.
    for (int k = 0; k < 8; ++k) {
        // On the last voxel, x0 + 1 would lie outside the volume. The clamp keeps the index valid,
        // and the weight there is 0 since the fraction is 0.
        const int x = std::min(x0 + (k & 1), shape.nx - 1);
        const int y = std::min(y0 + ((k >> 1) & 1), shape.ny - 1);
        const int z = std::min(z0 + ((k >> 2) & 1), shape.nz - 1);
        sum += stored[(size_t(z) * shape.ny + y) * shape.nx + x] * ((k & 1) ? f[0] : 1 - f[0])
            * ((k & 2) ? f[1] : 1 - f[1]) * ((k & 4) ? f[2] : 1 - f[2]);
    }
    return sum;
}

// Against the CPU sampler: equal where the plane meets voxel centres. Between
// them both lie within one below the exact trilinear value, so the paths
// differ by up to 1 there.
TEST(HalvexOpenCLQueryTest, SlicesAreExactOnVoxelsAndWithinOneOfTheExactValueElsewhere)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(40, 36, 30);
        VolumePair volumes = smoothPair(shape, 3);
        CHILD_CHECK(volumes.ok());
        if (!volumes.ok())
            return failures;
        const std::vector<VoxelType> stored = storedValues(volumes.cpu.get());
        // Sample (c, r) lies at origin + c * u + r * v, in voxel coordinates where whole numbers
        // are voxel centres.
        struct Plane {
            const char *name;
            double origin[3], u[3], v[3];
            int width, height;
            // 0 for planes whose origin and steps are whole numbers, as each sample then hits a
            // voxel centre; 1 for the others.
            int cpuTolerance;
        };
        // The diagonal plane stays inside: its last sample, c = 29 and r = 24, is (31, 32, 28).
        // The oblique one leaves the box in places, such as x = -1.5 at c = 0, r = 34, and those
        // samples are skipped below.
        const Plane planes[] = {
            { "axial", { 0, 0, 12 }, { 1, 0, 0 }, { 0, 1, 0 }, 40, 36, 0 },
            { "sagittal", { 17, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, 36, 30, 0 },
            { "voxel-aligned diagonal", { 2, 3, 4 }, { 1, 1, 0 }, { 0, 0, 1 }, 30, 25, 0 },
            { "oblique", { 5.3, 4.1, 3.7 }, { 0.61, 0.35, 0.12 }, { -0.2, 0.4, 0.71 }, 40, 35, 1 },
            { "half-voxel steps", { 1.5, 2.25, 6.75 }, { 0.5, 0, 0 }, { 0, 0.75, 0.25 }, 60, 40, 1 },
        };
        for (const Plane &p : planes) {
            std::vector<VoxelType> samples(size_t(p.width) * p.height);
            // The thickness of 5 must have no effect with HXTraceMPR: the results are compared
            // with single point samples.
            CHILD_CHECK(hxOpenCLGetSlab(volumes.gpu.get(), p.origin, p.u, p.v, p.width, p.height, HXTraceMPR, 5.0f,
                                        samples.data()) == HXNoError);
            // The two maxima are gathered over the whole plane and printed before they are
            // checked, so a failure comes with its size.
            int largest = 0;
            double farthest = 0.0;
            for (int r = 0; r < p.height; ++r)
                for (int c = 0; c < p.width; ++c) {
                    double q[3];
                    for (int k = 0; k < 3; ++k)
                        q[k] = p.origin[k] + c * p.u[k] + r * p.v[k];
                    // Outside the box of voxel centres the device blends with
                    // the border colour, the CPU stops sampling.
                    if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] > shape.nx - 1 || q[1] > shape.ny - 1
                        || q[2] > shape.nz - 1)
                        continue;
                    const int sample = samples[size_t(r) * p.width + c];
                    largest = std::max(largest, std::abs(cpuSample(volumes.cpu.get(), q[0], q[1], q[2]) - sample));
                    // Measured against the stored values in double precision, this does not depend
                    // on the CPU sampler. A sample one or more away from the exact value fails
                    // even if both samplers agree.
                    farthest = std::max(farthest, std::fabs(sample - exactSample(stored, shape, q)));
                }
            std::fprintf(stderr, "%s: largest difference to the CPU %d, to the exact value %.3f\n", p.name, largest,
                         farthest);
            CHILD_CHECK(largest <= p.cpuTolerance);
            CHILD_CHECK(farthest < 1.0);
        }
        // A plane wholly outside the volume.
        const double outside[3] = { 0, 0, 45 }, u[3] = { 1, 0, 0 }, v[3] = { 0, 1, 0 };
        // Plane z = 45 lies beyond the last voxel plane, 29. The fill value 9 shows whether the
        // zeros were really written.
        std::vector<VoxelType> samples(40 * 36, 9);
        CHILD_CHECK(hxOpenCLGetSlab(volumes.gpu.get(), outside, u, v, 40, 36, HXTraceMPR, 0.0f, samples.data())
                    == HXNoError);
        CHILD_CHECK(std::all_of(samples.begin(), samples.end(), [](VoxelType s) { return s == 0; }));
        return failures;
    }), 0);
}

TEST(HalvexOpenCLQueryTest, AxisAlignedSlabsProjectTheirPlanes)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(24, 20, 18);
        const std::vector<uint16_t> slices = randomSlices<uint16_t>(shape, 0, 3000, 8);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        const std::vector<VoxelType> stored = storedValues(gpu.get());
        // Returns int so that the differences taken below can be negative.
        const auto at = [&](int x, int y, int z) { return int(stored[(size_t(z) * shape.ny + y) * shape.nx + x]); };
        const double u[3] = { 1, 0, 0 }, v[3] = { 0, 1, 0 };
        const int w = shape.nx, h = shape.ny;
        // The slab of thickness 4 around plane 10 steps through planes 8..11
        // and ends at plane 12.
        const double origin[3] = { 0, 0, 10 };
        // Thickness 4 reaches 2 to either side of plane 10, so with both ends sampled each ray
        // meets the five planes 8, 9, 10, 11 and 12.
        for (HXEnum method : { HXTraceMIP, HXTraceMinIP, HXTraceAIP }) {
            std::vector<VoxelType> samples(size_t(w) * h);
            CHILD_CHECK(hxOpenCLGetSlab(gpu.get(), origin, u, v, w, h, method, 4.0f, samples.data()) == HXNoError);
            int largest = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Start values that the first plane replaces: 65535 for a minimum, 0 for a
                    // maximum.
                    int expected = method == HXTraceMinIP ? 65535 : 0;
                    int sum = 0;
                    for (int z = 8; z <= 12; ++z) {
                        // HXTraceAIP also takes the minimum branch, which does no harm because its
                        // expected value is replaced by the mean after the loop.
                        expected = method == HXTraceMIP ? std::max(expected, at(x, y, z))
                                                        : std::min(expected, at(x, y, z));
                        sum += at(x, y, z);
                    }
                    if (method == HXTraceAIP)
                        expected = sum / 5;
                    largest = std::max(largest, std::abs(expected - int(samples[size_t(y) * w + x])));
                }
            std::fprintf(stderr, "slab %d: largest difference %d\n", int(method), largest);
            // Maximum and minimum pick an existing value and must be exact. The mean is allowed to
            // be off by 1, since sum / 5 drops the fraction and the device may round otherwise.
            CHILD_CHECK(largest <= (method == HXTraceAIP ? 1 : 0));
        }
        // Thickness 0 samples one point; the plane method ignores the thickness.
        std::vector<VoxelType> point(size_t(w) * h), plane(size_t(w) * h), planeThick(size_t(w) * h);
        // With thickness 0 the maximum runs over one sample, so it must equal the plain slice at
        // the same place.
        CHILD_CHECK(hxOpenCLGetSlab(gpu.get(), origin, u, v, w, h, HXTraceMIP, 0.0f, point.data()) == HXNoError);
        CHILD_CHECK(hxOpenCLGetSlab(gpu.get(), origin, u, v, w, h, HXTraceMPR, 0.0f, plane.data()) == HXNoError);
        CHILD_CHECK(hxOpenCLGetSlab(gpu.get(), origin, u, v, w, h, HXTraceMPR, 9.0f, planeThick.data()) == HXNoError);
        CHILD_CHECK(point == plane && plane == planeThick);
        // The comparison above only shows that the three images are alike. This ties them to the
        // stored voxels of row 5 in plane 10.
        for (int x = 0; x < w; ++x)
            CHILD_CHECK(plane[size_t(5) * w + x] == at(x, 5, 10));
        // A slab whose rays miss the volume box gives 0.
        const double outside[3] = { 0, 0, 40 };
        // The slab covers z from 38 to 42, while the last plane is 17. The buffer still holds the
        // earlier image, so the zeros have to be written by this call.
        CHILD_CHECK(hxOpenCLGetSlab(gpu.get(), outside, u, v, w, h, HXTraceMIP, 4.0f, point.data()) == HXNoError);
        CHILD_CHECK(std::all_of(point.begin(), point.end(), [](VoxelType s) { return s == 0; }));
        return failures;
    }), 0);
}

// Describes one plane in two ways, as a curve that happens to be straight and as a flat slab, and
// expects equal images from the device.
TEST(HalvexOpenCLQueryTest, AStraightCurveGivesThePlanarSliceAndSlab)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(32, 28, 20);
        VolumePair volumes = smoothPair(shape, 5);
        CHILD_CHECK(volumes.ok());
        if (!volumes.ok())
            return failures;
        const int w = 32, h = 20;
        std::vector<HXCurvePoint> curve(w);
        for (int x = 0; x < w; ++x)
            curve[x] = HXCurvePoint { { float(x), 0.0f, 9.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } };
        // The curve runs along x at y = 0, z = 9, and the offset of 3 passed with it moves the
        // first row to y = 3. Column c of row r is therefore (c, 3 + r, 9) in both calls.
        const double origin[3] = { 0, 3, 9 }, u[3] = { 1, 0, 0 }, v[3] = { 0, 1, 0 };
        // Both images come from the device, so they are compared exactly, without a tolerance for
        // differences between samplers.
        for (HXEnum method : { HXTraceMPR, HXTraceMIP, HXTraceAIP }) {
            std::vector<VoxelType> curved(size_t(w) * h), planar(size_t(w) * h);
            CHILD_CHECK(hxOpenCLGetCurvedSlice(volumes.gpu.get(), curve.data(), float(w), 3.0f, 0.0f, w, h, method,
                                               3.0f, curved.data()) == HXNoError);
            CHILD_CHECK(hxOpenCLGetSlab(volumes.gpu.get(), origin, u, v, w, h, method, 3.0f, planar.data())
                        == HXNoError);
            CHILD_CHECK(curved == planar);
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLQueryTest, SectionsAgreeWithTheCpuWithinOneStep)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // A bright ball in a dark volume.
        const VolumeShape shape(32, 32, 32);
        std::vector<uint16_t> slices(size_t(32) * 32 * 32);
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const double r = std::sqrt((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) + (z - 15.5) * (z - 15.5));
                    // Density 2000 within 9 voxels of the centre and 100 elsewhere. The contexts
                    // below make 1500 and up opaque, so the ball is visible and its surroundings
                    // are not.
                    slices[(size_t(z) * 32 + y) * 32 + x] = r < 9.0 ? 2000 : 100;
                }
        VolumePtr cpu = buildVolume(shape, 0, slices, HXTypeUnsigned16);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(cpu && gpu);
        if (!cpu || !gpu)
            return failures;
        ContextPtr cpuContext = contextWith(cpu.get(), 1500, 4095);
        ContextPtr gpuContext = contextWith(gpu.get(), 1500, 4095);
        // Six floats for each section: the start point, then the end point.
        const std::vector<float> sections = {
            0.5f, 16.0f, 16.0f, 31.5f, 16.0f, 16.0f,   // through the centre along x
            16.0f, 0.5f, 3.0f, 16.0f, 31.0f, 29.0f,    // oblique
            2.0f, 2.0f, 2.0f, 30.0f, 30.0f, 30.0f,     // diagonal
            1.0f, 1.0f, 30.0f, 30.0f, 1.0f, 30.0f,     // misses the ball
            16.0f, 16.0f, 16.0f, 30.0f, 16.0f, 16.0f,  // starts inside
        };
        const int count = int(sections.size() / 6);
        // A valid result is -1 for a miss or a fraction of the section, so 5 marks an entry that
        // was not written.
        std::vector<float> results(count, 5.0f);
        CHILD_CHECK(hxOpenCLIntersectSections(gpuContext.get(), 0, count, sections.data(), results.data())
                    == HXNoError);
        for (int i = 0; i < count; ++i) {
            const float *s = &sections[6 * i];
            const float expected = hxIntersectSectionCpu(cpuContext.get(), 0, s, s + 3);
            // Results are fractions of the section, so 1 / length stands for one voxel. The first
            // section is 31 long, which allows a difference of about 0.032.
            const float length = std::sqrt((s[3] - s[0]) * (s[3] - s[0]) + (s[4] - s[1]) * (s[4] - s[1])
                                           + (s[5] - s[2]) * (s[5] - s[2]));
            std::fprintf(stderr, "section %d: cpu %f, device %f\n", i, expected, results[i]);
            // A miss has to be exactly -1 on the device; there is no tolerance between a hit and a
            // miss.
            if (expected < 0.0f)
                CHILD_CHECK(results[i] == -1.0f);
            else
                CHILD_CHECK(std::fabs(results[i] - expected) <= 1.0f / length + 1e-6f);
        }
        return failures;
    }), 0);
}

// The CPU's candidate search feeds the device: distances are equal, and the
// voxels too, or they lie at the same distance where voxels tie.
TEST(HalvexOpenCLQueryTest, NearestVisibleVoxelsEqualTheCpuPath)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(37, 30, 26);
        const std::vector<uint16_t> slices = randomSlices<uint16_t>(shape, 0, 1000, 13);
        VolumePtr cpu = buildVolume(shape, 0, slices, HXTypeUnsigned16);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        // The octree is built for the PoCL volume only. The test below stops if it is not there,
        // since the device search takes its candidate leaves from it.
        CHILD_CHECK(cpu && gpu && hxBuildVolumeOctree(gpu.get()) == HXNoError);
        if (!cpu || !gpu || !gpu->octree)
            return failures;
        // The fixed seed repeats the same points in each run. The range from -8 to 45 goes past
        // the volume on all sides, so points outside are covered as well.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> coordinate(-8.0f, 45.0f);
        std::vector<float> points = { 0.5f, 0.5f, 0.5f, 10.0f, 10.0f, 10.0f, 18.5f, 15.0f, 13.0f };
        // Adds one coordinate at a time until there are 120, that is 40 points, the three fixed
        // ones included.
        while (points.size() < 3 * 40)
            points.push_back(coordinate(random));
        const int count = int(points.size() / 3);
        // Few visible voxels, so that the nearest lies some way off; then none.
        for (int first : { 990, 1001 }) {
            // From 990 on, 11 of the 1001 possible densities are visible, roughly 317 of the 28860
            // voxels. From 1001 on there are none, as the densities end at 1000.
            ContextPtr cpuContext = contextWith(cpu.get(), first, 1000);
            ContextPtr gpuContext = contextWith(gpu.get(), first, 1000);
            std::vector<int> cpuVoxels(3 * count), gpuVoxels(3 * count, 7);
            std::vector<float> cpuDistances(count), gpuDistances(count, 7.0f);
            CHILD_CHECK(hxFindNearestVisibleVoxels(cpuContext.get(), count, points.data(), cpuVoxels.data(),
                                                   cpuDistances.data()) == HXNoError);
            CHILD_CHECK(hxFindNearestVisibleVoxels(gpuContext.get(), count, points.data(), gpuVoxels.data(),
                                                   gpuDistances.data()) == HXNoError);
            for (int p = 0; p < count; ++p) {
                // Compared without a tolerance, also when nothing is visible and both must be -1.
                CHILD_CHECK(cpuDistances[p] == gpuDistances[p]);
                if (first > 1000) {
                    CHILD_CHECK(gpuDistances[p] == -1.0f && gpuVoxels[3 * p] == -1);
                    continue;
                }
                // The voxels may differ when several are equally near. Point (10, 10, 10) is a
                // corner shared by eight voxels whose centres all lie about 0.866 away.
                const int *v = &gpuVoxels[3 * p];
                if (std::equal(v, v + 3, &cpuVoxels[3 * p]))
                    continue;
                // A different voxel is accepted only if it is visible and its centre, at index +
                // 0.5, has exactly the reported distance.
                CHILD_CHECK(slices[(size_t(v[2]) * shape.ny + v[1]) * shape.nx + v[0]] >= first);
                const double d[3] = { v[0] + 0.5 - points[3 * p], v[1] + 0.5 - points[3 * p + 1],
                                      v[2] + 0.5 - points[3 * p + 2] };
                CHILD_CHECK(float(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])) == gpuDistances[p]);
            }
        }
        return failures;
    }), 0);
}

// The backend takes whatever candidates it is given: every leaf finds the
// global nearest, no candidate gives -1.
TEST(HalvexOpenCLQueryTest, NearestVisibleVoxelsAmongGivenCandidates)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(21, 18, 13);
        std::vector<uint16_t> slices = randomSlices<uint16_t>(shape, 0, 1000, 13);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu && hxBuildVolumeOctree(gpu.get()) == HXNoError);
        if (!gpu || !gpu->octree)
            return failures;
        ContextPtr context = contextWith(gpu.get(), 995, 1000);
        const Octree *octree = gpu->octree;
        // Level 0 of the octree holds the leaves, and their number is the product of the counts
        // along the three axes.
        const int leafCount = octree->cntNodes[0][0] * octree->cntNodes[0][1] * octree->cntNodes[0][2];
        std::vector<OctreeLeafDistanceInfo> everyLeaf(leafCount);
        // Each leaf is listed with the same distance of 0, so neither the order nor the distances
        // hint at which leaf holds the nearest voxel.
        for (int i = 0; i < leafCount; ++i)
            everyLeaf[i] = OctreeLeafDistanceInfo { i, 0.0f };
        // One point inside, one outside the volume, and a third that gets no candidates.
        const std::vector<float> points = { 10.2f, 9.7f, 6.1f, -3.0f, 4.0f, 30.0f, 7.0f, 7.0f, 7.0f };
        // The third point has a valid list but a count of 0, so the count alone must decide that
        // there is nothing to search.
        const std::vector<int> counts = { leafCount, leafCount, 0 };
        const std::vector<const OctreeLeafDistanceInfo *> lists(3, everyLeaf.data());
        std::vector<int> voxels(9, 5);
        std::vector<float> distances(3, 0.0f);
        CHILD_CHECK(hxOpenCLFindNearestVisibleVoxels(context.get(), 3, counts.data(), lists.data(), points.data(),
                                                     voxels.data(), distances.data()) == HXNoError);
        for (int p = 0; p < 2; ++p) {
            // The expected distance comes from trying each voxel, with no use of the octree.
            // Squares are compared in double, and a single root is taken and rounded to float at
            // the end.
            double best = INFINITY;
            for (int z = 0; z < shape.nz; ++z)
                for (int y = 0; y < shape.ny; ++y)
                    for (int x = 0; x < shape.nx; ++x) {
                        if (slices[(size_t(z) * shape.ny + y) * shape.nx + x] < 995)
                            continue;
                        const double d[3] = { x + 0.5 - points[3 * p], y + 0.5 - points[3 * p + 1],
                                              z + 0.5 - points[3 * p + 2] };
                        best = std::min(best, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    }
            // Only the distance is checked here, as another voxel at the same distance would be an
            // equally right answer.
            CHILD_CHECK(distances[p] == float(std::sqrt(best)));
        }
        CHILD_CHECK(distances[2] == -1.0f && voxels[6] == -1 && voxels[7] == -1 && voxels[8] == -1);
        return failures;
    }), 0);
}

// The CUDA section walk cast on the host meets the same first visible
// point as OpenCL, also for segments that start outside the box and enter
// through a face whose voxels are visible.
TEST(HalvexOpenCLQueryTest, CudaSectionWalksMatchOpenCLInsideAndFromOutsideTheBox)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // Bright for x >= 12: the faces x = 24 and half of every other face
        // are visible.
        const VolumeShape shape(24, 24, 24);
        std::vector<uint16_t> slices(size_t(24) * 24 * 24);
        // x runs fastest and a row has 24 voxels, so i % 24 is the x coordinate.
        for (size_t i = 0; i < slices.size(); ++i)
            slices[i] = i % 24 >= 12 ? 2000 : 100;
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        ContextPtr context = contextWith(gpu.get(), 1500, 4095);
        // The first section starts in front of the dark face and is 36 long, so it enters the box
        // at 6 / 36 but reaches the bright half only near 18 / 36. The second comes from the other
        // side and should be hit on entry, near 6 / 36.
        const std::vector<float> sections = {
            -6.0f, 12.5f, 12.5f, 30.0f, 12.5f, 12.5f,  // from outside the dark face to the bright half
            30.0f, 12.5f, 12.5f, -6.0f, 12.5f, 12.5f,  // from outside the bright face
            18.0f, -5.0f, 7.0f, 18.0f, 30.0f, 7.0f,    // through the bright half along y
            20.0f, 9.0f, -7.5f, 16.0f, 15.0f, 31.0f,   // obliquely in through the bright z face
            30.0f, 30.0f, 30.0f, -4.0f, -3.0f, -2.0f,  // the diagonal from outside a bright corner
            2.0f, 3.0f, 4.0f, 21.0f, 20.0f, 5.0f,      // across the boundary inside
            1.0f, 1.0f, 1.0f, 9.0f, 22.0f, 22.0f,      // stays dark
            6.0f, 6.0f, 6.0f, 6.0f, 6.0f, 6.0f,        // no length
        };
        const int count = int(sections.size() / 6);
        std::vector<float> device(count, 5.0f);
        CHILD_CHECK(hxOpenCLIntersectSections(context.get(), 0, count, sections.data(), device.data())
                    == HXNoError);
        std::vector<float> cuda;
        CHILD_CHECK(emulateCudaSections(context.get(), sections, &cuda));
        // The second condition keeps the loop inside cuda if the emulation failed and left fewer
        // results; the check above has then counted the failure.
        for (int i = 0; i < count && size_t(i) < cuda.size(); ++i) {
            const float *s = &sections[6 * i];
            const float length = std::sqrt((s[3] - s[0]) * (s[3] - s[0]) + (s[4] - s[1]) * (s[4] - s[1])
                                           + (s[5] - s[2]) * (s[5] - s[2]));
            std::fprintf(stderr, "section %d: opencl %f, cuda %f\n", i, device[i], cuda[i]);
            // OpenCL's result decides which case applies: a miss must be a miss in both, and a hit
            // may differ by one voxel along the section.
            if (device[i] < 0.0f)
                CHILD_CHECK(cuda[i] == -1.0f);
            else
                CHILD_CHECK(cuda[i] >= 0.0f && std::fabs(cuda[i] - device[i]) <= 1.0f / length + 1e-6f);
        }
        return failures;
    }), 0);
}

// The CUDA leaf search with its host reduction, run on the host, gives
// OpenCL's voxels and distances: points inside, outside and on voxel
// corners, every leaf a candidate, and a point without candidates.
TEST(HalvexOpenCLQueryTest, CudaLeafSearchMatchesOpenCL)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(21, 18, 13);
        const std::vector<uint16_t> slices = randomSlices<uint16_t>(shape, 0, 1000, 29);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu && hxBuildVolumeOctree(gpu.get()) == HXNoError);
        if (!gpu || !gpu->octree)
            return failures;
        ContextPtr context = contextWith(gpu.get(), 990, 1000);
        const Octree *octree = gpu->octree;
        const int leafCount = octree->cntNodes[0][0] * octree->cntNodes[0][1] * octree->cntNodes[0][2];
        std::vector<OctreeLeafDistanceInfo> everyLeaf(leafCount);
        for (int i = 0; i < leafCount; ++i)
            everyLeaf[i] = OctreeLeafDistanceInfo { i, 0.0f };
        // In order: inside, the corner of the volume, the centre of its last voxel, outside, a
        // corner between eight voxels, and the point that gets no candidates.
        const std::vector<float> points = { 10.2f, 9.7f, 6.1f, 0.0f, 0.0f, 0.0f, 20.5f, 17.5f, 12.5f,
                                            -3.0f, 4.0f, 30.0f, 7.0f, 8.0f, 9.0f, 11.0f, 2.0f, 6.0f };
        const int count = int(points.size() / 3);
        std::vector<int> counts(count, leafCount);
        // Clears the count of the last point; its list pointer stays valid.
        counts[count - 1] = 0;
        const std::vector<const OctreeLeafDistanceInfo *> lists(count, everyLeaf.data());
        // The two paths start from different fill values, so entries that neither of them writes
        // cannot pass as equal.
        std::vector<int> voxels(3 * count, 5), cudaVoxels(3 * count, 6);
        std::vector<float> distances(count, 0.0f), cudaDistances(count, 1.0f);
        CHILD_CHECK(hxOpenCLFindNearestVisibleVoxels(context.get(), count, counts.data(), lists.data(), points.data(),
                                                     voxels.data(), distances.data()) == HXNoError);
        CHILD_CHECK(emulateCudaNearestVoxels(context.get(), count, counts.data(), lists.data(), points.data(),
                                             cudaVoxels.data(), cudaDistances.data()));
        CHILD_CHECK(cudaDistances == distances);
        // Exact equality covers ties too, so both paths have to choose the same voxel among
        // equally near ones.
        CHILD_CHECK(cudaVoxels == voxels);
        // Makes sure that real results were compared: the first point lies off any voxel centre,
        // so its distance must be above 0, and the last one must report that nothing was found.
        CHILD_CHECK(distances[0] > 0.0f && distances[count - 1] == -1.0f);
        return failures;
    }), 0);
}

} // namespace
