// The export's DICOMDIR stage: a DICOMDIR written for 1 000, 5 000, 8 000
// and 10 000 small CT images laid out as the export lays out its copies
// (PA/ST/SE/IM, 10 series of one study), beside what a user would run
// instead: dcmmkdir on the same folder, with and without its invent mode
// (+I), and DCMTK's DicomDirInterface with invent mode on for every file, as
// the writer used it before. Every image holds all the values the records
// need; the files are in the page cache when the timing starts. The time of
// the viewer's writer includes putting the DICOMDIR in place and syncing it
// and its folder; dcmmkdir's includes its process start, and its processor
// time is the counter dcmmkdir_cpu_s (the CPU column is this process's).
#include "DicomDirWriter.h"
#include "DicomObject.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include "SmallCtImages.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int SeriesCount = 10;

struct Medium
{
    QString root;
    QStringList files;
};

std::map<int, Medium> s_media;

using SmallCtImages::uid;
using SmallCtImages::writeImage;

bool writeMedium(const QString &root, int images, Medium &medium)
{
    medium.root = root;
    const QByteArray study = uid(SITE_STUDY_UID_ROOT);
    const int perSeries = images / SeriesCount;
    for (int s = 0; s < SeriesCount; ++s) {
        const QByteArray series = uid(SITE_SERIES_UID_ROOT);
        const QString folder = QStringLiteral("PA000001/ST000001/SE%1").arg(s + 1, 6, 10, QLatin1Char('0'));
        if (!QDir(root).mkpath(folder))
            return false;
        for (int i = 0; i < perSeries; ++i) {
            const QString path = root + QLatin1Char('/') + folder
                + QStringLiteral("/IM%1").arg(i + 1, 6, 10, QLatin1Char('0'));
            if (!writeImage(path, study, series, s + 1, i + 1))
                return false;
            medium.files << path;
        }
    }
    return medium.files.size() == images;
}

// The export's collection of copies: one object per file.
void fillCollection(const Medium &medium, StudyCollection &collection)
{
    const QSharedPointer<Study> study = collection.findOrCreateStudy(QStringLiteral("1.2.3"));
    QSharedPointer<Series> series;
    QString folder;
    for (int i = 0; i < medium.files.size(); ++i) {
        const QString path = medium.files.at(i);
        const QString itsFolder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (itsFolder != folder) {
            folder = itsFolder;
            series = Study::getOrCreateSeries(study, QStringLiteral("1.2.3.%1").arg(i));
        }
        series->findOrCreateObject(QStringLiteral("1.2.3.4.%1").arg(i), 1)->setFilePath(path);
    }
}

void BM_ExportDicomDir(benchmark::State &state)
{
    const Medium &medium = s_media[int(state.range(0))];
    StudyCollection collection;
    fillCollection(medium, collection);
    for (auto _ : state) {
        QString error;
        if (!DicomUtils::createDicomDirByStudyList(medium.root, &collection, error, nullptr)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
    }
    QFile::remove(medium.root + QStringLiteral("/DICOMDIR"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// DicomDirInterface as the writer configured it before: invent mode on for
// every file, which walks every record after each one added.
void BM_DcmtkInventModeEveryFile(benchmark::State &state)
{
    const Medium &medium = s_media[int(state.range(0))];
    QTemporaryDir out;
    const QByteArray dicomDir = QFile::encodeName(out.filePath(QStringLiteral("DICOMDIR")));
    const QByteArray root = QFile::encodeName(medium.root);
    for (auto _ : state) {
        DicomDirInterface dir;
        dir.enableInventMode(OFTrue);
        bool good = dir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose, dicomDir.constData(), "BENCH").good();
        for (const QString &file : medium.files) {
            if (!good)
                break;
            const QByteArray id = QFile::encodeName(file.mid(medium.root.size() + 1));
            good = dir.addDicomFile(id.constData(), root.constData()).good();
        }
        if (!good || dir.writeDicomDir().bad()) {
            state.SkipWithError("DCMTK refused the medium");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void runDcmmkdir(benchmark::State &state, bool invent)
{
    const Medium &medium = s_media[int(state.range(0))];
    QTemporaryDir out;
    QStringList arguments = {QStringLiteral("--recurse"), QStringLiteral("--input-directory"), medium.root,
                             QStringLiteral("--output-file"), out.filePath(QStringLiteral("DICOMDIR"))};
    if (invent)
        arguments << QStringLiteral("--invent");
    rusage before = {};
    ::getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("dcmmkdir"), arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError(process.readAllStandardError().constData());
            break;
        }
    }
    // The CPU column is this process's; dcmmkdir's own is here, per run.
    rusage after = {};
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    const double used =
        seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
    state.counters["dcmmkdir_cpu_s"] = used / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Dcmmkdir(benchmark::State &state)
{
    runDcmmkdir(state, false);
}

void BM_DcmmkdirInvent(benchmark::State &state)
{
    runDcmmkdir(state, true);
}

BENCHMARK(BM_ExportDicomDir)->Arg(1000)->Arg(5000)->Arg(8000)->Arg(10000)->ArgName("images")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dcmmkdir)->Arg(1000)->Arg(5000)->Arg(8000)->Arg(10000)->ArgName("images")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmmkdirInvent)->Arg(1000)->Arg(5000)->Arg(10000)->ArgName("images")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmtkInventModeEveryFile)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->ArgName("images")
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir dir;
    for (int images : {1000, 5000, 8000, 10000}) {
        const QString root = dir.filePath(QString::number(images));
        if (!QDir().mkpath(root) || !writeMedium(root, images, s_media[images])) {
            std::fprintf(stderr, "could not write the medium of %d images\n", images);
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
