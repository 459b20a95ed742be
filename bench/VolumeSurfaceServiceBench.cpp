// The surface service's creation (visible voxels, shell, one smoothing pass,
// normals, colour trace) on the head CT at 226 HU and on the 512^3 phantom of
// halvex-phantom.py at its bone threshold, beside vtkFlyingEdges3D on the
// same volumes in the same run (timed inside python3-vtk9 by
// vtk-isosurface-timing.py). bench_geometry_shell times the library's shell
// alone on the raw matrix; BM_ModelBuildSurface is the model's part of the
// creation on the same volume.
#include "SurfaceStepConfig.h"
#include "TableSeries.h"

#include "DicomObject.h"
#include "Halvex.h"
#include "PixelDataCache.h"
#include "PixelDataCacheEntry.h"
#include "RenderConfig.h"
#include "SurfaceServiceThread.h"
#include "VolumeModel.h"
#include "WindowLevel.h"
#include "log.h"
#include "surface.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVector3D>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace VolumeTestSupport;

namespace {

const QString kDataDir = QStringLiteral(ORBILUX_BENCH_DATA_DIR);
const QString kMatrix = kDataDir + QStringLiteral("/invesalius/cranium/matrix.dat");
// Written once into the build tree.
const QString kPhantom = QStringLiteral(ORBILUX_BENCH_BUILD_DIR "/halvex-phantom-512.u16");
// Between the phantom's body (1064) and its bone spheres (2224).
const int kPhantomThreshold = 1644;

struct Volume
{
    std::unique_ptr<TableSeries> series;
    PixelDataHandle handle;
    std::string vtkSource;
    int threshold = 0;
};

// Slices of n x n voxels read from a raw file, sliceDistance apart, as a
// model in the cache.
Volume loadVolume(const QString &path, int n, int nz, float spacing, double sliceDistance, bool isSigned,
                  const QString &key)
{
    Volume result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QVector<Frame> frames = axialFrames(QVector<double>(nz - 1, sliceDistance));
    for (Frame &f : frames) {
        f.size = QSize(n, n);
        f.spacing = spacing;
    }
    Pixels pixels;
    pixels.pixelSpacing = spacing;
    pixels.pixelRepresentation = isSigned ? 1 : 0;
    pixels.modality = QStringLiteral("CT");
    result.series = std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
    auto model = std::make_unique<VolumeModel>(result.series.get(), 0, 1);
    if (!model->volume() || hxAllocateVolume(model->volume(), 0, 0) != HXNoError)
        return result;
    std::vector<char> slice(size_t(n) * n * 2);
    for (int z = 0; z < nz; ++z) {
        if (file.read(slice.data(), qint64(slice.size())) != qint64(slice.size())
            || hxAddVolumeSlice(model->volume(), slice.data(), isSigned ? HXTypeSigned16 : HXTypeUnsigned16)
                != HXNoError)
            return result;
    }
    PixelDataHandle handle = PixelDataCache::instance()->lock(PixelDataCacheKey(key, VolumeModel::cacheTypeId(), 0));
    if (!handle.entry())
        return result;
    VolumeModel *raw = model.release();
    handle.entry()->setData(raw, raw->byteSize());
    PixelDataCache::instance()->endLoading(handle.entry());
    result.handle = handle;
    return result;
}

Volume &headCt()
{
    static Volume volume = [] {
        Volume v = loadVolume(kMatrix, 256, 108, 0.9570312f, 1.5, true, QStringLiteral("bench-head"));
        v.vtkSource = kMatrix.toStdString();
        v.threshold = 226;
        return v;
    }();
    return volume;
}

Volume &phantom()
{
    static Volume volume = [] {
        if (!QFileInfo::exists(kPhantom)
            && QProcess::execute(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral(ORBILUX_BENCH_SOURCE_DIR "/halvex-phantom.py"), kPhantom})
                != 0)
            return Volume();
        Volume v = loadVolume(kPhantom, 512, 512, 0.7f, 0.7, false, QStringLiteral("bench-phantom"));
        v.vtkSource = "halvex:" + kPhantom.toStdString();
        v.threshold = kPhantomThreshold;
        return v;
    }();
    return volume;
}

