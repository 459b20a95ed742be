// Frames and ray traces of volumes on PoCL against the CPU path on the same
// scene.
#include "HalvexCudaEmulation.h"
#include "HalvexOpenCLFrameTestUtil.h"
#include "TestPaths.h"

#include <hxcontext.h>

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Opacity and ambient and diffuse colours that swing within a few dozen
// densities: a sample half a voxel off shows in the colour.
ContextPtr rampContext(HXVolume *volume)
{
    ContextPtr context(hxCreateContext());
    if (!context || hxSetLayerVolume(context.get(), 0, volume) != HXNoError)
        return nullptr;
    for (int d = 0; d <= 4095; ++d) {
        const float wave = 0.5f + 0.5f * std::sin(float(d) / 8.0f);
        hxSetLayerOpacity(context.get(), 0, d, d < 1100 ? 0.0f : 0.01f + 0.08f * wave);
        hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 0.6f * wave, 0.2f, 0.6f - 0.5f * wave);
        hxSetLayerColor(context.get(), 0, HXDiffuseColor, d, 0.1f, 0.4f * wave, 0.05f);
        hxSetLayerColor(context.get(), 0, HXSpecularColor, d, 1.0f, 1.0f, 1.0f);
    }
    return context;
}

// Rays that stay inside the volume, where the device's unclipped samples and
// the CPU's clipped ones see the same voxels.
TEST(HalvexOpenCLFrameTest, TracedRaysInsideTheVolumeAgreeWithTheCpu)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(40, 36, 32);
        const auto slices = smoothSlices(shape, 5);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        VolumePtr cpu = buildVolume(shape, 0, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        ContextPtr onGpu = rampContext(gpu.get());
        ContextPtr onCpu = rampContext(cpu.get());
        const int steps = 20;
        std::vector<float> origins, directions;
        std::mt19937 random(17);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int r = 0; r < 300; ++r) {
            float d[3];
            if (r < 6) {
                // Along each axis, both ways.
                d[0] = d[1] = d[2] = 0.0f;
                d[r / 2] = r % 2 ? -1.0f : 1.0f;
            } else {
                for (float &c : d)
                    c = unit(random);
                const float longest = std::max({ std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2]) });
                for (float &c : d)
                    c /= longest;
            }
            const int n[3] = { shape.nx, shape.ny, shape.nz };
            for (int c = 0; c < 3; ++c) {
                // Start so that all 20 steps stay a voxel inside the box.
                const float low = d[c] < 0 ? 1.0f - d[c] * steps : 1.0f;
                const float high = d[c] > 0 ? n[c] - 2.0f - d[c] * steps : n[c] - 2.0f;
                origins.push_back(low + (high - low) * (unit(random) + 1.0f) / 2.0f);
                directions.push_back(d[c]);
            }
        }
        const int count = int(origins.size() / 3);
        std::vector<uint32_t> expected(count), actual(count, 0xdeadbeef);
        CHILD_CHECK(hxTraceRays(onCpu.get(), 0, steps, origins.data(), directions.data(), expected.data(),
                                count) == HXNoError);
        CHILD_CHECK(hxTraceRays(onGpu.get(), 0, steps, origins.data(), directions.data(), actual.data(),
                                count) == HXNoError);
        int largest = 0, visible = 0;
        for (int r = 0; r < count; ++r) {
            largest = std::max(largest, largestByteDifference(expected[r], actual[r]));
            visible += (expected[r] >> 24) > 16;
        }
        std::fprintf(stderr, "traced rays: largest byte difference %d, %d of %d visible\n", largest, visible,
                     count);
        CHILD_CHECK(visible > count / 2);
        // Measured 7: the CPU's fixed-point trilinear samples against PoCL's
        // float filter move a sample by a density here and there, which this
        // transfer function turns into a few bytes; half a voxel off gave 116.
        CHILD_CHECK(largest <= 8);

        // The CUDA kernel's rays, cast on the host through the same code,
        // give the OpenCL colours.
        std::vector<uint32_t> emulated;
        CHILD_CHECK(emulateCudaTraceRays(onGpu.get(), steps, origins, directions, &emulated));
        int cudaLargest = 0;
        for (int r = 0; r < count && r < int(emulated.size()); ++r)
            cudaLargest = std::max(cudaLargest, largestByteDifference(emulated[r], actual[r]));
        std::fprintf(stderr, "CUDA rays on the host: largest byte difference %d\n", cudaLargest);
        CHILD_CHECK(cudaLargest <= 1);
        return failures;
    }), 0);
}

// A phantom: a ball whose density falls from the centre outwards, with a
// denser off-centre core and a thin shell, in a faint surround that MinIP
// frames show.
std::vector<uint16_t> phantomSlices(const VolumeShape &shape)
{
    std::vector<uint16_t> slices(size_t(shape.nx) * shape.ny * shape.nz);
    const double c[3] = { (shape.nx - 1) / 2.0, (shape.ny - 1) / 2.0, (shape.nz - 1) / 2.0 };
    const double radius = 0.42 * shape.nx;
    size_t i = 0;
    for (int z = 0; z < shape.nz; ++z)
        for (int y = 0; y < shape.ny; ++y)
            for (int x = 0; x < shape.nx; ++x) {
                const double r = std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2]));
                const double core = std::sqrt((x - c[0] - 0.12 * shape.nx) * (x - c[0] - 0.12 * shape.nx)
                                              + (y - c[1]) * (y - c[1]) + (z - c[2] + 0.1 * shape.nz) * (z - c[2] + 0.1 * shape.nz));
                double d = 250.0;
                if (r < radius)
                    d = 300.0 + 900.0 * (1.0 - r / radius) + 0.04 * x * 12;
                if (r < radius && r > radius - 2.0)
                    d += 700.0;
                if (core < 0.15 * shape.nx)
                    d = 2600.0 - 4000.0 * core / shape.nx;
                slices[i++] = uint16_t(d);
            }
    return slices;
}

enum class Look { Mpr, Mip, MinIp, NoShade, OneColour, Shaded, Fractional };

void loadLook(HXContext *context, Look look)
{
    for (int d = 0; d <= 4095; ++d) {
        const float t = float(std::clamp((d - 200) / 1800.0, 0.0, 1.0));
        hxSetLayerOpacity(context, 0, d, look == Look::Mip || look == Look::Mpr || look == Look::MinIp ? t : 0.15f * t);
        if (look == Look::OneColour)
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.8f, 0.5f, 0.2f);
        else
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.2f + 0.6f * t, 0.5f, 0.9f - 0.7f * t);
        if (look == Look::Shaded || look == Look::Fractional) {
            hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.5f, 0.4f * t, 0.3f);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.3f, 0.3f, 0.3f);
        }
    }
    hxDisable(context, HXFlagMIPRender);
    hxDisable(context, HXFlagMinIPRender);
    hxDisable(context, HXFlagMPRRender);
    hxDisable(context, HXFlagClipByScreen);
    if (look == Look::Mip)
        hxEnable(context, HXFlagMIPRender);
    if (look == Look::MinIp)
        hxEnable(context, HXFlagMinIPRender);
    if (look == Look::Mpr) {
        hxEnable(context, HXFlagMPRRender);
        hxEnable(context, HXFlagClipByScreen);
    }
    hxSetQualityLevel(context, look == Look::Fractional ? 2 : 0);
    if (look == Look::Shaded || look == Look::Fractional)
        hxSetLight(context, HXLightDirectional, 0.3f, -0.4f, 1.0f, 12.0);
    else
        hxSetLight(context, HXUndefined, 0, 0, 0, 0);
}

// One scene rendered on two devices into images of its own.
struct FramePair {
    ContextPtr gpu { hxCreateContext() }, cpu { hxCreateContext() };
    std::vector<uint32_t> gpuImage, cpuImage;
    int width, height;

