// The surface service on volume models in the pixel-data cache: building the
// surface of what a step configuration shows (decimation, smoothing, colour
// trace), exporting it, importing STL files, and every message it ends with.
#include "VolumeTestSupport.h"
#include "SurfaceVolume.h"

#include "DicomObject.h"
#include "HeadCtData.h"
#include "Halvex.h"
#include "PixelDataCache.h"
#include "PixelDataCacheEntry.h"
#include "RenderConfig.h"
#include "SurfaceServiceThread.h"
#include "VolumeModel.h"
#include "WindowLevel.h"
#include "octree.h"
#include "primitives.h"
#include "surface.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#ifndef SURFACE_TEST_DIR
#error "SURFACE_TEST_DIR names the folder of the reader scripts"
#endif

using namespace VolumeTestSupport;

namespace {

// The cube models have 40 voxels a side, which leaves a margin of empty voxels round ball(), whose
// voxels run from 10 to 30 on each axis.
constexpr int N = 40;
// Millimetres per voxel. The expected matrix scale of 2 further down is 1 / 0.5, so changing this
// value means changing those checks too.
constexpr float Spacing = 0.5f;

using Density = std::function<qint16(int x, int y, int z)>;

// A ball of radius 10 voxels round (20, 20, 20) at 1000, the rest 0.
qint16 ball(int x, int y, int z)
{
    const int dx = x - 20, dy = y - 20, dz = z - 20;
    return dx * dx + dy * dy + dz * dz <= 100 ? 1000 : 0;
}

// The ball and a smaller one apart from it.
qint16 twoBalls(int x, int y, int z)
{
    // The small ball has radius 4 round (30, 30, 30) and so spans 26 to 34 on each axis.
    const int dx = x - 30, dy = y - 30, dz = z - 30;
    // Adding 6 to the coordinates moves the large ball's centre to (14, 14, 14), so it spans 4 to
    // 24 and does not touch the small one. The shift is by whole voxels, so its shape stays
    // exactly that of ball(), which lets ParametersShapeTheSurface compare triangle counts between
    // the two models.
    return (ball(x + 6, y + 6, z + 6) || dx * dx + dy * dy + dz * dz <= 16) ? 1000 : 0;
}

// Densities from 500 opaque, pure red (channels 0..255).
RenderConfig stepConfig(double step = 500.0)
{
    // With the default step, opacity is 0 at density 499 and 1 at 500 and at 4000. A ball voxel of
    // 1000 is therefore opaque and the background of 0 is not, while a step of 3000 leaves the
    // whole ball invisible.
    RenderConfig config;
    // The reference points into config, so the points appended below end up in the returned
    // object.
    QVector<ChartPoint> &points = config.chartPoints(QStringLiteral("Step"));
    ChartPoint below, above, top;
    below.density = FixedDecimal(step - 1.0, 3);
    below.opacity = FixedDecimal(0.0, 3);
    above.density = FixedDecimal(step, 3);
    above.opacity = FixedDecimal(1.0, 3);
    top.density = FixedDecimal(4000.0, 3);
    top.opacity = FixedDecimal(1.0, 3);
    for (ChartPoint *p : {&below, &above, &top}) {
        p->r = FixedDecimal(255.0, 3);
        p->g = FixedDecimal(0.0, 3);
        p->b = FixedDecimal(0.0, 3);
        p->ambient = FixedDecimal(1.0, 3);
    }
    // The points go in by ascending density: step - 1, step, 4000. A step must therefore stay
    // below 4000.
    points << below << above << top;
    return config;
}

// The OS threads of this process.
int processThreadCount()
{
    // Linux lists one directory per thread of the process here, so the number of entries is the
    // number of threads, the main one included.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Each test gets a fresh cache and places models in it with cachedModel(). It then prepares a
// thread with createRequest() or by hand, runs it to its end with runThread(), and only afterwards
// reads the results from the thread object.
class SurfaceServiceThreadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Counted before the cache is created and before a test starts its workers, so that
        // TearDown can tell when the process is back to this number.
        m_threadsBefore = processThreadCount();
        // Drops a cache that may still exist, so that the test starts from an empty one with its
        // types newly registered.
        PixelDataCache::destroy();
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        ASSERT_TRUE(VolumeModel::registerCacheType({0}));
    }
    void TearDown() override
    {
        // The order matters: the handles into the cache go first, then the cache with its models,
        // and last the series, because each model was built on a raw pointer to its series.
        m_handles.clear();
        PixelDataCache::destroy();
        m_series.clear();
        // QThread::wait() returns before the worker's OS thread has ended. A
        // process that exits while one is still ending can crash the leak
        // checker's stop-the-world tracer, so the workers are let go first
        // (the bound only guards a hang).
        QElapsedTimer waited;
        waited.start();
        // Polls once a millisecond for at most two seconds. Running out of time does not fail the
        // test.
        while (processThreadCount() > m_threadsBefore && waited.elapsed() < 2000)
            QThread::msleep(1);
    }

