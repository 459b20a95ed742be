// The CUDA backend as far as it runs without a GPU: device acceptance and
// ratings, the no-device answers of every entry point, and the voxel-list
// operations' argument checks. Built the same with and without nvcc.
#include "HalvexVolumeTestUtil.h"

#include <hxbackends.h>
#include <hxcuda.h>
#include <hxcuda_rating.h>
#include <hxcontext.h>
#include <hxcut.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(HalvexCudaRatingTest, CoresPerMultiprocessorFollowTheTableAndDefaultToTheLastRow)
{
    struct Case {
        int major, minor, cores;
    } cases[] = {
        { 1, 0, 8 },   { 1, 3, 8 },   { 2, 0, 32 },  { 2, 1, 48 },  { 3, 0, 192 }, { 3, 7, 192 },
        { 5, 0, 128 }, { 5, 2, 128 }, { 3, 1, 128 }, { 7, 5, 128 }, { 8, 6, 128 }, { 12, 0, 128 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(hxCudaCoresPerSM(c.major, c.minor), c.cores) << c.major << "." << c.minor;
}

TEST(HalvexCudaRatingTest, SpeedHalvesCapabilityThreeAndCountsTheEmulatorAsOneCore)
{
    // Compute capability 3.5, 15 multiprocessors at 876 000 kHz.
    const double speed = hxCudaSpeed(3, 5, 15, 876000);
    EXPECT_DOUBLE_EQ(speed, 15 * 0.5 * 192 * 876000.0 * 1000.0);
    // The library's rating: score x 0.3 / 1e9.
    EXPECT_NEAR(speed * 0.3 / 1e9, 378.432, 1e-9);
    EXPECT_DOUBLE_EQ(hxCudaSpeed(7, 5, 40, 1590000), 40 * 128 * 1590000.0 * 1000.0);
    EXPECT_DOUBLE_EQ(hxCudaSpeed(9999, 9999, 2, 1000), 2 * 1000.0 * 1000.0);
}

TEST(HalvexCudaRatingTest, OnlyCapabilitiesTheKernelsAreBuiltForAreAccepted)
{
    struct Case {
        int major, minor;
        bool usable;
    } cases[] = {
        { 1, 3, false }, { 2, 0, false }, { 3, 5, false }, { 7, 0, false }, { 7, 2, false },
        { 7, 5, true },  { 8, 0, true },  { 12, 0, true }, { 9999, 9999, true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(hxCudaCapabilityUsable(c.major, c.minor) != 0, c.usable) << c.major << "." << c.minor;
}

TEST(HalvexCudaNoDeviceTest, BackendAndDeviceListAnswerAsWithoutCuda)
{
    EXPECT_EQ(hxCudaGetDeviceCount(), 0);
    EXPECT_EQ(hxCudaGetDeviceOrdinal(0), -1);
    EXPECT_EQ(hxCudaGetDeviceOrdinal(-1), -1);
    char name[32];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(hxCudaGetDeviceName(0, name, sizeof name), 0);
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(hxCudaGetDeviceMemoryBytes(0), 0u);
    EXPECT_EQ(hxCudaGetDeviceScore(0), 0.0);

    // No device index is a CUDA one: the OpenCL devices follow the CPU.
    const int count = hxGetDeviceCount();
    EXPECT_EQ(count, 1 + hxOpenCLGetDeviceCount());
    for (int device = 0; device < count; ++device)
        EXPECT_NE(hxGetDeviceType(device), HXDeviceCUDA) << device;
}

TEST(HalvexCudaNoDeviceTest, ResetIsRefusedAndHarmless)
{
    EXPECT_EQ(hxResetCudaDevice(), HXErrorNotSupported);
    EXPECT_EQ(hxResetCudaDevice(), HXErrorNotSupported);
    EXPECT_EQ(hxGetDeviceType(0), HXDeviceCPU);
}

TEST(HalvexCudaNoDeviceTest, StorageOperationsWithoutStorageDoNothing)
{
    // No CUDA device: placement on one is refused before any storage exists.
    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 4, 4, 4, 1, 1, 1), HXNoError);
    EXPECT_NE(hxCudaAllocateVolume(volume.get(), 0), HXNoError);
    EXPECT_EQ(volume->cudaStorage, nullptr);
    hxCudaFreeVolume(volume.get());
    hxCudaFreeVolume(nullptr);
}

TEST(HalvexCudaVoxelListTest, RecordsAreEightBytesOfAddressAndDensity)
{
    static_assert(sizeof(HXVoxelRecord) == 8, "the kernels read short4 records");
    EXPECT_EQ(offsetof(HXVoxelRecord, density), 6u);
}

TEST(HalvexCudaVoxelListTest, BadArgumentsAreRefusedAndCpuVolumesAreNotServed)
{
    Densities<hx_uint16> d { 3, 2, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 100, 0);
    ASSERT_TRUE(volume);
    HXVoxelRecord records[2] = { { 0, 0, 0, 50 }, { 2, 1, 1, 60 } };

    EXPECT_EQ(hxWriteVolumeVoxels(nullptr, records, 2), HXErrorBadValue);
    EXPECT_EQ(hxReadVolumeVoxelList(nullptr, records, 2), HXErrorBadValue);
    EXPECT_EQ(hxClearVolume(nullptr), HXErrorBadValue);
    EXPECT_EQ(hxWriteVolumeVoxels(volume.get(), nullptr, 2), HXErrorBadValue);
    EXPECT_EQ(hxReadVolumeVoxelList(volume.get(), nullptr, 2), HXErrorBadValue);
    EXPECT_EQ(hxWriteVolumeVoxels(volume.get(), records, -1), HXErrorBadValue);
    EXPECT_EQ(hxReadVolumeVoxelList(volume.get(), records, -1), HXErrorBadValue);

    EXPECT_EQ(hxWriteVolumeVoxels(volume.get(), records, 2), HXErrorNotImplemented);
    EXPECT_EQ(hxReadVolumeVoxelList(volume.get(), records, 2), HXErrorNotImplemented);
    EXPECT_EQ(hxClearVolume(volume.get()), HXErrorNotImplemented);
    EXPECT_EQ(records[0].density, 50);
    EXPECT_EQ(records[1].density, 60);

    std::vector<hx_uint16> back(d.values.size());
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeUnsigned16), HXNoError);
    EXPECT_EQ(back, d.values);
}

