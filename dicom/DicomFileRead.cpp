#include "DicomFileRead.h"

#include "DcmtkGuard.h"
#include "DescriptorInputStream.h"
#include "DicomMemoryInputStream.h"
#include "Logger.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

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

// The syntax a file's meta header names where the header is sound: group
// 0002 read as its group length says, the Transfer Syntax UID in it once,
// as a UI of one known value. EXS_Unknown otherwise (no meta header, or one
// that made DCMTK read the dataset in a syntax it guessed, or from the
// wrong place).
E_TransferSyntax soundlyNamedSyntax(int fd, off_t size)
{
    constexpr off_t Start = 132;
    std::vector<unsigned char> first(size_t(std::min<off_t>(size, 16 * 1024)));
    const unsigned char *bytes = first.data();
    const ssize_t got = ::pread(fd, first.data(), first.size(), 0);
    if (got < Start + 12 || std::memcmp(bytes + 128, "DICM", 4) != 0)
        return EXS_Unknown;
    const auto word = [&](ssize_t at) { return Uint16(bytes[at] | bytes[at + 1] << 8); };
    const auto dword = [&](ssize_t at) { return Uint32(word(at)) | Uint32(word(at + 2)) << 16; };
    if (word(Start) != 0x0002 || word(Start + 2) != 0x0000 || std::memcmp(bytes + Start + 4, "UL", 2) != 0
        || word(Start + 6) != 4)
        return EXS_Unknown;
    const Uint32 declared = dword(Start + 8);
    ssize_t at = Start + 12;
    int syntaxes = 0;
    E_TransferSyntax named = EXS_Unknown;
    while (at + 8 <= got && word(at) == 0x0002) {
        const char vr[3] = {char(bytes[at + 4]), char(bytes[at + 5]), '\0'};
        const bool longLength = DcmVR(vr).usesExtendedLengthEncoding();
        const ssize_t head = longLength ? 12 : 8;
        if (at + head > got)
            return EXS_Unknown;
        const ssize_t length = longLength ? ssize_t(dword(at + 8)) : ssize_t(word(at + 6));
        if (length > got - at - head)
            return EXS_Unknown;
        if (word(at + 2) == 0x0010) {
            ++syntaxes;
            QByteArray uid(reinterpret_cast<const char *>(bytes + at + head), int(length));
            while (uid.endsWith('\0') || uid.endsWith(' '))
                uid.chop(1);
            if (std::strcmp(vr, "UI") == 0 && !uid.contains('\\'))
                named = DcmXfer(uid.constData()).getXfer();
        }
        at += head + length;
    }
    if (syntaxes != 1 || qint64(declared) != qint64(at - Start - 12))
        return EXS_Unknown;
    return named;
}

// Some files end in zero padding whose length is no multiple of an element
// header's: after the last whole element, fewer than a tag and length are
// left, all zero. DCMTK reads them as an element cut short and fails the
// read, though every element before them is whole. Only where the dataset
// was read in the syntax a sound meta header names: a meta header that made
// DCMTK misread the dataset can leave it ending in just such bytes, inside
// an element of the misread bytes, and DCMTK's failure then stands.
bool endsWithShortZeroPadding(const OFCondition &status, const char *path, offile_off_t at, E_TransferSyntax readIn)
{
    if (status != EC_StreamNotifyClient || !path || at < 0)
        return false;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    unsigned char tail[8] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > at && info.st_size - at < 8
        && readIn != EXS_Unknown && soundlyNamedSyntax(fd, info.st_size) == readIn)
        got = ::pread(fd, tail, size_t(info.st_size - at), at);
    ::close(fd);
    return got > 0 && got == ssize_t(info.st_size - at)
        && std::all_of(tail, tail + got, [](unsigned char byte) { return byte == 0; });
}

} // namespace