    FramePair(HXVolume *onGpu, HXVolume *onCpu, int w, int h)
        : gpuImage(size_t(w) * h, 0x12345678), cpuImage(size_t(w) * h, 0x12345678), width(w), height(h)
    {
        hxSetLayerVolume(gpu.get(), 0, onGpu);
        hxSetLayerVolume(cpu.get(), 0, onCpu);
        hxSetOutputImage(gpu.get(), gpuImage.data(), uint16_t(w), uint16_t(h), 4 * w);
        hxSetOutputImage(cpu.get(), cpuImage.data(), uint16_t(w), uint16_t(h), 4 * w);
    }
    template <typename F>
    void both(F f)
    {
        f(gpu.get());
        f(cpu.get());
    }
};

const char *lookName(Look look)
{
    static const char *names[] = { "MPR", "MIP", "MinIP", "no shade", "one colour", "shaded", "fractional" };
    return names[int(look)];
}

// The phantom at 128^3 into 256^2 from oblique and axis-aligned views, both
// projections, every method of a single layer.
TEST(HalvexOpenCLFrameTest, FramesOfOneLayerMatchTheCpuDriver)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(128, 128, 128);
        const auto slices = phantomSlices(shape);
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        VolumePtr cpu = buildVolume(shape, 0, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        const View views[] = { { "axis", 0.0, 0.0, false }, { "oblique", 0.5, -0.3, false },
                               { "oblique perspective", -0.7, 0.4, true } };
        const Look looks[] = { Look::Mpr, Look::Mip, Look::MinIp, Look::NoShade, Look::OneColour, Look::Shaded,
                               Look::Fractional };
        FramePair pair(gpu.get(), cpu.get(), 256, 256);
        for (const View &view : views)
            for (Look look : looks) {
                pair.both([&](HXContext *c) {
                    setView(c, view);
                    loadLook(c, look);
                });
                const HXError g = hxRender(pair.gpu.get());
                const HXError c = hxRender(pair.cpu.get());
                CHILD_CHECK(g == HXNoError && c == HXNoError);
                const Comparison r = compareFrames(pair.gpuImage, pair.cpuImage, 256, 256);
                std::fprintf(stderr, "%-20s %-10s: largest %3d mean %.3f p99 %2d coverage off %d of %d\n", view.name,
                             lookName(look), r.largest, r.mean, r.p99, r.coverageMismatches, r.covered);
                // The plane lies in front of the volume in the perspective view.
                const bool emptyPlane = look == Look::Mpr && view.perspective;
                CHILD_CHECK(emptyPlane ? r.covered == 0 : r.covered > 30000);
                // Single samples along axis-aligned rays meet the same voxels
                // on both paths, and one plane sample always does: only the
                // rounding of the byte differs (measured 1).
                const bool exact = look == Look::Mpr
                    || (view.yaw == 0.0 && (look == Look::Mip || look == Look::MinIp));
                if (exact) {
                    CHILD_CHECK(r.largest <= 1);
                } else {
                    // Trilinear steps along the scaled path against plane walks
                    // with bilinear samples: measured at most mean 0.77 and
                    // 99th percentile 9 (shaded), single bytes up to 45 on the
                    // thin shell's silhouette.
                    CHILD_CHECK(r.coverageMismatches == 0);
                    CHILD_CHECK(r.mean <= 2.0);
                    CHILD_CHECK(r.p99 <= 16);
                }
            }
        return failures;
    }), 0);
}

// Rays along an axis a third of a voxel beside the box: the slab test must
// not take the axis the rays run parallel to through infinite distances,
// which the trace program's finite maths does not promise.
TEST(HalvexOpenCLFrameTest, RaysBesideTheBoxAlongAnAxisAreNotTraced)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(20, 20, 20);
        std::vector<uint16_t> solid(size_t(20) * 20 * 20, 2000);
        VolumePtr gpu = buildVolume(shape, kPocl, solid, HXTypeUnsigned16);
        VolumePtr cpu = buildVolume(shape, 0, solid, HXTypeUnsigned16);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        FramePair pair(gpu.get(), cpu.get(), 64, 64);
        pair.both([](HXContext *c) {
            setView(c, View { "axis", 0.0, 0.0, false });
            loadLook(c, Look::Mip);
        });
        CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
        CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
        // Pixel centre 4 lies 0.3 voxels outside, 5 just inside.
        CHILD_CHECK(pair.gpuImage[32 * 64 + 4] == 0 && pair.gpuImage[32 * 64 + 5] != 0);
        CHILD_CHECK(pair.gpuImage[4 * 64 + 32] == 0 && pair.gpuImage[5 * 64 + 32] != 0);
        const Comparison r = compareFrames(pair.gpuImage, pair.cpuImage, 64, 64);
        CHILD_CHECK(r.covered == 54 * 54 && r.largest <= 1);
        return failures;
    }), 0);
}

// The derived head CT (256 x 256 x 108, 0.957 x 0.957 x 1.5 mm, HU) with
// 2 x 2 pixels averaged: 128 x 128 x 108 at 1.914 x 1.914 x 1.5 mm, so the
// rays step along a scaled path. Empty where the data were not fetched.
std::vector<int16_t> downsampledHead()
{
    const int nx = 256, ny = 256, nz = 108;
    std::vector<int16_t> source(size_t(nx) * ny * nz), head;
    std::ifstream in(testDataFolder() + "/invesalius/cranium/matrix.dat", std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(source.data()), std::streamsize(source.size() * 2)))
        return head;
    head.reserve(source.size() / 4);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; y += 2)
            for (int x = 0; x < nx; x += 2) {
                const size_t i = (size_t(z) * ny + y) * nx + x;
                head.push_back(int16_t((source[i] + source[i + 1] + source[i + nx] + source[i + nx + 1]) / 4));
            }
    return head;
}

void loadHeadLook(HXContext *context, Look look)
{
    for (int d = -1024; d <= 3071; ++d) {
        // MPR and the projections: a linear ramp over the whole range.
        const float ramp = float((d + 1024) / 4095.0);
        const float bone = float(std::clamp((d - 150) / 1000.0, 0.0, 1.0));
        const float skin = d > -300 && d < 100 ? 0.02f : 0.0f;
        const bool projection = look == Look::Mpr || look == Look::Mip || look == Look::MinIp;
        hxSetLayerOpacity(context, 0, d, projection ? ramp : std::max(skin, 0.3f * bone));
        if (look == Look::OneColour)
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.9f, 0.8f, 0.6f);
        else
            hxSetLayerColor(context, 0, HXAmbientColor, d, projection ? ramp : 0.3f + 0.6f * bone, 0.6f * ramp,
                            0.8f - 0.5f * bone);
        if (look == Look::Shaded || look == Look::Fractional) {
            hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.6f, 0.5f, 0.4f * bone);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.3f, 0.3f, 0.3f);
        }
    }
    hxDisable(context, HXFlagMIPRender);
    hxDisable(context, HXFlagMinIPRender);
    hxDisable(context, HXFlagMPRRender);
    hxDisable(context, HXFlagClipByScreen);
    if (look == Look::Mip)
        hxEnable(context, HXFlagMIPRender);
    if (look == Look::MinIp)
        hxEnable(context, HXFlagMinIPRender);
    if (look == Look::Mpr) {
        hxEnable(context, HXFlagMPRRender);
        hxEnable(context, HXFlagClipByScreen);
    }
    hxSetQualityLevel(context, look == Look::Fractional ? 2 : 0);
    if (look == Look::Shaded || look == Look::Fractional)
        hxSetLight(context, HXLightDirectional, 0.3f, -0.4f, 1.0f, 12.0);
    else
        hxSetLight(context, HXUndefined, 0, 0, 0, 0);
}

