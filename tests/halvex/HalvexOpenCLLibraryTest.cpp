// The library's volume queries and cuts on a PoCL volume beside the same
// calls on a CPU volume of the same data.
#include "HalvexOpenCLTestUtil.h"
#include "TestData.h"

#include <hxcontext.h>
#include <hxcut.h>

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include "HalvexContextPtr.h"

namespace {


struct RecordDeleter {
    void operator()(HXRLEData *record) const { free(record); }
};
using RecordPtr = std::unique_ptr<HXRLEData, RecordDeleter>;

// The same volume on the CPU and on PoCL, each in a context of its own whose
// layer is opaque for densities in [low, high].
struct Twins {
    VolumePtr volume[2];
    ContextPtr context[2];
    std::vector<uint32_t> image[2];
    bool ok = false;
};

template <typename T>
Twins twinsOf(const VolumeShape &shape, const std::vector<T> &slices, HXEnum type, int low, int high)
{
    Twins twins;
    twins.ok = true;
    for (int i = 0; i < 2; ++i) {
        twins.volume[i] = buildVolume(shape, i == 0 ? 0 : kPocl, slices, type);
        twins.context[i].reset(hxCreateContext());
        twins.image[i].resize(100 * 80);
        twins.ok = twins.ok && twins.volume[i] && twins.context[i]
            && (i == 0 || hxBuildVolumeOctree(twins.volume[i].get()) == HXNoError)
            && hxSetLayerVolume(twins.context[i].get(), 0, twins.volume[i].get()) == HXNoError
            && hxSetOutputImage(twins.context[i].get(), twins.image[i].data(), 100, 80, 400) == HXNoError;
        for (int d = low; twins.ok && d <= high; ++d)
            hxSetLayerOpacity(twins.context[i].get(), 0, d, 1.0f);
    }
    return twins;
}

bool readHead(std::vector<int16_t> &values)
{
    std::ifstream in(testDataFolder() + "/invesalius/cranium/matrix.dat", std::ios::binary);
    values.resize(size_t(256) * 256 * 108);
    return bool(in.read(reinterpret_cast<char *>(values.data()), std::streamsize(values.size() * 2)));
}

TEST(HalvexOpenCLLibraryTest, HistogramsEqualTheCpuPath)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(41, 33, 19, -1000, 12000, 5);
        const auto slices = randomSlices<int16_t>(shape, -1000, 9500, 17);
        Twins twins = twinsOf(shape, slices, HXTypeSigned16, 0, -1);
        CHILD_CHECK(twins.ok);
        if (!twins.ok)
            return failures;
        struct Range {
            int from, to;
        };
        // 0..8191 counts in two launches of the shared kernel, 0..8192 in the
        // plain one; ranges reach past the densities on both sides.
        for (const Range &r : { Range { 0, 8191 }, Range { 0, 8192 }, Range { -1000, 12000 }, Range { -5000, 200 },
                                Range { 11000, 14000 }, Range { 77, 77 }, Range { -1000, 3095 } }) {
            std::vector<uint32_t> counts[2];
            for (int i = 0; i < 2; ++i) {
                counts[i].assign(size_t(r.to - r.from + 1), 99);
                CHILD_CHECK(hxGetVolumeHistogram(twins.volume[i].get(), counts[i].data(), r.from, r.to) == HXNoError);
            }
            CHILD_CHECK(counts[0] == counts[1]);
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLLibraryTest, HistogramsOfTheHeadCtEqualTheCpuPath)
{
    std::vector<int16_t> head;
    if (!readHead(head))
        GTEST_SKIP() << "head CT not fetched";
    EXPECT_EQ(runOnPocl([&head] {
        int failures = 0;
        const VolumeShape shape(256, 256, 108, -1024, 3071, 1);
        Twins twins = twinsOf(shape, head, HXTypeSigned16, 0, -1);
        CHILD_CHECK(twins.ok);
        if (!twins.ok)
            return failures;
        for (int to : { 3071, 7167, 8191 }) {
            std::vector<uint32_t> counts[2];
            for (int i = 0; i < 2; ++i) {
                counts[i].assign(size_t(to + 1024 + 1), 99);
                CHILD_CHECK(hxGetVolumeHistogram(twins.volume[i].get(), counts[i].data(), -1024, to) == HXNoError);
            }
            CHILD_CHECK(counts[0] == counts[1]);
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLLibraryTest, VisibleVoxelBitmapsEqualTheCpuPath)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(50, 21, 13, 0, 1000, 1);
        const auto slices = randomSlices<uint16_t>(shape, 0, 1000, 5);
        Twins twins = twinsOf(shape, slices, HXTypeUnsigned16, 300, 700);
        CHILD_CHECK(twins.ok);
        if (!twins.ok)
            return failures;
        std::vector<float> table(65536);
        for (size_t v = 0; v < table.size(); ++v)
            table[v] = float((v * 37) % 100) / 100.0f;
        const int boxes[][6] = { { 0, 0, 0, 49, 20, 12 }, { 3, 2, 1, 42, 19, 11 }, { 20, 5, 5, 20, 5, 5 } };
        for (const int *box : boxes) {
            for (const float *opacity : { (const float *)nullptr, (const float *)table.data() }) {
                const int bitsPerRow = 64;
                std::vector<uint32_t> bitmap[2];
                for (int i = 0; i < 2; ++i) {
                    bitmap[i].assign(size_t(box[4] - box[1] + 1) * (box[5] - box[2] + 1) * 2, 0xffffffff);
                    CHILD_CHECK(hxReadVisibleVoxels(twins.context[i].get(), opacity, 0, 0.5f, bitmap[i].data(), box,
                                                    bitsPerRow) == HXNoError);
                }
                CHILD_CHECK(bitmap[0] == bitmap[1]);
            }
        }
        // The argument checks hold on the device as on the CPU.
        const int outside[6] = { 0, 0, 0, 50, 20, 12 };
        std::vector<uint32_t> bitmap(21 * 13 * 2);
        CHILD_CHECK(hxReadVisibleVoxels(twins.context[1].get(), nullptr, 0, 0.5f, bitmap.data(), outside, 64)
                    == HXErrorBadValue);
        CHILD_CHECK(hxReadVisibleVoxels(twins.context[1].get(), nullptr, 0, 0.5f, bitmap.data(), boxes[0], 33)
                    == HXErrorBadValue);
        return failures;
    }), 0);
}

// Planes are exact where they meet voxel centres. Elsewhere both lie within
// one below the exact trilinear value, so the two differ by up to 1. Slabs
// step differently by design: the device by the longest component of the
// clipped ray, weighting the exit sample by the last fraction, the CPU plane
// by plane along the dominant axis without the exit plane in averages. On
// this data (a ramp of up to 20 per voxel with noise of 40) that leaves MIP
// and MinIP along an axis exact, AIP up to 16 apart (half a plane of the
// ramp), oblique slabs up to 10 apart; the frozen bounds below were measured
// so.
TEST(HalvexOpenCLLibraryTest, PlanesSlabsAndCurvedSlicesAgreeWithTheCpuPath)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(40, 36, 30);
        const std::vector<uint16_t> slices = smoothSlices(shape, 3);
        Twins twins = twinsOf(shape, slices, HXTypeUnsigned16, 0, -1);
        CHILD_CHECK(twins.ok);
        if (!twins.ok)
            return failures;
        struct Plane {
            const char *name;
            double origin[3], axes[6];
            HXEnum method;
            float thickness;
            int tolerance;
        };
        const Plane planes[] = {
            { "axial plane", { 0, 0, 11 }, { 1, 0, 0, 0, 1, 0 }, HXTraceMPR, 3.0f, 0 },
            { "oblique plane", { 3.3, 1.1, 4.7 }, { 0.7, 0.3, 0.1, -0.2, 0.6, 0.5 }, HXTraceMPR, 0.0f, 1 },
            { "axial MIP", { 0, 0, 11 }, { 1, 0, 0, 0, 1, 0 }, HXTraceMIP, 6.0f, 0 },
            { "axial MinIP", { 0, 0, 11 }, { 1, 0, 0, 0, 1, 0 }, HXTraceMinIP, 6.0f, 0 },
            { "axial AIP", { 0, 0, 11 }, { 1, 0, 0, 0, 1, 0 }, HXTraceAIP, 6.0f, 16 },
            { "oblique MIP", { 3.3, 1.1, 4.7 }, { 0.7, 0.3, 0.1, -0.2, 0.6, 0.5 }, HXTraceMIP, 5.5f, 10 },
            { "oblique MinIP", { 3.3, 1.1, 4.7 }, { 0.7, 0.3, 0.1, -0.2, 0.6, 0.5 }, HXTraceMinIP, 5.5f, 10 },
            { "oblique AIP", { 3.3, 1.1, 4.7 }, { 0.7, 0.3, 0.1, -0.2, 0.6, 0.5 }, HXTraceAIP, 5.5f, 10 },
        };
        const int w = 40, h = 30;
        for (const Plane &p : planes) {
            std::vector<uint16_t> image[2];
            for (int i = 0; i < 2; ++i) {
                image[i].assign(size_t(w) * h, 7);
                CHILD_CHECK(hxGetVolumeSlab(twins.volume[i].get(), p.origin, p.axes, w, h, p.method, p.thickness,
                                            image[i].data(), HXTypeUnsigned16) == HXNoError);
            }
            // Where the plane leaves the box of voxel centres the device
            // blends with the border and the CPU stops: compare inside.
            int largest = 0;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    double q[3];
                    bool inside = true;
                    for (int k = 0; k < 3; ++k) {
                        q[k] = p.origin[k] + c * p.axes[k] + r * p.axes[3 + k];
                        inside = inside && q[k] >= 3.0 && q[k] <= (k == 0 ? 36 : k == 1 ? 32 : 26);
                    }
                    if (inside)
                        largest = std::max(largest, std::abs(int(image[0][size_t(r) * w + c])
                                                             - int(image[1][size_t(r) * w + c])));
                }
            std::fprintf(stderr, "%s: largest difference %d\n", p.name, largest);
            CHILD_CHECK(largest <= p.tolerance);
        }
        // A curve along x: a planar slice and slab through the same positions,
        // with the slab along z over a ramp of 20 per plane.
        const HXCurvePoint curve[2] = { { { 0.0f, 0.0f, 11.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } },
                                        { { 40.0f, 0.0f, 11.0f }, { 0.0f, 1.0f, 0.0f }, { 0.0f, 0.0f, 1.0f } } };
        for (HXEnum method : { HXTraceMPR, HXTraceMIP, HXTraceAIP }) {
            std::vector<uint16_t> image[2];
            for (int i = 0; i < 2; ++i) {
                image[i].assign(size_t(w) * h, 7);
                CHILD_CHECK(hxGetVolumeCurvedSlice(twins.volume[i].get(), curve, 2, 2.0f, 30.0f, w, h, method, 4.0f,
                                                   image[i].data(), HXTypeUnsigned16) == HXNoError);
            }
            int largest = 0;
            for (int r = 1; r < h; ++r)
                for (int c = 0; c < w - 1; ++c)
                    largest = std::max(largest, std::abs(int(image[0][size_t(r) * w + c])
                                                         - int(image[1][size_t(r) * w + c])));
            std::fprintf(stderr, "curved %d: largest difference %d\n", int(method), largest);
            CHILD_CHECK(largest <= (method == HXTraceAIP ? 20 : 0));
        }
        return failures;
    }), 0);
}

