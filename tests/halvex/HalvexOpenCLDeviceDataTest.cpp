// A context's data on the device between frames, and the changes-mask
// kernel of incremental frames launched on its own.
#include "HalvexOpenCLFrameTestUtil.h"

#include <hxcontext.h>

#include <gtest/gtest.h>

namespace {

// One context is rendered four times with a single kind of change between frames, and its device
// data are inspected after each frame. The steps build on each other, so their order matters. The
// lambda returns its failures, which must be 0.
TEST(HalvexOpenCLDeviceDataTest, PlanesQualityAndVolumesKeepTheDeviceDataCurrent)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        // The two shapes differ along every axis, so a size left over from the first volume would
        // show in the last checks.
        const VolumeShape small(16, 16, 16), wide(24, 20, 12);
        VolumePtr first = buildVolume(small, kPocl, smoothSlices(small, 1), HXTypeUnsigned16);
        VolumePtr second = buildVolume(wide, kPocl, smoothSlices(wide, 2), HXTypeUnsigned16);
        CHILD_CHECK(first && second);
        // A failed check does not leave the lambda, so this return keeps null volumes from being
        // used.
        if (!first || !second)
            return failures;
        std::vector<uint32_t> image(32 * 32);
        // Declared after the volumes and the image, so the context is destroyed before the things
        // it was pointed at.
        ContextPtr context(hxCreateContext());
        HXContext *c = context.get();
        hxSetLayerVolume(c, 0, first.get());
        hxSetOutputImage(c, image.data(), 32, 32, 4 * 32);
        setView(c, View { "oblique", 0.4, 0.2, false });
        for (int d = 0; d <= 4095; ++d)
            hxSetLayerOpacity(c, 0, d, 0.05f);
        const int a = hxAddClipPlane(c, 1, 0, 0, 0);
        const int b = hxAddClipPlane(c, 0, 1, 0, 0.1f);
        CHILD_CHECK(hxRender(c) == HXNoError);
        // The pointer is kept across the later frames; the check after the change of volume
        // confirms that the context still hands out the same one.
        const OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(c);
        CHILD_CHECK(data != nullptr);
        if (!data)
            return failures;
        // The plane count is held twice, in the layer and in the device context, and both must
        // follow a change: 2 here, 0 once the planes are removed.
        CHILD_CHECK(data->layers[0].clipPlanes != nullptr && data->layers[0].clipPlaneCount == 2);
        CHILD_CHECK(data->deviceContext.cntClippingPlanes == 2);

        // No planes left: every plane buffer goes, and nothing is uploaded.
        hxRemoveClipPlane(c, a);
        hxRemoveClipPlane(c, b);
        CHILD_CHECK(hxRender(c) == HXNoError);
        CHILD_CHECK(data->layers[0].clipPlanes == nullptr && data->layers[0].clipPlaneCount == 0);
        CHILD_CHECK(data->deviceContext.cntClippingPlanes == 0);

        // Quality 3 refines a step into 8.
        hxSetQualityLevel(c, 3);
        CHILD_CHECK(hxRender(c) == HXNoError);
        // The step factor is the reciprocal of the step count, 1 / 8 = 0.125, which a float holds
        // exactly, so == is fitting.
        CHILD_CHECK(data->deviceContext.nRayFractionalSteps == 8);
        CHILD_CHECK(data->deviceContext.rayStepFactor == 0.125f);

        // Another volume on the same device keeps the layer's queue; its
        // size reaches the shading data although the tables stay as they
        // were.
        const cl_command_queue queue = data->layers[0].queue;
        const hx_uint32 revision = data->layers[0].uploadedRevision;
        hxSetLayerVolume(c, 0, second.get());
        CHILD_CHECK(hxRender(c) == HXNoError);
        CHILD_CHECK(hxOpenCLContextData(c) == data && data->layers[0].queue == queue);
        CHILD_CHECK(data->layers[0].uploadedRevision == revision);
        const HX_CL_FLOAT3 &dim = data->layers[0].common.shadeData.volumeDim;
        const HX_CL_FLOAT3 &delta = data->layers[0].common.shadeData.gradDelta;
        CHILD_CHECK(dim.s[0] == 24.0f && dim.s[1] == 20.0f && dim.s[2] == 12.0f);
        // gradDelta is one voxel as a fraction of the volume's extent, so it has to change
        // together with volumeDim.
        CHILD_CHECK(delta.s[0] == 1.0f / 24.0f && delta.s[2] == 1.0f / 12.0f);
        return failures;
    }), 0);
}

