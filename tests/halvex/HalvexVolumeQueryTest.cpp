// Volume queries beside numpy and scipy: histograms, planes, slabs, curved
// slices, visible voxels, sections.
#include "HalvexRenderTestUtil.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Owns a fresh directory for one oracle run; leaving the scope deletes it with whatever was
// written inside, also when the run failed.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char name[] = "/tmp/halvex-query-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// Writes the bare elements in the machine's byte order with no header, so type and dimensions have
// to reach the reader some other way; oracle() passes the dimensions on the command line.
template <typename T>
void writeRaw(const std::string &path, const std::vector<T> &values)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

// Opening at the end makes tellg() the file size, which gives the element count: 8 bytes read as
// int16_t are 4 values. The caller has to ask for the type the script wrote, since nothing in the
// file tells it. oracle() comes here after the script has exited with 0.
template <typename T>
std::vector<T> readRaw(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<T> values(size_t(in.tellg()) / sizeof(T));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(values.data()), std::streamsize(values.size() * sizeof(T)));
    return values;
}

// Runs the oracle on the densities and reads its result.
template <typename T>
std::vector<T> oracle(const Densities<int16_t> &d, const std::string &command, const std::string &args)
{
    // Has to live until the result is read: the returned vector is filled before the destructor
    // removes the directory.
    TempDir dir;
    writeRaw(dir.path + "/volume.raw", d.values);
    const std::string result = dir.path + "/result.raw";
    // The script gets the command, the volume path, nx, ny, nz, the command's own arguments and
    // the result path, in that order. The paths are quoted, but args is not, so that the shell
    // splits "7 13" into separate arguments.
    const std::string line = "/usr/bin/python3 '" HALVEX_ORACLE_DIR "/halvex_query_oracle.py' " + command + " '"
        + dir.path + "/volume.raw' " + std::to_string(d.nx) + " " + std::to_string(d.ny) + " "
        + std::to_string(d.nz) + " " + args + " '" + result + "'";
    if (std::system(line.c_str()) != 0) {
        // ADD_FAILURE records the failure and goes on; the ASSERT macros return without a value
        // and do not compile in a function that returns one. The empty vector then also fails the
        // caller's comparison.
        ADD_FAILURE() << "oracle failed: " << line;
        return {};
    }
    return readRaw<T>(result);
}

// Both low and high can occur. The seed makes runs repeatable with one standard library, but the
// distribution's algorithm is left to the library, so expectations have to be computed from these
// densities and not written down as numbers.
Densities<int16_t> randomDensities(int nx, int ny, int nz, int low, int high, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    Densities<int16_t> d { nx, ny, nz, std::vector<int16_t>(size_t(nx) * ny * nz) };
    for (auto &v : d.values)
        v = int16_t(value(random));
    return d;
}

// Smooth densities, so linear sampling has something to interpolate.
Densities<int16_t> smoothDensities(int nx, int ny, int nz)
{
    // For the 29 planes used here the values stay within -1200 and 1920: the waves give at most
    // 1000 either way and the ramp runs from -200 to 28 * 40 - 200 = 920. Volumes loaded with the
    // range -1500..2500 therefore hold no voxel equal to their minimum.
    Densities<int16_t> d { nx, ny, nz, std::vector<int16_t>(size_t(nx) * ny * nz) };
    // x runs fastest, then y, then z; randomDensities and the raw file share this layout.
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                d.values[(size_t(z) * ny + y) * nx + x] =
                    int16_t(1000 * std::sin(x * 0.31) * std::cos(y * 0.17) + 40 * z - 200);
    return d;
}

