// Frames of several layers with OpenCL volumes: fused on one device against
// the CPU's layer-by-layer frames, and layers on different devices.
#include "HalvexCudaEmulation.h"
#include "HalvexOpenCLFrameTestUtil.h"

#include <hxcontext.h>

#include <gtest/gtest.h>

namespace {

// A ball whose density falls from its centre outwards, in an empty
// surround that both paths skip.
std::vector<uint16_t> ballSlices(int n, double cx, double radius)
{
    std::vector<uint16_t> slices(size_t(n) * n * n, 0);
    const double c = (n - 1) / 2.0;
    size_t i = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double r = std::sqrt((x - cx) * (x - cx) + (y - c) * (y - c) + (z - c) * (z - c));
                slices[i++] = r < radius ? uint16_t(500 + 1500 * (1.0 - r / radius)) : 0;
            }
    return slices;
}

// Layer 0: a 64^3 volume with a ball left of centre. Layer 1: a 32^3 ball
// of the same voxel size placed in the right half of layer 0's box, so the
// two never cover the same pixel in the views below.
struct SideBySide {
    VolumePtr left, right;
    SideBySide(int leftDevice, int rightDevice)
        : left(buildVolume(VolumeShape(64, 64, 64), leftDevice, ballSlices(64, 18.0, 12.0), HXTypeUnsigned16)),
          right(buildVolume(VolumeShape(32, 32, 32), rightDevice, ballSlices(32, 15.5, 10.0), HXTypeUnsigned16))
    {
    }
    // Each volume's model space spans its largest extent; this matrix keeps
    // the right ball's voxels as large as the left's and moves its centre
    // to the left volume's voxel x = 46.
    static void place(HXContext *context, int layer)
    {
        double m[16];
        hxMatrixIdentity(m);
        m[0] = m[5] = m[10] = 31.0 / 63.0;
        m[3] = 14.5 / 63.0;
        hxSetLayerMatrix(context, layer, m);
    }
};

enum class LayerLook { OneColour, Ambient, Shaded };

void loadLayerLook(HXContext *context, int layer, LayerLook look, float hue)
{
    for (int d = 0; d <= 4095; ++d) {
        const float t = float(std::clamp((d - 400) / 1600.0, 0.0, 1.0));
        hxSetLayerOpacity(context, layer, d, d < 400 ? 0.0f : 0.02f + 0.2f * t);
        if (look == LayerLook::OneColour)
            hxSetLayerColor(context, layer, HXAmbientColor, d, hue, 0.5f, 1.0f - hue);
        else
            hxSetLayerColor(context, layer, HXAmbientColor, d, hue * (0.3f + 0.6f * t), 0.5f, 0.9f - 0.7f * t);
        if (look == LayerLook::Shaded) {
            hxSetLayerColor(context, layer, HXDiffuseColor, d, 0.5f, 0.4f * t, 0.3f);
            hxSetLayerColor(context, layer, HXSpecularColor, d, 0.3f, 0.3f, 0.3f);
        }
    }
}

struct TwoLayerCase {
    const char *name;
    LayerLook left, right;
    int quality;
    HXEnum method;
    int kernel; // trace kernel by table position
    double scale = 1.0;
};

// The first layer that is lit and has diffuse colours makes the fused frame
// shaded; only the one-colour and unshaded layers: no shade. Half size, the
// fused pass starts from zero and the resampling composes it over a
// background.
const TwoLayerCase kTwoLayerCases[] = {
    { "shaded + one colour", LayerLook::Shaded, LayerLook::OneColour, 0, HXTraceDefault, 4 },
    { "one colour + shaded, fractional", LayerLook::OneColour, LayerLook::Shaded, 2, HXTraceFractional, 4 },
    { "ambient + ambient", LayerLook::Ambient, LayerLook::Ambient, 0, HXTraceNoShade, 5 },
    { "ambient + ambient, half size", LayerLook::Ambient, LayerLook::Ambient, 0, HXTraceNoShade, 5, 0.5 },
};