Volume &volumeOf(int index)
{
    return index == 0 ? headCt() : phantom();
}

double peakMegabytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Args: 0 the head CT, 1 the phantom; 1 keeps only the largest surface, 0
// every one (the phantom's four bone spheres, as VTK's iso-surface has them).
void BM_SurfaceServiceCreate(benchmark::State &state)
{
    Volume &volume = volumeOf(int(state.range(0)));
    if (!volume.handle.data()) {
        state.SkipWithError("volume absent: the head CT (scripts/fetch-geometry-data.sh) or the phantom script");
        return;
    }
    geometryVerbose = 0;
    int triangles = 0;
    int coloured = 0;
    for (auto _ : state) {
        SurfaceServiceThread thread;
        thread.setOperation(SurfaceServiceThread::CreateOperation);
        thread.setVolumeModel(volume.handle);
        thread.setRenderConfig(stepConfig(volume.threshold));
        thread.setWindowLevel(WindowLevel(float(volume.threshold), 1000.0f, 0.0f));
        SurfaceParams params;
        params.removeSecondarySurfaces = state.range(1) != 0;
        thread.setSurfaceParams(params);
        thread.start();
        thread.wait();
        if (!thread.errorText().isEmpty() || !thread.surface()) {
            state.SkipWithError(qPrintable(thread.errorText()));
            return;
        }
        triangles = thread.surface()->triangleCount;
        coloured = thread.colors().size();
    }
    geometryVerbose = 1;
    state.counters["triangles"] = triangles;
    state.counters["coloured_vertices"] = coloured;
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_SurfaceServiceCreate)->Args({0, 1})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The model's part alone (visible voxels, padding, gap filling, shell) on
// the same volume: the rest of the creation is the service's own.
void BM_ModelBuildSurface(benchmark::State &state)
{
    Volume &volume = volumeOf(int(state.range(0)));
    const auto *model = static_cast<const VolumeModel *>(volume.handle.data());
    if (!model) {
        state.SkipWithError("volume absent");
        return;
    }
    geometryVerbose = 0;
    const RenderConfig config = stepConfig(volume.threshold);
    const WindowLevel windowLevel(float(volume.threshold), 1000.0f, 0.0f);
    int triangles = 0;
    for (auto _ : state) {
        IndexedSurface *surface = model->buildSurface(config, windowLevel, false, 4, QVector3D(0, 0, 0),
                                                      double(model->voxelSpacing().x()));
        triangles = surface ? surface->triangleCount : -1;
        freeIndexedSurface(surface);
    }
    geometryVerbose = 1;
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_ModelBuildSurface)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same volume and threshold by vtkFlyingEdges3D, best of three inside
// python3-vtk9.
void BM_VtkFlyingEdges(benchmark::State &state)
{
    Volume &volume = volumeOf(int(state.range(0)));
    if (volume.vtkSource.empty()) {
        state.SkipWithError("volume absent");
        return;
    }
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-isosurface-timing.py '"
                                    + volume.vtkSource + "' flyingedges " + std::to_string(volume.threshold - 0.5)
                                    + " 3";
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1, triangles = 0;
        if (!pipe || fscanf(pipe, "%lf %lf", &seconds, &triangles) != 2 || pclose(pipe) != 0 || seconds < 0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["triangles"] = triangles;
    }
}
BENCHMARK(BM_VtkFlyingEdges)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PixelDataCache::create();
    DicomObject::registerCacheTypes();
    VolumeModel::registerCacheType({0});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    headCt().handle.release();
    phantom().handle.release();
    PixelDataCache::destroy();
    return 0;
}
