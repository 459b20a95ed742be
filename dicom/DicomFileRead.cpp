#include "DicomFileRead.h"

#include "DcmtkGuard.h"
#include "DicomMemoryInputStream.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Some writers end the file with the last fragment of its encapsulated Pixel
// Data and leave out the sequence delimiter: every fragment is there, read
// whole, and DCMTK's only complaint is the delimiter it did not find at the
// file's end. A file cut inside a fragment fails with another condition.
bool endsWithUndelimitedFragments(DcmFileFormat &fileFormat, const OFCondition &status, bool atEnd)
{
    if (status != EC_SequDelimitationItemMissing || !atEnd)
        return false;
    DcmObject *last = fileFormat.getDataset()->nextInContainer(nullptr);
    for (DcmObject *next = last; next; next = fileFormat.getDataset()->nextInContainer(next))
        last = next;
    return last && last->getTag() == DCM_PixelData && last->getLengthField() == DCM_UndefinedLength;
}

} // namespace

namespace StackBound {

OFCondition readFile(DcmFileFormat &fileFormat, const OFFilename &path, E_TransferSyntax readTransferSyntax,
                     Uint32 maxReadLength, const DcmTagKey &stopAt, E_FileReadMode readMode, offile_off_t byteBudget,
                     bool deflatedRefused, ReadEnd *end)
{
    StackBoundedInputStream<DcmInputFileStream> stream(path);
    if (byteBudget >= 0)
        stream.setByteBudget(byteBudget);
    stream.setDeflatedRefused(deflatedRefused);
    OFCondition status = stream.status();
    if (status.good())
        status = fileFormat.clear();
    if (status.bad())
        return status;
    const E_FileReadMode previous = fileFormat.getReadMode();
    fileFormat.setReadMode(readMode);
    fileFormat.transferInit();
    status = fileFormat.readUntilTag(stream, readTransferSyntax, EGL_noChange, maxReadLength, stopAt);
    fileFormat.transferEnd();
    fileFormat.setReadMode(previous);
    if (end)
        *end = stream.end();
    if (endsWithUndelimitedFragments(fileFormat, status, stream.good() && stream.eos()))
        return EC_Normal;
    // A stalled stream reads to DCMTK as one waiting for data; the cause
    // is the stream's. A stall in the last bytes of a header read may leave
    // DCMTK content, but the read went past its budget all the same.
    if ((status.bad() && stream.status().bad()) || stream.status() == overBudgetCondition())
        return stream.status();
    return status;
}

} // namespace StackBound