namespace StackBound {

namespace {

template <class Stream>
OFCondition parseFile(ParseBoundedInputStream<Stream> &stream, DcmFileFormat &fileFormat, const OFFilename &path,
                      E_TransferSyntax readTransferSyntax, Uint32 maxReadLength, const DcmTagKey &stopAt,
                      E_FileReadMode readMode, ByteBudget byteBudget, bool deflatedRefused, ReadEnd *end)
{
    if (byteBudget.bytes >= 0)
        stream.setByteBudget(byteBudget.bytes);
    stream.setPixelAllowance(byteBudget.pixels);
    if (byteBudget.stopped)
        stream.setStopCheck(byteBudget.stopped);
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
    if (stream.good()
        && endsWithShortZeroPadding(status, path.getCharPointer(), stream.end().offset,
                                    fileFormat.getDataset()->getOriginalXfer()))
        return EC_Normal;
    // A stalled stream reads to DCMTK as one waiting for data; the cause
    // is the stream's. A stall in the last bytes of a header read may leave
    // DCMTK content, but the read went past its budget all the same.
    if ((status.bad() && stream.status().bad()) || stream.status() == overBudgetCondition())
        return stream.status();
    return status;
}

} // namespace

OFCondition readFile(DcmFileFormat &fileFormat, const OFFilename &path, E_TransferSyntax readTransferSyntax,
                     Uint32 maxReadLength, const DcmTagKey &stopAt, E_FileReadMode readMode, ByteBudget byteBudget,
                     bool deflatedRefused, ReadEnd *end, std::shared_ptr<HeldDescriptor> *file)
{
    // The parse reads the descriptor its budgets are taken from: had DCMTK
    // opened the path itself after a look at the name, a file put in its
    // place between the two would be read under another's budgets. The
    // values it leaves in the file are read through that descriptor too.
    ParseBoundedInputStream<DescriptorInputStream> stream(path);
    if (file)
        *file = stream.file();
    if (const std::shared_ptr<HeldDescriptor> &held = stream.file()) {
        const qint64 size = qint64(held->size());
        stream.setElementBudget(DicomFileRead::elementBudget(size));
        stream.setDiskBudgets(bytesOnDisk(held->fd(), size));
    }
    return parseFile(stream, fileFormat, path, readTransferSyntax, maxReadLength, stopAt, readMode, byteBudget,
                     deflatedRefused, end);
}

} // namespace StackBound

