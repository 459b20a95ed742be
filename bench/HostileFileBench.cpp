// Opening files made to cost time or memory: a 2 MB file of empty fragments,
// a 10 KB file whose overlay declares 65535 x 65535, and an enhanced CT of
// 2 x 2 frames with one Per-frame Functional Groups item per frame (60 000
// make a 3.6 MB file). Each is opened as a viewer opens it (header and every
// frame, the overlay plane in the frame's entry), the overlay also drawn as
// a thumbnail and the enhanced CT also read as a header alone. Deflated
// floods of empty elements are read as a header beside DCMTK's own read, and so
// is a real vendor's per-frame layout (nibabel's philips_mprage.dcm, fetched by
// scripts/fetch-nibabel-data.sh into <build>/testdata or ORBILUX_BENCH_DATA_DIR)
// repeated to 2 000 and 26 000 frames. With the
// viewer's allocator. Memory is read from the
// process's peak: run one case per process (--benchmark_filter) to read it.
#include "BoundedReadFiles.h"
#include "DeflatedDicom.h"
#include "DenseDeflatedFiles.h"
#include "DicomFolderScan.h"
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomOverlayRender.h"
#include "PerFrameFile.h"
#include "PixelDataCache.h"
#include "StudyCollection.h"
#include "SyntheticDicom.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/oflog/oflog.h>

#include <QGuiApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace SyntheticDicom;