// The module operations serve CUDA storage only: a volume on the CPU (the
// only place a volume can be here) is refused, and no output is touched.
TEST(HalvexCudaNoDeviceTest, ModuleOperationsRefuseVolumesWithoutCudaStorage)
{
    Densities<hx_uint16> d { 3, 2, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 100, 0);
    ASSERT_TRUE(volume);
    HXContext *context = hxCreateContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(hxSetLayerVolume(context, 0, volume.get()), HXNoError);

    const float sections[6] = { 0, 0, 0, 2, 1, 1 };
    float results[1] = { 7.0f };
    EXPECT_NE(hxCudaIntersectSections(context, 0, 1, sections, results), HXNoError);
    EXPECT_EQ(results[0], 7.0f);

    const int box[6] = { 0, 0, 0, 2, 1, 1 };
    hx_uint32 bitmap[4] = { 9, 9, 9, 9 };
    EXPECT_NE(hxCudaReadVisibleVoxels(context, nullptr, 0, 0.0f, bitmap, box, 1), HXNoError);
    EXPECT_EQ(bitmap[0], 9u);

    const double contour[6] = { 0, 0, 10, 0, 10, 10 };
    hx_uint32 mask[4] = { 5, 5, 5, 5 };
    EXPECT_NE(hxCudaCutByContour(context, 0, mask, contour, 3), HXNoError);
    EXPECT_EQ(mask[0], 5u);

    const float origin[3] = { 0, 0, 0 };
    const float direction[3] = { 1, 0, 0 };
    hx_uint32 colour = 3;
    EXPECT_NE(hxCudaTraceRays(context, 0, 2, origin, direction, &colour, 1, 1), HXNoError);
    EXPECT_EQ(colour, 3u);

    const float points[3] = { 1, 0.5f, 0 };
    VoxelType value = 11;
    EXPECT_NE(hxCudaReadVolumePoints(volume.get(), points, 1, &value), HXNoError);
    EXPECT_EQ(value, 11);

    HXRLEData record {};
    EXPECT_NE(hxCudaApplyCutRecord(volume.get(), &record, nullptr, nullptr), HXNoError);
    EXPECT_NE(hxCudaStoreSlice(volume.get(), 0), HXNoError);

    std::vector<hx_uint16> back(d.values.size());
    ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeUnsigned16), HXNoError);
    EXPECT_EQ(back, d.values);
    hxDestroyContext(context);
}