void setUpTwoLayers(HXContext *context, SideBySide &scene, const TwoLayerCase &c, const View &view,
                    std::vector<uint32_t> &image, int size)
{
    hxSetLayerCount(context, 2);
    hxSetLayerVolume(context, 0, scene.left.get());
    hxSetLayerVolume(context, 1, scene.right.get());
    SideBySide::place(context, 1);
    loadLayerLook(context, 0, c.left, 0.9f);
    loadLayerLook(context, 1, c.right, 0.2f);
    const bool lit = c.left == LayerLook::Shaded || c.right == LayerLook::Shaded;
    if (lit)
        hxSetLight(context, HXLightDirectional, 0.3f, -0.4f, 1.0f, 12.0);
    else
        hxSetLight(context, HXUndefined, 0, 0, 0, 0);
    hxSetQualityLevel(context, c.quality);
    setView(context, view);
    hxSetOutputImage(context, image.data(), uint16_t(size), uint16_t(size), 4 * size);
}

TEST(HalvexOpenCLLayersTest, TwoFusedLayersSideBySideMatchTheCpuLayerByLayer)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        SideBySide gpu(kPocl, kPocl), cpu(0, 0);
        CHILD_CHECK(gpu.left && gpu.right && cpu.left && cpu.right);
        if (!gpu.left || !gpu.right || !cpu.left || !cpu.right)
            return failures;
        const int size = 128;
        const View views[] = { { "oblique", 0.3, -0.2, false }, { "oblique perspective", -0.3, 0.25, true } };
        for (const TwoLayerCase &c : kTwoLayerCases)
            for (const View &view : views) {
                std::vector<uint32_t> gpuImage(size * size, 0x12345678), cpuImage(size * size, 0x12345678);
                ContextPtr onGpu(hxCreateContext()), onCpu(hxCreateContext());
                setUpTwoLayers(onGpu.get(), gpu, c, view, gpuImage, size);
                setUpTwoLayers(onCpu.get(), cpu, c, view, cpuImage, size);
                const std::vector<uint32_t> grey(size * size, 0x40404040u);
                if (c.scale != 1.0) {
                    for (HXContext *context : { onGpu.get(), onCpu.get() }) {
                        hxSetImageScale(context, c.scale);
                        hxEnable(context, HXFlagBackgroundImage);
                        hxSetBackgroundImage(context, grey.data());
                    }
                }
                CHILD_CHECK(hxRender(onGpu.get()) == HXNoError);
                CHILD_CHECK(hxRender(onCpu.get()) == HXNoError);
                CHILD_CHECK(onGpu->traceMethod == c.method);
                const OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(onGpu.get());
                CHILD_CHECK(data && data->lastTraceKernel == c.kernel);
                const Comparison r = compareFrames(gpuImage, cpuImage, size, size);
                int leftCovered = 0, rightCovered = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        (x < size / 2 ? leftCovered : rightCovered) += (gpuImage[size_t(y) * size + x] >> 24) > 64;
                std::fprintf(stderr, "%-32s %-20s: largest %3d mean %.3f p99 %2d coverage off %d; covered %d + %d\n",
                             c.name, view.name, r.largest, r.mean, r.p99, r.coverageMismatches, leftCovered,
                             rightCovered);
                // Both balls show, each on its own side.
                CHILD_CHECK(leftCovered > 500 && rightCovered > 300);
                CHILD_CHECK(r.coverageMismatches == 0);
                CHILD_CHECK(r.mean <= 2.0);
                CHILD_CHECK(r.p99 <= 16);
            }
        return failures;
    }), 0);
}