// Exact densities of the head CT (trilinear in double) along rays of an
// entry point and a path, sampled as the oracle's method says; empty when
// numpy is not there.
std::vector<double> exactHeadDensities(const std::vector<double> &rays, const std::string &method)
{
    // In the working folder, which the test main makes for this process
    // alone: runs of the same program at once must not share the files.
    const std::string folder = QDir::currentPath().toStdString() + "/";
    const std::string raysPath = folder + "halvex-curve-rays.raw";
    const std::string resultPath = folder + "halvex-curve-exact.raw";
    std::ofstream(raysPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(rays.data()), std::streamsize(rays.size() * sizeof(double)));
    const std::string command = "/usr/bin/python3 '" HALVEX_ORACLE_DIR "/halvex_projection_oracle.py' '"
        + testDataFolder() + "/invesalius/cranium/matrix.dat' 256 256 108 " + method + " '" + raysPath + "' '"
        + resultPath + "' >/dev/null 2>&1";
    std::vector<double> density;
    if (std::system(command.c_str()) == 0) {
        density.resize(rays.size() / 6);
        std::ifstream in(resultPath, std::ios::binary);
        if (!in.read(reinterpret_cast<char *>(density.data()), std::streamsize(density.size() * sizeof(double))))
            density.clear();
    }
    std::remove(raysPath.c_str());
    std::remove(resultPath.c_str());
    return density;
}