// Frames and GL objects are served for contexts whose every layer lies on a
// CUDA device; a CPU context is refused without a trace on the device side,
// and its frames still render on the CPU.
TEST(HalvexCudaNoDeviceTest, FrameOperationsRefuseContextsWithoutCudaLayers)
{
    Densities<hx_uint16> d { 3, 2, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 100, 0);
    ASSERT_TRUE(volume);
    HXContext *context = hxCreateContext();
    ASSERT_NE(context, nullptr);

    // No volume yet: not every layer is on CUDA either.
    EXPECT_EQ(hxSetBackgroundImageGLResource(context, 7, HXGLResourcePBO), HXErrorNotSupported);
    EXPECT_EQ(hxSetBackgroundImageGLResource(nullptr, 7, HXGLResourcePBO), HXErrorBadValue);
    EXPECT_EQ(hxSetBackgroundDepthGLResource(nullptr, 7, HXGLResourcePBO), HXErrorBadValue);

    ASSERT_EQ(hxSetLayerVolume(context, 0, volume.get()), HXNoError);
    std::vector<hx_uint32> image(16, 0xabababab);
    ASSERT_EQ(hxSetOutputImage(context, image.data(), 4, 4, 16), HXNoError);
    ASSERT_EQ(hxEnable(context, HXFlagBackgroundImage), HXNoError);
    const HXEnum kinds[] = { HXGLResourcePBO, HXGLResourceRenderBuffer, HXGLResourceTexture };
    for (HXEnum kind : kinds) {
        EXPECT_EQ(hxSetBackgroundImageGLResource(context, 7, kind), HXErrorNotSupported) << kind;
        EXPECT_EQ(hxSetBackgroundDepthGLResource(context, 8, kind), HXErrorNotSupported) << kind;
    }
    EXPECT_EQ(hxSetBackgroundImageGLResource(context, 0, HXGLResourcePBO), HXErrorNotSupported);
    EXPECT_EQ(context->colorResource, 0u);
    EXPECT_EQ(context->depthResource, 0u);

    EXPECT_NE(hxCudaPrepareLayer(context, 0), HXNoError);
    EXPECT_NE(hxCudaSyncLayerTables(context, 0), HXNoError);
    EXPECT_NE(hxCudaSetBackgroundImageResource(context, 7, HXGLResourcePBO), HXNoError);
    EXPECT_NE(hxCudaSetBackgroundDepthResource(context, 7, HXGLResourcePBO), HXNoError);
    EXPECT_NE(hxCudaPrepareFrame(context, 0, 0), HXNoError);
    EXPECT_NE(hxCudaPrepareFrame(context, 0, 1), HXNoError);
    EXPECT_NE(hxCudaPrepareFrameOver(context, 0), HXNoError);
    EXPECT_NE(hxCudaRenderFrame(context, 0), HXNoError);
    EXPECT_NE(hxCudaRenderFrame(context, -1), HXNoError);
    hxCudaFinishFrame(context, 1);
    hxCudaFreeFrameBuffers(context);
    EXPECT_EQ(context->cudaData, nullptr);
    for (hx_uint32 pixel : image)
        ASSERT_EQ(pixel, 0xababababu);

    // The same context renders on the CPU: the background flag without a
    // background image starts from zero.
    ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -1, 1, -1, 1, -2, 2), HXNoError);
    EXPECT_EQ(hxRender(context), HXNoError);
    EXPECT_EQ(context->cudaData, nullptr);
    hxDestroyContext(context);
}

// A layer whose volume claims CUDA storage, on a machine without a driver:
// frames and ray traces go to the CUDA backend, which refuses before the
// caller's buffers are touched. GL objects are taken only for such layers,
// and one whose registration fails is not kept.
TEST(HalvexCudaNoDeviceTest, FramesOfCudaLayersFailWithoutTouchingTheOutput)
{
    Densities<hx_uint16> d { 3, 2, 2, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 100, 0);
    ASSERT_TRUE(volume);
    HXContext *context = hxCreateContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(hxSetLayerVolume(context, 0, volume.get()), HXNoError);
    std::vector<hx_uint32> image(16, 0xabababab);
    ASSERT_EQ(hxSetOutputImage(context, image.data(), 4, 4, 16), HXNoError);
    ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -1, 1, -1, 1, -2, 2), HXNoError);
    // Zeroed storage names runtime device 0, which cannot be made current.
    alignas(16) unsigned char storage[512] = {};
    volume->cudaStorage = storage;

    EXPECT_NE(hxRender(context), HXNoError);
    EXPECT_NE(hxRenderIncremental(context), HXNoError);
    const float origin[3] = { 0, 0, 0 };
    const float direction[3] = { 1, 0, 0 };
    hx_uint32 colour = 3;
    EXPECT_NE(hxTraceRays(context, 0, 2, origin, direction, &colour, 1), HXNoError);
    EXPECT_EQ(colour, 3u);
    for (hx_uint32 pixel : image)
        ASSERT_EQ(pixel, 0xababababu);

    const HXError set = hxSetBackgroundImageGLResource(context, 7, HXGLResourcePBO);
    if (context->cudaData) {
        EXPECT_EQ(set, HXErrorDevice);
        EXPECT_EQ(context->colorResource, 0u);
    } else {
        // Without the backend nothing is registered yet: the object waits.
        EXPECT_EQ(set, HXNoError);
        EXPECT_EQ(context->colorResource, 7u);
    }
    EXPECT_EQ(hxSetBackgroundDepthGLResource(context, 0, HXGLResourcePBO), HXNoError);
    EXPECT_EQ(context->depthResource, 0u);

    volume->cudaStorage = nullptr;
    hxDestroyContext(context);
}
