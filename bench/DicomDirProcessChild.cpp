// One first read of a DICOMDIR in a fresh process, for
// bench_dicomdir_process, timed inside from the first call to the last
// clean-up:
//   viewer FOLDER  the study list's read (createStudyListByDicomDir with a
//                  controller, as the study list's thread calls it), the
//                  collection destroyed before the clock stops
//   dcmtk FOLDER   DCMTK's DcmDicomDir on FOLDER/DICOMDIR, its record tree
//                  walked depth first for the attributes the viewer keeps of
//                  each record type, then destroyed
// Prints the time in ms and the count of image and SR records listed.
#include "DicomDirReader.h"
#include "MethodController.h"
#include "StudyCollection.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const DcmTagKey PatientTags[] = { DCM_PatientID, DCM_PatientName, DCM_PatientSex, DCM_PatientBirthDate,
                                  DCM_PatientAge };
const DcmTagKey StudyTags[] = { DCM_StudyInstanceUID, DCM_AccessionNumber, DCM_Modality,
                                DCM_BodyPartExamined, DCM_StudyDate, DCM_StudyTime, DCM_StudyDescription };
const DcmTagKey SeriesTags[] = { DCM_SeriesInstanceUID, DCM_SeriesDescription, DCM_SeriesDate, DCM_SeriesTime,
                                 DCM_SeriesNumber, DCM_Modality, DCM_BodyPartExamined, DCM_InstitutionName };
const DcmTagKey ImageTags[] = { DCM_ReferencedSOPInstanceUIDInFile, DCM_ReferencedSOPClassUIDInFile,
                                DCM_ReferencedTransferSyntaxUIDInFile, DCM_ContentDate, DCM_ContentTime,
                                DCM_InstanceNumber, DCM_ReferencedFileID };

template <size_t N>
size_t readTags(DcmDirectoryRecord *record, const DcmTagKey (&tags)[N])
{
    size_t bytes = 0;
    OFString value;
    for (const DcmTagKey &tag : tags) {
        if (record->findAndGetOFStringArray(tag, value).good())
            bytes += value.size();
    }
    return bytes;
}

int dcmtkWalk(const char *folder)
{
    const std::string path = std::string(folder) + "/DICOMDIR";
    const Clock::time_point start = Clock::now();
    int images = 0;
    size_t bytes = 0;
    {
        DcmDicomDir dir(OFFilename(path.c_str()));
        std::vector<DcmDirectoryRecord *> stack = { &dir.getRootRecord() };
        while (!stack.empty()) {
            DcmDirectoryRecord *current = stack.back();
            stack.pop_back();
            switch (current->getRecordType()) {
            case ERT_Patient:
                bytes += readTags(current, PatientTags);
                break;
            case ERT_Study:
                bytes += readTags(current, StudyTags);
                break;
            case ERT_Series:
                bytes += readTags(current, SeriesTags);
                break;
            case ERT_Image:
            case ERT_SRDocument:
                bytes += readTags(current, ImageTags);
                ++images;
                break;
            default:
                break;
            }
            for (unsigned long i = current->cardSub(); i > 0; --i)
                stack.push_back(current->getSub(i - 1));
        }
    }
    const double ms = msSince(start);
    std::printf("%.3f %d %zu\n", ms, images, bytes);
    return 0;
}

int viewerRead(const char *folder)
{
    const QString root = QFile::decodeName(folder);
    const Clock::time_point start = Clock::now();
    int images = 0;
    {
        MethodController controller;
        std::unique_ptr<StudyCollection> collection(new StudyCollection);
        if (!DicomUtils::createStudyListByDicomDir(root, collection.get(), &controller))
            return 1;
        images = collection->objectCount();
    }
    const double ms = msSince(start);
    std::printf("%.3f %d\n", ms, images);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    // Both sides start alike: the application object and the log level are
    // set before the clock starts.
    QCoreApplication application(argc, argv);
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    if (std::strcmp(argv[1], "dcmtk") == 0)
        return dcmtkWalk(argv[2]);
    if (std::strcmp(argv[1], "viewer") == 0)
        return viewerRead(argv[2]);
    return 2;
}
