// The object cut's mask (visible-voxel read-back, seed, six-connected region
// walk) through the 3-D render view on the X display, beside scipy's
// ndimage.label on the same visible mask in the same run (its time and the
// ratio as counters). Arg 0: the head CT with bone above 300 HU; Arg 1: the
// 512^3 phantom of halvex-phantom.py (HALVEX_PHANTOM names its raw file)
// with its bone spheres. Run under xvfb-run. ORBILUX_BENCH_DATA_DIR
// overrides the data folder (its headct series).
#include "HeadCtVolumeBench.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "ObjectCutMask.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TableSeries.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "voxelmap.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    // The sanitizer's runtime finds this function by its name at start-up, hence the C linkage.
    return "use_sigaltstack=0";
}

namespace {

// scipy's six-connected labelling of the packed mask, best of five runs, in
// seconds; unpacking is not timed.
const char *const kScipyLabel = R"(
import sys, time, numpy
from scipy import ndimage
nx, ny, nz, width = (int(v) for v in sys.argv[1:5])
bits = numpy.unpackbits(numpy.fromfile(sys.argv[5], dtype=numpy.uint8), bitorder='little')
mask = numpy.ascontiguousarray(bits[:width * ny * nz].reshape(nz, ny, width)[:, :, :nx].astype(bool))
six = ndimage.generate_binary_structure(3, 1)
best = float('inf')
for _ in range(5):
    start = time.perf_counter()
    ndimage.label(mask, structure=six)
    best = min(best, time.perf_counter() - start)
print(best)
)";

// One loaded volume with the objects kept for it. A null model is the sign of a failed load, on
// which BM_ObjectCutMask skips. The raw pointer survives a move of the Scene, because the
// unique_ptr members hand over heap objects without relocating them.
struct Scene
{
    std::unique_ptr<StudyCollection> collection;
    std::unique_ptr<LoadVolumeForSeriesThread> loader;
    std::unique_ptr<VolumeTestSupport::TableSeries> table;
    std::unique_ptr<VolumeModel> owned;
    VolumeModel *model = nullptr;
    // Lowest density drawn as bone, on the volume's own scale: 300 for the head CT, 1600 for the
    // phantom.
    int boneFrom = 0;
};

Scene loadHeadCt()
{
    Scene scene;
    LoadedHeadCt loaded = loadSeriesVolume(benchDataFolder() + QStringLiteral("/headct"));
    scene.collection = std::move(loaded.collection);
    scene.loader = std::move(loaded.loader);
    scene.model = loaded.model;
    scene.boneFrom = 300;
    return scene;
}

Scene loadPhantom()
{
    Scene scene;
    const int n = 512;
    QFile file(qEnvironmentVariable("HALVEX_PHANTOM"));
    // An unset variable gives an empty name, which fails to open. The file must hold at least 512
    // * 512 * 512 * 2 = 268435456 bytes; anything after that is ignored.
    if (!file.open(QIODevice::ReadOnly) || file.size() < qint64(n) * n * n * 2)
        return scene;
    // There are 511 distances between 512 slices. Their 0.7 equals the pixel spacing set below, so
    // the voxels are cubes.
    QVector<VolumeTestSupport::Frame> frames = VolumeTestSupport::axialFrames(QVector<double>(n - 1, 0.7));
    for (VolumeTestSupport::Frame &f : frames) {
        f.size = QSize(n, n);
        f.spacing = 0.7f;
    }
    VolumeTestSupport::Pixels pixels;
    pixels.pixelSpacing = 0.7f;
    pixels.pixelRepresentation = 0;
    pixels.bitsStored = 12;
    pixels.modality = QStringLiteral("CT");
    scene.table = std::make_unique<VolumeTestSupport::TableSeries>(QVector<QVector<VolumeTestSupport::Frame>>{frames},
                                                                   pixels);
    // The model is built on a raw pointer to the table, so the scene has to keep both.
    scene.owned = std::make_unique<VolumeModel>(scene.table.get(), 0, 1);
    HXVolume *volume = scene.owned->volume();
    if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError)
        return scene;
    // One slice of 262144 values, refilled for each z. The bytes are used as they lie in the file,
    // in the machine's own byte order.
    std::vector<quint16> slice(size_t(n) * n);
    for (int z = 0; z < n; ++z) {
        const qint64 bytes = qint64(slice.size() * 2);
        // A short read ends the load before the incomplete slice reaches the volume.
        if (file.read(reinterpret_cast<char *>(slice.data()), bytes) != bytes
            || hxAddVolumeSlice(volume, slice.data(), HXTypeUnsigned16) != HXNoError)
            return scene;
    }
    // Set only once all slices are in, so each early return above leaves the model null and no
    // partly filled volume is measured.
    scene.model = scene.owned.get();
    scene.boneFrom = 1600;
    return scene;
}

// Kept at file scope so that main can empty them before it destroys the pixel cache.
Scene g_scenes[2];
bool g_loaded[2] = {false, false};