// Curved slices of the head CT at its own spacing against the exact
// trilinear values at the points each device samples: the CPU's slabs on the
// voxel planes of their dominant axis, the device's at whole steps of the
// longest component from the clipped entry.
TEST(HalvexOpenCLLibraryTest, CurvedSlicesOfTheHeadCtAreWithinOneOfTheExactValues)
{
    std::vector<int16_t> head;
    if (!readHead(head))
        GTEST_SKIP() << "head CT not fetched";
    EXPECT_EQ(runOnPocl([&head] {
        int failures = 0;
        const VolumeShape shape = VolumeShape(256, 256, 108, -1024, 3071, 1).source(0.957, 0.957, 1.5);
        VolumePtr volumes[2] = { buildVolume(shape, 0, head, HXTypeSigned16),
                                 buildVolume(shape, kPocl, head, HXTypeSigned16) };
        CHILD_CHECK(volumes[0] && volumes[1]);
        if (!volumes[0] || !volumes[1])
            return failures;
        struct Curve {
            const char *name;
            std::vector<HXCurvePoint> points;
            float ymin, thickness;
        };
        // An arc around the face with rows along z and slabs outward; a
        // wave climbing through the head with tilted rows and slabs.
        Curve curves[2] = { { "arc", {}, -50.0f, 8.0f }, { "wave", {}, -30.0f, 5.5f } };
        for (int k = 0; k <= 12; ++k) {
            const float a = float(-2.6 + 0.16 * k), c = std::cos(a), s = std::sin(a);
            curves[0].points.push_back({ { 128 + 70 * c, 128 + 70 * s, 60 }, { 0, 0, 1 }, { c, s, 0 } });
        }
        for (int k = 0; k < 10; ++k) {
            curves[1].points.push_back({ { 40.0f + 18 * k, 128 + 25 * std::sin(k * 0.5f), 30.0f + 4 * k },
                                         { 0.21f, 0.31f, 0.93f },
                                         { -0.3f, 0.93f, -0.2f } });
        }
        const int width = 128, height = 100;
        bool exactChecked = false;
        for (const Curve &curve : curves) {
            const int count = int(curve.points.size());
            const double pixel = hxGetCurveLength(curve.points.data(), count) / width;
            HXCurvePoint *records = hxResampleCurve(curve.points.data(), count, 0.0, 1.0, width);
            CHILD_CHECK(records != nullptr);
            if (!records)
                return failures;
            for (HXEnum method : { HXTraceMPR, HXTraceMIP, HXTraceMinIP, HXTraceAIP }) {
                // Each pixel's point, or the slab through it clipped to the
                // box of voxel centres (a path of zeros for a plane).
                std::vector<double> rays(size_t(width) * height * 6, std::nan(""));
                for (int r = 0; r < height; ++r)
                    for (int c = 0; c < width; ++c) {
                        const HXCurvePoint &record = records[c];
                        double from[3], n[3], low = 0.0, high = method == HXTraceMPR ? 0.0 : 1.0;
                        bool inside = true;
                        for (int k = 0; k < 3; ++k) {
                            n[k] = method == HXTraceMPR ? 0.0 : double(record.depthDirection[k]) * curve.thickness;
                            from[k] =
                                record.position[k] + record.rowDirection[k] * (curve.ymin + r * pixel) - n[k] / 2;
                            const double top = k == 2 ? 107 : 255;
                            if (n[k] == 0.0) {
                                // Off the faces, where either answer holds.
                                inside = inside && from[k] > 1e-3 && from[k] < top - 1e-3;
                                continue;
                            }
                            const double t0 = -from[k] / n[k], t1 = (top - from[k]) / n[k];
                            low = std::max(low, std::min(t0, t1));
                            high = std::min(high, std::max(t0, t1));
                        }
                        if (!inside || high < low || (method != HXTraceMPR && high - low < 1e-3))
                            continue;
                        double *ray = &rays[(size_t(r) * width + c) * 6];
                        for (int k = 0; k < 3; ++k) {
                            ray[k] = from[k] + low * n[k];
                            ray[3 + k] = (high - low) * n[k];
                        }
                    }
                const char *oracle = method == HXTraceMPR ? "mpr"
                    : method == HXTraceMIP                ? "mip"
                    : method == HXTraceMinIP              ? "minip"
                                                          : "aip";
                for (int device = 0; device < 2; ++device) {
                    std::vector<int16_t> image(size_t(width) * height, 7);
                    CHILD_CHECK(hxGetVolumeCurvedSlice(volumes[device].get(), curve.points.data(), count,
                                                       curve.ymin, 0.0f, width, height, method, curve.thickness,
                                                       image.data(), HXTypeSigned16)
                                == HXNoError);
                    const std::vector<double> exact = exactHeadDensities(
                        rays, std::string(oracle) + (device == 1 && method != HXTraceMPR ? "-steps" : ""));
                    if (exact.empty())
                        continue;
                    exactChecked = true;
                    int compared = 0, over = 0;
                    double largest = 0.0;
                    for (size_t i = 0; i < exact.size(); ++i) {
                        if (std::isnan(exact[i]))
                            continue;
                        ++compared;
                        const double off = std::fabs(image[i] - exact[i]);
                        largest = std::max(largest, off);
                        // One, and the CPU's positions in 1/32768 voxel on
                        // edges of up to 3000 per voxel.
                        over += off > 1.1;
                    }
                    std::fprintf(stderr, "curved %-4s %-5s on %-4s: largest %.2f, %d of %d over 1.1\n", curve.name,
                                 oracle, device ? "PoCL" : "CPU", largest, over, compared);
                    CHILD_CHECK(compared > width * height / 4);
                    // A CPU slab that ends a hair (under 1/32768 voxel)
                    // before a plane weighs its end sample almost as a whole
                    // plane, the reference puts that end on the plane, which
                    // averages leave out (measured: 1 pixel of 8,400, 2
                    // apart).
                    CHILD_CHECK(over * 1000 <= compared && largest <= 2.5);
                    CHILD_CHECK(device == 0 || largest <= 1.0);
                }
            }
            free(records);
        }
        if (!exactChecked)
            std::fprintf(stderr, "numpy oracle unavailable: curved slices not checked against the exact ones\n");
        return failures;
    }), 0);
}