// Below the highest fused layer cyan-ish, blue and green layers, the highest
// (2 or 3) red; all the same ball, nearly opaque within a step, so whichever
// layer goes first at a step gives a pixel its main colour. Layer 4, when
// there is one, is white and fills its box.
void setUpStack(HXContext *context, HXVolume *ball, HXVolume *box, int layers, bool shaded,
                std::vector<uint32_t> &image, int size)
{
    static const float below[3][3] = { { 0, 0.8f, 0.8f }, { 0, 0, 1 }, { 0, 1, 0 } };
    static const float red[3] = { 1, 0, 0 }, white[3] = { 1, 1, 1 };
    const int top = std::min(layers, 4) - 1;
    hxSetLayerCount(context, layers);
    for (int i = 0; i < layers; ++i) {
        hxSetLayerVolume(context, i, i < 4 ? ball : box);
        const float *colour = i == top ? red : i > top ? white : below[i];
        for (int d = 0; d <= 4095; ++d) {
            hxSetLayerOpacity(context, i, d, d < 400 ? 0.0f : 0.9f);
            hxSetLayerColor(context, i, HXAmbientColor, d, colour[0], colour[1], colour[2]);
            if (shaded)
                hxSetLayerColor(context, i, HXDiffuseColor, d, 0.3f * colour[0], 0.3f * colour[1],
                                0.3f * colour[2]);
        }
    }
    if (shaded)
        hxSetLight(context, HXLightDirectional, 0.3f, -0.4f, 1.0f, 12.0);
    else
        hxSetLight(context, HXUndefined, 0, 0, 0, 0);
    setView(context, View { "oblique", 0.4, 0.2, false });
    hxSetOutputImage(context, image.data(), uint16_t(size), uint16_t(size), 4 * size);
}

TEST(HalvexOpenCLLayersTest, FusedLayersAtOnePlaceShowTheHighestAndAFifthIsDropped)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const VolumeShape shape(48, 48, 48);
        VolumePtr ball = buildVolume(shape, kPocl, ballSlices(48, 23.5, 18.0), HXTypeUnsigned16);
        std::vector<uint16_t> full(size_t(48) * 48 * 48, 1000);
        VolumePtr box = buildVolume(shape, kPocl, full, HXTypeUnsigned16);
        CHILD_CHECK(ball && box);
        if (!ball || !box)
            return failures;
        const int size = 96;
        for (int layers : { 3, 4 })
            for (bool shaded : { false, true }) {
                std::vector<uint32_t> image(size * size, 0), five(size * size, 0);
                ContextPtr context(hxCreateContext());
                setUpStack(context.get(), ball.get(), box.get(), layers, shaded, image, size);
                CHILD_CHECK(hxRender(context.get()) == HXNoError);
                const OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context.get());
                CHILD_CHECK(data && data->lastTraceKernel == (shaded ? 2 : 3));
                int covered = 0, redFirst = 0;
                for (uint32_t p : image) {
                    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                    if ((p >> 24) < 128)
                        continue;
                    ++covered;
                    redFirst += r > g && r > b;
                }
                std::fprintf(stderr, "%d layers, %s: the highest in front on %d of %d covered pixels\n", layers,
                             shaded ? "shaded" : "no shade", redFirst, covered);
                CHILD_CHECK(covered > 2000);
                // Measured 2885 of 2909 with four layers: rays that graze the
                // silhouette take weak steps, where the layers behind outweigh
                // the one in front.
                CHILD_CHECK(redFirst >= covered * 98 / 100);
                if (layers < 4)
                    continue;
                ContextPtr withFifth(hxCreateContext());
                setUpStack(withFifth.get(), ball.get(), box.get(), 5, shaded, five, size);
                CHILD_CHECK(hxRender(withFifth.get()) == HXNoError);
                CHILD_CHECK(five == image);
            }
        return failures;
    }), 0);
}