TEST(HalvexOpenCLFrameTest, HeadCtFramesMatchTheCpuDriver)
{
    const std::vector<int16_t> head = downsampledHead();
    if (head.empty())
        GTEST_SKIP() << "head CT not fetched (scripts/fetch-geometry-data.sh)";
    EXPECT_EQ(runOnPocl([&head] {
        int failures = 0;
        VolumeShape shape(128, 128, 108, -1024, 3071, 1);
        shape.source(1.914, 1.914, 1.5);
        VolumePtr gpu = buildVolume(shape, kPocl, head, HXTypeSigned16);
        VolumePtr cpu = buildVolume(shape, 0, head, HXTypeSigned16);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        const int size = 192;
        const View views[] = { { "axis", 0.0, 0.0, false }, { "oblique perspective", 0.6, -0.4, true } };
        const Look looks[] = { Look::Mpr, Look::Mip, Look::MinIp, Look::NoShade, Look::Shaded };
        FramePair pair(gpu.get(), cpu.get(), size, size);
        for (const View &view : views)
            for (Look look : looks) {
                pair.both([&](HXContext *c) {
                    setView(c, view);
                    loadHeadLook(c, look);
                });
                CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
                CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
                const Comparison r = compareFrames(pair.gpuImage, pair.cpuImage, size, size);
                std::fprintf(stderr, "head %-20s %-10s: largest %3d mean %.3f p99 %2d coverage off %d of %d\n",
                             view.name, lookName(look), r.largest, r.mean, r.p99, r.coverageMismatches, r.covered);
                const bool emptyPlane = look == Look::Mpr && view.perspective;
                CHILD_CHECK(emptyPlane || r.covered > 5000);
                // Measured: the plane and the axis projections at most 1; the
                // composite frames, shaded too, mean 0.25 and 99th percentile
                // 3. Oblique MinIP frames of air differ between alpha 0 and 1.
                const bool projection = look == Look::Mip || look == Look::MinIp;
                if (look == Look::Mpr || (!view.perspective && projection)) {
                    CHILD_CHECK(r.largest <= 1);
                } else {
                    CHILD_CHECK(projection || r.coverageMismatches == 0);
                    CHILD_CHECK(r.mean <= 1.5);
                    CHILD_CHECK(r.p99 <= 12);
                }
            }
        return failures;
    }), 0);
}

// Byte statistics over the pixels covered (alpha above 0) in either frame:
// background pixels would dilute the differences over the object.
struct CoveredComparison {
    int largest = 0;
    double mean = 0.0;
    int p99 = 0;
    int covered = 0;
    int overOne = 0; // channel values more than 1 apart
};

CoveredComparison compareCovered(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    CoveredComparison result;
    std::vector<int> differences;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] >> 24) == 0 && (b[i] >> 24) == 0)
            continue;
        ++result.covered;
        for (int c = 0; c < 4; ++c)
            differences.push_back(std::abs(int((a[i] >> (8 * c)) & 0xff) - int((b[i] >> (8 * c)) & 0xff)));
    }
    if (differences.empty())
        return result;
    double sum = 0.0;
    for (int d : differences) {
        sum += d;
        result.overOne += d > 1;
    }
    result.mean = sum / differences.size();
    std::sort(differences.begin(), differences.end());
    result.largest = differences.back();
    result.p99 = differences[size_t(differences.size() * 0.99)];
    return result;
}

// The head CT of the test data at its own spacing, 0.957 x 0.957 x 1.5 mm:
// every device steps one voxel plane, 1.5 mm along z and 0.957 mm along x;
// empty where the data were not fetched.
std::vector<int16_t> headAtItsOwnSpacing()
{
    std::vector<int16_t> head(size_t(256) * 256 * 108);
    std::ifstream in(testDataFolder() + "/invesalius/cranium/matrix.dat", std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(head.data()), std::streamsize(head.size() * 2)))
        head.clear();
    return head;
}

// The head's geometry and density range at its scanned spacing.
VolumeShape headShapeAtItsOwnSpacing()
{
    VolumeShape shape(256, 256, 108, -1024, 3071, 1);
    shape.source(0.957, 0.957, 1.5);
    return shape;
}

// The head CT at its own spacing on PoCL and on the CPU, in a child of
// runOnPocl; false unless both were built.
bool headOnBothDevices(const std::vector<int16_t> &head, VolumePtr *gpu, VolumePtr *cpu)
{
    const VolumeShape shape = headShapeAtItsOwnSpacing();
    *gpu = buildVolume(shape, kPocl, head, HXTypeSigned16);
    *cpu = buildVolume(shape, 0, head, HXTypeSigned16);
    return *gpu && *cpu;
}

// An endoscopy eye at a voxel of the head CT looking along ahead (voxel
// axes), with a 90 degree field and the near and far planes at the given
// distances in model units.
void setEndoscopyEye(HXContext *context, const double *voxel, const double *ahead, double nearPlane,
                     double farPlane)
{
    double volume[16];
    hxGetLayerVolumeMatrix(context, 0, volume);
    const double at[4] = { voxel[0], voxel[1], voxel[2], 1.0 }, along[4] = { ahead[0], ahead[1], ahead[2], 0.0 };
    double eye[4], forward[4];
    hxMatrixTransformVector(eye, volume, at);
    hxMatrixTransformVector(forward, volume, along);
    const auto unit = [](double *v) {
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int c = 0; c < 3; ++c)
            v[c] /= length;
    };
    unit(forward);
    double right[3] = { -forward[1], forward[0], 0.0 }; // (0, 0, 1) x forward
    unit(right);
    const double up[3] = { forward[1] * right[2] - forward[2] * right[1], forward[2] * right[0] - forward[0] * right[2],
                           forward[0] * right[1] - forward[1] * right[0] };
    const double *rows[3] = { right, up, forward };
    double m[16] = { 0.0 };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m[4 * r + c] = rows[r][c];
        m[4 * r + 3] = -(rows[r][0] * eye[0] + rows[r][1] * eye[1] + rows[r][2] * eye[2]);
    }
    m[15] = 1.0;
    hxSetProjection(context, HXPerspectiveProjection, -nearPlane, nearPlane, -nearPlane, nearPlane, nearPlane,
                    farPlane);
    hxSetViewMatrix(context, m);
}

// An endoscopy eye in the head CT's nasopharynx (voxel 130, 150, 30),
// looking forward and a little up: rays as far as 55 degrees from the
// centre ray.
void setEyeInTheAirway(HXContext *context)
{
    const double voxel[3] = { 130.0, 150.0, 30.0 }, ahead[3] = { 0.0, 1.0, 0.25 };
    setEndoscopyEye(context, voxel, ahead, 0.05, 3.0);
}

// With HALVEX_FRAME_PICTURES naming a folder, a frame pair is written there
// as one PPM: CPU, device, and their largest channel difference times 4.
void writeFramePicture(const char *name, const std::vector<uint32_t> &cpu, const std::vector<uint32_t> &gpu,
                       int size)
{
    const char *folder = std::getenv("HALVEX_FRAME_PICTURES");
    if (!folder)
        return;
    std::string file = std::string(folder) + "/" + name + ".ppm";
    std::replace(file.begin() + long(std::strlen(folder)) + 1, file.end(), ' ', '-');
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << 3 * size << " " << size << "\n255\n";
    for (int y = 0; y < size; ++y)
        for (int panel = 0; panel < 3; ++panel)
            for (int x = 0; x < size; ++x) {
                const uint32_t a = cpu[size_t(y) * size + x], b = gpu[size_t(y) * size + x];
                for (int c = 0; c < 3; ++c) {
                    const int shift = 8 * c;
                    const int va = int((a >> shift) & 0xff), vb = int((b >> shift) & 0xff);
                    const int v = panel == 0 ? va : panel == 1 ? vb : std::min(255, 4 * largestByteDifference(a, b));
                    out.put(char(v));
                }
            }
}