    // A model of N^3 voxels of 0.5 mm filled from the function, held by the
    // cache as the loader leaves it.
    PixelDataHandle cachedModel(const Density &density)
    {
        // x runs fastest, then y, then z, as the slice overload expects. Voxel (20, 20, 20), for
        // example, lies at (20 * 40 + 20) * 40 + 20 = 32820.
        std::vector<qint16> voxels(size_t(N) * N * N);
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                    voxels[(size_t(z) * N + y) * N + x] = density(x, y, z);
        // The slice distance equals the pixel spacing, so the voxels are cubes.
        return cachedModel(voxels.data(), N, N, N, Spacing, Spacing);
    }

    // Slices of nx * ny pixels, one after the other, sliceDistance apart;
    // the library resamples them to the pixel spacing.
    PixelDataHandle cachedModel(const qint16 *slices, int nx, int ny, int nz, float pixelSpacing,
                                double sliceDistance)
    {
        // nz slices have nz - 1 gaps between them, so 40 slices need 39 distances.
        QVector<Frame> frames = axialFrames(QVector<double>(nz - 1, sliceDistance));
        for (Frame &f : frames) {
            f.size = QSize(nx, ny);
            f.spacing = pixelSpacing;
        }
        Pixels pixels;
        pixels.pixelSpacing = pixelSpacing;
        pixels.modality = QStringLiteral("CT");
        auto series = std::make_shared<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
        // The series must outlive the model, which receives only a raw pointer to it. It is
        // therefore stored here before the model is built.
        m_series.push_back(series);
        auto model = std::make_unique<VolumeModel>(series.get(), 0, 1);
        HXVolume *volume = model->volume();
        // This and the other failures below return an empty handle. Callers have to check data()
        // before they use the model.
        if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError)
            return PixelDataHandle();
        // Slice z starts z * nx * ny values into the buffer. The cast to size_t makes the product
        // 64 bits wide on a 64-bit platform, which matters for large scans.
        for (int z = 0; z < nz; ++z)
            if (hxAddVolumeSlice(volume, slices + size_t(z) * nx * ny, HXTypeSigned16) != HXNoError)
                return PixelDataHandle();
        // The number of handles held so far makes the key unique within a test: the first model is
        // surface-test-0, the second surface-test-1.
        const PixelDataCacheKey key(QStringLiteral("surface-test-%1").arg(m_handles.size()),
                                    VolumeModel::cacheTypeId(), 0);
        PixelDataHandle handle = PixelDataCache::instance()->lock(key);
        if (!handle.entry())
            return PixelDataHandle();
        // Up to this point the unique_ptr frees the model on every early return. From here the
        // cache entry holds it, so it must not be deleted by the fixture as well.
        VolumeModel *raw = model.release();
        // The size is taken only now that all slices have been added, and the data is set before
        // endLoading() declares the entry loaded.
        handle.entry()->setData(raw, raw->byteSize());
        PixelDataCache::instance()->endLoading(handle.entry());
        // This copy keeps a handle to the entry until TearDown, even if the test drops its own.
        m_handles.push_back(handle);
        return handle;
    }

    // Runs one request on its own thread.
    static void runThread(SurfaceServiceThread *thread)
    {
        // Waits up to ten minutes for the worker. The ASSERT leaves only this helper when it
        // fails, so the calling test continues with its next statement.
        thread->start();
        ASSERT_TRUE(thread->wait(600000));
    }

    // Returns the thread configured but not started, so a caller can still replace single
    // settings. The export tests do this by changing the operation and adding a file name.
    std::unique_ptr<SurfaceServiceThread> createRequest(const PixelDataHandle &model, const SurfaceParams &params,
                                                        const RenderConfig &config = stepConfig())
    {
        auto thread = std::make_unique<SurfaceServiceThread>();
        thread->setOperation(SurfaceServiceThread::CreateOperation);
        thread->setVolumeModel(model);
        thread->setRenderConfig(config);
        thread->setWindowLevel(WindowLevel(500.0f, 1000.0f, 0.0f));
        thread->setSurfaceParams(params);
        return thread;
    }

    // Owners of the series whose raw pointers the models were given. They are released last in
    // TearDown.
    std::vector<std::shared_ptr<TableSeries>> m_series;
    std::vector<PixelDataHandle> m_handles;
    int m_threadsBefore = 0;
};

} // namespace

