// What opening a source costs: a folder scan, a DICOMDIR read and an XML
// study index read of one tree of 5 000 small MR files, next to a bare DCMTK
// load of every file and GDCM's scanner (the gdcmscanner program, recursive,
// with the 20 attributes the study list shows; its start, about 10 ms, is in
// its time). The tree is made here, in a temporary folder, from
// pydicom's MR_small.dcm with new UIDs (5 studies of 10 series of 100
// images), its DICOMDIR by dcmmkdir and its index ("index.xml", full image
// entries) from what the DICOMDIR lists; all of it is in the page cache when
// the timing starts.
#include "DicomDirReader.h"
#include "DicomFolderScan.h"
#include "DicomXmlIndexReader.h"
#include "DicomXmlIndexWriter.h"
#include "StudyCollection.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Builds one tree of DICOM files and times several ways of reading it. main fills s_root and
// s_files through synthesizeTree before it runs the benchmarks, which take both as fixed input.
// The readers of the folder, the DICOMDIR and the XML index each fill a new StudyCollection per
// iteration and fail unless its object count equals the number of files written, so an incomplete
// read never passes as a fast one. The other two benchmarks give the cost of plain loading and of
// an outside scanner for comparison.
constexpr int Studies = 5;
constexpr int SeriesPerStudy = 10;
constexpr int ImagesPerSeries = 100;

QString s_root;
QStringList s_files;

QString newUid(const char *root)
{
    char uid[100];
    return QString::fromLatin1(dcmGenerateUniqueIdentifier(uid, root));
}

// The Latin-1 copy lives until the end of the full expression, long enough for DCMTK to take the
// value from its pointer.
bool putUid(DcmItem *item, const DcmTagKey &tag, const QString &uid)
{
    return item->putAndInsertString(tag, uid.toLatin1().constData()).good();
}

