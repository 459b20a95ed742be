// Frames and ray traces of volumes on PoCL against the CPU path on the same
// scene.
#include "HalvexOpenCLTestUtil.h"

#include <hxcontext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

struct ContextDeleter {
    void operator()(HXContext *context) const { hxDestroyContext(context); }
};
using ContextPtr = std::unique_ptr<HXContext, ContextDeleter>;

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

int largestByteDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
        largest = std::max(largest, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return largest;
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
        return failures;
    }), 0);
}

TEST(HalvexOpenCLFrameTest, TracingFailsWithTheDeviceCodeWhenTheTraceProgramDoesNotBuild)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(8, 8, 8);
        VolumePtr gpu = buildVolume(shape, kPocl, smoothSlices(shape, 3), HXTypeUnsigned16);
        CHILD_CHECK(gpu != nullptr);
        if (!gpu)
            return failures;
        ContextPtr context = rampContext(gpu.get());
        failEntryPoints(HALVEX_OPENCL_STUB, "clBuildProgram");
        const float origin[3] = { 1, 1, 1 }, direction[3] = { 1, 0, 0 };
        uint32_t colour = 0;
        CHILD_CHECK(hxTraceRays(context.get(), 0, 4, origin, direction, &colour, 1) == HXErrorDevice);
        failEntryPoints(HALVEX_OPENCL_STUB, "");
        CHILD_CHECK(hxTraceRays(context.get(), 0, 4, origin, direction, &colour, 1) == HXNoError);
        return failures;
    }, HALVEX_OPENCL_STUB), 0);
}

} // namespace