TEST(HalvexVolumeQueryTest, HistogramsEqualNumpy)
{
    // Declared before the volume that is loaded with it, so that it is destroyed after the volume.
    ThreadsPtr pool = startedPool(4);
    // Three different sizes, so that swapped axes cannot go unnoticed.
    const Densities<int16_t> d = randomDensities(37, 41, 29, -300, 700, 57);
    VolumePtr volume = loadVolume(d, HXTypeSigned16, -300, 700, 5, pool.get());
    ASSERT_TRUE(volume);
    struct Range {
        int from, to;
    };
    // Whole, inside, one density, and reaching past both ends of the range.
    for (const Range r : { Range { -300, 700 }, Range { -20, 45 }, Range { 12, 12 }, Range { -2000, 2000 } }) {
        SCOPED_TRACE(std::to_string(r.from) + ".." + std::to_string(r.to));
        // One counter for each density with both ends included: -20..45 needs 66, 12..12 needs 1.
        // The 7s show whether the call sets the counters or merely adds to them, and whether
        // densities outside the volume's range get a 0.
        std::vector<hx_uint32> counts(size_t(r.to - r.from + 1), 7);
        ASSERT_EQ(hxGetVolumeHistogram(volume.get(), counts.data(), r.from, r.to), HXNoError);
        const auto expected =
            oracle<uint32_t>(d, "histogram", std::to_string(r.from) + " " + std::to_string(r.to));
        EXPECT_EQ(counts, std::vector<hx_uint32>(expected.begin(), expected.end()));
    }
    // An end below its start is refused, though 5..5 is a valid range of one density; there the
    // null buffer is the fault.
    hx_uint32 one = 0;
    EXPECT_EQ(hxGetVolumeHistogram(volume.get(), &one, 5, 4), HXErrorBadValue);
    EXPECT_EQ(hxGetVolumeHistogram(volume.get(), nullptr, 5, 5), HXErrorBadValue);
}

TEST(HalvexVolumeQueryTest, HistogramOfTheHeadCtEqualsNumpy)
{
    const std::string path = testDataFolder() + "/invesalius/cranium/matrix.dat";
    Densities<int16_t> head { 256, 256, 108, std::vector<int16_t>(size_t(256) * 256 * 108) };
    std::ifstream in(path, std::ios::binary);
    // A read that comes up short sets the stream's fail state, so a truncated file skips the test
    // just as an absent one does.
    if (!in.read(reinterpret_cast<char *>(head.values.data()), std::streamsize(head.values.size() * 2)))
        GTEST_SKIP() << "head CT not fetched: " << path;
    ThreadsPtr pool = startedPool(6);
    VolumePtr volume = loadVolume(head, HXTypeSigned16, -1024, 3071, 1, pool.get());
    ASSERT_TRUE(volume);
    // The range -1024..3071 has 3071 + 1024 + 1 = 4096 densities.
    std::vector<hx_uint32> counts(4096);
    ASSERT_EQ(hxGetVolumeHistogram(volume.get(), counts.data(), -1024, 3071), HXNoError);
    const auto expected = oracle<uint32_t>(head, "histogram", "-1024 3071");
    EXPECT_EQ(counts, std::vector<hx_uint32>(expected.begin(), expected.end()));
}

