// One folder scan as its own process, for bench_folder_scan_process:
//   viewer FOLDER  the study list's scan (createStudyListByFolder) with the
//                  thread pool sized as the viewer sizes it
//   dcmtk FOLDER   a bare one-thread DCMTK scan: every file parsed up to
//                  its pixel data and the study list's 20 attributes read
// Prints the count of files listed (viewer) or parsed (dcmtk).
#include "CpuBudget.h"
#include "DicomFolderScan.h"
#include "StudyCollection.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The same attributes, in the same order, as the tags BM_FolderScanProcess passes to gdcmscanner;
// change both together or the two scans no longer do equal work. All are in groups below Pixel
// Data's, so a parse that stops there has read them.
const DcmTagKey ScannedTags[] = {
    DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex, DCM_StudyDate,
    DCM_StudyTime, DCM_AccessionNumber, DCM_StudyDescription, DCM_StudyInstanceUID,
    DCM_SeriesInstanceUID, DCM_Modality, DCM_SeriesNumber, DCM_SeriesDescription,
    DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_InstanceNumber, DCM_ContentDate, DCM_ContentTime,
    DCM_Rows, DCM_Columns,
};

// Appends the regular files below the folder, in the order readdir gives them. A folder that
// cannot be opened adds nothing and raises no error.
void listFiles(const std::string &folder, std::vector<std::string> *files)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // Closed before descending, so only one directory handle is open at a time however deep the
    // tree is.
    closedir(dir);
    for (const std::string &name : names) {
        const std::string path = folder + '/' + name;
        struct stat info;
        // lstat does not follow symbolic links, so a link is neither a folder nor a regular file
        // here and is skipped; a link back to a parent cannot cause endless recursion.
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            listFiles(path, files);
        else if (S_ISREG(info.st_mode))
            files->push_back(path);
    }
}

int bareScan(const char *folder)
{
    std::vector<std::string> files;
    listFiles(folder, &files);
    int parsed = 0;
    size_t sink = 0;
    for (const std::string &path : files) {
        DcmFileFormat file;
        // Reading stops at Pixel Data, so the image itself is not loaded. A file that fails to
        // parse is left out of the count without failing the scan.
        if (file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                  ERM_autoDetect, DCM_PixelData)
                .bad())
            continue;
        ++parsed;
        DcmDataset *dataset = file.getDataset();
        for (const DcmTagKey &tag : ScannedTags) {
            OFString value;
            // Fetches all values of a multi-valued attribute as one string. A missing attribute
            // adds nothing; the summed lengths are printed, which gives the values read a use.
            if (dataset->findAndGetOFStringArray(tag, value).good())
                sink += value.size();
        }
    }
    std::printf("%d %zu\n", parsed, sink);
    return 0;
}

int viewerScan(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Set before the scan starts, so that work it gives the global pool runs under this limit.
    QThreadPool::globalInstance()->setMaxThreadCount(CpuBudget::threads());
    StudyCollection collection;
    // A failed scan exits with 1, which runMs turns into a negative time and the benchmark into an
    // error.
    if (!DicomUtils::createStudyListByFolder(QString::fromLocal8Bit(argv[2]), &collection, nullptr))
        return 1;
    std::printf("%d\n", collection.objectCount());
    return 0;
}

} // namespace

// Exits with 2 on a wrong argument count or an unknown mode. The dcmtk mode creates no
// QCoreApplication, so its process time does not include that setup.
int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    if (std::strcmp(argv[1], "dcmtk") == 0)
        return bareScan(argv[2]);
    if (std::strcmp(argv[1], "viewer") == 0)
        return viewerScan(argc, argv);
    return 2;
}
