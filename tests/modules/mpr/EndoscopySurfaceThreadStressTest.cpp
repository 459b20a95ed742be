// Two surface threads on two cached volumes at once, as two endoscopy
// forms build their surfaces: ThreadSanitizer's pass runs it.
#include "EndoscopyTestSupport.h"

#include "CreateEndoscopySurfaceThread.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"

#include "trianglemesh.h"

using namespace EndoscopyTestSupport;

TEST(EndoscopySurfaceThreadStress, TwoThreadsOnTwoVolumes)
{
    CacheScope cache;
    const PixelDataHandle first = cachedVolume(QStringLiteral("first"), 96, cavityValue);
    const PixelDataHandle second = cachedVolume(QStringLiteral("second"), 96, [](int x, int y, int z) {
        return cavityValue(95 - x, y, z);
    });
    ASSERT_NE(first.entry(), nullptr);
    ASSERT_NE(second.entry(), nullptr);
    const RenderConfig config = invertedConfig(stepConfig(500.0));

    CreateEndoscopySurfaceThread threads[2];
    const PixelDataHandle *volumes[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        threads[i].setVolume(*volumes[i]);
        threads[i].setRenderConfig(config);
        threads[i].start();
    }
    double bounds[2][6];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(threads[i].wait(600000));
        EXPECT_EQ(threads[i].errorMessage(), QString());
        ASSERT_TRUE(threads[i].meshModel() && threads[i].meshModel()->mesh());
        threads[i].meshModel()->bounds(bounds[i]);
    }
    // Mirrored in x: the same cavity on the other side.
    EXPECT_NEAR(bounds[0][0], 95.0 - bounds[1][3], 1.0);
    EXPECT_NEAR(bounds[0][3], 95.0 - bounds[1][0], 1.0);
    EXPECT_EQ(threads[0].meshModel()->mesh()->faceCount, threads[1].meshModel()->mesh()->faceCount);
}