// A layer on the CPU and one on PoCL, either way round: the second layer is
// drawn over the first, as two frames one after the other would draw them.
TEST(HalvexOpenCLLayersTest, MixedDeviceFramesDrawEachLayerOverThePreviousOnes)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const int size = 96;
        const TwoLayerCase look = kTwoLayerCases[0];
        const View view { "oblique", 0.3, -0.2, false };
        for (bool cpuFirst : { true, false })
            for (double scale : { 1.0, 0.5 }) {
                SideBySide scene(cpuFirst ? 0 : kPocl, cpuFirst ? kPocl : 0);
                CHILD_CHECK(scene.left && scene.right);
                if (!scene.left || !scene.right)
                    return failures;
                std::vector<uint32_t> mixed(size * size, 0x12345678);
                ContextPtr context(hxCreateContext());
                setUpTwoLayers(context.get(), scene, look, view, mixed, size);
                hxSetImageScale(context.get(), scale);
                CHILD_CHECK(hxRender(context.get()) == HXNoError);

                // The same layers alone, the second over the first as background.
                std::vector<uint32_t> first(size * size), second(size * size);
                ContextPtr alone(hxCreateContext());
                setUpTwoLayers(alone.get(), scene, look, view, first, size);
                hxSetImageScale(alone.get(), scale);
                hxSetLayerCount(alone.get(), 1);
                hxSetLayerVolume(alone.get(), 0, scene.left.get());
                loadLayerLook(alone.get(), 0, look.left, 0.9f);
                CHILD_CHECK(hxRender(alone.get()) == HXNoError);
                hxSetLayerCount(alone.get(), 1);
                hxSetLayerVolume(alone.get(), 0, scene.right.get());
                SideBySide::place(alone.get(), 0);
                loadLayerLook(alone.get(), 0, look.right, 0.2f);
                hxSetOutputImage(alone.get(), second.data(), size, size, 4 * size);
                hxEnable(alone.get(), HXFlagBackgroundImage);
                hxSetBackgroundImage(alone.get(), first.data());
                CHILD_CHECK(hxRender(alone.get()) == HXNoError);
                int largest = 0;
                for (size_t i = 0; i < mixed.size(); ++i)
                    largest = std::max(largest, largestByteDifference(mixed[i], second[i]));
                std::fprintf(stderr, "%s first, scale %.1f: largest difference %d\n", cpuFirst ? "CPU" : "PoCL", scale,
                             largest);
                CHILD_CHECK(largest == 0);
                CHILD_CHECK(first != second);
            }
        return failures;
    }), 0);
}

// An incremental frame of layers on two devices: what the background did not
// change keeps the previous frame's pixels, whatever else changed; under a
// changed rectangle the pixels are those of a full frame.
TEST(HalvexOpenCLLayersTest, MixedDeviceIncrementalFramesRedrawOnlyUnderChangedBackground)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const int size = 96;
        SideBySide scene(0, kPocl);
        CHILD_CHECK(scene.left && scene.right);
        if (!scene.left || !scene.right)
            return failures;
        std::vector<uint32_t> background(size * size), image(size * size), full(size * size);
        for (int i = 0; i < size * size; ++i)
            background[size_t(i)] = (i % size / 8) % 2 ? 0x40201008u : 0u;
        const std::vector<float> depth(size * size, 1.0f);
        auto setUp = [&](HXContext *context, std::vector<uint32_t> &output) {
            setUpTwoLayers(context, scene, kTwoLayerCases[2], View { "oblique", 0.3, -0.2, false }, output, size);
            hxEnable(context, HXFlagBackgroundImage);
            hxSetBackgroundImage(context, background.data());
            hxSetBackgroundDepth(context, depth.data());
        };
        ContextPtr context(hxCreateContext());
        setUp(context.get(), image);
        CHILD_CHECK(hxRenderIncremental(context.get()) == HXNoError);
        const std::vector<uint32_t> first = image;
        for (int d = 0; d <= 4095; ++d)
            hxSetLayerColor(context.get(), 1, HXAmbientColor, d, 0.1f, 0.9f, 0.1f);
        CHILD_CHECK(hxRenderIncremental(context.get()) == HXNoError);
        CHILD_CHECK(image == first);
        // A rectangle over both balls changes.
        const int x0 = 20, y0 = 30, x1 = 80, y1 = 60;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                background[size_t(y) * size + x] ^= 0x01010101u;
        CHILD_CHECK(hxRenderIncremental(context.get()) == HXNoError);
        ContextPtr reference(hxCreateContext());
        setUp(reference.get(), full);
        for (int d = 0; d <= 4095; ++d)
            hxSetLayerColor(reference.get(), 1, HXAmbientColor, d, 0.1f, 0.9f, 0.1f);
        CHILD_CHECK(hxRender(reference.get()) == HXNoError);
        int outsideChanged = 0, insideWrong = 0, insideChanged = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const size_t i = size_t(y) * size + x;
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                outsideChanged += !inside && image[i] != first[i];
                insideWrong += inside && image[i] != full[i];
                insideChanged += inside && image[i] != first[i];
            }
        std::fprintf(stderr, "changed outside %d, inside %d, inside unlike a full frame %d\n", outsideChanged,
                     insideChanged, insideWrong);
        CHILD_CHECK(outsideChanged == 0 && insideWrong == 0 && insideChanged > 100);
        return failures;
    }), 0);
}

