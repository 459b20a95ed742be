// Volumes whose storage cannot exist. Built on its own, so that the sanitizer's
// allocator answers a refused allocation with null as the C library does.
#include "HalvexVolumeTestUtil.h"

#include <gtest/gtest.h>

extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

TEST(HalvexVolumeLimitsTest, StorageThatCannotExistIsOutOfMemoryWithNothingLeft)
{
    // About 562 TB of bricks; the sizes are computed in 64 bits.
    EXPECT_EQ(hxBrickStorageBytes(65535, 65535, 65535), int64_t(13107) * 7282 * 3855 * 1530);
    // 1291^3 voxels wrap a 32-bit count; the byte count stays exact.
    EXPECT_EQ(hxBrickStorageBytes(1291, 1291, 1291), int64_t(259) * 144 * 76 * 1530);

    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 65535, 65535, 65535, 1, 1, 1), HXNoError);
    EXPECT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXErrorOutOfMemory);
    EXPECT_EQ(hxGetVolumeDevice(volume.get()), -1);
    EXPECT_EQ(volume->cpuBricks, nullptr);
    EXPECT_EQ(volume->offsetX, nullptr);
    EXPECT_EQ(volume->octree, nullptr);
    EXPECT_EQ(volume->removedMask, nullptr);
    EXPECT_EQ(volume->outputSlice, nullptr);

    // The volume is still shaped and can be placed at a size that fits.
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 8, 8, 8, 1, 1, 1), HXNoError);
    EXPECT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXNoError);
}

} // namespace
