// Two contexts rendering at the same time, each on its own pool, sharing one
// volume and the library's reciprocal table.
#include "HalvexRenderTestUtil.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs two renderers in parallel over one shared volume; a data race between them would show best
// under a thread sanitizer.
TEST(HalvexRenderStressTest, TwoContextsRenderAtOnce)
{
    const int n = 40;
    VolumePtr volume = functionVolume(n, [](int x, int y, int z) { return (x * 37 + y * 11 + z * 5) % 900; });
    ASSERT_TRUE(volume);
    // Each call creates its own pool and context and writes only through its own image and ok
    // pointers, so the volume is the object both calls share here.
    auto render = [&volume](int threads, double angle, std::vector<uint32_t> *image, bool *ok) {
        ThreadsPtr pool = startedPool(threads);
        ContextPtr context(hxCreateContext());
        image->assign(64 * 64, 0);
        *ok = hxSetContextThreads(context.get(), pool.get()) == HXNoError
            && hxSetLayerVolume(context.get(), 0, volume.get()) == HXNoError
            && hxSetOutputImage(context.get(), image->data(), 64, 64, 256) == HXNoError;
        // The volume's values are taken modulo 900, so densities 0..899 cover all of them. A
        // failed call clears ok and ends this loop and the frame loop.
        for (int d = 0; d < 900 && *ok; d += 1) {
            *ok = hxSetLayerOpacity(context.get(), 0, d, d / 4000.0f) == HXNoError
                && hxSetLayerColor(context.get(), 0, HXDiffuseColor, d, 0.5f, 0.5f, 0.5f) == HXNoError;
        }
        hxSetLight(context.get(), HXLightDirectional, 0, 0, 1, 10);
        for (int frame = 0; frame < 12 && *ok; ++frame) {
            hxRotateView(context.get(), 0, 0, 0, HXYAxis, angle);
            *ok = hxRender(context.get()) == HXNoError;
        }
    };
    std::vector<uint32_t> first, second;
    bool ok1 = false, ok2 = false;
    std::thread a(render, 3, 7.0, &first, &ok1);
    std::thread b(render, 2, -5.0, &second, &ok2);
    // Both joins must come before the results are read, as the threads write to these locals until
    // they end.
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_NE(first, std::vector<uint32_t>(64 * 64, 0));
    EXPECT_NE(second, std::vector<uint32_t>(64 * 64, 0));
}

} // namespace