TEST_F(SurfaceServiceThreadTest, CreatesTheColouredSurfaceOfTheVisibleVoxels)
{
    const PixelDataHandle model = cachedModel(ball);
    ASSERT_TRUE(model.data());
    EXPECT_FLOAT_EQ(static_cast<VolumeModel *>(model.data())->voxelSpacing().x(), Spacing);
    auto thread = createRequest(model, SurfaceParams());
    // The spy records through a direct connection, so signals emitted by the worker are already
    // counted when wait() returns, without an event loop running here.
    QSignalSpy progress(thread.get(), &FormThread::reportTotalCount);
    runThread(thread.get());
    EXPECT_TRUE(thread->errorText().isEmpty()) << thread->errorText().toStdString();
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress[0][0].toInt(), 1);
    EXPECT_EQ(progress[0][1].toString(), QStringLiteral("Creating surface..."));

    const QSharedPointer<IndexedSurface> surface = thread->surface();
    ASSERT_TRUE(surface);
    EXPECT_FALSE(surface->doublePrecision);
    EXPECT_NE(surface->normals, nullptr);
    EXPECT_GT(surface->triangleCount, 1000);
    // Creating a surface leaves the octree unset; the import test is where one is expected.
    EXPECT_FALSE(thread->octree());
    double matrix[16];
    thread->surfaceMatrix(matrix);
    // The matrix leads from millimetres to voxels: the scale is 1 / 0.5 = 2, so the ball's centre
    // at 10 mm becomes voxel 20.
    const double expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(matrix[i], expected[i]) << i;

    // Millimetres from voxel 0: the ball of radius 5 mm round (10, 10, 10).
    const float *v = static_cast<const float *>(surface->vertices);
    // One range serves all three coordinates, because the ball has the same centre and radius on
    // each axis.
    float low = 1e9f, high = -1e9f;
    for (int i = 0; i < 3 * surface->vertexCount; ++i) {
        low = std::min(low, v[i]);
        high = std::max(high, v[i]);
    }
    // The surface runs round the outside of the voxels, about half a voxel beyond the radius of
    // 10: 10.5 * 0.5 = 5.25 mm. The tolerance of 0.5 mm is one voxel.
    EXPECT_NEAR(low, 10.0f - 5.25f, 0.5f);
    EXPECT_NEAR(high, 10.0f + 5.25f, 0.5f);
    // A sphere of radius 5.25 mm encloses about 606 mm3. The ten percent allowed below covers the
    // difference between a voxel staircase and a true sphere.
    const double sphere = 4.0 / 3.0 * M_PI * std::pow(10.5 * Spacing, 3);
    EXPECT_NEAR(enclosedVolume(surface.data()), sphere, sphere * 0.1);

    // Traced 10 voxels into the red ball: red in bits 16..23.
    const QVector<quint32> colors = thread->colors();
    ASSERT_EQ(colors.size(), surface->vertexCount);
    int red = 0;
    // Each comparison chain yields 0 or 1, so the sum counts the red vertices. 0x00FF0000 counts,
    // while a grey such as 0x00FFFFFF does not.
    for (quint32 c : colors)
        red += ((c >> 16) & 0xFF) > 200 && (c & 0xFF) < 50 && ((c >> 8) & 0xFF) < 50;
    EXPECT_GT(red, surface->vertexCount * 9 / 10);
}