namespace {

QTemporaryDir *s_work = nullptr;
QString s_dataDir;
std::atomic<int> s_uid{0};

const QByteArray JpegBaseline("1.2.840.10008.1.2.4.50");
const QByteArray J2kLossless("1.2.840.10008.1.2.4.90");

std::unique_ptr<DicomObject> record(const QString &path)
{
    auto object = std::make_unique<DicomObject>(
        QStringLiteral("1.2.826.0.1.3680043.10.997.%1").arg(++s_uid), 1);
    object->setFilePath(path);
    return object;
}

// Header and every frame, as the viewer opens a file.
bool openAsViewer(const QString &path)
{
    auto object = record(path);
    return DicomUtils::loadObjectData(object.get(), true, true, nullptr, nullptr, nullptr);
}

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The process's peak, and how far the case raised it above the peak it
// started from.
void setPeakRss(benchmark::State &state, double before)
{
    const double peak = peakRssMb();
    state.counters["peak_rss_MB"] = peak;
    state.counters["peak_growth_MB"] = peak - before;
}

// 2 MB of empty fragments (8 bytes each) after an empty offset table.
QByteArray emptyFragments(int count)
{
    return encapsulatedPixelDataOfItems(item(QByteArray()).repeated(count));
}

constexpr int kFragments = (2 << 20) / 8;

// Arguments: transfer syntax (0 JPEG baseline, 1 JPEG 2000) and frames (1,
// or as many as fragments).
void ManyFragments(benchmark::State &state)
{
    const bool j2k = state.range(0) == 1;
    const bool framePerFragment = state.range(1) != 1;
    const QString path = s_work->filePath(QStringLiteral("fragments-%1-%2.dcm")
                                              .arg(state.range(0))
                                              .arg(state.range(1)));
    if (!QFile::exists(path)
        && !writeFile(path, part10(j2k ? J2kLossless : JpegBaseline,
                                   imageHeader(16, 16, 1, 8,
                                               framePerFragment ? QByteArray::number(kFragments)
                                                                : QByteArray("1"))
                                       + emptyFragments(kFragments)))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const double before = peakRssMb();
    for (auto _ : state) {
        benchmark::DoNotOptimize(openAsViewer(path));
    }
    setPeakRss(state, before);
}
BENCHMARK(ManyFragments)
    ->ArgNames({"j2k", "frames"})
    ->Args({0, 1})
    ->Args({0, kFragments})
    ->Args({1, 1})
    ->Args({1, kFragments})
    ->Unit(benchmark::kMillisecond);

// A 16 x 16 frame with an overlay of 65535 x 65535 declared over 10 KB of
// Overlay Data.
QByteArray hugeOverlayFile()
{
    QByteArray origin;
    appendLittle(origin, 1, 2);
    appendLittle(origin, 1, 2);
    return part10("1.2.840.10008.1.2.1",
                  imageHeader(16, 16, 1, 8) + us(0x6000, 0x0010, 0xFFFF)
                      + us(0x6000, 0x0011, 0xFFFF) + element(0x6000, 0x0040, "CS", "G")
                      + element(0x6000, 0x0050, "SS", origin) + us(0x6000, 0x0100, 1)
                      + us(0x6000, 0x0102, 0)
                      + element(0x6000, 0x3000, "OW", QByteArray(10000, '\x55'))
                      + element(0x7FE0, 0x0010, "OB", QByteArray(256, '\x40')));
}

bool writeHugeOverlay(benchmark::State &state, QString *path)
{
    *path = s_work->filePath(QStringLiteral("overlay.dcm"));
    if (QFile::exists(*path) || writeFile(*path, hugeOverlayFile()))
        return true;
    state.SkipWithError("cannot write the file");
    return false;
}

// Dropping the idle frames keeps iterations from adding up in the cache.
void dropIdleFrames()
{
    PixelDataCache::instance()->setPoolBudget(0, 0, 512u << 20);
    PixelDataCache::instance()->setPoolBudget(0, 64u << 20, 512u << 20);
}

void HugeOverlayOpen(benchmark::State &state)
{
    QString path;
    if (!writeHugeOverlay(state, &path))
        return;
    const double before = peakRssMb();
    for (auto _ : state) {
        benchmark::DoNotOptimize(openAsViewer(path));
        dropIdleFrames();
    }
    setPeakRss(state, before);
}
BENCHMARK(HugeOverlayOpen)->Unit(benchmark::kMillisecond);

// The thumbnail path decodes into an entry of its own.
void HugeOverlayThumbnail(benchmark::State &state)
{
    QString path;
    if (!writeHugeOverlay(state, &path))
        return;
    const double before = peakRssMb();
    for (auto _ : state) {
        DcmFileFormat file;
        QImage thumbnail;
        bool drawn = false;
        if (file.loadFile(QFile::encodeName(path).constData()).good())
            DicomUtils::renderFrameWithOverlay(&thumbnail, &file, 0, 64, 64, &drawn);
        benchmark::DoNotOptimize(drawn);
        dropIdleFrames();
    }
    setPeakRss(state, before);
}
BENCHMARK(HugeOverlayThumbnail)->Unit(benchmark::kMillisecond);

// Arguments: frames, and whether every frame is decoded too (1) or the
// header is read alone (0).
void PerFrameItems(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const bool decoded = state.range(1) == 1;
    const QString path = s_work->filePath(QStringLiteral("perframe-%1.dcm").arg(frames));
    QVector<double> z(frames);
    for (int i = 0; i < frames; ++i)
        z[i] = i;
    if (!QFile::exists(path) && !writeFile(path, perFrameFile(z))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const double before = peakRssMb();
    for (auto _ : state) {
        auto object = record(path);
        benchmark::DoNotOptimize(
            DicomUtils::loadObjectData(object.get(), decoded, decoded, nullptr, nullptr, nullptr));
        dropIdleFrames();
    }
    setPeakRss(state, before);
}
BENCHMARK(PerFrameItems)
    ->ArgNames({"frames", "decoded"})
    ->Args({20000, 0})
    ->Args({60000, 0})
    ->Args({20000, 1})
    ->Args({60000, 1})
    ->Unit(benchmark::kMillisecond);

// A deflated file of 32 KB that inflates to 32 MiB of empty elements (four
// million of eight zero bytes), its header read as the viewer reads it (0)
// and as DCMTK reads the same file on its own (1), which parses them all.
void EmptyElementFlood(benchmark::State &state)
{
    const bool dcmtk = state.range(0) == 1;
    const QString path = s_work->filePath(QStringLiteral("flood.dcm"));
    if (!QFile::exists(path)
        && !writeFile(path, part10(DeflatedDicom::Syntax,
                                   DeflatedDicom::piece(imageHeader(4, 4, 1, 8)) + DeflatedDicom::zeros(32u << 20)
                                       + DeflatedDicom::piece(element(0x7FE0, 0x0010, "OB", QByteArray(16, '\0')))
                                       + DeflatedDicom::end()))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const QByteArray encoded = QFile::encodeName(path);
    const double before = peakRssMb();
    for (auto _ : state) {
        DcmFileFormat fileFormat;
        const OFCondition status = dcmtk
            ? fileFormat.loadFileUntilTag(encoded.constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect,
                                          DCM_PixelData)
            : DicomUtils::loadFileHeader(&fileFormat, path);
        benchmark::DoNotOptimize(status.good());
    }
    setPeakRss(state, before);
}
BENCHMARK(EmptyElementFlood)->ArgName("dcmtk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A million empty private elements of one tag (12 MiB inflated from 12 KB),
// which only the budget of all elements a read may meet stops; as above.
void RepeatedElementFlood(benchmark::State &state)
{
    const bool dcmtk = state.range(0) == 1;
    const QString path = s_work->filePath(QStringLiteral("repeated.dcm"));
    if (!QFile::exists(path)
        && !writeFile(path, DeflatedDicom::file(imageHeader(4, 4, 1, 8) + element(0x0009, 0x0010, "LO", "HOSTILE")
                                                + element(0x0009, 0x1001, "OB", "").repeated(1 << 20)
                                                + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\0'))))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const QByteArray encoded = QFile::encodeName(path);
    for (auto _ : state) {
        DcmFileFormat fileFormat;
        const OFCondition status = dcmtk
            ? fileFormat.loadFileUntilTag(encoded.constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect,
                                          DCM_PixelData)
            : DicomUtils::loadFileHeader(&fileFormat, path);
        benchmark::DoNotOptimize(status.good());
    }
}
BENCHMARK(RepeatedElementFlood)->ArgName("dcmtk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The header read of a file as the viewer reads it, or as DCMTK reads it on
// its own, up to the Pixel Data in both.
void readHeaders(benchmark::State &state, const QString &path, bool dcmtk)
{
    const QByteArray encoded = QFile::encodeName(path);
    for (auto _ : state) {
        DcmFileFormat fileFormat;
        const OFCondition status = dcmtk
            ? fileFormat.loadFileUntilTag(encoded.constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect,
                                          DCM_PixelData)
            : DicomUtils::loadFileHeader(&fileFormat, path);
        benchmark::DoNotOptimize(status.good());
        state.counters["read"] = status.good() ? 1 : 0;
    }
}

// Header reads at the edge of the walks DCMTK takes, as the viewer reads
// them (0) and as DCMTK reads the same file on its own (1): 30 480 private
// creators before 45 045 private elements without one (846 KB; DCMTK looks
// through every creator for each; frames 0), and enhanced MRs of 2 000 and
// 26 000 frames whose per-frame items hold nested private sequences in tag
// order, as one vendor writes them (read whole).
void WalkedHeaders(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const bool flood = frames == 0;
    const bool dcmtk = state.range(1) == 1;
    const QString path = s_work->filePath(QStringLiteral("walked-%1.dcm").arg(frames));
    if (!QFile::exists(path)
        && !writeFile(path, flood ? BoundedReadFiles::creatorFlood(30480, 45045)
                                  : BoundedReadFiles::enhancedPrivateFrames(frames))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    readHeaders(state, path, dcmtk);
}
BENCHMARK(WalkedHeaders)
    ->ArgNames({"frames", "dcmtk"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({26000, 0})
    ->Args({26000, 1})
    ->Unit(benchmark::kMillisecond);

// A real vendor's per-frame layout: nibabel's philips_mprage.dcm (176 frames,
// each per-frame item about 114 elements and items: eleven functional group
// sequences and a private sequence of 68 elements under its creators) with
// its per-frame items repeated to the frame count, written by DCMTK with the
// undefined lengths the scanner gave them. The Pixel Data stays the file's
// own 176 frames: a header read stops at its tag.
QString vendorLayoutFile(int frames)
{
    const QString path = s_work->filePath(QStringLiteral("vendor-%1.dcm").arg(frames));
    if (QFile::exists(path))
        return path;
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(s_dataDir + QStringLiteral("/nibabel/philips_mprage.dcm")).constData()).bad())
        return {};
    DcmDataset *dataset = file.getDataset();
    DcmSequenceOfItems *perFrame = nullptr;
    if (dataset->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).bad() || !perFrame
        || perFrame->card() == 0)
        return {};
    std::vector<DcmItem *> real;
    for (DcmObject *item = perFrame->nextInContainer(nullptr); item; item = perFrame->nextInContainer(item))
        real.push_back(static_cast<DcmItem *>(item));
    for (size_t i = real.size(); i < size_t(frames); ++i)
        perFrame->append(new DcmItem(*real[i % real.size()]));
    for (size_t i = size_t(frames); i < real.size(); ++i)
        delete perFrame->remove(real[i]);
    if (dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData()).bad()
        || file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit, EET_UndefinedLength).bad())
        return {};
    return path;
}

// The header read of that layout as the viewer reads it (0) and as DCMTK
// reads the same file on its own (1), up to the Pixel Data in both.
void VendorLayoutHeaders(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const bool dcmtk = state.range(1) == 1;
    const QString path = vendorLayoutFile(frames);
    if (path.isEmpty()) {
        state.SkipWithError("philips_mprage.dcm absent: run scripts/fetch-nibabel-data.sh <build>/testdata");
        return;
    }
    readHeaders(state, path, dcmtk);
}
BENCHMARK(VendorLayoutHeaders)
    ->ArgNames({"frames", "dcmtk"})
    ->Args({176, 0})
    ->Args({176, 1})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({26000, 0})
    ->Args({26000, 1})
    ->Unit(benchmark::kMillisecond);

// A plain MR slice whose header is followed by 8 MiB of zero bytes before
// its pixels: a million empty elements to DCMTK; as above.
void ZeroRunHeader(benchmark::State &state)
{
    const bool dcmtk = state.range(0) == 1;
    const QString path = s_work->filePath(QStringLiteral("zero-run.dcm"));
    if (!QFile::exists(path)
        && !writeFile(path, part10("1.2.840.10008.1.2.1", imageHeader(4, 4, 1, 8) + QByteArray(8 << 20, '\0')
                                                             + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\0'))))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const QByteArray encoded = QFile::encodeName(path);
    for (auto _ : state) {
        DcmFileFormat fileFormat;
        const OFCondition status = dcmtk
            ? fileFormat.loadFileUntilTag(encoded.constData(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect,
                                          DCM_PixelData)
            : DicomUtils::loadFileHeader(&fileFormat, path);
        benchmark::DoNotOptimize(status.good());
    }
}
BENCHMARK(ZeroRunHeader)->ArgName("dcmtk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Deflated objects of many small elements, read as the viewer reads them:
// a measurement report of 5 000 measurement groups (0), an enhanced MR of
// 26 000 frames with every functional group per frame and undefined lengths
// (1), and a flood of four million items of one empty element behind 1.1 MB
// of incompressible bytes (2, 1.2 MB), each through the header read (0),
// the whole read (1) and a folder scan of the file alone (2). The process's
// processor time of one read, every thread's.
void DenseDeflatedReads(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const int reader = int(state.range(1));
    const QString folder = s_work->filePath(QStringLiteral("dense-%1").arg(kind));
    const QString path = folder + QStringLiteral("/file.dcm");
    if (!QFile::exists(path)
        && !(QDir().mkpath(folder)
             && writeFile(path, kind == 0   ? DenseDeflatedFiles::measurementReport(5000, false)
                                  : kind == 1 ? DenseDeflatedFiles::enhancedMr(26000, true)
                                              : BoundedReadFiles::itemFlood(1100 << 10, 4000000)))) {
        state.SkipWithError("cannot write the file");
        return;
    }
    const auto processCpu = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    const double before = peakRssMb();
    double cpu = 0;
    for (auto _ : state) {
        const double from = processCpu();
        bool read = false;
        if (reader == 2) {
            StudyCollection listed;
            DicomUtils::createStudyListByFolder(folder, &listed, nullptr);
            read = listed.objectCount() == 1;
        } else {
            DcmFileFormat fileFormat;
            read = (reader == 0 ? DicomUtils::loadFileHeader(&fileFormat, path)
                                : DicomUtils::loadFile(&fileFormat, path, EXS_Unknown))
                       .good();
        }
        cpu += processCpu() - from;
        state.counters["read"] = read ? 1 : 0;
    }
    state.counters["process_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["file_KB"] = double(QFileInfo(path).size()) / 1024.0;
    setPeakRss(state, before);
}
BENCHMARK(DenseDeflatedReads)
    ->ArgNames({"kind", "reader"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The thumbnail's bitmap needs a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    QTemporaryDir workDir;
    if (!workDir.isValid())
        return 1;
    s_work = &workDir;
    s_dataDir = qEnvironmentVariable("ORBILUX_BENCH_DATA_DIR", QStringLiteral(ORBILUX_BENCH_DATA_DIR));
    PixelDataCache *cache = PixelDataCache::create();
    cache->setPoolBudget(0, 64u << 20, 512u << 20);
    DicomObject::registerCacheTypes();
    DicomUtils::registerCodecs();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