TEST(HalvexOpenCLLibraryTest, SectionsAgreeWithinOneStep)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(30, 30, 30);
        std::vector<uint16_t> slices(size_t(30) * 30 * 30);
        for (int z = 0; z < 30; ++z)
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 30; ++x)
                    slices[(size_t(z) * 30 + y) * 30 + x] = x + y / 2 + z > 40 ? 3000 : 200;
        Twins twins = twinsOf(shape, slices, HXTypeUnsigned16, 2500, 4095);
        CHILD_CHECK(twins.ok);
        if (!twins.ok)
            return failures;
        std::mt19937 random(9);
        std::uniform_real_distribution<float> coordinate(0.5f, 29.5f);
        std::vector<float> sections(6 * 64);
        for (float &v : sections)
            v = coordinate(random);
        const int count = int(sections.size() / 6);
        std::vector<float> results[2] = { std::vector<float>(count), std::vector<float>(count) };
        for (int i = 0; i < 2; ++i)
            CHILD_CHECK(hxIntersectSections(twins.context[i].get(), count, sections.data(), results[i].data())
                        == HXNoError);
        int hits = 0;
        for (int k = 0; k < count; ++k) {
            const float *s = &sections[6 * k];
            const float length = std::sqrt((s[3] - s[0]) * (s[3] - s[0]) + (s[4] - s[1]) * (s[4] - s[1])
                                           + (s[5] - s[2]) * (s[5] - s[2]));
            hits += results[0][k] >= 0.0f;
            if (results[0][k] < 0.0f || results[1][k] < 0.0f)
                CHILD_CHECK(results[0][k] == results[1][k]);
            else
                CHILD_CHECK(std::fabs(results[0][k] - results[1][k]) <= 1.0f / length + 1e-5f);
        }
        CHILD_CHECK(hits > 10 && hits < count);
        return failures;
    }), 0);
}