// The CUDA fused kernels' rays, cast on the host through the same trace
// code, draw the OpenCL program's fused frames: two layers in every kind of
// fused pass, and three and four stacked layers, unshaded and shaded.
TEST(HalvexOpenCLLayersTest, CudaTraceCodeOnTheHostDrawsTheFusedOpenCLFrames)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        SideBySide pair(kPocl, kPocl);
        const VolumeShape shape(48, 48, 48);
        VolumePtr ball = buildVolume(shape, kPocl, ballSlices(48, 23.5, 18.0), HXTypeUnsigned16);
        std::vector<uint16_t> full(size_t(48) * 48 * 48, 1000);
        VolumePtr box = buildVolume(shape, kPocl, full, HXTypeUnsigned16);
        CHILD_CHECK(pair.left && pair.right && ball && box);
        if (!pair.left || !pair.right || !ball || !box)
            return failures;
        const int size = 96;
        auto check = [&](HXContext *context, const std::vector<uint32_t> &image, const char *name, bool shaded) {
            CHILD_CHECK(hxRender(context) == HXNoError);
            std::vector<uint32_t> emulated;
            CHILD_CHECK(emulateCudaFrame(context, true, &emulated));
            const Comparison r = compareFrames(emulated, image, size, size);
            std::fprintf(stderr, "%-36s: largest %3d mean %.4f p99 %2d coverage off %d of %d\n", name, r.largest,
                         r.mean, r.p99, r.coverageMismatches, r.covered);
            CHILD_CHECK(r.covered > 500);
            CHILD_CHECK(r.coverageMismatches == 0);
            // Measured 1 at most: the stacks are lit, but nearly opaque.
            CHILD_CHECK(r.largest <= (shaded ? 10 : 1));
            CHILD_CHECK(r.mean <= 0.5);
        };
        for (const TwoLayerCase &c : kTwoLayerCases) {
            if (c.scale != 1.0)
                continue;
            std::vector<uint32_t> image(size * size, 0);
            ContextPtr context(hxCreateContext());
            setUpTwoLayers(context.get(), pair, c, View { "oblique perspective", -0.3, 0.25, true }, image, size);
            check(context.get(), image, c.name, c.method == HXTraceDefault || c.method == HXTraceFractional);
        }
        for (int layers : { 3, 4 })
            for (bool shaded : { false, true }) {
                std::vector<uint32_t> image(size * size, 0);
                ContextPtr context(hxCreateContext());
                setUpStack(context.get(), ball.get(), box.get(), layers, shaded, image, size);
                check(context.get(), image, shaded ? "stack, shaded" : "stack", shaded);
            }
        return failures;
    }), 0);
}

} // namespace
