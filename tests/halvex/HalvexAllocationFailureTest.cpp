// Built with the library's malloc and calloc wrapped, so that the n-th
// allocation can be made to fail; LeakSanitizer then checks nothing leaked.
#include <Halvex.h>
#include <hxcontext.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace {
int g_failAt = -1; // allocation number that fails, -1 for none
int g_count = 0;

bool failNow()
{
    return g_failAt >= 0 && g_count++ == g_failAt;
}
} // namespace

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

void failFrom(int n)
{
    g_count = 0;
    g_failAt = n;
}

TEST(HalvexAllocationFailureTest, CreateContextGivesNullOnAnyFailure)
{
    int failures = 0;
    for (int n = 0; n < 100; ++n) {
        failFrom(n);
        HXContext *context = hxCreateContext();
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
        EXPECT_EQ(hxSetLayerOpacity(context, 0, 0, 0.5f), HXErrorBadValue);
    }
    hxDestroyContext(context);
}

} // namespace