// Compares each pixel with an interpolation done in double precision, using a tolerance for
// oblique planes and equality for voxel-aligned ones.
TEST(HalvexVolumeQueryTest, PlanesEqualLinearInterpolation)
{
    const Densities<int16_t> d = smoothDensities(37, 41, 29);
    VolumePtr volume = loadVolume(d, HXTypeSigned16, -1500, 2500, 0);
    ASSERT_TRUE(volume);
    struct Plane {
        const char *name;
        // o is the position of pixel (0, 0) in voxels; axes holds the step from column to column,
        // then the step from row to row. Pixel (i, j) lies at o + i * axes[0..2] + j * axes[3..5].
        double o[3], axes[6];
        int w, h;
        bool exact; // voxel-aligned samples: the voxel itself
    };
    // The aligned plane starts at x = 2 and is 40 wide, so its columns reach x = 41 in a volume
    // that ends at 36, which tests the border as well. The one across z covers the section y = 6
    // exactly.
    const Plane planes[] = {
        { "oblique", { -3.3, 2.2, 1.7 }, { 0.71, 0.13, 0.4, -0.2, 0.83, 0.31 }, 60, 50, false },
        { "steep", { 30.1, 0.4, 27.9 }, { -0.37, 0.52, -0.21, 0.05, 0.2, -0.9 }, 70, 40, false },
        { "voxel aligned", { 2, 3, 7 }, { 1, 0, 0, 0, 1, 0 }, 40, 45, true },
        { "voxel aligned across z", { 0, 6, 0 }, { 1, 0, 0, 0, 0, 1 }, 37, 29, true },
    };
    for (const Plane &p : planes) {
        SCOPED_TRACE(p.name);
        std::vector<int16_t> image(size_t(p.w) * p.h);
        ASSERT_EQ(hxGetVolumeSlab(volume.get(), p.o, p.axes, p.w, p.h, HXTraceMPR, 5.0f, image.data(),
                                  HXTypeSigned16),
                  HXNoError);
        // 17 significant digits carry a double through text unchanged, so the oracle samples the
        // very same positions.
        char args[512];
        std::snprintf(args, sizeof args, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d", p.o[0],
                      p.o[1], p.o[2], p.axes[0], p.axes[1], p.axes[2], p.axes[3], p.axes[4], p.axes[5], p.w, p.h);
        const auto expected = oracle<double>(d, "plane", args);
        ASSERT_EQ(expected.size(), image.size());
        int inside = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            // NaN marks a sample outside the volume, which has to show the density minimum. No
            // voxel of the smooth volume is that low, so -1500 cannot come from interpolation.
            if (std::isnan(expected[i])) {
                EXPECT_EQ(image[i], -1500) << i;
                continue;
            }
            // An infinity from the oracle leaves the pixel unchecked, and it does not count as
            // inside.
            if (std::isinf(expected[i]))
                continue;
            ++inside;
            if (p.exact) {
                // The small addition keeps rounding noise from costing a whole density:
                // 919.9999999999 has to count as 920, not 919.
                ASSERT_EQ(image[i], int16_t(std::floor(expected[i] + 1e-9))) << i;
            } else {
                // The exact value rounded down once: less than 1 below it,
                // never above it (but for the truncation of the position to
                // 1/32768 voxel).
                ASSERT_LE(image[i], expected[i] + 0.05) << i;
                // For an expected 12.7 the two limits are 11.65 and 12.75, so 12 is the one
                // integer accepted; for 12.0 both 11 and 12 pass.
                ASSERT_GT(image[i], expected[i] - 1.05) << i;
            }
        }
        // Without this a plane whose pixels were all skipped or outside would pass with no
        // interpolated value compared.
        EXPECT_GT(inside, 300);
    }

    // A plane wholly outside gives the density minimum everywhere; the
    // method of a plane ignores the thickness.
    const double outside[3] = { -50, -50, -50 };
    // The image covers x from -50 to -31 and y from -50 to -41, so no pixel comes near the volume.
    // The 7s in the buffer show that the minimum is really written.
    const double axes[6] = { 1, 0, 0, 0, 1, 0 };
    std::vector<int16_t> image(20 * 10, 7);
    ASSERT_EQ(hxGetVolumeSlab(volume.get(), outside, axes, 20, 10, HXTraceMPR, 0, image.data(), HXTypeSigned16),
              HXNoError);
    EXPECT_EQ(image, std::vector<int16_t>(200, -1500));
    const double origin[3] = { 1.5, 2.25, 3.75 };
    std::vector<int16_t> thin(200), thick(200);
    hxGetVolumeSlab(volume.get(), origin, axes, 20, 10, HXTraceMPR, 0, thin.data(), HXTypeSigned16);
    hxGetVolumeSlab(volume.get(), origin, axes, 20, 10, HXTraceMPR, 100, thick.data(), HXTypeSigned16);
    EXPECT_EQ(thin, thick);
}

