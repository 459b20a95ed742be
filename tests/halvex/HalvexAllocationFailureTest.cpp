// Built with the library's malloc and calloc wrapped, so that the n-th
// allocation can be made to fail; LeakSanitizer then checks nothing leaked.
#include "HalvexVolumeTestUtil.h"

#include <Halvex.h>
#include <hxcontext.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

namespace {
int g_failAt = -1; // allocation number that fails, -1 for none
// Counts the allocations since failFrom, but only while a failure is armed.
int g_count = 0;

// Numbers allocations from 0 and fails number g_failAt alone; later ones succeed. While g_failAt
// is negative the counter stands still.
bool failNow()
{
    return g_failAt >= 0 && g_count++ == g_failAt;
}
} // namespace

// With the linker's wrap option, calls to malloc go to __wrap_malloc, and this name reaches the
// real function.
extern "C" void *__real_malloc(size_t);
extern "C" void *__real_calloc(size_t, size_t);

extern "C" void *__wrap_malloc(size_t size)
{
    return failNow() ? nullptr : __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    return failNow() ? nullptr : __real_calloc(count, size);
}

namespace {

// Arms one failure. The tests set g_failAt back to -1 right after the call under test, so that
// their own allocations and those of the test library go through.
void failFrom(int n)
{
    g_count = 0;
    g_failAt = n;
}

// Fails each allocation in turn until a call finishes without reaching number n, which means that
// every one has been tried.
TEST(HalvexAllocationFailureTest, CreateContextGivesNullOnAnyFailure)
{
    int failures = 0;
    for (int n = 0; n < 100; ++n) {
        failFrom(n);
        HXContext *context = hxCreateContext();
        // The counter passes n exactly when allocation n was asked for, and so failed: for n = 3
        // it must have reached at least 4.
        const bool failed = g_count > n;
        g_failAt = -1;
        if (!failed) {
            ASSERT_NE(context, nullptr);
            hxDestroyContext(context);
            break;
        }
        EXPECT_EQ(context, nullptr) << n;
        ++failures;
    }
    EXPECT_GE(failures, 8); // the record, the clip-plane arrays and six tables
}

TEST(HalvexAllocationFailureTest, SetLayerCountLeavesNoLayersOnFailure)
{
    HXContext *context = hxCreateContext();
    ASSERT_NE(context, nullptr);
    // The same context goes through every failure, so each attempt also shows that the one before
    // left it usable.
    for (int n = 0; n < 30; ++n) {
        failFrom(n);
        const HXError error = hxSetLayerCount(context, 3);
        const bool failed = g_count > n;
        g_failAt = -1;
        if (!failed) {
            EXPECT_EQ(error, HXNoError);
            EXPECT_EQ(context->layerCount, 3);
            break;
        }
        EXPECT_EQ(error, HXErrorOutOfMemory) << n;
        EXPECT_EQ(context->layerCount, 0);
        // With no layers left, even layer 0 is out of range.
        EXPECT_EQ(hxSetLayerOpacity(context, 0, 0, 0.5f), HXErrorBadValue);
    }
    hxDestroyContext(context);
}

// A failed allocation in the nearest-voxel search reports out of memory and
// still leaves every point an answer.
TEST(HalvexAllocationFailureTest, NearestVisibleVoxelsAnswerEveryPointOnFailure)
{
    Densities<uint16_t> d { 32, 32, 32, std::vector<uint16_t>(32 * 32 * 32, 0) };
    // The only visible voxel is (7, 5, 20), since opacities are set from density 500 up.
    d.values[(size_t(20) * 32 + 5) * 32 + 7] = 900;
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0);
    ASSERT_TRUE(volume);
    HXContext *context = hxCreateContext();
    ASSERT_EQ(hxSetLayerVolume(context, 0, volume.get()), HXNoError);
    for (int v = 500; v <= 4095; ++v)
        hxSetLayerOpacity(context, 0, v, 1.0f);
    const float points[] = { 1, 1, 1, 30, 30, 30, 7.5f, 5.5f, 20.5f };
    int failures = 0;
    for (int n = 0; n < 40; ++n) {
        // Starts at 7, so that an answer of -1 must have been written by the call.
        float distances[3] = { 7, 7, 7 };
        hx_int32 voxels[9];
        failFrom(n);
        const HXError error = hxFindNearestVisibleVoxels(context, 3, points, voxels, distances);
        const bool failed = g_count > n;
        g_failAt = -1;
        if (!failed) {
            EXPECT_EQ(error, HXNoError);
            // The third point lies inside the visible voxel, so its distance is 0.
            EXPECT_EQ(distances[2], 0.0f);
            break;
        }
        ++failures;
        EXPECT_EQ(error, HXErrorOutOfMemory) << n;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(distances[i], -1.0f) << n;
            EXPECT_EQ(voxels[3 * i], -1) << n;
        }
    }
    EXPECT_GE(failures, 3); // the classification's tables and the candidate lists
    hxDestroyContext(context);
}

// A cut whose record cannot be built cuts nothing.
TEST(HalvexAllocationFailureTest, CutsWithoutMemoryLeaveTheVolumeAlone)
{
    Densities<uint16_t> d { 40, 8, 8, std::vector<uint16_t>(40 * 8 * 8, 300) };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0);
    ASSERT_TRUE(volume);
    HXContext *context = hxCreateContext();
    ASSERT_EQ(hxSetLayerVolume(context, 0, volume.get()), HXNoError);
    std::vector<hx_uint32> mask(size_t(volume->maskWords), 0);
    // Bits 4 to 11 of word 5 are set, so the cut has something to record.
    mask[5] = 0x0ff0u;
    const int count = volume->modificationCount;
    int failures = 0;
    for (int n = 0; n < 10; ++n) {
        HXRLEData *record = nullptr;
        failFrom(n);
        const HXError error = hxCutVolumeByMask(context, volume.get(), mask.data(), &record, 0);
        const bool failed = g_count > n;
        g_failAt = -1;
        if (!failed) {
            EXPECT_EQ(error, HXNoError);
            EXPECT_NE(record, nullptr);
            // A cut that succeeds raises the modification count by one; a failed one must leave it
            // as it was.
            EXPECT_EQ(volume->modificationCount, count + 1);
            // The record belongs to the caller and is released with free.
            std::free(record);
            break;
        }
        ++failures;
        EXPECT_EQ(error, HXErrorOutOfMemory) << n;
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(volume->modificationCount, count);
        // After a failure neither the voxels nor the removed mask may show a trace of the cut.
        std::vector<uint16_t> back(d.values.size());
        ASSERT_EQ(hxReadVolumeVoxels(volume.get(), back.data(), HXTypeUnsigned16), HXNoError);
        EXPECT_EQ(back, d.values) << n;
        for (int64_t i = 0; i < volume->maskWords; ++i)
            ASSERT_EQ(volume->removedMask[i], 0u) << n;
    }
    EXPECT_GE(failures, 2); // the slice sizes and the record
    hxDestroyContext(context);
}

} // namespace
