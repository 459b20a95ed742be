// Volumes with CUDA storage as far as that runs without a GPU: the slice
// pipeline refuses volumes it does not serve and keeps their host buffers,
// and a volume whose CUDA device fails reports that from every entry point
// without touching the caller's output, then releases cleanly.
#include "HalvexVolumeTestUtil.h"

#include <hxcuda.h>
#include <hxvolume.h>

#ifdef HALVEX_TEST_CUDA_BUILT
#include <CUDA/cuda_internal.h>
#endif

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

VolumePtr shapedVolume(int nx, int ny, int nz)
{
    VolumePtr volume(hxCreateVolume());
    if (hxSetVolumeDimensions(volume.get(), nx, ny, nz, 1, 1, 1) != HXNoError
        || hxSetVolumeDensityRange(volume.get(), 0, 1000) != HXNoError)
        return nullptr;
    return volume;
}

} // namespace

TEST(HalvexCudaSlicePipelineTest, VolumesWithoutCudaStorageAreRefusedAndKeepTheirBuffers)
{
    // Resampled in plane and across slices, so every host work buffer exists.
    VolumePtr volume = shapedVolume(6, 6, 6);
    ASSERT_TRUE(volume);
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXXAxis, 0.7), HXNoError);
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXYAxis, 0.7), HXNoError);
    ASSERT_EQ(hxSetVolumeSpacing(volume.get(), HXZAxis, 0.7), HXNoError);
    ASSERT_EQ(hxPrepareVolumeResampling(volume.get()), HXNoError);
    ASSERT_NE(volume->sliceRing, nullptr);
    ASSERT_NE(volume->xPassSlice, nullptr);

    EXPECT_NE(hxCudaSelectVolumeDevice(volume.get()), HXNoError);
    EXPECT_NE(hxCudaPrepareSlices(volume.get()), HXNoError);
    const std::vector<hx_uint16> pixels(36, 7);
    EXPECT_NE(hxCudaAddVolumeSlice(volume.get(), pixels.data(), HXTypeUnsigned16), HXNoError);

    EXPECT_EQ(volume->cudaStorage, nullptr);
    EXPECT_NE(volume->sliceRing, nullptr);
    EXPECT_NE(volume->sourceSlice, nullptr);
    EXPECT_NE(volume->xPassSlice, nullptr);
    EXPECT_NE(volume->outputSlice, nullptr);
    EXPECT_EQ(volume->slicesReceived, 0);
    EXPECT_EQ(volume->slicesWritten, 0);
    hxReleaseVolumeResampling(volume.get());
}

#ifdef HALVEX_TEST_CUDA_BUILT

namespace {

// CUDA storage on an ordinal no runtime has: every device call fails, here
// (no driver) and on a machine with a GPU alike.
VolumePtr volumeOnFailingDevice(bool slicesPending)
{
    VolumePtr volume = shapedVolume(4, 3, 2);
    if (!volume)
        return nullptr;
    auto *storage = static_cast<CUDA_VOLUME_DATA *>(std::calloc(1, sizeof(CUDA_VOLUME_DATA)));
    if (!storage)
        return nullptr;
    storage->device = INT_MAX;
    storage->slicesPending = slicesPending;
    volume->cudaStorage = storage;
    volume->device = 1;
    return volume;
}

} // namespace

TEST(HalvexCudaFailingDeviceTest, SlicesAreRefusedWithTheCountersKept)
{
    const std::vector<hx_uint8> pixels(12, 9);
    for (bool pending : { false, true }) {
        VolumePtr volume = volumeOnFailingDevice(pending);
        ASSERT_TRUE(volume);
        EXPECT_EQ(hxAddVolumeSlice(volume.get(), pixels.data(), HXTypeUnsigned8),
                  pending ? HXErrorDevice : HXErrorInvalidContextState);
        EXPECT_EQ(volume->slicesReceived, 0) << pending;
        EXPECT_EQ(volume->slicesWritten, 0) << pending;
        EXPECT_EQ(hxCudaPrepareSlices(volume.get()), HXErrorDevice);
    }
}

TEST(HalvexCudaFailingDeviceTest, EveryEntryPointReportsTheFailureAndLeavesTheOutput)
{
    VolumePtr volume = volumeOnFailingDevice(false);
    ASSERT_TRUE(volume);

    std::vector<hx_uint16> voxels(24, 0xabcd);
    EXPECT_EQ(hxReadVolumeVoxels(volume.get(), voxels.data(), HXTypeUnsigned16), HXErrorDevice);
    EXPECT_EQ(voxels, std::vector<hx_uint16>(24, 0xabcd));

    HXVoxelRecord records[2] = { { 0, 0, 0, 50 }, { 3, 2, 1, 60 } };
    EXPECT_EQ(hxReadVolumeVoxelList(volume.get(), records, 2), HXErrorDevice);
    EXPECT_EQ(hxWriteVolumeVoxels(volume.get(), records, 2), HXErrorDevice);
    EXPECT_EQ(records[0].density, 50);
    EXPECT_EQ(records[1].density, 60);
    // Empty lists need no device.
    EXPECT_EQ(hxReadVolumeVoxelList(volume.get(), records, 0), HXNoError);
    EXPECT_EQ(hxClearVolume(volume.get()), HXErrorDevice);

    EXPECT_EQ(hxBuildVolumeOctree(volume.get()), HXErrorDevice);
    EXPECT_EQ(volume->octree, nullptr);

    hx_uint32 counts[4] = { 1, 2, 3, 4 };
    EXPECT_NE(hxGetVolumeHistogram(volume.get(), counts, 0, 3), HXNoError);

    const double origin[3] = { 0, 0, 0 };
    const double axes[6] = { 1, 0, 0, 0, 1, 0 };
    std::vector<hx_uint16> slab(4, 0x5555);
    EXPECT_NE(hxGetVolumeSlab(volume.get(), origin, axes, 2, 2, HXTraceMPR, 0.0f, slab.data(), HXTypeUnsigned16),
              HXNoError);
    EXPECT_EQ(slab, std::vector<hx_uint16>(4, 0x5555));

    const float points[6] = { 0, 0, 0, 1.5f, 1, 0.5f };
    VoxelType values[2] = { 3, 4 };
    EXPECT_EQ(hxCudaReadVolumePoints(volume.get(), points, 2, values), HXErrorDevice);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 4);

    EXPECT_EQ(hxCudaSelectVolumeDevice(volume.get()), HXErrorDevice);
    // Destroying the volume releases the storage record; the leak checker
    // sees the rest.
}

#endif // HALVEX_TEST_CUDA_BUILT