// The index is not checked and must be 0 or 1, the two Arg values registered below.
Scene &scene(int which)
{
    // Runs once, on the first call, so the cache and its types are in place before either volume
    // loads.
    static bool registered = [] {
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        VolumeModel::registerCacheType({0});
        return true;
    }();
    Q_UNUSED(registered);
    if (!g_loaded[which]) {
        g_scenes[which] = which == 0 ? loadHeadCt() : loadPhantom();
        // Also set after a failed load, so a missing file is not tried again.
        g_loaded[which] = true;
    }
    return g_scenes[which];
}

// Bone opaque, everything else clear.
void setBoneLook(HXContext *context, HXVolume *volume, int boneFrom)
{
    // Covers the whole density range, both ends included: with boneFrom 300, density 299 gets 0
    // and 300 gets 0.8.
    for (int d = hxGetVolumeDensityMin(volume); d <= hxGetVolumeDensityMax(volume); ++d)
        hxSetLayerOpacity(context, 0, d, d >= boneFrom ? 0.8f : 0.0f);
}

// The scipy time in seconds of labelling the map's main array; -1 on failure.
double scipyLabelSeconds(const VoxelMap *map, int nx)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("visible.bits"));
    QFile out(name);
    if (!dir.isValid() || !out.open(QIODevice::WriteOnly))
        return -1.0;
    // The words are 32 bits wide, hence the 4. The script unpacks each byte from its lowest bit,
    // which matches the words on a little-endian machine.
    out.write(reinterpret_cast<const char *>(map->bits), qint64(map->wordCount * 4));
    // Closing flushes the data, which Python must find complete.
    out.close();
    QProcess python;
    // The map's sizeX is the stored row length in bits and nx the volume's real one. The script
    // reshapes by the first and cuts to the second, so padding at a row's end is not labelled.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kScipyLabel), QString::number(nx),
                  QString::number(map->sizeY), QString::number(map->sizeZ), QString::number(map->sizeX), name});
    // Also false when Python cannot be started or runs longer than ten minutes.
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1.0;
    bool ok = false;
    const double seconds = QString::fromLatin1(python.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? seconds : -1.0;
}

void BM_ObjectCutMask(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    if (!s.model || !isOpenGLAvailable()) {
        state.SkipWithError("no volume (head CT series, HALVEX_PHANTOM) or no OpenGL");
        return;
    }
    VolumeRenderView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(s.model, 0);
    setBoneLook(view.context(), s.model->volume(), s.boneFrom);
    view.resize(512, 512);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        state.SkipWithError("window not exposed");
        return;
    }
    // The bone look was set after the volume, so a frame is rendered with it here, before the
    // first pick and outside the timed loop.
    view.requestRender();
    view.refresh();
    view.repaint();

    // The first pixel of a coarse grid whose ray meets bone.
    QPoint click(-1, -1);
    // Tries at most 32 * 32 points in the middle of the 512-pixel window, from 128 to 376.
    // Coordinates found here are never negative, so click.x() < 0 means no hit yet and ends both
    // loops after the first one.
    for (int y = 128; y < 384 && click.x() < 0; y += 8)
        for (int x = 128; x < 384 && click.x() < 0; x += 8)
            if (std::isfinite(view.findSurfacePoint(QPointF(x, y), 0).x()))
                click = QPoint(x, y);
    if (click.x() < 0) {
        state.SkipWithError("no bone under the view");
        return;
    }

    double best = 1e30;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        VoxelMap *map = objectCutMask(&view, click.x(), click.y());
        // Taken before the map is freed, so the best time covers objectCutMask alone, while the
        // benchmark's own time includes freeing.
        best = std::min(best, timer.nsecsElapsed() * 1e-9);
        if (!map) {
            state.SkipWithError("no object");
            return;
        }
        benchmark::DoNotOptimize(map->work3);
        freeVoxelMap(map);
    }

    // One more call, untimed, since the loop freed its maps. Here bits holds the visible voxels
    // and work3 the object cut from them.
    VoxelMap *map = objectCutMask(&view, click.x(), click.y());
    if (!map)
        return;
    int64_t visible = 0, objectVoxels = 0;
    for (uint64_t w = 0; w < map->wordCount; ++w) {
        visible += __builtin_popcount(map->bits[w]);
        objectVoxels += __builtin_popcount(map->work3[w]);
    }
    // scipy labels every component of a finished mask, while our time also includes making the
    // mask, so the two do not cover equal work.
    const double scipy = scipyLabelSeconds(map, hxGetVolumeSize(s.model->volume(), HXXAxis));
    freeVoxelMap(map);
    state.counters["visible_voxels"] = double(visible);
    state.counters["object_voxels"] = double(objectVoxels);
    state.counters["ours_best_s"] = best;
    state.counters["scipy_label_s"] = scipy;
    // Below 1 means ours is faster: 0.05 s against 0.2 s gives 0.25. A failed scipy run gives -1.
    state.counters["ours_over_scipy"] = scipy > 0.0 ? best / scipy : -1.0;
}

} // namespace

// The fixed count makes our best one of five runs, like the script's.
BENCHMARK(BM_ObjectCutMask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    // Has to precede the QApplication, which picks its platform when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Releases the volumes while the application and the pixel cache still exist; left alone,
    // these globals would outlive both.
    for (Scene &s : g_scenes)
        s = Scene();
    PixelDataCache::destroy();
    return 0;
}