namespace {

// A header is parsed from the file's first bytes read at once: DCMTK's file
// stream opens, seeks and reads through stdio, several calls for a header of
// a few kilobytes, which a folder scan pays for every file it lists.
constexpr off_t HeaderChunk = 64 * 1024;

// False where the header was not read this way (no regular file, a parse
// error): the caller reads the file as DCMTK does, which also gives its
// usual condition.
bool readHeaderAtOnce(DcmFileFormat *fileFormat, const QByteArray &encoded, E_TransferSyntax readTransferSyntax,
                      const DcmTagKey &stopAt, bool deflatedRefused, OFCondition *status, StackBound::ReadEnd *end,
                      FileIdentity *identity)
{
    // Not blocking: a named pipe would wait for a writer.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Closed however the parse ends, an exception of DCMTK's included.
    const std::unique_ptr<const int, void (*)(const int *)> closed(&fd, [](const int *open) { ::close(*open); });
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The file as the descriptor read found it, however its path changes
    // during the read.
    if (identity)
        *identity = FileIdentity::of(info);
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
    if (got != size)
        return false;
    // A header running past the chunk reads on from the file: parsed again
    // from the start through DCMTK's stream, the chunk took a large header's
    // read a tenth longer.
    ParseBoundedInputStream<DicomMemoryInputStream> stream(buffer.get(), offile_off_t(got), got == info.st_size,
                                                           OFFilename(encoded.constData()));
    stream.readOnFrom(fd, offile_off_t(info.st_size));
    stream.setByteBudget(offile_off_t(DicomFileRead::headerBudgetOf(qint64(info.st_size))));
    stream.setElementBudget(DicomFileRead::elementBudget(qint64(info.st_size)));
    stream.setDiskBudgets(StackBound::bytesOnDisk(fd, qint64(info.st_size)));
    stream.setDeflatedRefused(deflatedRefused);
    fileFormat->clear();
    fileFormat->transferInit();
    const OFCondition read = fileFormat->readUntilTag(stream, readTransferSyntax, EGL_noChange,
                                                      DicomFileRead::MaxReadLength, stopAt);
    fileFormat->transferEnd();
    // The file's first bytes already hold more elements than all of it may:
    // reading it again from the start would meet them again.
    // A refused deflated dataset would be refused again, a stopped read
    // stopped again.
    if (stream.status() == StackBound::tooManyElementsCondition()
        || stream.status() == StackBound::outOfOrderCondition()
        || stream.status() == StackBound::creatorLookupsCondition()
        || stream.status() == StackBound::memoryCondition()
        || stream.status() == StackBound::machineMemoryCondition()
        || stream.status() == StackBound::parseTimeCondition()
        || stream.status() == StackBound::deflatedCondition()
        || stream.status() == StackBound::stoppedCondition()) {
        fileFormat->clear();
        *status = stream.status();
        *end = stream.end();
        return true;
    }
    if (read.bad() || stream.status() == StackBound::overBudgetCondition()) {
        fileFormat->clear();
        return false;
    }
    *status = read;
    *end = stream.end();
    return true;
}

// A read the viewer's own bounds stopped: the cause is worth a line, as
// DCMTK's own refusals of a malformed file are not.
bool refusedByBound(const OFCondition &status)
{
    return status == StackBound::tooManyElementsCondition() || status == StackBound::outOfOrderCondition()
        || status == StackBound::creatorLookupsCondition() || status == StackBound::overBudgetCondition()
        || status == StackBound::memoryCondition() || status == StackBound::machineMemoryCondition()
        || status == StackBound::parseTimeCondition() || status == StackBound::exceededCondition();
}

// DCMTK's header read stops at the first tag at or past the one asked for,
// whatever that tag is. Past it, where the read did not stop at that tag
// itself, lie bytes the whole read goes on to parse: a dataset read in a
// syntax its meta header names wrongly, or one that a meta group length
// running past the meta header starts inside an element.
bool stoppedPastTag(DcmFileFormat *fileFormat, const StackBound::ReadEnd &end, const DcmTagKey &stopAt)
{
    const DcmXfer xfer(fileFormat->getDataset()->getOriginalXfer());
    if (xfer.getXfer() == EXS_Unknown || end.tailSize < 8)
        return false;
    const bool little = xfer.getByteOrder() != EBO_BigEndian;
    const auto word = [&](int at) -> Uint16 {
        return little ? Uint16(end.tail[at] | end.tail[at + 1] << 8) : Uint16(end.tail[at] << 8 | end.tail[at + 1]);
    };
    const auto tagAt = [&](int at) { return DcmTagKey(word(at), word(at + 2)); };
    // A tag and its length, with or without a VR's four bytes between.
    bool past = false;
    for (const int at : {end.tailSize - 8, end.tailSize - 12}) {
        if (at < 0)
            continue;
        const DcmTagKey tag = tagAt(at);
        if (tag == stopAt)
            return false;
        past = past || tag > stopAt;
    }
    return past;
}

// Only one such look a read: the whole read of a deflated file reads its
// header first.
thread_local bool t_wholeReadLooked = false;

} // namespace