TEST_F(SurfaceServiceThreadTest, ParametersShapeTheSurface)
{
    const PixelDataHandle one = cachedModel(ball);
    const PixelDataHandle two = cachedModel(twoBalls);
    ASSERT_TRUE(one.data() && two.data());
    // Every call uses a new thread object, and the shared pointer keeps the surface alive after
    // that thread is gone. The braces at the calls give the smoothing, the triangle limit and
    // whether only the largest part is kept, in that order.
    auto build = [&](const PixelDataHandle &model, const SurfaceParams &params) {
        auto thread = createRequest(model, params);
        runThread(thread.get());
        // This has to be an EXPECT, since ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(thread->errorText().isEmpty()) << thread->errorText().toStdString();
        return thread->surface();
    };
    const QSharedPointer<IndexedSurface> plain = build(one, {0, 0, true});
    ASSERT_TRUE(plain);
    const int count = plain->triangleCount;

    // Without smoothing every vertex lies on the voxel corners' grid.
    const float *v = static_cast<const float *>(plain->vertices);
    // Dividing by the spacing turns millimetres into voxel units, so 4.5 mm gives 9, a whole
    // number. A smoothed vertex would generally miss the grid.
    for (int i = 0; i < 3 * plain->vertexCount; ++i)
        ASSERT_FLOAT_EQ(v[i] / Spacing, std::round(v[i] / Spacing)) << v[i];
    const QSharedPointer<IndexedSurface> smoothed = build(one, {1, 0, true});
    ASSERT_TRUE(smoothed);
    // Smoothing moves vertices but neither adds nor removes triangles, so the count stays while
    // the coordinates change.
    EXPECT_EQ(smoothed->triangleCount, count);
    EXPECT_NE(std::memcmp(smoothed->vertices, plain->vertices, sizeof(float) * 3 * plain->vertexCount), 0);

    // A limit of 0 means no limit, and a limit the surface already meets must leave it alone,
    // including one that equals the count exactly. Only the quarter forces decimation.
    const struct {
        int limit;
        bool decimated;
    } limits[] = {{0, false}, {count, false}, {count + 1, false}, {count / 4, true}};
    for (const auto &c : limits) {
        const QSharedPointer<IndexedSurface> surface = build(one, {0, c.limit, true});
        ASSERT_TRUE(surface) << c.limit;
        if (c.decimated) {
            // The bound is half the count although a quarter was requested, so the decimation need
            // not hit its target exactly.
            EXPECT_LT(surface->triangleCount, count / 2) << c.limit;
            EXPECT_GT(surface->triangleCount, 0);
            EXPECT_NE(surface->links, nullptr);
        } else {
            EXPECT_EQ(surface->triangleCount, count) << c.limit;
        }
    }

    const QSharedPointer<IndexedSurface> largest = build(two, {0, 0, true});
    const QSharedPointer<IndexedSurface> both = build(two, {0, 0, false});
    ASSERT_TRUE(largest && both);
    // The large ball is ball() moved by whole voxels, so keeping only the largest part must give
    // the same number of triangles as the single ball.
    EXPECT_EQ(largest->triangleCount, count);
    EXPECT_GT(both->triangleCount, count);
}

TEST_F(SurfaceServiceThreadTest, FailuresEndWithTheirMessage)
{
    const PixelDataHandle model = cachedModel(ball);
    ASSERT_TRUE(model.data());
    QTemporaryDir dir;
    auto run = [](SurfaceServiceThread *thread) {
        runThread(thread);
        return thread->errorText().toStdString();
    };

    // No operation has been set, which is reported as an error, whereas the unknown number 7 below
    // ends without any message.
    SurfaceServiceThread none;
    EXPECT_EQ(run(&none), "Invalid async operation");
    SurfaceServiceThread unknown;
    unknown.setOperation(7);
    EXPECT_EQ(run(&unknown), "");

    auto noModel = createRequest(PixelDataHandle(), SurfaceParams());
    EXPECT_EQ(run(noModel.get()), "There is no volume model!");
    // The opacity starts at 3000 and the ball has only 1000, so no voxel is visible and there is
    // nothing to build a surface from.
    auto nothingVisible = createRequest(model, SurfaceParams(), stepConfig(3000.0));
    EXPECT_EQ(run(nothingVisible.get()), "Failed to create surface!");
    EXPECT_FALSE(nothingVisible->surface());

    // With neither a held surface nor a model to build one from, the export has to fail without
    // leaving a file behind.
    auto exportNothing = createRequest(PixelDataHandle(), SurfaceParams());
    exportNothing->setOperation(SurfaceServiceThread::ExportOperation);
    exportNothing->setFileName(dir.filePath(QStringLiteral("a.stl")));
    EXPECT_EQ(run(exportNothing.get()), "Surface has not been created");
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a.stl"))));

    auto unwritable = createRequest(model, SurfaceParams());
    unwritable->setOperation(SurfaceServiceThread::ExportOperation);
    // The folder "missing" does not exist, so the file cannot be created and the system's error
    // text follows the colon.
    unwritable->setFileName(dir.filePath(QStringLiteral("missing/a.stl")));
    EXPECT_EQ(run(unwritable.get()), "Unable to open the file for writing: No such file or directory");

    SurfaceServiceThread missing;
    missing.setOperation(SurfaceServiceThread::ImportOperation);
    missing.setFileName(dir.filePath(QStringLiteral("missing.stl")));
    // Colours are set beforehand so that the last check shows a failed import clearing them, not
    // merely leaving them empty.
    missing.setColors({1, 2, 3});
    EXPECT_EQ(run(&missing), "Unable open file for reading!");
    EXPECT_FALSE(missing.surface());
    EXPECT_FALSE(missing.octree());
    EXPECT_TRUE(missing.colors().isEmpty());
}