// The voxels of a volume as densities.
std::vector<uint16_t> voxels(HXVolume *volume)
{
    return readDensities(volume);
}

TEST(HalvexOpenCLLibraryTest, CutsAppliedAndRevertedOnTheDeviceEqualTheCpu)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(37, 41, 29, 0, 4095, 1);
        const auto slices = randomSlices<uint16_t>(shape, 1, 4000, 23);
        Twins twins = twinsOf(shape, slices, HXTypeUnsigned16, 0, -1);
        CHILD_CHECK(twins.ok);
        if (!twins.ok)
            return failures;
        // A mask of scattered runs.
        const int rowWords = 2;
        std::vector<uint32_t> mask(size_t(rowWords) * shape.ny * shape.nz);
        std::mt19937 random(4);
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = (i % 2 == 1) ? random() & 0x1f : random() & random();
        RecordPtr records[2];
        for (int i = 0; i < 2; ++i) {
            HXRLEData *record = nullptr;
            CHILD_CHECK(hxCutVolumeByMask(twins.context[i].get(), twins.volume[i].get(), mask.data(), &record, 0)
                        == HXNoError);
            records[i].reset(record);
        }
        CHILD_CHECK(records[0] && records[1]);
        if (!records[0] || !records[1])
            return failures;
        CHILD_CHECK(records[0]->voxelCount == records[1]->voxelCount
                    && std::equal(records[0]->savedValues, records[0]->savedValues + records[0]->voxelCount,
                                  records[1]->savedValues));
        const std::vector<uint16_t> cut = voxels(twins.volume[0].get());
        CHILD_CHECK(voxels(twins.volume[1].get()) == cut);
        CHILD_CHECK(cut != slices);
        for (int i = 0; i < 2; ++i)
            CHILD_CHECK(hxRevertVolumeCut(twins.volume[i].get(), records[i].get()) == HXNoError);
        CHILD_CHECK(voxels(twins.volume[1].get()) == slices && voxels(twins.volume[0].get()) == slices);
        for (int i = 0; i < 2; ++i)
            CHILD_CHECK(hxApplyVolumeCut(twins.volume[i].get(), records[i].get()) == HXNoError);
        CHILD_CHECK(voxels(twins.volume[1].get()) == cut);
        CHILD_CHECK(twins.volume[1]->modificationCount == 3);
        // The octree follows the voxels: leaves of all-removed voxels hold 0.
        const Octree *octree = twins.volume[1]->octree;
        CHILD_CHECK(octree && octree->layers[0][0].minValue == 0);

        // An inverse cut takes the rest: nothing but zeros, stored as the minimum.
        for (int i = 0; i < 2; ++i)
            CHILD_CHECK(hxCutVolumeByMask(twins.context[i].get(), twins.volume[i].get(), mask.data(), nullptr,
                                          HXCutInverse) == HXNoError);
        const std::vector<uint16_t> rest = voxels(twins.volume[1].get());
        CHILD_CHECK(rest == voxels(twins.volume[0].get()));
        CHILD_CHECK(std::all_of(rest.begin(), rest.end(), [](uint16_t v) { return v == 0; }));
        return failures;
    }), 0);
}