TEST(HalvexVolumeQueryTest, SlabsProjectAcrossTheirThickness)
{
    // Neighbouring planes are unrelated in random data, so a slab one plane too thin or too thick
    // would change the maximum of many pixels.
    const Densities<int16_t> d = randomDensities(37, 41, 29, -1000, 3000, 5);
    VolumePtr volume = loadVolume(d, HXTypeSigned16, -1000, 3000, 0);
    ASSERT_TRUE(volume);
    // Along z, centred on plane 10, thickness 6: planes 7..13, both ends included.
    const double origin[3] = { 0, 0, 10 };
    const double axes[6] = { 1, 0, 0, 0, 1, 0 };
    std::vector<int16_t> image(size_t(37) * 41);
    ASSERT_EQ(hxGetVolumeSlab(volume.get(), origin, axes, 37, 41, HXTraceMIP, 6, image.data(), HXTypeSigned16),
              HXNoError);
    EXPECT_EQ(image, oracle<int16_t>(d, "slabmax", "2 7 13"));
    // Along x (u, v span y and z).
    const double side[3] = { 20, 0, 0 };
    // The thickness runs along the normal of the two axes, here x: 20 - 2 to 20 + 2 gives planes
    // 18..22. The oracle's arguments are the axis, the first plane and the last.
    const double yz[6] = { 0, 1, 0, 0, 0, 1 };
    std::vector<int16_t> across(size_t(41) * 29);
    ASSERT_EQ(hxGetVolumeSlab(volume.get(), side, yz, 41, 29, HXTraceMIP, 4, across.data(), HXTypeSigned16),
              HXNoError);
    EXPECT_EQ(across, oracle<int16_t>(d, "slabmax", "0 18 22"));

    // Thickness 0 samples the one point: every method gives the plane.
    std::vector<int16_t> plane(size_t(37) * 41);
    // Halfway between voxels in x and z, so the methods have to agree on interpolated values and
    // not just on stored ones.
    const double between[3] = { 0.5, 0.25, 10.5 };
    hxGetVolumeSlab(volume.get(), between, axes, 37, 41, HXTraceMPR, 0, plane.data(), HXTypeSigned16);
    for (HXEnum method : { HXTraceMIP, HXTraceMinIP, HXTraceAIP }) {
        std::vector<int16_t> point(plane.size());
        ASSERT_EQ(hxGetVolumeSlab(volume.get(), between, axes, 37, 41, method, 0, point.data(), HXTypeSigned16),
                  HXNoError);
        // The last row and column lie on the box edge, where the plane sample
        // ends one column early.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 36; ++x)
                ASSERT_EQ(point[size_t(y) * 37 + x], plane[size_t(y) * 37 + x]) << method << " " << x << "," << y;
    }

    // The average of a constant is that constant, however oblique the slab.
    Densities<int16_t> constant { 20, 20, 20, std::vector<int16_t>(8000, 1234) };
    VolumePtr flat = loadVolume(constant, HXTypeSigned16, -1000, 3000, 0);
    // Every sample stays inside the cube, so nothing from outside can enter the average: the
    // highest corner has z = 9.7 + 0.9 + 3.6 = 14.2, and half the thickness adds at most 3.65,
    // which is below the last voxel at 19.
    const double tilted[6] = { 0.8, 0.3, 0.1, -0.2, 0.7, 0.4 };
    const double centre[3] = { 4.3, 5.1, 9.7 };
    std::vector<int16_t> average(100);
    ASSERT_EQ(hxGetVolumeSlab(flat.get(), centre, tilted, 10, 10, HXTraceAIP, 7.3f, average.data(), HXTypeSigned16),
              HXNoError);
    EXPECT_EQ(average, std::vector<int16_t>(100, 1234));
}

