#include "DecoderTestSupport.h"
#include "DescriptorInputStream.h"
#include "FileIdentity.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr int kHeldFrames = 4;
constexpr int kHeldSide = 32; // 2 KiB a frame: the Pixel Data stays in the file, read through its descriptor

// A native multi-frame file, whose read is kept for its other frames.
bool writeHeldFramesFile(const QString &path, int instance = 0)
{
    DcmFileFormat fileFormat;
    DcmDataset *dataset = fileFormat.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID,
                                QByteArray("1.2.826.0.1.3680043.10.999.0.12.") + QByteArray::number(instance));
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.999.0.13");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.999.0.14");
    dataset->putAndInsertString(DCM_Modality, "OT");
    dataset->putAndInsertUint16(DCM_Rows, kHeldSide);
    dataset->putAndInsertUint16(DCM_Columns, kHeldSide);
    dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(kHeldFrames).constData());
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertUint16(DCM_BitsStored, 16);
    dataset->putAndInsertUint16(DCM_HighBit, 15);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    const std::vector<Uint16> pixels(kHeldFrames * kHeldSide * kHeldSide, 7);
    dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    return fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// The descriptors the process holds on files under the folder.
QStringList descriptorsUnder(const QString &folder)
{
    QStringList open;
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const QString target = entry.symLinkTarget();
        if (target.startsWith(prefix))
            open.append(target);
    }
    return open;
}

// A parsed file that says which thread frees it.
class NotedFileFormat : public DcmFileFormat
{
public:
    explicit NotedFileFormat(std::shared_ptr<std::promise<std::thread::id>> freed) : m_freed(std::move(freed)) {}
    ~NotedFileFormat() override { m_freed->set_value(std::this_thread::get_id()); }

private:
    std::shared_ptr<std::promise<std::thread::id>> m_freed;
};

enum class Records { OwnRecords, SeriesDeleted, ListCleared };

// Decodes two frames of each file through a record of its own, so each read
// is kept, and lets go of the records as `records` says.
void decodeThroughRecords(const QStringList &paths, Records records)
{
    const auto decode = [](DicomObject *record) {
        for (int frame = 0; frame < 2; ++frame)
            ASSERT_NE(record->lockFramePixelData(frame).data(), nullptr) << frame;
    };
    if (records == Records::ListCleared) {
        StudyCollection collection;
        for (const QString &path : paths)
            ASSERT_TRUE(DicomUtils::addFolderFileToCollection(path, &collection));
        {
            const QSharedPointer<Series> series = collection.studyAt(0)->seriesAt(0);
            ASSERT_EQ(series->objectCount(), paths.size());
            for (int i = 0; i < series->objectCount(); ++i)
                decode(series->objectAt(i));
        }
        ASSERT_EQ(HeldFileReads::count(), paths.size());
        collection.clear();
        return;
    }
    Series series(QStringLiteral("1.2.826.0.1.3680043.10.999.0.14"), QWeakPointer<Study>());
    std::vector<std::unique_ptr<DicomObject>> own;
    for (const QString &path : paths) {
        std::unique_ptr<DicomObject> record = recordFor(path);
        decode(record.get());
        if (records == Records::SeriesDeleted)
            series.addObject(record.release());
        else
            own.push_back(std::move(record));
    }
    ASSERT_EQ(HeldFileReads::count(), paths.size());
}

} // namespace

// A kept read holds its file open; the records that used it gone (a study
// closed, the list cleared), nothing of the files stays open, whether the
// records were the caller's own, a deleted series' or those a scan put in a
// list that was cleared. Kept reads outlived them until newer reads or a
// save took their place.
TEST(HeldFileReads, RecordsLetGoLeaveNoDescriptorOfTheirFilesOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths.append(dir.filePath(QStringLiteral("frames%1.dcm").arg(i)));
        ASSERT_TRUE(writeHeldFramesFile(paths.last(), i));
    }
    for (const Records records : {Records::OwnRecords, Records::SeriesDeleted, Records::ListCleared}) {
        SCOPED_TRACE(int(records));
        HeldFileReads::forgetAll();
        decodeThroughRecords(paths, records);
        EXPECT_EQ(descriptorsUnder(dir.path()), QStringList());
        EXPECT_EQ(HeldFileReads::count(), 0);
    }
}

// The last record of a kept read deleted: the file is closed before the
// deletion returns, and the parsed header is freed on another thread. It
// was freed on the thread that deleted the record, the GUI thread as a list
// was cleared (a tenth of a second and more for an enhanced header).
TEST(HeldFileReads, AReadGivenUpClosesItsFileAtOnceAndIsFreedOnAnotherThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("frames.dcm"));
    ASSERT_TRUE(writeHeldFramesFile(path));
    HeldFileReads::forgetAll();
    std::unique_ptr<DicomObject> record = recordFor(path);
    auto freed = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> freedOn = freed->get_future();
    {
        std::unique_ptr<DcmFileFormat> file = std::make_unique<NotedFileFormat>(freed);
        ASSERT_TRUE(file->loadFile(QFile::encodeName(path).constData()).good());
        const HeldFileReads::Lease lease =
            HeldFileReads::keep(path, record->recordId(), FileIdentity::of(path), &file,
                                HeldDescriptor::open(QFile::encodeName(path).constData()));
        ASSERT_TRUE(lease);
    }
    ASSERT_EQ(descriptorsUnder(dir.path()).size(), 1);

    record.reset();
    EXPECT_EQ(descriptorsUnder(dir.path()), QStringList());
    EXPECT_EQ(HeldFileReads::count(), 0);
    ASSERT_EQ(freedOn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(freedOn.get(), std::this_thread::get_id());
}