TEST_F(SurfaceServiceThreadTest, ExportBuildsWhenNeededAndImportReadsItBack)
{
    const PixelDataHandle model = cachedModel(ball);
    ASSERT_TRUE(model.data());
    QTemporaryDir dir;

    // No surface held: the export builds one, with colours, and writes it.
    const QString ply = dir.filePath(QStringLiteral("ball.PLY"));
    auto exporter = createRequest(model, SurfaceParams());
    exporter->setOperation(SurfaceServiceThread::ExportOperation);
    exporter->setFileName(ply);
    // The upper-case extension also checks that the format is recognised regardless of case; the
    // PLY header below would be missing otherwise.
    exporter->setExportFormat(SurfaceServiceThread::exportFormatForFileName(ply));
    QSignalSpy progress(exporter.get(), &FormThread::reportTotalCount);
    runThread(exporter.get());
    EXPECT_TRUE(exporter->errorText().isEmpty()) << exporter->errorText().toStdString();
    // One report comes from building the surface and a second from writing it.
    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress[1][1].toString(), QStringLiteral("Exporting surface..."));
    const QSharedPointer<IndexedSurface> built = exporter->surface();
    ASSERT_TRUE(built);
    // The vertex count must match, and a red channel right after the three coordinates shows that
    // colours were written.
    const QByteArray header = QByteArray("element vertex ") + QByteArray::number(built->vertexCount)
        + "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n";
    QFile file(ply);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    EXPECT_TRUE(data.contains(header));
    // The first vertex's colour is the red of the configuration.
    const int body = data.indexOf("end_header\n") + 11;
    // In the binary body x, y and z take 4 bytes each, so the first vertex has red at byte 12 and
    // blue at byte 14. The cast is needed because a plain char may be signed and would turn 255
    // into -1.
    EXPECT_GT(quint8(data[body + 12]), 200);
    EXPECT_LT(quint8(data[body + 14]), 50);

    // The held surface is written as it stands, then read back as STL.
    const QString stl = dir.filePath(QStringLiteral("ball.stl"));
    SurfaceServiceThread writer;
    writer.setOperation(SurfaceServiceThread::ExportOperation);
    writer.setFileName(stl);
    // The writer has no volume model, so it can succeed only by using this surface.
    writer.setSurface(built);
    runThread(&writer);
    EXPECT_TRUE(writer.errorText().isEmpty());
    // A binary STL file has an 80-byte header, a 4-byte count and 50 bytes per triangle: 1000
    // triangles would make 50084 bytes.
    EXPECT_EQ(QFileInfo(stl).size(), 84 + 50 * qint64(built->triangleCount));

    // The import works with or without a volume model. The model only supplies the voxel spacing
    // for the matrix, which is 2 on the diagonal with it and 1 without.
    for (const bool withModel : {true, false}) {
        SurfaceServiceThread importer;
        importer.setOperation(SurfaceServiceThread::ImportOperation);
        importer.setFileName(stl);
        if (withModel)
            importer.setVolumeModel(model);
        QSignalSpy importing(&importer, &FormThread::reportTotalCount);
        runThread(&importer);
        EXPECT_TRUE(importer.errorText().isEmpty()) << importer.errorText().toStdString();
        ASSERT_EQ(importing.count(), 1);
        EXPECT_EQ(importing[0][1].toString(), QStringLiteral("Importing surface..."));
        const QSharedPointer<IndexedSurface> read = importer.surface();
        ASSERT_TRUE(read);
        // STL stores three separate corners for each triangle and no shared vertices, so an equal
        // vertex count shows that the import merges matching corners again.
        EXPECT_EQ(read->vertexCount, built->vertexCount);
        EXPECT_EQ(read->triangleCount, built->triangleCount);
        EXPECT_NEAR(enclosedVolume(read.data()), enclosedVolume(built.data()), enclosedVolume(built.data()) * 1e-6);
        EXPECT_TRUE(importer.octree());
        EXPECT_TRUE(importer.colors().isEmpty());
        double matrix[16];
        importer.surfaceMatrix(matrix);
        EXPECT_DOUBLE_EQ(matrix[0], withModel ? 2.0 : 1.0);
        EXPECT_DOUBLE_EQ(matrix[10], withModel ? 2.0 : 1.0);
        EXPECT_DOUBLE_EQ(matrix[15], 1.0);
    }

    // No triangle: an empty surface without an octree.
    const QString empty = dir.filePath(QStringLiteral("empty.stl"));
    QFile emptyFile(empty);
    ASSERT_TRUE(emptyFile.open(QIODevice::WriteOnly));
    // 84 zero bytes are a complete binary STL file: the header followed by a triangle count of 0.
    // The import must accept it without an error.
    emptyFile.write(QByteArray(84, '\0'));
    emptyFile.close();
    SurfaceServiceThread importer;
    importer.setOperation(SurfaceServiceThread::ImportOperation);
    importer.setFileName(empty);
    runThread(&importer);
    EXPECT_TRUE(importer.errorText().isEmpty());
    ASSERT_TRUE(importer.surface());
    EXPECT_EQ(importer.surface()->triangleCount, 0);
    EXPECT_FALSE(importer.octree());
}