namespace DicomFileRead {

qint64 headerBudget(const QString &path)
{
    return headerBudgetOf(QFileInfo(path).size());
}

qint64 headerBudgetOf(qint64 fileSize)
{
    const qint64 size = std::max<qint64>(fileSize, 0);
    return size + std::max(HeaderInflation, size * StackBound::InflatedBytesCredited);
}

qint64 elementBudget(qint64 fileSize)
{
    return ElementAllowance + std::max<qint64>(fileSize, 0);
}

OFCondition wholeBudget(const QString &path, StackBound::ByteBudget *budget)
{
    *budget = StackBound::ByteBudget(headerBudget(path));
    // The meta header says whether the dataset inflates at all: only then is
    // its header read for the size of its pixels.
    const QByteArray encoded = QFile::encodeName(path);
    OFString syntax;
    const OFCondition meta = DcmtkGuard::runCondition("loadFile", path, [&]() -> OFCondition {
        if (!QFileInfo(path).isFile())
            return EC_InvalidFilename;
        ParseBoundedInputStream<DcmInputFileStream> stream(OFFilename(encoded.constData()));
        stream.setElementBudget(elementBudget(QFileInfo(path).size()));
        stream.setDiskBudgets(QFileInfo(path).size());
        OFCondition status = stream.status();
        DcmMetaInfo metaInfo;
        if (status.good()) {
            metaInfo.transferInit();
            status = metaInfo.read(stream, EXS_Unknown, EGL_noChange, MaxReadLength);
            metaInfo.transferEnd();
        }
        if (status.good())
            metaInfo.findAndGetOFString(DCM_TransferSyntaxUID, syntax);
        return status;
    });
    if (meta.bad() || syntax != UID_DeflatedExplicitVRLittleEndianTransferSyntax)
        return EC_Normal;
    DcmFileFormat fileFormat;
    const OFCondition header = loadUntil(&fileFormat, path, EXS_Unknown, DCM_PixelData);
    // The whole read would meet the same elements, and more.
    if (refusedByBound(header))
        return header;
    if (header.bad())
        return EC_Normal;
    DcmDataset *dataset = fileFormat.getDataset();
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 bits = 0;
    Sint32 frames = 1;
    dataset->findAndGetUint16(DCM_Rows, rows);
    dataset->findAndGetUint16(DCM_Columns, columns);
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset->findAndGetUint16(DCM_BitsAllocated, bits);
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    // At most 2^16 x 2^16 x 2^16 x 2^16 x 2^31 bits: past 64 bits, not 128.
    const unsigned __int128 pixelBits =
        static_cast<unsigned __int128>(rows) * columns * std::max<Uint16>(samples, 1) * bits * unsigned(frames);
    // The pixels a sane header declares are what the dataset holds, however
    // far they deflated: a binary segmentation's frames, mostly zeros, reach
    // 900:1, near deflate's most (1032:1). Past MostDeclaredPixels no real
    // file declares them; there the header is taken for a bomb's and the
    // pixels are held to what real deflate of varied data gives, which a
    // ramp series takes to 150:1.
    const qint64 size = std::max<qint64>(QFileInfo(path).size(), 0);
    const unsigned __int128 pixelBytes = (pixelBits + 15) / 16 * 2;
    budget->pixels = pixelBytes <= unsigned(MostDeclaredPixels)
        ? qint64(pixelBytes)
        : qint64(std::min<unsigned __int128>(pixelBytes, (unsigned __int128)(size) * PixelInflation));
    return EC_Normal;
}

DicomPixelDataStart pixelDataStart(DcmFileFormat *fileFormat, const StackBound::ReadEnd &end)
{
    DicomPixelDataStart start;
    start.length = end.pixelDataLength(fileFormat->getDataset()->getOriginalXfer());
    if (start.length >= 0)
        start.offset = end.offset;
    return start;
}

static std::atomic<ReadObserver> s_readObserver{nullptr};

void setReadObserver(ReadObserver observer)
{
    s_readObserver.store(observer, std::memory_order_release);
}

static OFCondition readUntil(DcmFileFormat *fileFormat, const QString &path, E_TransferSyntax readTransferSyntax,
                             const DcmTagKey &stopAt, bool deflatedAsHeader, DicomPixelDataStart *start,
                             bool deflatedRefused, FileIdentity *identity, std::shared_ptr<HeldDescriptor> *file);

OFCondition loadUntil(DcmFileFormat *fileFormat, const QString &path, E_TransferSyntax readTransferSyntax,
                      const DcmTagKey &stopAt, bool deflatedAsHeader, DicomPixelDataStart *start,
                      bool deflatedRefused, FileIdentity *identity, std::shared_ptr<HeldDescriptor> *file)
{
    const OFCondition status = readUntil(fileFormat, path, readTransferSyntax, stopAt, deflatedAsHeader, start,
                                         deflatedRefused, identity, file);
    if (const ReadObserver observer = s_readObserver.load(std::memory_order_acquire))
        observer(path);
    return status;
}

// A header read that stopped past its tag ends as DCMTK's whole read of the
// file does: a file DcmFileFormat::loadFile refuses is refused, with its
// cause, however early the header's tags came.
static OFCondition endedAsWholeRead(DcmFileFormat *fileFormat, const QString &path,
                                    E_TransferSyntax readTransferSyntax, const DcmTagKey &stopAt,
                                    const StackBound::ReadEnd &end)
{
    if (t_wholeReadLooked || !stoppedPastTag(fileFormat, end, stopAt))
        return EC_Normal;
    t_wholeReadLooked = true;
    DcmFileFormat whole;
    const OFCondition status =
        readUntil(&whole, path, readTransferSyntax, DCM_UndefinedTagKey, false, nullptr, false, nullptr, nullptr);
    t_wholeReadLooked = false;
    if (status.bad())
        fileFormat->clear();
    return status;
}

static OFCondition readUntil(DcmFileFormat *fileFormat, const QString &path, E_TransferSyntax readTransferSyntax,
                             const DcmTagKey &stopAt, bool deflatedAsHeader, DicomPixelDataStart *start,
                             bool deflatedRefused, FileIdentity *identity, std::shared_ptr<HeldDescriptor> *file)
{
    StackBound::ReadEnd end;
    if (start)
        *start = DicomPixelDataStart();
    if (identity)
        *identity = FileIdentity();
    if (file)
        file->reset();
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
        // The guard's condition says only whether DCMTK threw: a read the
        // bounds refused is a read all the same.
        const OFCondition guarded = DcmtkGuard::runCondition("loadFile", path, [&]() -> OFCondition {
            read = readHeaderAtOnce(fileFormat, encoded, readTransferSyntax, stopAt, deflatedRefused, &status, &end,
                                    identity);
            return EC_Normal;
        });
        if (read && guarded.good()) {
            if (refusedByBound(status))
                Logger::warn() << "DicomFileRead::loadUntil() - Refused " << path << ": " << status.text();
            else if (status.good())
                status = endedAsWholeRead(fileFormat, path, readTransferSyntax, stopAt, end);
            if (start && status.good())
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
    // A whole read learns whether the dataset is deflated from the meta
    // header: only then does it need the budget its header declares.
    const bool whole = stopAt == DCM_UndefinedTagKey;
    // Where the read cannot open the file itself, the file as the read
    // began; otherwise the descriptor it opened tells.
    if (identity)
        *identity = FileIdentity::of(path);
    // The identity of the descriptor the read opened, where it did: the
    // file its values are read from.
    std::shared_ptr<HeldDescriptor> opened;
    const auto read = [&](StackBound::ByteBudget budget, bool deflatedRefused) {
        const OFCondition status = DcmtkGuard::runCondition("loadFile", path, [&] {
            return StackBound::readFile(*fileFormat, OFFilename(encoded.constData()), readTransferSyntax,
                                        MaxReadLength, stopAt, ERM_autoDetect, budget, deflatedRefused,
                                        &end, &opened);
        });
        if (opened && identity)
            *identity = opened->identity();
        if (file)
            *file = opened;
        return status;
    };
    OFCondition status = read(whole ? -1 : headerBudget(path), whole || deflatedRefused);
    if (status == StackBound::deflatedCondition() && deflatedRefused)
        return status;
    if (status == StackBound::deflatedCondition()) {
        if (deflatedAsHeader) {
            const FileIdentity first = identity ? *identity : FileIdentity();
            status = readUntil(fileFormat, path, readTransferSyntax, DCM_PixelData, false, start, false, identity,
                               file);
            // The earlier of the two reads' identities.
            if (identity && status.good())
                *identity = first;
            return status;
        }
        StackBound::ByteBudget budget;
        status = wholeBudget(path, &budget);
        if (status.good())
            status = read(budget, false);
        else
            return status;
    }
    if (refusedByBound(status))
        Logger::warn() << "DicomFileRead::loadUntil() - Refused " << path << ": " << status.text();
    else if (status.good() && !whole)
        status = endedAsWholeRead(fileFormat, path, readTransferSyntax, stopAt, end);
    if (start && status.good() && stopAt == DCM_PixelData)
        *start = pixelDataStart(fileFormat, end);
    return status;
}

} // namespace DicomFileRead