// Uses the flat slab as the reference for the curved one: on a straight curve both have to sample
// the same positions, so the images are compared for equality.
TEST(HalvexVolumeQueryTest, CurvedSlicesAlongAStraightCurveArePlanes)
{
    const Densities<int16_t> d = smoothDensities(37, 41, 29);
    VolumePtr volume = loadVolume(d, HXTypeSigned16, -1500, 2500, 0);
    ASSERT_TRUE(volume);
    HXCurvePoint curve[3] = {};
    // The points lie 13 and 17 voxels apart, so columns have to be spaced by length along the
    // curve; spacing them by point index would distort the image.
    const float points[3][3] = { { 2, 5.5f, 10.25f }, { 15, 5.5f, 10.25f }, { 32, 5.5f, 10.25f } };
    for (int i = 0; i < 3; ++i) {
        std::copy(points[i], points[i] + 3, curve[i].position);
        curve[i].rowDirection[1] = 1;
        curve[i].depthDirection[2] = 1;
    }
    const int w = 30, h = 25;
    // The curve is 30 long and the image 30 wide, so a column is one voxel; the rows use the same
    // step.
    const double pixel = 30.0 / w;
    const float ymin = -3.0f;
    // ymin moves the first row along the row direction, which is y here: 5.5 - 3 = 2.5.
    const double origin[3] = { 2, 5.5 + ymin, 10.25 };
    const double axes[6] = { pixel, 0, 0, 0, pixel, 0 };
    for (HXEnum method : { HXTraceMPR, HXTraceMIP, HXTraceAIP }) {
        SCOPED_TRACE(method);
        std::vector<int16_t> curved(size_t(w) * h), planar(size_t(w) * h);
        ASSERT_EQ(hxGetVolumeCurvedSlice(volume.get(), curve, 3, ymin, 40, w, h, method, 3, curved.data(),
                                         HXTypeSigned16),
                  HXNoError);
        ASSERT_EQ(hxGetVolumeSlab(volume.get(), origin, axes, w, h, method, 3, planar.data(), HXTypeSigned16),
                  HXNoError);
        EXPECT_EQ(curved, planar);
    }

    // Bad curves and images.
    std::vector<int16_t> image(100);
    // Two equal points make a curve of length zero, which has no direction and no column spacing.
    HXCurvePoint same[2] = { curve[0], curve[0] };
    EXPECT_EQ(hxGetVolumeCurvedSlice(volume.get(), same, 2, 0, 1, 10, 10, HXTraceMPR, 0, image.data(),
                                     HXTypeSigned16),
              HXErrorBadValue);
    EXPECT_EQ(hxGetVolumeCurvedSlice(volume.get(), curve, 1, 0, 1, 10, 10, HXTraceMPR, 0, image.data(),
                                     HXTypeSigned16),
              HXErrorBadValue);
    EXPECT_EQ(hxGetVolumeCurvedSlice(volume.get(), nullptr, 3, 0, 1, 10, 10, HXTraceMPR, 0, image.data(),
                                     HXTypeSigned16),
              HXErrorBadValue);
    HXCurvePoint broken[3] = { curve[0], curve[1], curve[2] };
    // The bad value sits in a direction of the middle point, so checking positions or the end
    // points alone would miss it.
    broken[1].rowDirection[0] = std::nanf("");
    EXPECT_EQ(hxGetVolumeCurvedSlice(volume.get(), broken, 3, 0, 1, 10, 10, HXTraceMPR, 0, image.data(),
                                     HXTypeSigned16),
              HXErrorBadValue);
    const double o[3] = { 1, 1, 1 };
    const double a[6] = { 1, 0, 0, 0, 1, 0 };
    const double nan = std::nan("");
    const double badOrigin[3] = { 1, nan, 1 };
    const double badAxes[6] = { 1, 0, 0, 0, INFINITY, 0 };
    // Method and type are plain integers, so that a row can hold a number such as 1009 or a
    // constant of the wrong kind.
    struct Bad {
        const char *name;
        const double *origin, *axes;
        int w, h, method;
        float thickness;
        int type;
    };
    // Each row spoils one argument and keeps the others valid, so a refusal can be put down to
    // that argument.
    const Bad bad[] = {
        { "method 1004", o, a, 10, 10, HXTraceFractional, 1, HXTypeSigned16 },
        { "method 1009", o, a, 10, 10, 1009, 1, HXTypeSigned16 },
        { "width 0", o, a, 0, 10, HXTraceMIP, 1, HXTypeSigned16 },
        { "height 0", o, a, 10, 0, HXTraceMIP, 1, HXTypeSigned16 },
        { "voxel type", o, a, 10, 10, HXTraceMIP, 1, HXTraceMIP },
        { "NaN origin", badOrigin, a, 10, 10, HXTraceMPR, 1, HXTypeSigned16 },
        { "infinite axis", o, badAxes, 10, 10, HXTraceMPR, 1, HXTypeSigned16 },
        { "NaN thickness", o, a, 10, 10, HXTraceMIP, std::nanf(""), HXTypeSigned16 },
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(hxGetVolumeSlab(volume.get(), b.origin, b.axes, b.w, b.h, HXEnum(b.method), b.thickness,
                                  image.data(), HXEnum(b.type)),
                  HXErrorBadValue)
            << b.name;
    }
    EXPECT_EQ(hxGetVolumeCurvedSlice(volume.get(), curve, 3, 0, 1, 10, 10, HXTraceMIP, INFINITY, image.data(),
                                     HXTypeSigned16),
              HXErrorBadValue);
}