// The device marks a contour word by word, the CPU by descending the octree:
// they differ only where a voxel centre lies within float error of an edge.
TEST(HalvexOpenCLLibraryTest, ContourCutsMatchTheCpuNearlyEverywhere)
{
    struct Case {
        const char *name;
        double yaw;
        std::vector<double> contour;
        std::vector<float> plane;
        bool perspective;
    };
    const Case cases[] = {
        { "square", 0.0, { 30, 20, 70, 20, 70, 60, 30, 60 }, {}, false },
        { "star, turned", 30.0, { 50, 5, 60, 35, 95, 40, 65, 55, 75, 78, 50, 62, 25, 78, 35, 55, 5, 40, 40, 35 }, {},
          false },
        { "triangle, clipped", -25.0, { 10, 75, 50, 5, 90, 75 }, { 0, 1, 0, 12 }, false },
        // The eye inside the volume: voxels behind it are never cut.
        { "perspective, eye inside", 15.0, { 20, 10, 85, 15, 70, 70, 15, 60 }, {}, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runOnPocl([&c] {
            int failures = 0;
            const VolumeShape shape(47, 39, 33, 0, 4095, 1);
            const auto slices = randomSlices<uint16_t>(shape, 1, 4000, 31);
            Twins twins = twinsOf(shape, slices, HXTypeUnsigned16, 0, -1);
            CHILD_CHECK(twins.ok);
            if (!twins.ok)
                return failures;
            RecordPtr records[2];
            for (int i = 0; i < 2; ++i) {
                HXContext *context = twins.context[i].get();
                hxRotateView(context, 0, 0, 0, HXYAxis, c.yaw);
                hxRotateView(context, 0, 0, 0, HXXAxis, c.yaw / 2);
                if (c.perspective) {
                    hxTranslateView(context, 0.0, 0.0, 0.2);
                    hxSetProjection(context, HXPerspectiveProjection, -0.1, 0.1, -0.08, 0.08, 0.1, 10.0);
                }
                if (!c.plane.empty())
                    hxAddClipPlane(context, c.plane[0], c.plane[1], c.plane[2], c.plane[3]);
                HXRLEData *record = nullptr;
                CHILD_CHECK(hxCutVolumeByContour(context, twins.volume[i].get(), c.contour.data(),
                                                 int(c.contour.size() / 2), &record, 0) == HXNoError);
                records[i].reset(record);
            }
            const std::vector<uint16_t> a = voxels(twins.volume[0].get());
            const std::vector<uint16_t> b = voxels(twins.volume[1].get());
            size_t differing = 0;
            for (size_t v = 0; v < a.size(); ++v)
                differing += a[v] != b[v];
            const double share = 100.0 * double(differing) / double(a.size());
            std::fprintf(stderr, "%s: %lld and %lld voxels cut, %zu differ (%.4f %%)\n", c.name,
                         records[0] ? (long long)records[0]->voxelCount : 0LL,
                         records[1] ? (long long)records[1]->voxelCount : 0LL, differing, share);
            CHILD_CHECK(records[0] && records[1] && records[0]->voxelCount > 1000);
            CHILD_CHECK(share <= 0.1);
            // Undo on the device restores every voxel.
            if (records[1])
                CHILD_CHECK(hxRevertVolumeCut(twins.volume[1].get(), records[1].get()) == HXNoError);
            CHILD_CHECK(voxels(twins.volume[1].get()) == slices);
            return failures;
        }), 0);
    }
}