TEST_F(SurfaceServiceThreadTest, AdmeshAndVtkAgreeOnTheCreatedSurface)
{
    const PixelDataHandle model = cachedModel(ball);
    ASSERT_TRUE(model.data());
    QTemporaryDir dir;
    const QString stl = dir.filePath(QStringLiteral("ball.stl"));
    auto thread = createRequest(model, SurfaceParams());
    thread->setOperation(SurfaceServiceThread::ExportOperation);
    thread->setFileName(stl);
    runThread(thread.get());
    ASSERT_TRUE(thread->errorText().isEmpty()) << thread->errorText().toStdString();

    QProcess vtk;
    vtk.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SURFACE_TEST_DIR "/surface-readers.py"), stl});
    ASSERT_TRUE(vtk.waitForFinished(120000));
    // The script uses exit code 77 to say that its Python module is not installed, which skips the
    // test instead of failing it.
    if (vtk.exitCode() == 77)
        GTEST_SKIP() << "python3-vtk9 missing";
    ASSERT_EQ(vtk.exitCode(), 0);
    double vtkVolume = 0.0;
    // The text after the seven characters of "volume " is the number. If no such line is printed,
    // vtkVolume and with it the tolerance stay 0, and the comparison fails.
    for (const QByteArray &line : vtk.readAllStandardOutput().split('\n'))
        if (line.startsWith("volume "))
            vtkVolume = line.mid(7).toDouble();
    EXPECT_NEAR(vtkVolume, enclosedVolume(thread->surface().data()), vtkVolume * 1e-5);

    QProcess admesh;
    admesh.start(QStringLiteral("admesh"), {stl});
    // A program that is not installed never starts. By now the comparison with VTK has already
    // been made.
    if (!admesh.waitForStarted())
        GTEST_SKIP() << "admesh missing";
    ASSERT_TRUE(admesh.waitForFinished(120000));
    const QString report = QString::fromUtf8(admesh.readAllStandardOutput());
    // The start value of -1 matches none of the expected figures, so a line absent from the report
    // fails the test.
    int parts = -1, disconnected = -1, backwards = -1;
    double volume = 0.0;
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        // simplified() reduces the padding between columns to single spaces, which makes the word
        // positions fixed. In "Total disconnected facets : 0" the colon is word 3 and the figure
        // word 4.
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (line.contains(QLatin1String("Number of parts"))) {
            parts = words.value(4).toInt();
            volume = words.last().toDouble();
        }
        if (line.startsWith(QLatin1String("Total disconnected facets")))
            disconnected = words.value(4).toInt();
        if (line.startsWith(QLatin1String("Backwards edges")))
            backwards = words.value(3).toInt();
    }
    // One part without disconnected facets or backwards edges means a single closed shell whose
    // triangles are oriented consistently.
    EXPECT_EQ(parts, 1) << report.toStdString();
    EXPECT_EQ(disconnected, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_NEAR(volume, vtkVolume, vtkVolume * 1e-4);
}

