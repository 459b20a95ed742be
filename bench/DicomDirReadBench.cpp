// Reading a DICOMDIR of 1 000, 5 000 and 10 000 image records into the study
// list's collection, beside DCMTK's own DcmDicomDir reading the same file and
// walking its records for the same attributes (patient, study, series and
// image texts, UIDs and file IDs). Each DICOMDIR is written here by
// DcmDicomDir (5 studies of 10 series), with an empty file behind every
// record, so that every file ID resolves; all of it is in the page cache when
// the timing starts.
#include "DicomUtils.h"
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

constexpr int Studies = 5;
constexpr int SeriesPerStudy = 10;

std::map<int, QString> s_roots;

QByteArray uid(const char *root)
{
    char text[100];
    return QByteArray(dcmGenerateUniqueIdentifier(text, root));
}

DcmDirectoryRecord *record(E_DirRecType type, const char *fileId = nullptr)
{
    return new DcmDirectoryRecord(type, fileId, OFFilename());
}

// A medium of `images` image records below one patient, its folders and
// (empty) files made too.
bool writeMedium(const QString &root, int images)
{
    const QByteArray path = QFile::encodeName(root + QStringLiteral("/DICOMDIR"));
    DcmDicomDir dir(OFFilename(path.constData()), "BENCH");
    DcmDirectoryRecord *patient = record(ERT_Patient);
    patient->putAndInsertString(DCM_PatientID, "P1");
    patient->putAndInsertString(DCM_PatientName, "Bench^Patient");
    dir.getRootRecord().insertSub(patient);
    const int perSeries = images / (Studies * SeriesPerStudy);
    int number = 0;
    for (int st = 0; st < Studies; ++st) {
        DcmDirectoryRecord *study = record(ERT_Study);
        study->putAndInsertString(DCM_StudyInstanceUID, uid(SITE_STUDY_UID_ROOT).constData());
        study->putAndInsertString(DCM_StudyDate, "20260101");
        study->putAndInsertString(DCM_StudyTime, "101010");
        study->putAndInsertString(DCM_StudyDescription, "Bench study");
        study->putAndInsertString(DCM_AccessionNumber, "A1");
        patient->insertSub(study);
        for (int se = 0; se < SeriesPerStudy; ++se) {
            DcmDirectoryRecord *series = record(ERT_Series);
            series->putAndInsertString(DCM_SeriesInstanceUID, uid(SITE_SERIES_UID_ROOT).constData());
            series->putAndInsertString(DCM_Modality, "MR");
            series->putAndInsertString(DCM_SeriesNumber, QByteArray::number(se + 1).constData());
            study->insertSub(series);
            const QString folder = QStringLiteral("ST%1/SE%2").arg(st).arg(se, 2, 10, QLatin1Char('0'));
            if (!QDir(root).mkpath(folder))
                return false;
            for (int im = 0; im < perSeries; ++im, ++number) {
                const QString name = QStringLiteral("IM%1").arg(im, 4, 10, QLatin1Char('0'));
                QFile file(root + QLatin1Char('/') + folder + QLatin1Char('/') + name);
                if (!file.open(QIODevice::WriteOnly))
                    return false;
                QString id = folder + QLatin1Char('/') + name;
                const QByteArray fileId = id.replace(QLatin1Char('/'), QLatin1Char('\\')).toLatin1();
                DcmDirectoryRecord *image = record(ERT_Image, fileId.constData());
                image->putAndInsertString(DCM_ReferencedSOPClassUIDInFile, UID_MRImageStorage);
                image->putAndInsertString(DCM_ReferencedSOPInstanceUIDInFile, uid(SITE_INSTANCE_UID_ROOT).constData());
                image->putAndInsertString(DCM_ReferencedTransferSyntaxUIDInFile, UID_LittleEndianExplicitTransferSyntax);
                image->putAndInsertString(DCM_InstanceNumber, QByteArray::number(im + 1).constData());
                series->insertSub(image);
            }
        }
    }
    return dir.write().good() && number == images;
}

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
        if (!QDir().mkpath(root) || !writeMedium(root, images)) {
            std::fprintf(stderr, "could not write the medium of %d images\n", images);
            return 1;
        }
        s_roots[images] = root;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