// Two records of one file (a study and a copy of its series): the read
// lives while either uses it.
TEST(HeldFileReads, AReadLivesWhileAnyRecordUsesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("frames.dcm"));
    ASSERT_TRUE(writeHeldFramesFile(path));
    HeldFileReads::forgetAll();
    std::unique_ptr<DicomObject> first = recordFor(path);
    std::unique_ptr<DicomObject> second = recordFor(path);
    ASSERT_NE(first->lockFramePixelData(0).data(), nullptr);
    ASSERT_NE(second->lockFramePixelData(1).data(), nullptr);
    first.reset();
    EXPECT_EQ(HeldFileReads::count(), 1);
    EXPECT_EQ(descriptorsUnder(dir.path()).size(), 1);
    second.reset();
    EXPECT_EQ(HeldFileReads::count(), 0);
    EXPECT_EQ(descriptorsUnder(dir.path()), QStringList());
}

// The medium a closed study's multi-frame file was on unmounts: a scratch
// tmpfs, mounted where the test may mount one (as root).
TEST(HeldFileReads, AMediumUnmountsOnceTheRecordsOfItsFilesAreGone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a scratch medium takes root";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    HeldFileReads::forgetAll();
    const QStringList paths = {dir.filePath(QStringLiteral("cine.dcm"))};
    bool decoded = writeHeldFramesFile(paths.first());
    if (decoded)
        decodeThroughRecords(paths, Records::ListCleared);
    const int unmounted = ::umount2(mountPoint.constData(), 0);
    const int cause = errno;
    if (unmounted != 0)
        ::umount2(mountPoint.constData(), MNT_DETACH);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(unmounted, 0) << std::strerror(cause);
}

// What counts as the same file: what changes its bytes or puts another file
// under its name gives another identity; what changes only its metadata (and
// its change time) does not, so a kept read and the frames agree. A chmod,
// a link or an attribute gave up a kept read, whose identity held the change
// time, while the frames decoded from it stayed.
TEST(FileIdentity, ChangesWithTheContentOrTheFileNotWithItsMetadata)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("frames.dcm"));
    const QByteArray name = QFile::encodeName(path);
    struct Case
    {
        const char *name;
        bool changed;
        std::function<bool()> change;
    };
    int links = 0;
    const Case cases[] = {
        {"chmod", false, [&] { return ::chmod(name.constData(), 0600) == 0; }},
        {"a hard link", false,
         [&] { return ::link(name.constData(), QFile::encodeName(path + QString::number(++links)).constData()) == 0; }},
        {"a user attribute", false,
         [&] { return ::setxattr(name.constData(), "user.orbilux", "1", 1, 0) == 0 || errno == ENOTSUP; }},
        {"modified a second later", true,
         [&] {
             struct stat status = {};
             if (::stat(name.constData(), &status) != 0)
                 return false;
             const struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
             return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
         }},
        {"modified a nanosecond later", true,
         [&] {
             struct stat status = {};
             if (::stat(name.constData(), &status) != 0)
                 return false;
             const long nanoseconds = status.st_mtim.tv_nsec == 0 ? 1 : status.st_mtim.tv_nsec - 1;
             const struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec, nanoseconds}};
             return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
         }},
        {"a byte appended", true,
         [&] {
             QFile file(path);
             return file.open(QIODevice::Append) && file.write("x", 1) == 1;
         }},
        {"a byte appended, the modification time set back", true,
         [&] {
             struct stat status = {};
             if (::stat(name.constData(), &status) != 0)
                 return false;
             {
                 QFile file(path);
                 if (!file.open(QIODevice::Append) || file.write("x", 1) != 1)
                     return false;
             }
             const struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
             return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
         }},
        {"another file renamed over it", true,
         [&] {
             const QString other = dir.filePath(QStringLiteral("other.dcm"));
             return writeHeldFramesFile(other)
                 && ::rename(QFile::encodeName(other).constData(), name.constData()) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeHeldFramesFile(path));
        HeldFileReads::forgetAll();
        std::unique_ptr<DicomObject> record = recordFor(path);
        ASSERT_NE(record->lockFramePixelData(0).data(), nullptr);
        const FileIdentity before = FileIdentity::of(path);
        ASSERT_FALSE(before.isNull());
        ASSERT_TRUE(c.change());
        EXPECT_EQ(FileIdentity::of(path) != before, c.changed);
        // The kept read is the same file's while the identity says so.
        EXPECT_EQ(bool(HeldFileReads::take(path, record->recordId())), !c.changed);
        EXPECT_EQ(record->fileChangedSinceRead(), c.changed);
    }
    HeldFileReads::forgetAll();
}
