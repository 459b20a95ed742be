// The MPR form's stack of parallel slices on the head CT: grabSliceRasterImage
// for every slice of the axial view at 1.5 mm (sliceOffsets), against
// vtkImageReslice making the same slices of the same voxels (timed inside
// python3-vtk9 by vtk-parallel-slices.py) in the same run; the second
// benchmark reports ours divided by VTK's as "ours_over_vtk", with VTK on its
// own choice of threads and on one. Offscreen.
// ORBILUX_BENCH_DATA_DIR overrides the data folder.
#include "DcmImageFormObject.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MPRViewerForm.h"
#include "Matrix4d.h"
#include "PixelDataCache.h"
#include "RasterImage.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"
#include "VolumeViewerModuleInfo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// AddressSanitizer looks this function up by its unmangled name at start-up, hence extern "C". The
// option keeps it from installing its own alternate signal stack; a build without the sanitizer
// does not call it.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// The form is null and the depths are empty when the series could not be listed, and both
// benchmarks test for that before they use it. The collection is declared first, so it outlives
// the form.
struct HeadCtForm
{
    std::unique_ptr<StudyCollection> collection;
    std::unique_ptr<MPRViewerForm> form;
    QVector<double> depths;
};

QString dataFolder()
{
    const QString overridden = qEnvironmentVariable("ORBILUX_BENCH_DATA_DIR");
    return (overridden.isEmpty() ? QStringLiteral(ORBILUX_BENCH_DATA_DIR) : overridden) + QStringLiteral("/headct");
}