// The bone of Cranium.inv3 at 226 HU against VTK's iso-surface of the same
// matrix and InVesalius' own surface of it. The figures go to the test's
// properties; only the enclosed volume is held to a bound.
TEST_F(SurfaceServiceThreadTest, HeadCtBoneAgainstVtk)
{
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    const PixelDataHandle model =
        cachedModel(ct.voxels.data(), HeadCt::sizeX, HeadCt::sizeY, HeadCt::sizeZ, 0.9570312f, 1.5);
    ASSERT_TRUE(model.data());
    // The step lies at the same 226 that is passed to the reference script below, so both surfaces
    // separate the same densities.
    auto thread = createRequest(model, SurfaceParams(), stepConfig(226.0));
    runThread(thread.get());
    ASSERT_TRUE(thread->errorText().isEmpty()) << thread->errorText().toStdString();
    const QSharedPointer<IndexedSurface> surface = thread->surface();
    ASSERT_TRUE(surface);
    double area = 0.0;
    const float *v = static_cast<const float *>(surface->vertices);
    // Sums the triangle areas, each half the length of the cross product of two edges. Edges of
    // 0.5 mm along x and y, for example, give 0.5 * 0.25 = 0.125 mm2.
    for (int i = 0; i < surface->triangleCount; ++i) {
        const float *p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = v + 3 * surface->triangles[3 * i + k];
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        area += 0.5 * std::sqrt(std::pow(e1[1] * e2[2] - e1[2] * e2[1], 2) + std::pow(e1[2] * e2[0] - e1[0] * e2[2], 2)
                                + std::pow(e1[0] * e2[1] - e1[1] * e2[0], 2));
    }
    const double volume = enclosedVolume(surface.data());

    QProcess vtk;
    vtk.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(SURFACE_TEST_DIR "/head-bone-reference.py"),
               QString::fromStdString(headCtFolder()) + QStringLiteral("/cranium"), QStringLiteral("226")});
    ASSERT_TRUE(vtk.waitForFinished(600000));
    if (vtk.exitCode() == 77)
        GTEST_SKIP() << "python3-vtk9 or numpy missing";
    ASSERT_EQ(vtk.exitCode(), 0) << vtk.readAllStandardError().toStdString();
    const QList<QByteArray> lines = vtk.readAllStandardOutput().trimmed().split('\n');
    // The script prints one line for VTK's surface and one for the InVesalius surface, each with
    // triangles, area and volume. The sizes are asserted because the items are indexed below.
    ASSERT_EQ(lines.size(), 2);
    const QList<QByteArray> edges = lines[0].split(' ');
    const QList<QByteArray> invesalius = lines[1].split(' ');
    ASSERT_EQ(edges.size(), 3);
    ASSERT_EQ(invesalius.size(), 3);
    // The chained arg() calls fill %1 to %3 one at a time, and the last call fills %4 to %9 in one
    // pass.
    const QString figures = QStringLiteral("shell %1 triangles, area %2 mm2, volume %3 mm3; "
                                           "vtkFlyingEdges3D %4, %5, %6; surface_0.vtp %7, %8, %9")
                                .arg(surface->triangleCount)
                                .arg(area, 0, 'f', 0)
                                .arg(volume, 0, 'f', 0)
                                .arg(QString::fromLatin1(edges[0]), QString::fromLatin1(edges[1]),
                                     QString::fromLatin1(edges[2]), QString::fromLatin1(invesalius[0]),
                                     QString::fromLatin1(invesalius[1]), QString::fromLatin1(invesalius[2]));
    RecordProperty("figures", figures.toStdString());
    std::printf("%s\n", qPrintable(figures));
    EXPECT_NEAR(volume, edges[2].toDouble(), edges[2].toDouble() * 0.1);
    EXPECT_NEAR(volume, invesalius[2].toDouble(), invesalius[2].toDouble() * 0.1);
}