TEST(HalvexVolumeQueryTest, VisibleVoxelsEqualANumpyBitmap)
{
    const Densities<int16_t> d = randomDensities(45, 23, 17, 0, 1000, 3);
    VolumePtr volume = loadVolume(d, HXTypeSigned16, 0, 1000, 0);
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    // With the threshold 0.5 used below, exactly the densities 300..640 are visible, which are the
    // first two arguments given to the oracle.
    for (int v = 0; v <= 1000; ++v)
        hxSetLayerOpacity(context.get(), 0, v, v >= 300 && v <= 640 ? 0.8f : 0.1f);
    // The box is the first and then the last voxel in x, y, z, both included; bits is the length
    // of one bitmap row, a multiple of 32 that has to hold the box's width.
    struct Case {
        int box[6];
        int bits;
    };
    // The whole volume; a box 40 wide in rows of 64 bits.
    for (const Case &c : { Case { { 0, 0, 0, 44, 22, 16 }, 64 }, Case { { 3, 2, 5, 42, 20, 9 }, 64 } }) {
        const int words = c.bits / 32;
        const size_t rows = size_t(c.box[4] - c.box[1] + 1) * (c.box[5] - c.box[2] + 1);
        // One row for each y and z of the box: the second case has 19 * 5 = 95 rows of 2 words.
        // The filler has set bits throughout the words, so unused bits that the call fails to
        // clear show up in the comparison.
        std::vector<hx_uint32> bitmap(rows * words, 0xdeadbeef);
        ASSERT_EQ(hxReadVisibleVoxels(context.get(), nullptr, 0, 0.5f, bitmap.data(), c.box, c.bits), HXNoError);
        char args[256];
        std::snprintf(args, sizeof args, "300 640 %d %d %d %d %d %d %d", c.box[0], c.box[1], c.box[2], c.box[3],
                      c.box[4], c.box[5], c.bits);
        const auto expected = oracle<uint32_t>(d, "visible", args);
        EXPECT_EQ(bitmap, std::vector<hx_uint32>(expected.begin(), expected.end()));
        if (c.box[3] - c.box[0] + 1 == 40) {
            // The first word holds 32 voxels and the second the other 8, so shifting by 8 leaves
            // the padding.
            for (size_t r = 0; r < rows; ++r)
                ASSERT_EQ(bitmap[r * words + 1] >> 8, 0u); // bits 40..63
        }
    }
    // A table of the caller's, indexed by stored value.
    std::vector<float> table(65536, 0.0f);
    // A single opaque entry: the result depends on the first voxel's own value, and the layer's
    // opacities set above must not be used.
    table[d.values[0]] = 1.0f;
    const int one[6] = { 0, 0, 0, 0, 0, 0 };
    hx_uint32 bit = 0;
    ASSERT_EQ(hxReadVisibleVoxels(context.get(), table.data(), 0, 0.5f, &bit, one, 32), HXNoError);
    EXPECT_EQ(bit, d.values[0] != 0 ? 1u : 0u);

    std::vector<hx_uint32> bitmap(4096);
    const int whole[6] = { 0, 0, 0, 44, 22, 16 };
    const int beyond[6] = { 0, 0, 0, 45, 22, 16 };
    const int negative[6] = { -1, 0, 0, 10, 22, 16 };
    const int reversed[6] = { 0, 5, 0, 44, 4, 16 };
    // The width INT_MAX - INT_MIN + 1 does not fit an int, so the corners have to be checked
    // against the volume before a size is computed from them.
    const int extreme[6] = { INT_MIN, 0, 0, INT_MAX, 22, 16 };
    struct Bad {
        const int *box;
        int bits;
    };
    // 33 is no multiple of 32, -32 is one but negative, and 32 is too short for 45 voxels. The box
    // beyond goes one voxel past the last x, 44.
    for (const Bad &b : { Bad { whole, 33 }, Bad { whole, -32 }, Bad { whole, 32 }, Bad { beyond, 64 },
                          Bad { negative, 64 }, Bad { reversed, 64 }, Bad { extreme, 64 } })
        EXPECT_EQ(hxReadVisibleVoxels(context.get(), nullptr, 0, 0.5f, bitmap.data(), b.box, b.bits),
                  HXErrorBadValue);
    EXPECT_EQ(hxReadVisibleVoxels(context.get(), nullptr, 1, 0.5f, bitmap.data(), whole, 64), HXErrorBadValue);
    // The same call that was valid for layer 0 now fails because of the context's state, which has
    // its own error code, apart from the bad arguments above.
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, nullptr), HXNoError);
    EXPECT_EQ(hxReadVisibleVoxels(context.get(), nullptr, 0, 0.5f, bitmap.data(), whole, 64),
              HXErrorInvalidContextState);
}