// 33 pixels make two mask words, the second with one meaningful bit; a
// word past them stays as it was. A missing image counts as colour 0, a
// missing depth buffer as depth 1.
TEST(HalvexOpenCLDeviceDataTest, ImageDifferenceOverThirtyThreePixelsWritesTwoWords)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const int width = 11, height = 3, pixels = width * height;
        std::vector<uint32_t> before(pixels), now(pixels);
        std::vector<float> depthBefore(pixels, 0.5f), depthNow(pixels, 0.5f);
        // Pixel i has i + 1 in all four bytes, at most 33, so nothing carries into the next byte
        // and no two pixels are alike.
        for (int i = 0; i < pixels; ++i)
            before[i] = now[i] = 0x01010101u * uint32_t(i + 1);
        // The changes touch the lowest, second and highest byte, so a comparison that leaves out
        // one of these fails. They also sit at the edges of the words: pixels 0 and 31 are the
        // first and last bit of word 0, and pixel 32 is bit 0 of word 1. Pixel 5 differs in depth
        // alone.
        now[0] ^= 1;
        now[31] ^= 0x100;
        now[32] ^= 0xff000000u;
        depthNow[5] = 0.25f;
        // Against nothing: colour 0 and depth 1.
        std::vector<uint32_t> sparse(pixels, 0);
        std::vector<float> sparseDepth(pixels, 1.0f);
        sparse[3] = 0x80000000u;
        sparse[32] = 1;
        sparseDepth[9] = 0.5f;
        struct Case {
            const char *name;
            const std::vector<uint32_t> *before, *now;
            const std::vector<float> *depthBefore, *depthNow;
            uint32_t first, second;
        };
        // Pixel i is bit i % 32 of word i / 32. With both frames, pixels 0, 5 and 31 give
        // 0x80000021; without a previous one, pixel 3 by colour and pixel 9 by depth give 0x208.
        // Pixel 32 sets the second word to 1 in both cases.
        const Case cases[] = {
            { "both frames", &before, &now, &depthBefore, &depthNow, 1u | 1u << 5 | 1u << 31, 1u },
            { "no previous frame", nullptr, &sparse, nullptr, &sparseDepth, 1u << 3 | 1u << 9, 1u },
        };
        OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
        cl_int status = CL_SUCCESS;
        cl_command_queue queue = hxOpenCLCreateQueue(record, &status);
        cl_kernel kernel = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, 1);
        CHILD_CHECK(queue && kernel);
        if (!queue || !kernel)
            return failures;
        for (const Case &c : cases) {
            // A null host pointer yields a null handle, which is still passed as an argument: this
            // is how the kernel learns that the previous frame is missing.
            auto input = [&](const void *host, size_t bytes) {
                return host ? hxOpenCLCreateInputBuffer(record, host, bytes) : cl_mem(nullptr);
            };
            cl_mem prevImage = input(c.before ? c.before->data() : nullptr, pixels * 4);
            cl_mem prevDepth = input(c.depthBefore ? c.depthBefore->data() : nullptr, pixels * 4);
            cl_mem curImage = input(c.now->data(), pixels * 4);
            cl_mem curDepth = input(c.depthNow->data(), pixels * 4);
            // The buffer starts as a copy of these words. The kernel must therefore write its two
            // words whole, as bits merged into the old pattern would show, and the third reveals a
            // write past the end.
            uint32_t words[3] = { 0xdeadbeef, 0xdeadbeef, 0xdeadbeef };
            cl_mem mask = clCreateBuffer(record->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, sizeof words,
                                         words, &status);
            const cl_int w = width, h = height;
            // The order is that of the kernel's parameters, and the 7 in the launch is the length
            // of this array.
            const HXKernelArg args[] = { HX_ARG(w), HX_ARG(h), HX_ARG(prevImage), HX_ARG(prevDepth),
                                         HX_ARG(curImage), HX_ARG(curDepth), HX_ARG(mask) };
            // 33 pixels at 32 to a word, rounded up, make the 2 given here.
            const size_t global[1] = { 2 }, block[1] = { 256 };
            CHILD_CHECK(hxOpenCLLaunch(queue, kernel, args, 7, 1, global, block, 0) == CL_SUCCESS);
            // The words are compared straight after this call, so the data must have arrived when
            // it returns.
            CHILD_CHECK(hxOpenCLReadBuffer(queue, mask, words, sizeof words) == CL_SUCCESS);
            std::fprintf(stderr, "%s: %08x %08x %08x\n", c.name, words[0], words[1], words[2]);
            CHILD_CHECK(words[0] == c.first && words[1] == c.second && words[2] == 0xdeadbeef);
            // The buffers belong to one case and are released with it; the null handles of a
            // missing frame are passed over. The queue serves both cases and goes after the loop.
            for (cl_mem buffer : { prevImage, prevDepth, curImage, curDepth, mask })
                if (buffer)
                    clReleaseMemObject(buffer);
        }
        hxOpenCLReleaseQueue(record, queue);
        return failures;
    }), 0);
}

} // namespace