namespace {

// A header is parsed from the file's first bytes read at once: DCMTK's file
// stream opens, seeks and reads through stdio, several calls for a header of
// a few kilobytes, which a folder scan pays for every file it lists.
constexpr off_t HeaderChunk = 64 * 1024;

// False where the header was not read this way (no regular file, a header
// longer than the chunk, a parse error): the caller reads the file as DCMTK
// does, which also gives its usual condition.
bool readHeaderAtOnce(DcmFileFormat *fileFormat, const QByteArray &encoded, E_TransferSyntax readTransferSyntax,
                      const DcmTagKey &stopAt, OFCondition *status, StackBound::ReadEnd *end)
{
    // Not blocking: a named pipe would wait for a writer.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    const off_t size = std::min<off_t>(info.st_size, HeaderChunk);
    // Kept by each thread: a block this large taken from malloc for every
    // file made it sort its free lists each time.
    thread_local std::unique_ptr<char[]> buffer(new char[size_t(HeaderChunk)]);
    off_t got = 0;
    while (got < size) {
        const ssize_t count = ::read(fd, buffer.get() + got, size_t(size - got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += count;
    }
    ::close(fd);
    if (got != size)
        return false;
    // Without the end marked, a header running past the chunk asks for more
    // instead of ending as a truncated file.
    StackBoundedInputStream<DicomMemoryInputStream> stream(buffer.get(), offile_off_t(got), got == info.st_size,
                                                           OFFilename(encoded.constData()));
    stream.setByteBudget(offile_off_t(qint64(info.st_size) + DicomFileRead::HeaderInflation));
    fileFormat->clear();
    fileFormat->transferInit();
    const OFCondition read = fileFormat->readUntilTag(stream, readTransferSyntax, EGL_noChange,
                                                      DicomFileRead::MaxReadLength, stopAt);
    fileFormat->transferEnd();
    if (read.bad() || stream.status() == StackBound::overBudgetCondition()) {
        fileFormat->clear();
        return false;
    }
    *status = read;
    *end = stream.end();
    return true;
}

} // namespace

namespace DicomFileRead {

qint64 headerBudget(const QString &path)
{
    return QFileInfo(path).size() + HeaderInflation;
}

QByteArray fileIdentity(const QString &path)
{
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QByteArray();
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino))
        + ':' + QByteArray::number(qint64(status.st_size)) + ':'
        + QByteArray::number(qint64(status.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(status.st_ctim.tv_nsec));
}

DicomPixelDataStart pixelDataStart(DcmFileFormat *fileFormat, const StackBound::ReadEnd &end)
{
    DicomPixelDataStart start;
    start.length = end.pixelDataLength(fileFormat->getDataset()->getOriginalXfer());
    if (start.length >= 0)
        start.offset = end.offset;
    return start;
}

OFCondition loadUntil(DcmFileFormat *fileFormat, const QString &path, E_TransferSyntax readTransferSyntax,
                      const DcmTagKey &stopAt, bool deflatedAsHeader, DicomPixelDataStart *start)
{
    StackBound::ReadEnd end;
    if (start)
        *start = DicomPixelDataStart();
    if (!fileFormat || path.isEmpty())
        return EC_IllegalParameter;
    // Some converters write every element as UN: the values are there, only
    // their types are not. The dictionary's VR makes them readable.
    static const bool unknownVrConverted = [] {
        dcmEnableUnknownVRConversion.set(OFTrue);
        return true;
    }();
    Q_UNUSED(unknownVrConverted);
    const QByteArray encoded = QFile::encodeName(path);
    if (stopAt != DCM_UndefinedTagKey) {
        OFCondition status = EC_Normal;
        bool read = false;
        const OFCondition guarded = DcmtkGuard::runCondition("loadFile", path, [&] {
            read = readHeaderAtOnce(fileFormat, encoded, readTransferSyntax, stopAt, &status, &end);
            return status;
        });
        if (read && guarded.good()) {
            if (start)
                *start = pixelDataStart(fileFormat, end);
            return status;
        }
        fileFormat->clear();
    }
    // Only regular files: a folder opens like a file on Linux and fails later,
    // and a named pipe or a device found in a scanned folder would block the
    // reader or feed it without end.
    if (!QFileInfo(path).isFile())
        return EC_InvalidFilename;
    // As DcmFileFormat::loadFileUntilTag reads a file, through a stream that
    // bounds how deep the parse may nest and how much a header read inflates.
    const qint64 budget = stopAt != DCM_UndefinedTagKey ? headerBudget(path) : -1;
    const OFCondition status = DcmtkGuard::runCondition("loadFile", path, [&] {
        return StackBound::readFile(*fileFormat, OFFilename(encoded.constData()), readTransferSyntax, MaxReadLength,
                                    stopAt, ERM_autoDetect, offile_off_t(budget),
                                    deflatedAsHeader && stopAt == DCM_UndefinedTagKey, &end);
    });
    if (status == StackBound::deflatedCondition())
        return loadUntil(fileFormat, path, readTransferSyntax, DCM_PixelData, false, start);
    if (start && status.good() && stopAt == DCM_PixelData)
        *start = pixelDataStart(fileFormat, end);
    return status;
}

} // namespace DicomFileRead