// Loads the series and shows the form on the first call; later calls return the same object, so
// both benchmarks work on the same voxels and depths. Needs a QApplication. The call at the end of
// main builds it too if no benchmark has done so.
HeadCtForm &headCt()
{
    static HeadCtForm loaded = [] {
        HeadCtForm result;
        // The cache has to exist before types are registered with it and before the form loads its
        // volume into it.
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        VolumeModel::registerCacheType({0});
        RenderConfigManager::setSaveEnabled(false);
        RenderConfigManager::createInstance();
        result.collection = std::make_unique<StudyCollection>();
        if (!DicomUtils::createStudyListByFolder(dataFolder(), result.collection.get(), nullptr)
            || result.collection->count() < 1 || result.collection->studyAt(0)->seriesCount() < 1)
            return result;
        const QSharedPointer<Study> study = result.collection->studyAt(0);
        VolumeViewerModuleInfo module;
        result.form.reset(static_cast<MPRViewerForm *>(module.createForm(QStringLiteral("MPR_VIEWER_FORM"))));
        QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
        object->setStudy(study);
        object->setSeriesUID(study->seriesAt(0)->seriesInstanceUid());
        result.form->setFormObjects({object});
        result.form->resize(1200, 900);
        result.form->createContent();
        result.form->show();
        result.form->initialize();
        // The form loads asynchronously and needs a running event loop, so events are pumped in
        // turns of up to 20 ms until it is done or ten minutes have passed. One more round then
        // handles what the end of the load has posted.
        QElapsedTimer timer;
        timer.start();
        while (result.form->isAsyncOperationRunning() && timer.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        result.form->setCaptureMode(0);
        result.depths = result.form->sliceOffsets(0, 1.5, 0);
        return result;
    }();
    return loaded;
}

// The fastest pass of BM_GrabParallelSlices, kept for BM_VtkResliceParallelSlices. It stays 0 when
// the first benchmark is filtered out or skipped, and the ratio is then not reported.
double g_oursSeconds = 0.0;

void BM_GrabParallelSlices(benchmark::State &state)
{
    HeadCtForm &loaded = headCt();
    if (!loaded.form || loaded.depths.isEmpty()) {
        state.SkipWithError("no head CT series (scripts/make-head-ct-series.py)");
        return;
    }
    QElapsedTimer timer;
    // -1 means no pass has been timed yet. Each pass makes the whole stack, and the shortest one
    // counts: passes of 900 ms and 850 ms leave 0.85 s.
    qint64 best = -1;
    for (auto _ : state) {
        timer.start();
        for (double depth : loaded.depths) {
            const RasterImage slice = loaded.form->grabSliceRasterImage(0, depth, 0);
            benchmark::DoNotOptimize(slice.constBits());
        }
        const qint64 spent = timer.nsecsElapsed();
        best = best < 0 ? spent : std::min(best, spent);
    }
    g_oursSeconds = best * 1e-9;
    state.counters["slices"] = double(loaded.depths.size());
}

// Writes the voxels and the slice planes to two temporary files, has the Python script reslice
// them, and reports the time the script prints. The files are prepared once, before the loop.
void BM_VtkResliceParallelSlices(benchmark::State &state)
{
    HeadCtForm &loaded = headCt();
    MPRRenderView *view = loaded.form ? loaded.form->axialView()->renderView() : nullptr;
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    if (!model || loaded.depths.isEmpty()) {
        state.SkipWithError("no head CT series");
        return;
    }
    // The same voxels, and each slice's top-left voxel and in-plane axes.
    HXVolume *volume = model->volume();
    const int nx = hxGetVolumeSize(volume, HXXAxis), ny = hxGetVolumeSize(volume, HXYAxis),
              nz = hxGetVolumeSize(volume, HXZAxis);
    // The cast comes first so that the whole product is computed in size_t and not in int.
    std::vector<qint16> voxels(size_t(nx) * ny * nz);
    QVector3D xAxis, yAxis;
    const QSize size = view->imageSize(0, 1.0);
    // The process id keeps runs at the same time from overwriting each other's files.
    const std::string base = "/tmp/orbilux-parallel-slices-" + std::to_string((long long)getpid());
    FILE *volumeFile = std::fopen((base + ".volume").c_str(), "wb");
    FILE *planesFile = std::fopen((base + ".planes").c_str(), "w");
    // The order matters: the voxels are written only once both files are open, the axes are known
    // and the volume has been read. A short write also counts as failure.
    bool written = volumeFile && planesFile && view->sectionAxes(0, false, &xAxis, &yAxis)
                   && hxReadVolumeVoxels(volume, voxels.data(), HXTypeSigned16) == HXNoError
                   && std::fwrite(voxels.data(), sizeof(qint16), voxels.size(), volumeFile) == voxels.size();
    for (double depth : loaded.depths) {
        if (!written)
            break;
        // The slices are parallel, so just the origin changes with depth; the two axes are
        // repeated on each line to make nine numbers. Nine significant digits are enough to
        // restore a float exactly.
        const QVector3D o = view->imagePointToVoxel(0, depth, false);
        written = std::fprintf(planesFile, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", o.x(), o.y(), o.z(),
                               xAxis.x(), xAxis.y(), xAxis.z(), yAxis.x(), yAxis.y(), yAxis.z())
                  > 0;
    }
    // Closing flushes the buffered data, so it must happen before the script opens the files.
    if (volumeFile)
        std::fclose(volumeFile);
    if (planesFile)
        std::fclose(planesFile);
    if (!written) {
        std::remove((base + ".volume").c_str());
        std::remove((base + ".planes").c_str());
        state.SkipWithError("could not write the slices' input");
        return;
    }
    // The script's arguments are the volume file, its three sizes, the planes file, the image
    // width and height, and the thread count.
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-parallel-slices.py " + base
                                + ".volume " + std::to_string(nx) + " " + std::to_string(ny) + " "
                                + std::to_string(nz) + " " + base + ".planes " + std::to_string(size.width()) + " "
                                + std::to_string(size.height()) + " " + std::to_string(state.range(0));
    for (auto _ : state) {
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = 0.0, count = 0.0;
        const int got = pipe ? std::fscanf(pipe, "%lf %lf", &seconds, &count) : 0;
        // pclose waits for the script and gives its exit status, so a script that prints two
        // numbers and then fails is still rejected. The negated comparison also turns away a NaN
        // time.
        if (!pipe || pclose(pipe) != 0 || got != 2 || !(seconds > 0.0)) {
            state.SkipWithError("python3-vtk9 reslice failed");
            break;
        }
        // With manual timing this is the time reported, so starting Python is left out unless the
        // script counts it itself.
        state.SetIterationTime(seconds);
        state.counters["slices"] = count;
        // Below 1 means ours is faster: 0.85 s against 1.7 s gives 0.5.
        if (g_oursSeconds > 0.0)
            state.counters["ours_over_vtk"] = g_oursSeconds / seconds;
    }
    std::remove((base + ".volume").c_str());
    std::remove((base + ".planes").c_str());
}

} // namespace

// Registered first so that it runs first and g_oursSeconds is set when the VTK benchmark reads it.
BENCHMARK(BM_GrabParallelSlices)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Argument: VTK's threads, 0 for its own choice.
BENCHMARK(BM_VtkResliceParallelSlices)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The form lives in a static that would outlast main, so it is destroyed here, while the
    // application, the configurations and the cache still exist.
    headCt().form.reset();
    RenderConfigManager::destroyInstance();
    PixelDataCache::destroy();
    return 0;
}
