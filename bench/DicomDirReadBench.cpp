// Reading a DICOMDIR of 1 000, 5 000 and 10 000 image records into the study
// list's collection, beside DCMTK's own DcmDicomDir reading the same file and
// walking its records for the same attributes (patient, study, series and
// image texts, UIDs and file IDs). Each DICOMDIR is written here by
// DcmDicomDir (5 studies of 10 series), with an empty file behind every
// record, so that every file ID resolves; all of it is in the page cache when
// the timing starts.
#include "DicomDirMedium.h"
#include "DicomDirReader.h"
#include "StudyCollection.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

std::map<int, QString> s_roots;

void BM_DicomDirRead(benchmark::State &state)
{
    const int images = int(state.range(0));
    const QString root = s_roots[images];
    for (auto _ : state) {
        std::unique_ptr<StudyCollection> collection(new StudyCollection);
        if (!DicomUtils::createStudyListByDicomDir(root, collection.get(), nullptr)
            || collection->objectCount() != images) {
            state.SkipWithError("DICOMDIR read failed");
            break;
        }
        state.PauseTiming();
        collection.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * images);
}

// DCMTK's walk: the same file read by DcmDicomDir, every record visited and
// the attributes the study list keeps read as strings.
void BM_DcmDicomDirWalk(benchmark::State &state)
{
    const int images = int(state.range(0));
    const QByteArray path = QFile::encodeName(s_roots[images] + QStringLiteral("/DICOMDIR"));
    static const DcmTagKey tags[] = { DCM_PatientID, DCM_PatientName, DCM_StudyInstanceUID, DCM_StudyDate,
                                      DCM_StudyTime, DCM_StudyDescription, DCM_AccessionNumber,
                                      DCM_SeriesInstanceUID, DCM_Modality, DCM_SeriesNumber,
                                      DCM_ReferencedFileID, DCM_ReferencedSOPClassUIDInFile,
                                      DCM_ReferencedSOPInstanceUIDInFile,
                                      DCM_ReferencedTransferSyntaxUIDInFile, DCM_InstanceNumber };
    for (auto _ : state) {
        DcmDicomDir dir(OFFilename(path.constData()));
        int found = 0;
        OFString value;
        // Depth first over the record tree.
        std::vector<DcmDirectoryRecord *> stack = { &dir.getRootRecord() };
        while (!stack.empty()) {
            DcmDirectoryRecord *current = stack.back();
            stack.pop_back();
            for (const DcmTagKey &tag : tags)
                current->findAndGetOFStringArray(tag, value);
            if (current->getRecordType() == ERT_Image)
                ++found;
            for (unsigned long i = current->cardSub(); i > 0; --i)
                stack.push_back(current->getSub(i - 1));
        }
        if (found != images) {
            state.SkipWithError("DcmDicomDir walk failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * images);
}

BENCHMARK(BM_DicomDirRead)->Arg(1000)->Arg(5000)->Arg(10000)->ArgName("images")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DcmDicomDirWalk)->Arg(1000)->Arg(5000)->Arg(10000)->ArgName("images")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir dir;
    for (int images : { 1000, 5000, 10000 }) {
        const QString root = dir.filePath(QString::number(images));
        if (!QDir().mkpath(root) || !DicomDirMedium::writeMedium(root, images)) {
            std::fprintf(stderr, "could not write the medium of %d images\n", images);
            return 1;
        }
        s_roots[images] = root;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
