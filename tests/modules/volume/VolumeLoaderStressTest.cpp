// Volume loaders of several forms on one series at once: one builds each
// model, the others wait for it and share it; a loader stopped meanwhile
// leaves nothing behind.
#include "LoadVolumeTestSupport.h"

#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Halvex.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "VolumeModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace VolumeTestSupport;

TEST(VolumeLoaderStress, FormsLoadOneSeriesAtOnce)
{
    FakeRenderDevices devices;
    devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
    RenderDeviceManager::setDeviceList(&devices);
    SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
    SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));

    // The library lists its devices (loading PoCL, whose LLVM gives the
    // thread an alternate signal stack that AddressSanitizer would unmap as
    // its own) here, before any loader thread could be the one to start it.
    ASSERT_GE(hxGetDeviceCount(), 1);

    QVector<Frame> frames = axialFrames(QVector<double>(39, 0.5));
    for (Frame &f : frames)
        f.size = QSize(32, 16);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        PixelDataCache::destroy();
        PixelDataCache *cache = PixelDataCache::create();
        ASSERT_NE(cache, nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes() && VolumeModel::registerCacheType({0}));
        auto series = QSharedPointer<PixelTableSeries>::create(QVector<QVector<Frame>>{frames, frames, frames});

        constexpr int forms = 4;
        std::vector<std::unique_ptr<LoadVolumeForSeriesThread>> loaders;
        for (int i = 0; i < forms; ++i) {
            loaders.push_back(std::make_unique<LoadVolumeForSeriesThread>());
            loaders.back()->setSeries(series);
        }
        // One more, stopped while the others run.
        LoadVolumeForSeriesThread stopped;
        stopped.setSeries(series);
        stopped.start();
        for (auto &loader : loaders)
            loader->start();
        stopped.stop();
        for (auto &loader : loaders)
            ASSERT_TRUE(loader->wait(600000));
        ASSERT_TRUE(stopped.wait(600000));
        EXPECT_TRUE(stopped.errorText().isEmpty() || stopped.errorText() == QStringLiteral("stopped by user"))
            << qPrintable(stopped.errorText());

        const auto first = loaders.front()->layerHandles();
        ASSERT_EQ(first.value(0).size(), 3);
        quint64 bytes = 0;
        for (int g = 0; g < 3; ++g) {
            ASSERT_NE(first[0][g].data(), nullptr);
            bytes += static_cast<VolumeModel *>(first[0][g].data())->byteSize();
        }
        for (auto &loader : loaders) {
            EXPECT_EQ(loader->errorText(), QString());
            for (int g = 0; g < 3; ++g)
                EXPECT_EQ(loader->layerHandles().value(0).value(g).entry(), first[0][g].entry());
        }
        // Each phase was filled once: one image per slice.
        EXPECT_LE(series->images.load(), 3 * frames.size() * 2);
        EXPECT_EQ(cache->poolUsed(0), bytes);
        QString problem;
        EXPECT_TRUE(cache->checkInvariants(&problem)) << qPrintable(problem);
    }
    RenderDeviceManager::setDeviceList(nullptr);
    PixelDataCache::destroy();
}