TEST(HalvexVolumeQueryTest, Sections)
{
    // The density jumps from 0 at x = 7 to 500 at x = 8, and visibility starts at 400, which
    // linear interpolation reaches at x = 7.8.
    VolumePtr volume = functionVolume(16, [](int x, int, int) { return x < 8 ? 0 : 500; });
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d)
        hxSetLayerOpacity(context.get(), 0, d, d >= 400 ? 0.1f : 0.0f);
    const float sections[4][6] = {
        { 0.5f, 4, 4, 4, 4, 4 },      // empty space
        { 3, 4, 4, 3, 4, 4 },         // zero length
        { 8.7f, 4, 4, 14, 4, 4 },     // the first step enters the visible half
        { 2.5f, 4, 4, 14.5f, 4, 4 }, // across
    };
    // A result is the fraction of the section passed before something visible is met, or -1 if
    // nothing is. A section of zero length gives 0 even in empty space.
    float results[4] = { 7, 7, 7, 7 };
    ASSERT_EQ(hxIntersectSections(context.get(), 4, sections[0], results), HXNoError);
    EXPECT_EQ(results[0], -1.0f);
    EXPECT_EQ(results[1], 0.0f);
    EXPECT_EQ(results[2], 0.0f);
    // The crossing at 7.8 gives (7.8 - 2.5) / 12, about 0.44; the wide limits leave room for the
    // sampling step.
    EXPECT_GT(results[3], 0.3f);
    EXPECT_LT(results[3], 0.6f);
    EXPECT_EQ(hxIntersectSections(context.get(), 1, nullptr, results), HXErrorBadValue);
}