// Loads the source once and saves it again under changed identifiers, so all files share the
// remaining attributes and the pixel data. Returns false at the first step that fails, and main
// then runs no benchmark.
bool synthesizeTree(const QString &root)
{
    const QString source =
        QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm");
    DcmFileFormat fileFormat;
    if (fileFormat.loadFile(QFile::encodeName(source).constData()).bad())
        return false;
    // DCMTK may leave large values in the source file until they are needed; fetching them now
    // means the repeated saves don't depend on that file.
    fileFormat.loadAllDataIntoMemory();
    DcmDataset *dataset = fileFormat.getDataset();
    DcmMetaInfo *meta = fileFormat.getMetaInfo();
    int number = 0;
    for (int st = 0; st < Studies; ++st) {
        // Set once per study and left in the shared dataset, so every series and image saved below
        // carries it; the series UID works the same way one level down.
        putUid(dataset, DCM_StudyInstanceUID, newUid(SITE_STUDY_UID_ROOT));
        for (int se = 0; se < SeriesPerStudy; ++se) {
            putUid(dataset, DCM_SeriesInstanceUID, newUid(SITE_SERIES_UID_ROOT));
            dataset->putAndInsertString(DCM_SeriesNumber, QByteArray::number(se + 1).constData());
            const QString folder = QStringLiteral("%1/ST%2/SE%3").arg(root).arg(st).arg(se, 2, 10, QLatin1Char('0'));
            if (!QDir().mkpath(folder))
                return false;
            for (int im = 0; im < ImagesPerSeries; ++im, ++number) {
                const QString instance = newUid(SITE_INSTANCE_UID_ROOT);
                putUid(dataset, DCM_SOPInstanceUID, instance);
                // The file header repeats the instance UID, and DICOM requires it to match the one
                // in the dataset.
                putUid(meta, DCM_MediaStorageSOPInstanceUID, instance);
                dataset->putAndInsertString(DCM_InstanceNumber, QByteArray::number(im + 1).constData());
                // Image 7 of series 3 in study 0 becomes ST0/SE03/IM0007 with instance number 8.
                // Names of at most eight capitals and digits keep to what a DICOMDIR allows for
                // its file IDs.
                const QString path = QStringLiteral("%1/IM%2").arg(folder).arg(im, 4, 10, QLatin1Char('0'));
                if (fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
                    return false;
                s_files << path;
            }
        }
    }
    QProcess dcmmkdir;
    // With the tree's root as working directory, "." names the whole tree and the DICOMDIR lands
    // beside the study folders.
    dcmmkdir.setWorkingDirectory(root);
    dcmmkdir.start(QStringLiteral("dcmmkdir"),
                   {QStringLiteral("-q"), QStringLiteral("+I"), QStringLiteral("+r"),
                    QStringLiteral("+id"), QStringLiteral(".")});
    // Waits up to five minutes; the wait also returns false when dcmmkdir cannot be started.
    if (!dcmmkdir.waitForFinished(300000) || dcmmkdir.exitCode() != 0
        || !QFileInfo::exists(root + QStringLiteral("/DICOMDIR")))
        return false;
    // Reads the new DICOMDIR back, and writes the index from that same collection only if it lists
    // all 5 x 10 x 100 = 5000 images. Both readers therefore have the same set of images to
    // deliver.
    StudyCollection listed;
    return DicomUtils::createStudyListByDicomDir(root, &listed, nullptr)
        && listed.objectCount() == s_files.size()
        && DicomUtils::createPatientXmlByStudyList(root + QStringLiteral("/index.xml"), &listed);
}

void BM_FolderScan(benchmark::State &state)
{
    int files = 0;
    for (auto _ : state) {
        std::unique_ptr<StudyCollection> collection(new StudyCollection);
        if (!DicomUtils::createStudyListByFolder(s_root, collection.get(), nullptr)
            || collection->objectCount() != s_files.size()) {
            state.SkipWithError("folder scan failed");
            break;
        }
        // Freeing the collection is kept out of the timing; left to the end of the scope, the
        // destructor would be measured with the scan.
        state.PauseTiming();
        collection.reset();
        state.ResumeTiming();
        files += s_files.size() + 2; // and the DICOMDIR and index, read and passed over
    }
    state.SetItemsProcessed(files);
}

void BM_DicomDirRead(benchmark::State &state)
{
    int records = 0;
    for (auto _ : state) {
        std::unique_ptr<StudyCollection> collection(new StudyCollection);
        if (!DicomUtils::createStudyListByDicomDir(s_root, collection.get(), nullptr)
            || collection->objectCount() != s_files.size()) {
            state.SkipWithError("DICOMDIR read failed");
            break;
        }
        state.PauseTiming();
        collection.reset();
        state.ResumeTiming();
        // Counts image records only, 5000 per pass, although a DICOMDIR also holds patient, study
        // and series records.
        records += s_files.size();
    }
    state.SetItemsProcessed(records);
}

void BM_XmlIndexRead(benchmark::State &state)
{
    // The index written by synthesizeTree; its path is built before the loop so that it costs no
    // measured time.
    const QString index = s_root + QStringLiteral("/index.xml");
    int records = 0;
    for (auto _ : state) {
        std::unique_ptr<StudyCollection> collection(new StudyCollection);
        if (!DicomUtils::createStudyListByXml(index, collection.get(), nullptr)
            || collection->objectCount() != s_files.size()) {
            state.SkipWithError("XML index read failed");
            break;
        }
        state.PauseTiming();
        collection.reset();
        state.ResumeTiming();
        records += s_files.size();
    }
    state.SetItemsProcessed(records);
}

void BM_BareDcmtkLoadFile(benchmark::State &state)
{
    // Encodes the file names ahead of the loop, which leaves only DCMTK's work in the timing.
    std::vector<QByteArray> paths;
    for (const QString &file : s_files)
        paths.push_back(QFile::encodeName(file));
    int files = 0;
    for (auto _ : state) {
        for (const QByteArray &path : paths) {
            // A new object per file, so its construction and destruction are part of the measured
            // cost, unlike the collections above, which are freed with the timer paused.
            DcmFileFormat fileFormat;
            benchmark::DoNotOptimize(fileFormat.loadFile(path.constData()).good());
        }
        files += int(paths.size());
    }
    state.SetItemsProcessed(files);
}

// The attributes of the study list's patient, study, series and image rows.
const char *const ScannedTags[] = {
    "0010,0010", "0010,0020", "0010,0030", "0010,0040", "0008,0020", "0008,0030", "0008,0050",
    "0008,1030", "0020,000d", "0020,000e", "0008,0060", "0020,0011", "0008,103e", "0008,0016",
    "0008,0018", "0020,0013", "0008,0023", "0008,0033", "0028,0010", "0028,0011",
};

void BM_GdcmScanner(benchmark::State &state)
{
    // Each tag adds a "-t" pair to the three leading arguments: 3 + 2 x 20 = 43 in all.
    QStringList arguments = { QStringLiteral("-r"), QStringLiteral("-d"), s_root };
    for (const char *tag : ScannedTags)
        arguments << QStringLiteral("-t") << QString::fromLatin1(tag);
    int files = 0;
    for (auto _ : state) {
        QProcess scanner;
        // Discards the scanner's listing, so QProcess does not have to collect it in memory.
        scanner.setStandardOutputFile(QProcess::nullDevice());
        scanner.start(QStringLiteral("gdcmscanner"), arguments);
        if (!scanner.waitForFinished(300000) || scanner.exitCode() != 0) {
            state.SkipWithError("gdcmscanner failed");
            break;
        }
        // Counts the DICOMDIR and the index too, as the folder scan does, so the two item rates
        // compare directly.
        files += s_files.size() + 2;
    }
    state.SetItemsProcessed(files);
}

} // namespace

// Wall-clock time is needed here: the scanner works in a child process, whose effort this
// process's own CPU time would not show.
BENCHMARK(BM_GdcmScanner)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FolderScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DicomDirRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_XmlIndexRead)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareDcmtkLoadFile)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    // Takes the library's own flags out of argv, so whatever remains is unknown and ends the run
    // before the costly tree is built.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Owns the tree and deletes it when main returns, so it has to outlive the benchmark run.
    QTemporaryDir dir;
    s_root = dir.path();
    if (!dir.isValid() || !synthesizeTree(s_root)) {
        std::fprintf(stderr, "could not synthesize the tree of %d files\n",
                     Studies * SeriesPerStudy * ImagesPerSeries);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
