#pragma once

// The head CT of the bench data (ORBILUX_BENCH_DATA_DIR, or the variable of
// that name) built once by the viewer's loader into the pixel-data cache,
// and any other series loaded the same way.
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "LoadVolumeForSeriesThread.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"

#include <QString>

#include <memory>

struct LoadedHeadCt
{
    std::unique_ptr<StudyCollection> collection;
    std::unique_ptr<LoadVolumeForSeriesThread> loader;
    // Null when the data is missing or did not load.
    VolumeModel *model = nullptr;
};

inline QString benchDataFolder()
{
    return qEnvironmentVariableIsSet("ORBILUX_BENCH_DATA_DIR") ? qEnvironmentVariable("ORBILUX_BENCH_DATA_DIR")
                                                               : QStringLiteral(ORBILUX_BENCH_DATA_DIR);
}

// The first series of the folder's first study, loaded as the viewer loads
// it; the pixel-data cache and its types must be set up.
inline LoadedHeadCt loadSeriesVolume(const QString &folder)
{
    LoadedHeadCt result;
    result.collection = std::make_unique<StudyCollection>();
    if (folder.isEmpty() || !DicomUtils::createStudyListByFolder(folder, result.collection.get(), nullptr)
        || result.collection->count() < 1 || result.collection->studyAt(0)->seriesCount() < 1)
        return result;
    result.loader = std::make_unique<LoadVolumeForSeriesThread>();
    result.loader->setSeries(result.collection->studyAt(0)->seriesAt(0));
    result.loader->start();
    result.loader->wait();
    if (result.loader->errorText().isEmpty())
        result.model = static_cast<VolumeModel *>(result.loader->layerHandles().value(0).value(0).data());
    return result;
}

inline LoadedHeadCt &headCt()
{
    static LoadedHeadCt loaded = [] {
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        VolumeModel::registerCacheType({0});
        return loadSeriesVolume(benchDataFolder() + QStringLiteral("/headct"));
    }();
    return loaded;
}