// Every look of the head CT at its own spacing, along each axis, from two
// oblique directions, in perspective from outside and from an endoscopy eye
// inside: the device samples the CPU's points and corrects the opacity for
// each ray's own step, so a frame differs by rounding and the devices'
// filtering alone.
TEST(HalvexOpenCLFrameTest, HeadCtAtItsOwnSpacingLooksTheSameOnTheDeviceFromEveryViewpoint)
{
    const std::vector<int16_t> head = headAtItsOwnSpacing();
    if (head.empty())
        GTEST_SKIP() << "head CT not fetched (scripts/fetch-geometry-data.sh)";
    EXPECT_EQ(runOnPocl([&head] {
        int failures = 0;
        VolumePtr gpu, cpu;
        CHILD_CHECK(headOnBothDevices(head, &gpu, &cpu));
        if (!gpu || !cpu)
            return failures;
        const int size = 256;
        const double quarter = 1.5707963;
        const View views[] = { { "along x", quarter, 0.0, false }, { "along y", 0.0, quarter, false },
                               { "along z", 0.0, 0.0, false },     { "oblique", 0.6, -0.4, false },
                               { "oblique 2", -0.9, 0.7, false },  { "perspective", -0.7, 0.4, true },
                               { "endoscopy", 0.0, 0.0, true } };
        struct Kind {
            const char *name;
            Look look;
            HXEnum light;
            HXEnum flag;
        };
        const Kind kinds[] = { { "unshaded", Look::NoShade, HXUndefined, HXUndefined },
                               { "one colour", Look::OneColour, HXUndefined, HXUndefined },
                               { "directional", Look::Shaded, HXLightDirectional, HXUndefined },
                               { "point", Look::Shaded, HXLightDotSource, HXUndefined },
                               { "sub-steps", Look::Fractional, HXLightDirectional, HXUndefined },
                               { "MIP", Look::Mip, HXUndefined, HXUndefined },
                               { "MinIP", Look::MinIp, HXUndefined, HXUndefined },
                               { "AIP", Look::Mip, HXUndefined, HXFlagAIPRender } };
        FramePair pair(gpu.get(), cpu.get(), size, size);
        for (const View &view : views)
            for (const Kind &kind : kinds) {
                const bool endoscopy = view.name == views[6].name;
                pair.both([&](HXContext *c) {
                    if (endoscopy)
                        setEyeInTheAirway(c);
                    else
                        setView(c, view);
                    loadHeadLook(c, kind.look);
                    hxDisable(c, HXFlagAIPRender);
                    if (kind.light == HXLightDotSource)
                        hxSetLight(c, HXLightDotSource, 0.0f, 0.0f, -1.0f, 12.0);
                    if (kind.flag != HXUndefined)
                        hxEnable(c, kind.flag);
                });
                CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
                CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
                const Comparison all = compareFrames(pair.gpuImage, pair.cpuImage, size, size);
                const CoveredComparison covered = compareCovered(pair.gpuImage, pair.cpuImage);
                std::fprintf(stderr,
                             "head at its spacing %-11s %-11s: all mean %.3f p99 %2d, covered mean %.3f p99 %2d "
                             "largest %3d of %d\n",
                             view.name, kind.name, all.mean, all.p99, covered.mean, covered.p99, covered.largest,
                             covered.covered);
                if (view.perspective && kind.look != Look::Mip && kind.look != Look::MinIp)
                    writeFramePicture((std::string(view.name) + " " + kind.name).c_str(), pair.cpuImage,
                                      pair.gpuImage, size);
                // Most minimum rays meet air, and from inside the airway all.
                const bool minimum = kind.look == Look::MinIp;
                CHILD_CHECK(covered.covered > (minimum ? 1000 : 5000) || (endoscopy && minimum));
                CHILD_CHECK(all.mean <= 1.0);
                CHILD_CHECK(all.p99 <= 8);
                // Measured: covered mean up to 0.63 and p99 1 in every case;
                // without the per-ray opacity correction the perspective
                // frames give mean 2.3 and p99 15, the endoscopy ones 9 and 48.
                CHILD_CHECK(covered.mean <= 1.0);
                CHILD_CHECK(covered.p99 <= 3);
            }
        return failures;
    }), 0);
}

// The skin preset as the viewer uploads it: soft tissue nearly opaque,
// ambient, diffuse and specular parts of its colours, lit by a point light
// at the eye.
void loadSkinLook(HXContext *context)
{
    struct Point {
        double density, opacity, r, g, b;
    };
    const Point points[] = { { -1024, 0.0, 0, 0, 0 },
                             { -500, 0.0, 230, 170, 140 },
                             { -200, 0.9, 240, 185, 155 },
                             { 200, 0.95, 245, 200, 170 },
                             { 3071, 0.95, 255, 235, 220 } };
    for (int d = -1024; d <= 3071; ++d) {
        int i = 0;
        while (points[i + 1].density < d)
            ++i;
        const Point &p = points[i], &q = points[i + 1];
        const double t = (d - p.density) / (q.density - p.density);
        const auto mix = [t](double a, double b) { return float(a + (b - a) * t); };
        const float r = mix(p.r, q.r) / 255.0f, g = mix(p.g, q.g) / 255.0f, b = mix(p.b, q.b) / 255.0f;
        hxSetLayerOpacity(context, 0, d, mix(p.opacity, q.opacity));
        hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f * r, 0.3f * g, 0.3f * b);
        hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f * r, 0.7f * g, 0.7f * b);
        hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
    }
    hxDisable(context, HXFlagMIPRender);
    hxDisable(context, HXFlagMinIPRender);
    hxDisable(context, HXFlagAIPRender);
    hxDisable(context, HXFlagMPRRender);
    hxDisable(context, HXFlagClipByScreen);
    hxSetQualityLevel(context, 0);
    hxSetLight(context, HXLightDotSource, 0.0f, 0.0f, 0.0f, 20.0);
}

// An endoscope's eye inside the head's soft tissue under the skin preset, as
// the endoscopy form opens at the volume's centre: the first step of every
// ray is opaque and starts at the eye, where the point light is. There the
// light has no direction, and no device may give it one: the device's light
// half a voxel off the CPU's lit every first step from one side, a half-plane
// of the picture bright and the other dark (measured mean up to 25, p99 52),
// and between voxels the CPU's own rounding did the same (mean 89; now 0.6
// and 1 everywhere).
TEST(HalvexOpenCLFrameTest, AnEyeInsideOpaqueTissueSeesWhatTheCpuSees)
{
    const std::vector<int16_t> head = headAtItsOwnSpacing();
    if (head.empty())
        GTEST_SKIP() << "head CT not fetched (scripts/fetch-geometry-data.sh)";
    const int failures = runOnPocl([&head] {
        int failures = 0;
        VolumePtr gpu, cpu;
        CHILD_CHECK(headOnBothDevices(head, &gpu, &cpu));
        if (!gpu || !cpu)
            return failures;
        struct Eye {
            const char *name;
            double voxel[3], ahead[3];
        };
        const Eye eyes[] = { { "centre", { 128.0, 128.0, 54.0 }, { 0.0, 1.0, 0.0 } },
                             { "centre, oblique", { 128.0, 128.0, 54.0 }, { 0.6, -0.5, 0.4 } },
                             { "between voxels", { 121.37, 133.81, 50.66 }, { -0.3, 0.8, -0.2 } } };
        const int size = 192;
        FramePair pair(gpu.get(), cpu.get(), size, size);
        for (const Eye &eye : eyes) {
            pair.both([&](HXContext *c) {
                setEndoscopyEye(c, eye.voxel, eye.ahead, 0.01, 1.01);
                loadSkinLook(c);
            });
            CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
            CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
            const CoveredComparison r = compareCovered(pair.gpuImage, pair.cpuImage);
            std::fprintf(stderr, "eye inside the skin, %-16s: covered %d, mean %.3f p99 %d largest %d\n", eye.name,
                         r.covered, r.mean, r.p99, r.largest);
            writeFramePicture((std::string("inside skin ") + eye.name).c_str(), pair.cpuImage, pair.gpuImage, size);
            CHILD_CHECK(r.covered == size * size);
            CHILD_CHECK(r.mean <= 1.0);
            CHILD_CHECK(r.p99 <= 3);
        }
        return failures;
    });
    if (failures == 99)
        GTEST_SKIP() << "no PoCL device";
    EXPECT_EQ(failures, 0);
}

