// Cuts, undo and redo on one thread while another reads the voxels, as the
// GUI thread and the surface service do on a shared cached model.
#include "VolumeTestSupport.h"

#include "Halvex.h"
#include "RenderConfig.h"
#include "VolumeModel.h"
#include "WindowLevel.h"
#include "voxelmap.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

using namespace VolumeTestSupport;

// Checks that one volume model can be cut and read at the same time from two threads. The test
// thread fills the volume slice by slice, then cuts, undoes and redoes until at least 40 cuts and
// 4 reads are done, while a reader thread keeps building voxel maps and dumping the raw volume.
// The threads share the model and two atomics; the test takes no lock of its own, so keeping reads
// and cuts apart is left to the model. The render settings and the folder are set up before the
// reader starts and stay unchanged.
TEST(VolumeModelStress, CutsWhileTheVoxelsAreRead)
{
    constexpr int nx = 48, ny = 16, nz = 8;
    QVector<Frame> frames = axialFrames(QVector<double>(nz - 1, 0.5));
    for (Frame &f : frames)
        f.size = QSize(nx, ny);
    TableSeries series({frames});
    VolumeModel model(&series, 0, 1);
    ASSERT_NE(model.volume(), nullptr);
    ASSERT_EQ(hxAllocateVolume(model.volume(), 0, 0), HXNoError);
    std::vector<qint16> slice(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        for (size_t i = 0; i < slice.size(); ++i)
            slice[i] = qint16((i * 7 + z * 11) % 300);
        ASSERT_EQ(hxAddVolumeSlice(model.volume(), slice.data(), HXTypeSigned16), HXNoError);
    }
    HXContext *context = hxCreateContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(hxSetLayerVolume(context, 0, model.volume()), HXNoError);

    RenderConfig config;
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Step"));
    ChartPoint below, above;
    below.density = FixedDecimal(99.0, 3);
    above.density = FixedDecimal(100.0, 3);
    above.opacity = FixedDecimal(1.0, 3);
    points << below << above;
    const WindowLevel window(150.0f, 300.0f, 0.0f);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const int rowWords = (nx + 31) / 32;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // From here to the join the checks are EXPECT: an ASSERT would return from the test, and
    // destroying a thread that is still joinable ends the program.
    std::thread reader([&] {
        while (!done.load()) {
            VoxelMap *map = model.createVisibleVoxelMap(config, window, VoxelMapBitsOnly);
            EXPECT_NE(map, nullptr);
            freeVoxelMap(map);
            EXPECT_TRUE(model.saveRawVolume(dir.filePath(QStringLiteral("dump.raw"))));
            ++reads;
        }
    });
    // Cuts go on until the reader has read a few times meanwhile.
    int i = 0;
    for (; i < 40 || reads.load() < 4; ++i) {
        std::vector<quint32> mask(size_t(rowWords) * ny * nz, 0);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                mask[(size_t(z) * ny + y) * rowWords + (i % nx) / 32] |= 1u << (i % 32);
        int error = 0;
        // Forced, a cut counts as a step even when the library reports an error, so the undo below
        // has a record to take back.
        EXPECT_TRUE(model.cutByMask(context, mask.data(), &error, true));
        if (i % 3 == 0) {
            EXPECT_TRUE(model.undoCut());
            EXPECT_TRUE(model.canRedoCut());
            EXPECT_TRUE(model.redoCut());
        }
        if (i % 5 == 0) {
            EXPECT_TRUE(model.undoCut());
        }
    }
    done = true;
    reader.join();
    EXPECT_GE(reads.load(), 4);
    // The last step was a cut unless it was a multiple of 5.
    EXPECT_EQ(model.cutIndex() == model.cutCount(), (i - 1) % 5 != 0);
    hxDestroyContext(context);
}