// Finite but extreme geometry once overflowed to infinities and NaN inside
// the samplers: every query of the family refuses it with HXErrorBadValue
// and leaves its output as it was.
TEST(HalvexVolumeQueryTest, ExtremeGeometryIsRefusedAndLeavesTheOutput)
{
    VolumePtr volume = functionVolume(16, [](int x, int, int) { return x < 8 ? 0 : 500; });
    const int w = 8, h = 6;
    const double big = 1e300;
    struct Plane {
        const char *name;
        double origin[3];
        double axes[6];
        HXEnum method;
        float thickness;
    };
    // 1e308 is finite, but times the width 8 it exceeds the largest double. The product of two
    // 1e-200 steps vanishes in double, and that of two 1e-30 steps, 1e-60, vanishes in float.
    // Parallel axes have a zero cross product and so no normal to project along.
    const Plane planes[] = {
        { "huge origin", { big, 0, 0 }, { 1, 0, 0, 0, 1, 0 }, HXTraceMPR, 1 },
        { "huge axes", { 0, 0, 0 }, { big, 0, 0, 0, big, 0 }, HXTraceMPR, 1 },
        { "axes whose image sizes overflow", { 0, 0, 0 }, { 1e308, 0, 0, 0, 1, 0 }, HXTraceMIP, 1 },
        { "axes far past the volume", { 0, 0, 0 }, { 1e6, 0, 0, 0, 1, 0 }, HXTraceMPR, 1 },
        { "huge thickness", { 0, 0, 0 }, { 1, 0, 0, 0, 1, 0 }, HXTraceMIP, 3e38f },
        { "normal underflows", { 0, 0, 0 }, { 1e-200, 0, 0, 0, 1e-200, 0 }, HXTraceMIP, 1 },
        { "normal underflows in float", { 0, 0, 0 }, { 1e-30, 0, 0, 0, 1e-30, 0 }, HXTraceAIP, 1 },
        { "parallel axes", { 0, 0, 0 }, { 1, 0, 0, 2, 0, 0 }, HXTraceMinIP, 1 },
    };
    for (const Plane &p : planes) {
        SCOPED_TRACE(p.name);
        // The volume holds 0 and 500, so a pixel written before the refusal would stand out
        // against 1234.
        std::vector<int16_t> image(size_t(w) * h, 1234);
        EXPECT_EQ(hxGetVolumeSlab(volume.get(), p.origin, p.axes, w, h, p.method, p.thickness, image.data(),
                                  HXTypeSigned16),
                  HXErrorBadValue);
        EXPECT_EQ(image, std::vector<int16_t>(size_t(w) * h, 1234));
    }
    // A plane well outside the volume is still a plane.
    {
        // All pixels miss the volume, yet the call succeeds: being outside is valid, and the
        // refusals above are about size.
        const double origin[3] = { -200, -200, 8 };
        const double axes[6] = { 1, 0, 0, 0, 1, 0 };
        std::vector<int16_t> image(size_t(w) * h, 1234);
        EXPECT_EQ(hxGetVolumeSlab(volume.get(), origin, axes, w, h, HXTraceMIP, 4, image.data(), HXTypeSigned16),
                  HXNoError);
    }

    struct Curve {
        const char *name;
        float first;   // x of the curve's two points
        float last;
        float ymin;
        float thickness;
    };
    // In the second row the pixel step is the length over the width, about 1e30 / 8, and since
    // rows use the same step they leave the volume as far as the columns do.
    const Curve curves[] = {
        { "huge positions", 1e30f, 2e30f, 0, 1 },
        { "a curve so long its rows reach far", 4, 1e30f, 0, 1 },
        { "huge ymin", 4, 8, 1e30f, 1 },
        { "huge thickness", 4, 8, 0, 1e30f },
    };
    for (const Curve &c : curves) {
        SCOPED_TRACE(c.name);
        HXCurvePoint curve[2] = {};
        for (int i = 0; i < 2; ++i) {
            curve[i].position[0] = i == 0 ? c.first : c.last;
            curve[i].position[1] = 4;
            curve[i].position[2] = 4;
            curve[i].rowDirection[1] = 1;
            curve[i].depthDirection[2] = 1;
        }
        std::vector<int16_t> image(size_t(w) * h, 1234);
        EXPECT_EQ(hxGetVolumeCurvedSlice(volume.get(), curve, 2, c.ymin, 40, w, h, HXTraceMIP, c.thickness,
                                         image.data(), HXTypeSigned16),
                  HXErrorBadValue);
        EXPECT_EQ(image, std::vector<int16_t>(size_t(w) * h, 1234));
    }

    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d)
        hxSetLayerOpacity(context.get(), 0, d, d >= 400 ? 0.1f : 0.0f);
    // One far end among sound segments refuses the batch.
    const float sections[2][6] = { { 2.5f, 4, 4, 14.5f, 4, 4 }, { -3e38f, 4, 4, 3e38f, 4, 4 } };
    float results[2] = { 7, 7 };
    EXPECT_EQ(hxIntersectSections(context.get(), 2, sections[0], results), HXErrorBadValue);
    EXPECT_EQ(results[0], 7.0f);
    EXPECT_EQ(results[1], 7.0f);

    std::vector<uint32_t> output(size_t(40) * 40, 0);
    // 160 is the row length in bytes, 40 pixels of 4 bytes. Picking takes image coordinates, so 20
    // below is a valid one.
    ASSERT_EQ(hxSetOutputImage(context.get(), output.data(), 40, 40, 160), HXNoError);
    double entry[3] = { 7, 7, 7 };
    double path[3] = { 7, 7, 7 };
    // Each bad value is tried as x and as y beside a valid partner, so both coordinates need their
    // own check.
    for (const float x : { 3e38f, -1e9f }) {
        EXPECT_EQ(hxPickPoint(context.get(), 0, x, 20, entry, path), HXErrorBadValue);
        EXPECT_EQ(hxPickPoint(context.get(), 0, 20, x, entry, path), HXErrorBadValue);
    }
    // Checked once after all four calls, since a write by one of them would still be seen here.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(entry[c], 7.0);
        EXPECT_EQ(path[c], 7.0);
    }
}

} // namespace