// Frames rendered smaller or larger than the output and resampled to it, at
// window sizes whose scaled size is no whole number of pixels: the device's
// render pixels lie where the resampling puts them, one scaled pixel apart,
// as the CPU's do. Spreading them over the rounded-up render width instead
// stretched the picture by up to a pixel (measured mean up to 6.0, p99 44;
// now 0.5 and 1).
TEST(HalvexOpenCLFrameTest, ScaledFramesOfTheHeadCtMatchTheCpuAtAnyWindowSize)
{
    const std::vector<int16_t> head = headAtItsOwnSpacing();
    if (head.empty())
        GTEST_SKIP() << "head CT not fetched (scripts/fetch-geometry-data.sh)";
    EXPECT_EQ(runOnPocl([&head] {
        int failures = 0;
        VolumePtr gpu, cpu;
        CHILD_CHECK(headOnBothDevices(head, &gpu, &cpu));
        if (!gpu || !cpu)
            return failures;
        struct Case {
            int width, height;
            double scale;
            View view;
        };
        const Case cases[] = { { 250, 181, 0.73, { "perspective", -0.7, 0.4, true } },
                               { 251, 183, 0.547, { "oblique", 0.6, -0.4, false } },
                               { 181, 250, 1.37, { "perspective", 0.3, 0.2, true } } };
        for (const Case &c : cases) {
            FramePair pair(gpu.get(), cpu.get(), c.width, c.height);
            pair.both([&](HXContext *context) {
                setView(context, c.view);
                loadHeadLook(context, Look::Shaded);
                hxSetImageScale(context, c.scale);
            });
            CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
            CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
            const CoveredComparison r = compareCovered(pair.gpuImage, pair.cpuImage);
            std::fprintf(stderr, "%d x %d at scale %.3f, %-11s: largest %3d mean %.3f p99 %2d over %d covered\n",
                         c.width, c.height, c.scale, c.view.name, r.largest, r.mean, r.p99, r.covered);
            CHILD_CHECK(r.covered > 5000);
            CHILD_CHECK(r.mean <= 1.0);
            CHILD_CHECK(r.p99 <= 3);
        }
        return failures;
    }), 0);
}

// Alpha bytes of exact projections of the head CT (densities in double) for
// the CPU frame's rays, under the ramp opacity (d + 1024) / 4095 of
// loadHeadLook; empty when numpy is not there.
std::vector<int> exactProjectionAlpha(HXContext *cpu, int size, const char *method)
{
    std::vector<double> rays(size_t(size) * size * 6, std::nan(""));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double entry[3], path[3];
            if (hxPickPoint(cpu, 0, float(x + 0.5), float(y + 0.5), entry, path) != HXNoError)
                continue;
            double *ray = &rays[(size_t(y) * size + x) * 6];
            std::copy(entry, entry + 3, ray);
            std::copy(path, path + 3, ray + 3);
        }
    // In the working folder, which the test main makes for this process
    // alone: runs of the same program at once must not share the files.
    const std::string folder = QDir::currentPath().toStdString() + "/";
    const std::string raysPath = folder + "halvex-projection-rays.raw";
    const std::string resultPath = folder + "halvex-projection-exact.raw";
    std::ofstream(raysPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(rays.data()), std::streamsize(rays.size() * sizeof(double)));
    const std::string command = "/usr/bin/python3 '" HALVEX_ORACLE_DIR "/halvex_projection_oracle.py' '"
        + testDataFolder() + "/invesalius/cranium/matrix.dat' 256 256 108 " + method + " '"
        + raysPath + "' '" + resultPath + "' >/dev/null 2>&1";
    std::vector<int> alpha;
    if (std::system(command.c_str()) == 0) {
        std::vector<double> density(size_t(size) * size);
        std::ifstream in(resultPath, std::ios::binary);
        if (in.read(reinterpret_cast<char *>(density.data()), std::streamsize(density.size() * sizeof(double))))
            for (double d : density)
                alpha.push_back(std::isnan(d) ? 0 : int(255.0 * std::clamp((d + 1024.0) / 4095.0, 0.0, 1.0)));
    }
    std::remove(raysPath.c_str());
    std::remove(resultPath.c_str());
    return alpha;
}

// MIP, MinIP, AIP and planes of the head CT at its own spacing: the device
// samples the voxel planes of the major axis like the CPU, not its
// composite step, so the projections agree from every direction.
TEST(HalvexOpenCLFrameTest, ProjectionsAndPlanesOfTheHeadCtAtItsOwnSpacingMatchTheCpu)
{
    const std::vector<int16_t> head = headAtItsOwnSpacing();
    if (head.empty())
        GTEST_SKIP() << "head CT not fetched (scripts/fetch-geometry-data.sh)";
    EXPECT_EQ(runOnPocl([&head] {
        int failures = 0;
        VolumePtr gpu, cpu;
        CHILD_CHECK(headOnBothDevices(head, &gpu, &cpu));
        if (!gpu || !cpu)
            return failures;
        const int size = 160;
        const double quarter = 1.5707963;
        const View views[] = { { "along x", quarter, 0.0, false }, { "along y", 0.0, quarter, false },
                               { "along z", 0.0, 0.0, false }, { "oblique", 0.6, -0.4, false },
                               { "oblique 2", -0.9, 0.7, false }, { "perspective", -0.7, 0.4, true } };
        struct Projection {
            const char *name;
            Look look;
            HXEnum flag;
            const char *oracle;
        };
        bool exactChecked = false;
        const Projection projections[] = { { "MPR", Look::Mpr, HXUndefined, "mpr" },
                                           { "MIP", Look::Mip, HXUndefined, "mip" },
                                           { "MinIP", Look::MinIp, HXUndefined, "minip" },
                                           { "AIP", Look::Mip, HXFlagAIPRender, "aip" } };
        FramePair pair(gpu.get(), cpu.get(), size, size);
        for (const View &view : views)
            for (const Projection &projection : projections) {
                pair.both([&](HXContext *c) {
                    setView(c, view);
                    loadHeadLook(c, projection.look);
                    if (projection.flag != HXUndefined)
                        hxEnable(c, projection.flag);
                });
                CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
                CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
                const CoveredComparison r = compareCovered(pair.gpuImage, pair.cpuImage);
                std::fprintf(stderr,
                             "head at its spacing %-10s %-6s: largest %3d mean %.3f p99 %2d over %d covered, %d over 1\n",
                             view.name, projection.name, r.largest, r.mean, r.p99, r.covered, r.overOne);
                // The perspective screen plane lies in front of the head.
                CHILD_CHECK(r.covered > 1000 || (projection.look == Look::Mpr && view.perspective));
                // Both sample the same planes. Where a ray runs as far along
                // two axes, float and double may take different major axes
                // and so different samples, which moves an average (measured:
                // at most 36 channel values of 62,000, up to 7 apart, in the
                // perspective AIP).
                if (projection.flag == HXFlagAIPRender) {
                    CHILD_CHECK(r.largest <= 8);
                    CHILD_CHECK(r.overOne * 1000 <= r.covered * 4);
                } else {
                    CHILD_CHECK(r.largest <= 1);
                }
                if (!projection.oracle)
                    continue;
                // Both against the exact projection of the CPU's rays.
                const std::vector<int> exact = exactProjectionAlpha(pair.cpu.get(), size, projection.oracle);
                if (exact.empty())
                    continue;
                exactChecked = true;
                int cpuOff = 0, gpuOff = 0, cpuOver = 0, gpuOver = 0;
                for (size_t i = 0; i < exact.size(); ++i) {
                    const int c = std::abs(int(pair.cpuImage[i] >> 24) - exact[i]);
                    const int g = std::abs(int(pair.gpuImage[i] >> 24) - exact[i]);
                    cpuOff = std::max(cpuOff, c);
                    gpuOff = std::max(gpuOff, g);
                    cpuOver += c > 1;
                    gpuOver += g > 1;
                }
                std::fprintf(stderr, "    exact %-6s: CPU largest %d (%d over 1), PoCL largest %d (%d over 1)\n",
                             projection.name, cpuOff, cpuOver, gpuOff, gpuOver);
                // The device's rays at the axis ties above (measured: at
                // most 14 pixels, up to 8 apart, in the perspective AIP);
                // a ray that ends a hair before a plane, whose end sample
                // the reference leaves out of the average as one on the
                // plane (measured: up to 2 apart).
                CHILD_CHECK(cpuOff <= 2 && gpuOff <= 8);
                CHILD_CHECK(cpuOver * 1000 <= size * size && gpuOver * 1000 <= size * size);
            }
        if (!exactChecked)
            std::fprintf(stderr, "numpy oracle unavailable: projections not checked against the exact ones\n");
        return failures;
    }), 0);
}