TEST(HalvexOpenCLLibraryTest, DeviceFailuresDuringCutsChangeNothing)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(20, 12, 9);
        const auto slices = randomSlices<uint16_t>(shape, 1, 4000, 3);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        ContextPtr context(hxCreateContext());
        std::vector<uint32_t> image(64 * 64);
        CHILD_CHECK(gpu && hxSetLayerVolume(context.get(), 0, gpu.get()) == HXNoError
                    && hxSetOutputImage(context.get(), image.data(), 64, 64, 256) == HXNoError);
        if (!gpu)
            return failures;
        std::vector<uint32_t> mask(size_t(12) * 9, 0x0000ff0f);
        const std::vector<double> triangle = { 2, 2, 60, 5, 30, 60 };
        for (const char *failing : { "clEnqueueReadImage", "clEnqueueWriteImage" }) {
            failEntryPoints(HALVEX_OPENCL_STUB, failing);
            HXRLEData *record = reinterpret_cast<HXRLEData *>(1);
            CHILD_CHECK(hxCutVolumeByMask(context.get(), gpu.get(), mask.data(), &record, 0) == HXErrorDevice);
            CHILD_CHECK(record == nullptr);
            failEntryPoints(HALVEX_OPENCL_STUB, "");
            CHILD_CHECK(voxels(gpu.get()) == slices && gpu->modificationCount == 0);
            CHILD_CHECK(std::all_of(gpu->removedMask, gpu->removedMask + gpu->maskWords,
                                    [](uint32_t w) { return w == 0; }));
        }
        // The edit program is built on the first contour cut.
        failEntryPoints(HALVEX_OPENCL_STUB, "clBuildProgram");
        CHILD_CHECK(hxCutVolumeByContour(context.get(), gpu.get(), triangle.data(), 3, nullptr, 0) == HXErrorDevice);
        failEntryPoints(HALVEX_OPENCL_STUB, "clEnqueueNDRangeKernel");
        CHILD_CHECK(hxCutVolumeByContour(context.get(), gpu.get(), triangle.data(), 3, nullptr, 0) == HXErrorDevice);
        failEntryPoints(HALVEX_OPENCL_STUB, "");
        CHILD_CHECK(hxCutVolumeByContour(context.get(), gpu.get(), triangle.data(), 2, nullptr, 0) == HXErrorBadValue);
        CHILD_CHECK(voxels(gpu.get()) == slices && gpu->modificationCount == 0);
        // Queries that fail on the device say so.
        failEntryPoints(HALVEX_OPENCL_STUB, "clEnqueueNDRangeKernel");
        std::vector<uint32_t> counts(10);
        CHILD_CHECK(hxGetVolumeHistogram(gpu.get(), counts.data(), 0, 9) == HXErrorOutOfMemory);
        const double origin[3] = { 0, 0, 3 }, axes[6] = { 1, 0, 0, 0, 1, 0 };
        std::vector<uint16_t> plane(20 * 12);
        CHILD_CHECK(hxGetVolumeSlab(gpu.get(), origin, axes, 20, 12, HXTraceMPR, 0.0f, plane.data(),
                                    HXTypeUnsigned16) == HXErrorDevice);
        const float section[6] = { 0, 0, 0, 10, 10, 5 };
        float result = 5.0f;
        CHILD_CHECK(hxIntersectSections(context.get(), 1, section, &result) == HXErrorDevice && result == -1.0f);
        return failures;
    }, HALVEX_OPENCL_STUB), 0);
}

} // namespace
