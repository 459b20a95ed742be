#pragma once

// The main() of the benches that open the head CT in a 3-D form and then
// compare with a VTK script: the viewer's codecs, hot keys and the shipped
// presets as the only render configurations, the benchmarks, then the
// comparison. ORBILUX_BENCH_DATA_DIR (or the variable of that name) holds
// "headct"; ORBILUX_SHIPPED_PRESETS names the presets file.
#include "DicomCodecs.h"
#include "HotkeySettings.h"
#include "PixelDataCache.h"
#include "RenderConfigManager.h"
#include "RenderConfigStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>
#include <QString>

#include <cstdio>

// Sets *folder to the head CT's folder before the benchmarks run; 1 when the
// data is missing.
inline int runHeadCtFormBench(int argc, char **argv, QString *folder, void (*compareWithVtk)())
{
    QApplication application(argc, argv);
    QString dataDir = qEnvironmentVariable("ORBILUX_BENCH_DATA_DIR");
    if (dataDir.isEmpty())
        dataDir = QStringLiteral(ORBILUX_BENCH_DATA_DIR);
    *folder = dataDir + QStringLiteral("/headct");
    if (!QFileInfo::exists(*folder + QStringLiteral("/.complete"))) {
        std::fprintf(stderr, "no head CT under %s\n", qPrintable(*folder));
        return 1;
    }
    DicomUtils::registerCodecs();
    HotkeySettings::instance()->loadHotkeys();
    RenderConfigManager::setSaveEnabled(false);
    RenderConfigManager::createInstance();
    RenderConfigStore store;
    if (store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS))) {
        for (int id : RenderConfigManager::instance()->renderConfigIds())
            RenderConfigManager::instance()->removeRenderConfig(id);
        for (const RenderConfig &config : store.configs())
            RenderConfigManager::instance()->addRenderConfig(config);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    compareWithVtk();
    benchmark::Shutdown();
    RenderConfigManager::destroyInstance();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