// A cube of one density, 40 mm on each side, in a volume of 1 x 1 x 2 mm:
// 40 steps of 1 mm along x, 20 planes of 2 mm on the CPU along z. Opacity
// starts at half the cube's density, so the interpolated cube is 40 mm deep
// from every side, and every picture's alpha at the centre is the opacity of
// 40 mm of the density.
TEST(HalvexOpenCLFrameTest, OpacityFollowsThePhysicalPathWhateverTheStepAndDevice)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape = VolumeShape(64, 64, 32).source(1.0, 1.0, 2.0);
        std::vector<uint16_t> slices(size_t(64) * 64 * 32, 0);
        for (int z = 6; z < 26; ++z)
            for (int y = 12; y < 52; ++y)
                for (int x = 12; x < 52; ++x)
                    slices[(size_t(z) * 64 + y) * 64 + x] = 1000;
        VolumePtr gpu = buildVolume(shape, kPocl, slices, HXTypeUnsigned16);
        VolumePtr cpu = buildVolume(shape, 0, slices, HXTypeUnsigned16);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        // Small enough that the device's extra half-voxel step at each face
        // stays below one byte.
        const double alpha = 0.003;
        const int expected = int(255.0 * (1.0 - std::pow(1.0 - alpha, 40.0)));
        const int size = 64;
        FramePair pair(gpu.get(), cpu.get(), size, size);
        pair.both([&](HXContext *c) {
            for (int d = 500; d <= 4095; ++d) {
                hxSetLayerOpacity(c, 0, d, float(alpha));
                hxSetLayerColor(c, 0, HXAmbientColor, d, 1.0f, 1.0f, 1.0f);
            }
        });
        std::vector<int> pictures;
        for (const View &view : { View { "along x", 1.5707963, 0.0, false }, View { "along z", 0.0, 0.0, false } }) {
            pair.both([&](HXContext *c) { setView(c, view); });
            CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
            CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
            const size_t centre = size_t(size / 2) * size + size / 2;
            const int onGpu = int(pair.gpuImage[centre] >> 24), onCpu = int(pair.cpuImage[centre] >> 24);
            std::fprintf(stderr, "cube %s: PoCL %d CPU %d expected %d\n", view.name, onGpu, onCpu, expected);
            CHILD_CHECK(std::abs(onGpu - expected) <= 1);
            CHILD_CHECK(std::abs(onCpu - expected) <= 1);
            pictures.push_back(onGpu);
            pictures.push_back(onCpu);
        }
        CHILD_CHECK(*std::max_element(pictures.begin(), pictures.end())
                        - *std::min_element(pictures.begin(), pictures.end())
                    <= 1);
        return failures;
    }), 0);
}

// A background of stripes with a nearer square in its depth, as an overlay
// over a 3-D view would give.
struct Background {
    std::vector<uint32_t> colour;
    std::vector<float> depth;
    Background(int width, int height) : colour(size_t(width) * height), depth(size_t(width) * height, 1.0f)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                colour[i] = (x / 8) % 3 == 0 ? 0x80402010u : (x / 8) % 3 == 1 ? 0u : 0xff0000ffu;
                if (x > width / 4 && x < width / 2 && y > height / 4 && y < height / 2)
                    depth[i] = 0.45f;
            }
    }
};

VolumePtr phantomOn(int device, int n)
{
    const VolumeShape shape(n, n, n);
    return buildVolume(shape, device, phantomSlices(shape), HXTypeUnsigned16);
}

TEST(HalvexOpenCLFrameTest, BackgroundColourAndDepthLimitTheRaysAsOnTheCpu)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        VolumePtr gpu = phantomOn(kPocl, 48);
        VolumePtr cpu = phantomOn(0, 48);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        const int w = 96, h = 80;
        Background background(w, h);
        for (const View &view : { View { "parallel", 0.4, 0.2, false }, View { "perspective", 0.4, 0.2, true } }) {
            FramePair pair(gpu.get(), cpu.get(), w, h);
            pair.both([&](HXContext *c) {
                setView(c, view);
                loadLook(c, Look::NoShade);
                hxEnable(c, HXFlagBackgroundImage);
                hxSetBackgroundImage(c, background.colour.data());
                hxSetBackgroundDepth(c, background.depth.data());
            });
            CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
            CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
            const Comparison r = compareFrames(pair.gpuImage, pair.cpuImage, w, h);
            std::fprintf(stderr, "%s over a background: largest %d mean %.3f p99 %d\n", view.name, r.largest, r.mean,
                         r.p99);
            CHILD_CHECK(r.mean <= 2.0 && r.p99 <= 16);
            // The CUDA kernel's rays, cast on the host, end where OpenCL's do.
            std::vector<uint32_t> emulated;
            CHILD_CHECK(emulateCudaFrame(pair.gpu.get(), false, &emulated));
            const Comparison e = compareFrames(emulated, pair.gpuImage, w, h);
            std::fprintf(stderr, "%s over a background, CUDA rays on the host: largest %d mean %.4f\n", view.name,
                         e.largest, e.mean);
            CHILD_CHECK(e.largest <= 1 && e.coverageMismatches == 0);
        }
        return failures;
    }), 0);
}

// Incremental frames on the device: what the background did not change keeps
// the previous frame's pixels, whatever else changed.
TEST(HalvexOpenCLFrameTest, IncrementalFramesRedrawOnlyUnderChangedBackground)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        VolumePtr gpu = phantomOn(kPocl, 48);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        for (double scale : { 1.0, 0.5 }) {
            const int w = 96, h = 80;
            Background background(w, h);
            std::vector<uint32_t> image(size_t(w) * h, 0xdeadbeef);
            ContextPtr context(hxCreateContext());
            HXContext *c = context.get();
            hxSetLayerVolume(c, 0, gpu.get());
            hxSetOutputImage(c, image.data(), w, h, 4 * w);
            CHILD_CHECK(hxSetImageScale(c, scale) == HXNoError);
            setView(c, View { "oblique", 0.4, 0.2, false });
            loadLook(c, Look::NoShade);
            hxEnable(c, HXFlagBackgroundImage);
            hxSetBackgroundImage(c, background.colour.data());
            hxSetBackgroundDepth(c, background.depth.data());
            // The first frame compares with an empty background: drawn where
            // the background is not 0 or its depth not 1.
            CHILD_CHECK(hxRenderIncremental(c) == HXNoError);
            std::vector<uint32_t> full(image.size());
            {
                std::vector<uint32_t> reference(image.size());
                ContextPtr other(hxCreateContext());
                hxSetLayerVolume(other.get(), 0, gpu.get());
                hxSetOutputImage(other.get(), reference.data(), w, h, 4 * w);
                hxSetImageScale(other.get(), scale);
                setView(other.get(), View { "oblique", 0.4, 0.2, false });
                loadLook(other.get(), Look::NoShade);
                hxEnable(other.get(), HXFlagBackgroundImage);
                hxSetBackgroundImage(other.get(), background.colour.data());
                hxSetBackgroundDepth(other.get(), background.depth.data());
                CHILD_CHECK(hxRender(other.get()) == HXNoError);
                full = reference;
            }
            int kept = 0, wrong = 0;
            for (size_t i = 0; i < image.size(); ++i) {
                const bool changed = background.colour[i] != 0 || background.depth[i] != 1.0f;
                if (scale == 1.0 && changed)
                    wrong += image[i] != full[i];
                if (!changed)
                    kept += image[i] == 0xdeadbeef;
            }
            CHILD_CHECK(wrong == 0);
            // Scaled, the redrawn area grows by the filter's reach and the
            // stripes' gaps are redrawn too.
            CHILD_CHECK(scale != 1.0 || kept > 0);
            // An unchanged background keeps the frame, even with new colours.
            const std::vector<uint32_t> first = image;
            for (int d = 0; d <= 4095; ++d)
                hxSetLayerColor(c, 0, HXAmbientColor, d, 0.1f, 0.9f, 0.1f);
            CHILD_CHECK(hxRenderIncremental(c) == HXNoError);
            CHILD_CHECK(image == first);
            // A changed rectangle redraws only its footprint.
            const int x0 = 40, y0 = 30, x1 = 52, y1 = 42;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    background.colour[size_t(y) * w + x] ^= 0x00010101u;
            CHILD_CHECK(hxRenderIncremental(c) == HXNoError);
            // At scale 0.5 a render pixel feeds output pixels around it.
            int left = w, right = -1, top = h, bottom = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    if (image[size_t(y) * w + x] == first[size_t(y) * w + x])
                        continue;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            std::fprintf(stderr, "scale %.1f: changed %d..%d x %d..%d for the rectangle %d..%d x %d..%d\n", scale,
                         left, right, top, bottom, x0, x1 - 1, y0, y1 - 1);
            // Measured 7: the mask grows by the filter's reach twice.
            const int margin = scale == 1.0 ? 0 : 7;
            CHILD_CHECK(right >= 0);
            CHILD_CHECK(left >= x0 - margin && right <= x1 - 1 + margin);
            CHILD_CHECK(top >= y0 - margin && bottom <= y1 - 1 + margin);
        }
        return failures;
    }), 0);
}

// The output size changes between incremental frames: the comparison is with
// an empty background, so every non-empty background pixel is drawn again.
TEST(HalvexOpenCLFrameTest, AnIncrementalFrameAfterAResizeRedrawsEveryNonEmptyBackgroundPixel)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        VolumePtr gpu = phantomOn(kPocl, 32);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        ContextPtr context(hxCreateContext());
        HXContext *c = context.get();
        hxSetLayerVolume(c, 0, gpu.get());
        setView(c, View { "axis", 0.0, 0.0, false });
        loadLook(c, Look::NoShade);
        hxEnable(c, HXFlagBackgroundImage);
        Background small(48, 40), large(64, 48);
        std::vector<uint32_t> first(48 * 40), second(64 * 48, 0xdeadbeef);
        hxSetOutputImage(c, first.data(), 48, 40, 4 * 48);
        hxSetBackgroundImage(c, small.colour.data());
        hxSetBackgroundDepth(c, small.depth.data());
        CHILD_CHECK(hxRenderIncremental(c) == HXNoError);
        hxSetOutputImage(c, second.data(), 64, 48, 4 * 64);
        hxSetBackgroundImage(c, large.colour.data());
        hxSetBackgroundDepth(c, large.depth.data());
        CHILD_CHECK(hxRenderIncremental(c) == HXNoError);
        int redraws = 0, drawn = 0, stale = 0;
        for (size_t i = 0; i < second.size(); ++i) {
            const bool redraw = large.colour[i] != 0 || large.depth[i] != 1.0f;
            redraws += redraw;
            drawn += redraw && second[i] != 0xdeadbeef;
            stale += !redraw && second[i] != 0xdeadbeef;
        }
        CHILD_CHECK(redraws > 0 && drawn == redraws);
        CHILD_CHECK(stale == 0);
        return failures;
    }), 0);
}

// An arc through the middle of a cube of n voxels, bending in x-z; image rows
// advance along y and rays leave the arc along its normal.
std::vector<HXCurvePoint> arcThrough(int n)
{
    std::vector<HXCurvePoint> arc(32);
    const double c = (n - 1) / 2.0, radius = 0.8 * n;
    for (int i = 0; i < 32; ++i) {
        const double angle = -0.6 + 1.2 * i / 31.0;
        HXCurvePoint &p = arc[size_t(i)];
        p.position[0] = float(c + radius * std::sin(angle));
        p.position[1] = float(c);
        p.position[2] = float(c - radius + radius * std::cos(angle) - 0.2 * n);
        p.rowDirection[0] = p.rowDirection[2] = 0.0f;
        p.rowDirection[1] = 1.0f;
        p.depthDirection[0] = float(-std::sin(angle));
        p.depthDirection[1] = 0.0f;
        p.depthDirection[2] = float(std::cos(angle));
    }
    return arc;
}

// Clip planes (shaded, so the cut faces are lit by their plane's normal), a
// point light, and curved frames on both paths.
TEST(HalvexOpenCLFrameTest, ClipPlanesPointLightsAndCurvedFramesMatchTheCpuDriver)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const int n = 64, size = 128;
        VolumePtr gpu = phantomOn(kPocl, n);
        VolumePtr cpu = phantomOn(0, n);
        CHILD_CHECK(gpu && cpu);
        if (!gpu || !cpu)
            return failures;
        enum class Extra { Planes, PointLight, Curve };
        struct Case {
            const char *name;
            Extra extra;
            Look look;
        };
        const Case cases[] = {
            { "planes, no shade", Extra::Planes, Look::NoShade },
            { "planes, shaded", Extra::Planes, Look::Shaded },
            { "point light", Extra::PointLight, Look::Shaded },
            { "point light, fractional", Extra::PointLight, Look::Fractional },
            { "curve, MIP", Extra::Curve, Look::Mip },
            { "curve, shaded", Extra::Curve, Look::Shaded },
        };
        const std::vector<HXCurvePoint> arc = arcThrough(n);
        for (const Case &c : cases) {
            FramePair pair(gpu.get(), cpu.get(), size, size);
            int uncut = 0;
            pair.both([&](HXContext *context) {
                setView(context, View { "oblique", 0.5, -0.3, false });
                loadLook(context, c.look);
                if (c.extra == Extra::PointLight)
                    hxSetLight(context, HXLightDotSource, 0.4f, 0.5f, -1.5f, 12.0);
                if (c.extra == Extra::Curve) {
                    setView(context, View { "axis", 0.0, 0.0, false });
                    hxSetCurveData(context, 0, arc.data(), int(arc.size()));
                    hxEnable(context, HXFlagCurvedRender);
                }
            });
            if (c.extra == Extra::Planes) {
                CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
                uncut = compareFrames(pair.gpuImage, pair.gpuImage, size, size).covered;
                pair.both([&](HXContext *context) {
                    hxAddClipPlane(context, 1, 0, 0, 26);
                    hxAddClipPlane(context, 0, -0.6f, -0.8f, -50);
                });
            }
            CHILD_CHECK(hxRender(pair.gpu.get()) == HXNoError);
            CHILD_CHECK(hxRender(pair.cpu.get()) == HXNoError);
            const Comparison r = compareFrames(pair.gpuImage, pair.cpuImage, size, size);
            std::fprintf(stderr, "%-24s: largest %3d mean %.3f p99 %2d coverage off %d of %d (uncut %d)\n", c.name,
                         r.largest, r.mean, r.p99, r.coverageMismatches, r.covered, uncut);
            CHILD_CHECK(r.covered > 2000);
            CHILD_CHECK(c.extra != Extra::Planes || r.covered < uncut - 1000);
            // Measured at most mean 1.06 and 99th percentile 12 (the curved
            // shaded frame), the composite tolerance of one layer.
            CHILD_CHECK(r.coverageMismatches == 0);
            CHILD_CHECK(r.mean <= 2.0);
            CHILD_CHECK(r.p99 <= 16);
        }
        return failures;
    }), 0);
}

TEST(HalvexOpenCLFrameTest, FailedBuildsAndUnusableFrustaLeaveTheOutputUntouched)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(8, 8, 8);
        VolumePtr gpu = buildVolume(shape, kPocl, smoothSlices(shape, 3), HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        ContextPtr context = rampContext(gpu.get());
        std::vector<uint32_t> image(32 * 32, 0xdeadbeef), background(32 * 32, 0x80808080u);
        hxSetOutputImage(context.get(), image.data(), 32, 32, 4 * 32);
        setView(context.get(), View { "axis", 0.0, 0.0, false });
        hxEnable(context.get(), HXFlagBackgroundImage);
        hxSetBackgroundImage(context.get(), background.data());
        failEntryPoints(HALVEX_OPENCL_STUB, "clBuildProgram");
        const float origin[3] = { 1, 1, 1 }, direction[3] = { 1, 0, 0 };
        uint32_t colour = 0;
        CHILD_CHECK(hxTraceRays(context.get(), 0, 4, origin, direction, &colour, 1) == HXErrorDevice);
        CHILD_CHECK(hxRender(context.get()) == HXErrorDevice);
        CHILD_CHECK(std::all_of(image.begin(), image.end(), [](uint32_t p) { return p == 0xdeadbeef; }));
        // Background from OpenGL objects is for CUDA only.
        CHILD_CHECK(hxSetBackgroundImageGLResource(context.get(), 5, HXGLResourcePBO) == HXErrorNotSupported);
        CHILD_CHECK(hxSetBackgroundDepthGLResource(context.get(), 5, HXGLResourcePBO) == HXErrorNotSupported);
        failEntryPoints(HALVEX_OPENCL_STUB, "");
        CHILD_CHECK(hxTraceRays(context.get(), 0, 4, origin, direction, &colour, 1) == HXNoError);
        // A frustum with its near plane behind the eye is refused before the
        // output is touched.
        CHILD_CHECK(hxSetProjection(context.get(), HXPerspectiveProjection, -1, 1, -1, 1, -1.0, 5.0) == HXNoError);
        CHILD_CHECK(hxRender(context.get()) == HXErrorBadMatrix);
        CHILD_CHECK(std::all_of(image.begin(), image.end(), [](uint32_t p) { return p == 0xdeadbeef; }));
        setView(context.get(), View { "axis", 0.0, 0.0, false });
        CHILD_CHECK(hxRender(context.get()) == HXNoError);
        CHILD_CHECK(image[16 * 32 + 16] != 0xdeadbeef);
        return failures;
    }, HALVEX_OPENCL_STUB), 0);
}

// The CUDA kernels' rays, cast on the host through the same trace code with
// a software texture filter, draw the OpenCL program's frames: every method
// of one layer, oblique and in perspective, through a clip plane; point
// lights and curved frames.
TEST(HalvexOpenCLFrameTest, CudaTraceCodeOnTheHostDrawsTheOpenCLFrames)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        VolumePtr gpu = phantomOn(kPocl, 48);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        const View views[] = { { "oblique", 0.5, -0.3, false }, { "oblique perspective", -0.7, 0.4, true } };
        const Look looks[] = { Look::Mpr, Look::Mip, Look::MinIp, Look::NoShade, Look::OneColour, Look::Shaded,
                               Look::Fractional };
        const int size = 96;
        std::vector<uint32_t> image(size_t(size) * size, 0x12345678), emulated;
        ContextPtr context(hxCreateContext());
        hxSetLayerVolume(context.get(), 0, gpu.get());
        hxSetOutputImage(context.get(), image.data(), size, size, 4 * size);
        hxAddClipPlane(context.get(), 0.6f, 0.0f, 0.8f, 12.0f);
        for (const View &view : views)
            for (Look look : looks) {
                setView(context.get(), view);
                loadLook(context.get(), look);
                CHILD_CHECK(hxRender(context.get()) == HXNoError);
                CHILD_CHECK(emulateCudaFrame(context.get(), false, &emulated));
                const Comparison r = compareFrames(emulated, image, size, size);
                std::fprintf(stderr, "%-20s %-10s: largest %3d mean %.4f p99 %2d coverage off %d of %d\n", view.name,
                             lookName(look), r.largest, r.mean, r.p99, r.coverageMismatches, r.covered);
                const bool emptyPlane = look == Look::Mpr && view.perspective;
                CHILD_CHECK(emptyPlane ? r.covered == 0 : r.covered > 1500);
                CHILD_CHECK(r.coverageMismatches == 0);
                // Unshaded, both paths compute the same floats (measured 1);
                // shading meets the device's own square roots and powers
                // (measured at most 7, mean 0.27, with the extras below).
                if (look == Look::Shaded || look == Look::Fractional) {
                    CHILD_CHECK(r.largest <= 10);
                    CHILD_CHECK(r.mean <= 0.5);
                } else {
                    CHILD_CHECK(r.largest <= 1);
                }
            }

        // A point light, and a curved frame whose columns turn the light.
        struct Extra {
            const char *name;
            bool curve;
            Look look;
        };
        const Extra extras[] = { { "point light", false, Look::Shaded },
                                 { "point light, fractional", false, Look::Fractional },
                                 { "curve, MIP", true, Look::Mip },
                                 { "curve, shaded", true, Look::Shaded } };
        const std::vector<HXCurvePoint> arc = arcThrough(48);
        for (const Extra &e : extras) {
            ContextPtr other(hxCreateContext());
            hxSetLayerVolume(other.get(), 0, gpu.get());
            hxSetOutputImage(other.get(), image.data(), size, size, 4 * size);
            setView(other.get(), View { e.curve ? "axis" : "oblique", e.curve ? 0.0 : 0.5, e.curve ? 0.0 : -0.3,
                                        false });
            loadLook(other.get(), e.look);
            if (e.curve) {
                hxSetCurveData(other.get(), 0, arc.data(), int(arc.size()));
                hxEnable(other.get(), HXFlagCurvedRender);
            } else {
                hxSetLight(other.get(), HXLightDotSource, 0.4f, 0.5f, -1.5f, 12.0);
            }
            CHILD_CHECK(hxRender(other.get()) == HXNoError);
            CHILD_CHECK(emulateCudaFrame(other.get(), false, &emulated));
            const Comparison r = compareFrames(emulated, image, size, size);
            std::fprintf(stderr, "%-31s: largest %3d mean %.4f p99 %2d coverage off %d of %d\n", e.name, r.largest,
                         r.mean, r.p99, r.coverageMismatches, r.covered);
            CHILD_CHECK(r.covered > 1500);
            CHILD_CHECK(r.coverageMismatches == 0);
            CHILD_CHECK(r.largest <= (e.look == Look::Mip ? 1 : 10));
            CHILD_CHECK(r.mean <= 0.5);
        }
        return failures;
    }), 0);
}

} // namespace
