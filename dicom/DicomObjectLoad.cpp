#include "DicomObjectLoad.h"

#include "DicomAttributes.h"
#include "DicomFrameCapacity.h"
#include "DicomFrameDecoder.h"
#include "DicomHeaderIndex.h"
#include "DicomObject.h"
#include "DicomObjectRefusal.h"
#include "DicomValueText.h"
#include "ImagePixelInfo.h"
#include "Logger.h"
#include "Series.h"
#include "Study.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QCoreApplication>
#include <QLocale>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace DicomUtils {
// loadObject's reading into the record's description `info`, done with no
// lock of the record held; a cause the viewers name is left in cause.
static bool readObjectHeader(const DicomHeaderIndex &header, QString *cause, ImagePixelInfo &info);
} // namespace DicomUtils

namespace {

// Hands convert() the value as valueLatin1() makes it: without its padding,
// ended by a NUL inside it. The short texts of numbers and codes are
// widened into a buffer here instead of two allocations each: a header has
// dozens of them.
template <typename Convert>
auto withLatin1(const char *data, size_t length, Convert convert)
{
    length = qstrnlen(data, uint(valueLength(data, length)));
    constexpr size_t Short = 64;
    if (length > Short) {
        const QString text = QString::fromLatin1(data, int(length));
        return convert(QStringView(text));
    }
    QChar chars[Short];
    for (size_t i = 0; i < length; ++i)
        chars[i] = QLatin1Char(data[i]);
    return convert(QStringView(chars, qsizetype(length)));
}

// QString's own conversion (the C locale, group separators refused), for a
// view.
const QLocale &numberLocale()
{
    static const QLocale locale = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        return c;
    }();
    return locale;
}

template <typename Convert>
auto withLatin1(const OFString &text, Convert convert)
{
    return withLatin1(text.c_str(), text.length(), convert);
}

// A plain decimal (digits, an optional minus and fraction), as writers
// almost always store one, read several times faster than through QLocale:
// from_chars rounds to the nearest double as QString's conversion does. Any
// other text (spaces, exponents, a plus) is left to QString's own rules.
bool plainDecimal(const char *data, size_t length, double *value)
{
    length = valueLength(data, length);
    const auto digitsFrom = [&](size_t i) {
        while (i < length && data[i] >= '0' && data[i] <= '9')
            ++i;
        return i;
    };
    const size_t start = length > 0 && data[0] == '-' ? 1 : 0;
    size_t end = digitsFrom(start);
    if (end == start)
        return false;
    if (end < length && data[end] == '.') {
        const size_t fraction = end + 1;
        end = digitsFrom(fraction);
        if (end == fraction)
            return false;
    }
    return end == length && std::from_chars(data, data + length, *value).ec == std::errc();
}

// Decimal strings from files carry anything: a text that is not a finite
// number reads as 0, so no NaN or infinity reaches the geometry.
float textToFloat(const char *data, size_t length)
{
    double plain = 0.0;
    // QString's float is its double, refused beyond the float range.
    if (plainDecimal(data, length, &plain))
        return std::fabs(plain) > double(std::numeric_limits<float>::max()) ? 0.0f : float(plain);
    return withLatin1(data, length, [](QStringView text) {
        bool ok = false;
        const float value = numberLocale().toFloat(text, &ok);
        return ok && std::isfinite(value) ? value : 0.0f;
    });
}

float textToFloat(const OFString &text)
{
    return textToFloat(text.c_str(), text.length());
}

double textToDouble(const char *data, size_t length)
{
    double plain = 0.0;
    if (plainDecimal(data, length, &plain))
        return plain;
    return withLatin1(data, length, [](QStringView text) {
        bool ok = false;
        const double value = numberLocale().toDouble(text, &ok);
        return ok && std::isfinite(value) ? value : 0.0;
    });
}

double textToDouble(const OFString &text)
{
    return textToDouble(text.c_str(), text.length());
}

// The C library's atoi, without its undefined behaviour on overflow.
int leadingInteger(const OFString &text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return int(std::clamp<long long>(value, std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max()));
}

// A double out of float range is undefined to narrow; such values keep the
// caller's fallback.
bool narrowToFloat(double value, float *result)
{
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<float>::max()))
        return false;
    *result = float(value);
    return true;
}

float clampToFloat(double value)
{
    const double limit = double(std::numeric_limits<float>::max());
    return float(std::clamp(value, -limit, limit));
}

// Up to count backslash-separated values; missing components are 0. A value
// ends at a NUL inside it, as the text of one value always has.
void splitDoubles(const OFString &text, double *values, int count)
{
    const char *whole = text.c_str();
    const size_t size = valueLength(whole, text.length());
    size_t from = 0;
    for (int i = 0; i < count; ++i) {
        if (from > size) {
            values[i] = 0.0;
            continue;
        }
        const char *separator = static_cast<const char *>(std::memchr(whole + from, '\\', size - from));
        const size_t to = separator ? size_t(separator - whole) : size;
        const char *nul = static_cast<const char *>(std::memchr(whole + from, '\0', to - from));
        const size_t end = nul ? size_t(nul - whole) : to;
        values[i] = textToDouble(whole + from, end - from);
        from = to + 1;
    }
}

Vector3d readTriple(const OFString &text)
{
    double v[3];
    splitDoubles(text, v, 3);
    return Vector3d(v[0], v[1], v[2]);
}

DcmItem *firstItemOf(DcmItem *item, const DcmTagKey &sequence)
{
    DcmItem *first = nullptr;
    if (item->findAndGetSequenceItem(sequence, first, 0).bad())
        return nullptr;
    return first;
}

// The first value of a multi-valued decimal text, or the absence condition.
// Items are a dataset's index or a sequence's item.
template <typename Item>
OFCondition readFirstFloat(Item *item, const DcmTagKey &tag, float *value)
{
    OFString text;
    const OFCondition status = item->findAndGetOFString(tag, text, 0);
    if (status.good())
        *value = textToFloat(text);
    return status;
}

// A spacing's second value, the spacing along x; 0 (as the first) when it
// is absent.
template <typename Item>
void readSecondSpacing(Item *item, const DcmTagKey &tag, float *value)
{
    OFString text;
    *value = item->findAndGetOFString(tag, text, 1).good() ? textToFloat(text) : 0.0f;
}

// Pixel Spacing, or for projection modalities the imager's spacing: the
// first value along y, the second along x. Not found is reported as such;
// anything else is fatal.
OFCondition readPixelSpacing(const DicomHeaderIndex *dataset, const OFString &modality, float *spacing, float *spacingX)
{
    OFCondition status = readFirstFloat(dataset, DCM_PixelSpacing, spacing);
    if (status.good())
        readSecondSpacing(dataset, DCM_PixelSpacing, spacingX);
    if (status != EC_TagNotFound)
        return status;
    if (modality == "CR" || modality == "DX" || modality == "XA" || modality == "XRF") {
        status = readFirstFloat(dataset, DCM_ImagerPixelSpacing, spacing);
        if (status.good())
            readSecondSpacing(dataset, DCM_ImagerPixelSpacing, spacingX);
    }
    return status;
}

// DCMTK renders an attribute tag as "(gggg,eeee)".
bool frameIncrementNamesFrameTime(const OFString &pointer)
{
    static const QRegularExpression tagPattern(QStringLiteral("([0-9]{4},[0-9]{4})"));
    const QString text = valueLatin1(pointer);
    const QRegularExpressionMatch match = tagPattern.match(text);
    if (!match.hasMatch() || match.capturedStart() != 1)
        return false;
    bool groupOk = false;
    bool elementOk = false;
    const uint group = text.mid(1, 4).toUInt(&groupOk, 16);
    const uint element = text.mid(6, 4).toUInt(&elementOk, 16);
    return groupOk && elementOk && DcmTagKey(Uint16(group), Uint16(element)) == DCM_FrameTime;
}

void loadOverlayAttributes(const DicomHeaderIndex *dataset, ImagePixelInfo &info)
{
    DcmElement *overlayData = nullptr;
    if (dataset->findAndGetElement(DCM_OverlayData, overlayData).bad() || !overlayData)
        return;
    Uint16 value = 0;
    if (dataset->findAndGetUint16(DCM_OverlayRows, value).good())
        info.overlayRows = value;
    if (dataset->findAndGetUint16(DCM_OverlayColumns, value).good())
        info.overlayColumns = value;
    if (dataset->findAndGetUint16(DCM_ImageFrameOrigin, value).good())
        info.overlayFirstFrame = int(value) - 1;
    OFString frames;
    if (dataset->findAndGetOFString(DCM_NumberOfFramesInOverlay, frames).good()) {
        bool ok = false;
        const int count = valueLatin1(frames).trimmed().toInt(&ok);
        // A count that does not fit the 16-bit field is refused, not cut.
        if (ok && count >= 0 && count <= 0xFFFF)
            info.overlayFrames = quint16(count);
    }
    // The header's size is believed only as far as the data it comes with:
    // 65535 x 65535 declared over a few bytes once cost seconds and half a
    // gigabyte on every open. The plane of a frame is then never larger than
    // the file. (An overlay may be larger than its image and is kept.) Each
    // frame's entry holds a plane even where the overlay covers no frame.
    const quint64 planeBits = quint64(info.overlayRows) * info.overlayColumns;
    const quint64 planes = std::max<quint64>(info.overlayFrames, 1);
    if (planeBits * planes > quint64(overlayData->getLength()) * 8) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - overlay of %1 x %2 in %3 "
                                         "frame(s) needs more than its %4 bytes of data: dropped")
                              .arg(info.overlayColumns)
                              .arg(info.overlayRows)
                              .arg(info.overlayFrames)
                              .arg(overlayData->getLength());
        info.overlayRows = 0;
        info.overlayColumns = 0;
        return;
    }
    Sint16 row = 0;
    Sint16 column = 0;
    if (dataset->findAndGetSint16(DCM_OverlayOrigin, row, 0).good()
        && dataset->findAndGetSint16(DCM_OverlayOrigin, column, 1).good()) {
        info.overlayOrigin = QPoint(int(column) - 1, int(row) - 1);
    }
}

bool fatal(const char *what, const OFCondition &status, bool asError = false)
{
    (asError ? Logger::error() : Logger::warn())
        << "DicomUtils::loadObject() - Cannot read " << what << ". Status = " << status.code();
    return false;
}

quint64 frameBitsOf(const ImagePixelInfo &info)
{
    return quint64(info.bitsAllocated) * info.samplesPerPixel * info.rows * info.columns;
}

// A Number of Frames beyond what the Pixel Data holds (or any frames of no
// pixels) would have loaders walk frames that are not there, billions of them
// in a crafted file. The refusal's cause is left in refusal, where given.
bool frameCountFits(qint64 held, const ImagePixelInfo &info, QString *refusal = nullptr)
{
    const qint64 declared = std::max<qint64>(info.numberOfFrames, 1);
    // One frame is left to the decoder to judge, as it always was.
    if (held < 0 || declared <= std::max<qint64>(held, 1))
        return true;
    Logger::error() << "DicomUtils::loadObject() - Invalid frame count " << declared
                    << ": the pixel data holds " << held << " frames of " << info.columns << "x"
                    << info.rows;
    if (!refusal)
        return false;
    *refusal = QObject::tr("invalid frame count %1: the pixel data holds %2 frames of %3x%4")
                   .arg(declared)
                   .arg(held)
                   .arg(info.columns)
                   .arg(info.rows);
    return false;
}

bool frameCountFitsPixelData(DcmElement *pixelData, const ImagePixelInfo &info, QString *refusal)
{
    return frameCountFits(DicomFrameCapacity::framesHeldIn(pixelData, frameBitsOf(info)), info,
                          refusal);
}

void debugMissing(const char *what, const OFCondition &status)
{
    Logger::debug() << "DicomUtils::loadObject() - Cannot read " << what
                    << ". Status = " << status.code();
}

// A deflated dataset read as its header holds no Pixel Data to check a frame
// count against, as loadObject does: the length it declares stands in.
bool frameCountFitsLength(DcmDataset *dataset, qint64 pixelDataLength)
{
    Sint32 frames = 1;
    if (pixelDataLength < 0 || dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames <= 1)
        return true;
    ImagePixelInfo info;
    info.numberOfFrames = frames;
    Uint16 value = 0;
    info.rows = dataset->findAndGetUint16(DCM_Rows, value).good() ? value : 0;
    info.columns = dataset->findAndGetUint16(DCM_Columns, value).good() ? value : 0;
    info.bitsAllocated = dataset->findAndGetUint16(DCM_BitsAllocated, value).good() ? value : 0;
    info.samplesPerPixel = dataset->findAndGetUint16(DCM_SamplesPerPixel, value).good() ? value : 0;
    return frameCountFits(DicomFrameCapacity::framesInLength(quint64(pixelDataLength), frameBitsOf(info)), info);
}

} // namespace

OFCondition DicomUtils::loadFile(DcmFileFormat *fileFormat, const QString &path,
                                 E_TransferSyntax readTransferSyntax, FileIdentity *identity)
{
    return DicomFileRead::loadUntil(fileFormat, path, readTransferSyntax, DCM_UndefinedTagKey, false, nullptr,
                                    false, identity);
}

OFCondition DicomUtils::loadFileHeader(DcmFileFormat *fileFormat, const QString &path, PixelDataStart *start,
                                       FileIdentity *identity)
{
    return DicomFileRead::loadUntil(fileFormat, path, EXS_Unknown, DCM_PixelData, false, start, false, identity);
}

OFCondition DicomUtils::loadFileForDecoding(DcmFileFormat *fileFormat, const QString &path, FileIdentity *identity,
                                            std::shared_ptr<HeldDescriptor> *file)
{
    // Only a deflated dataset, read as its header, tells where its Pixel
    // Data starts.
    PixelDataStart pixels;
    const OFCondition status = DicomFileRead::loadUntil(fileFormat, path, EXS_Unknown, DCM_UndefinedTagKey, true,
                                                        &pixels, false, identity, file);
    if (status.good() && !frameCountFitsLength(fileFormat->getDataset(), pixels.length))
        return EC_CorruptedData;
    return status;
}

DcmFileFormat *DicomUtils::openObjectFile(DicomObject *object, DcmFileFormat *given,
                                          DcmFileFormat *spare, FileIdentity *identity,
                                          std::shared_ptr<HeldDescriptor> *file)
{
    if (given)
        return given;
    if (!object || !spare)
        return nullptr;
    const OFCondition status = loadFileForDecoding(spare, object->filePath(), identity, file);
    if (status.bad()) {
        // A read its loader stopped says nothing of the file.
        if (status != StackBound::stoppedCondition())
            refuseBesideKeptOriginal(object);
        return nullptr;
    }
    return spare;
}

namespace {

template <typename Item>
bool readWindowOf(Item *item, float *center, float *width)
{
    OFString centerText;
    OFString widthText;
    if (item) {
        item->findAndGetOFStringArray(DCM_WindowCenter, centerText);
        item->findAndGetOFStringArray(DCM_WindowWidth, widthText);
    }
    *center = float(leadingInteger(centerText));
    *width = float(leadingInteger(widthText));
    return *width > 0.0f;
}

template <typename Item>
bool readRescaleOf(Item *item, float *slope, float *intercept)
{
    *slope = 1.0f;
    *intercept = 0.0f;
    if (!item)
        return true;
    OFString text;
    if (item->findAndGetOFString(DCM_RescaleIntercept, text).good())
        *intercept = textToFloat(text);
    if (item->findAndGetOFString(DCM_RescaleSlope, text).good())
        *slope = textToFloat(text);
    return true;
}

// The frames' entries from the Per-frame Functional Groups Sequence.
void loadPerFrameSequence(DcmSequenceOfItems *sequence, DcmItem *shared, ImagePixelInfo *info);

} // namespace

bool DicomUtils::readWindow(DcmItem *item, float *center, float *width)
{
    return readWindowOf(item, center, width);
}

bool DicomUtils::readRescale(DcmItem *item, float *slope, float *intercept)
{
    return readRescaleOf(item, slope, intercept);
}

bool DicomUtils::loadPerFrameAttributes(DcmItem *dataset, ImagePixelInfo *info)
{
    if (!dataset || !info)
        return false;
    DcmSequenceOfItems *sequence = nullptr;
    if (dataset->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, sequence).bad()
        || !sequence) {
        return false;
    }
    DcmItem *shared = nullptr;
    if (dataset->findAndGetSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0).bad())
        shared = nullptr;
    loadPerFrameSequence(sequence, shared, info);
    return true;
}

namespace {

// A functional group macro that is the same for every frame is stored once,
// in the shared item, instead of in each frame's item (enhanced CT and MR
// usually keep orientation, pixel measures and rescale there).
DcmItem *frameMacro(DcmItem *frame, DcmItem *shared, const DcmTagKey &sequence)
{
    if (DcmItem *own = firstItemOf(frame, sequence))
        return own;
    return shared ? firstItemOf(shared, sequence) : nullptr;
}

void loadPerFrameSequence(DcmSequenceOfItems *sequence, DcmItem *shared, ImagePixelInfo *info)
{
    // The items are already in memory, so their count bounds the entries.
    const int count = int(std::min<unsigned long>(sequence->card(),
                                                  unsigned(std::numeric_limits<int>::max())));
    QVector<DicomFrameAttributes> frames(count);
    // Stepped from item to item: getItem(i) walks the list from its head.
    DcmObject *next = nullptr;
    for (int i = 0; i < count; ++i) {
        next = sequence->nextInContainer(next);
        if (!next)
            break;
        auto *item = dynamic_cast<DcmItem *>(next);
        if (!item)
            continue;
        DicomFrameAttributes &frame = frames[i];
        OFString text;
        if (DcmItem *position = frameMacro(item, shared, DCM_PlanePositionSequence)) {
            if (position->findAndGetOFStringArray(DCM_ImagePositionPatient, text).good())
                frame.position = readTriple(text);
        }
        if (DcmItem *measures = frameMacro(item, shared, DCM_PixelMeasuresSequence)) {
            if (readFirstFloat(measures, DCM_PixelSpacing, &frame.pixelSpacing).good())
                readSecondSpacing(measures, DCM_PixelSpacing, &frame.pixelSpacingX);
            readFirstFloat(measures, DCM_SliceThickness, &frame.sliceThickness);
        }
        if (DcmItem *orientation = frameMacro(item, shared, DCM_PlaneOrientationSequence)) {
            if (orientation->findAndGetOFStringArray(DCM_ImageOrientationPatient, text).good()) {
                double v[6];
                splitDoubles(text, v, 6);
                frame.rowDirection = Vector3d(v[0], v[1], v[2]);
                frame.columnDirection = Vector3d(v[3], v[4], v[5]);
            }
        }
        if (DcmItem *transformation = frameMacro(item, shared, DCM_PixelValueTransformationSequence)) {
            float slope = 1.0f;
            float intercept = 0.0f;
            readRescaleOf(transformation, &slope, &intercept);
            frame.setRescale(slope, intercept);
        }
        if (DcmItem *window = frameMacro(item, shared, DCM_FrameVOILUTSequence))
            readWindowOf(window, &frame.windowCenter, &frame.windowWidth);
        if (DcmItem *diffusion = frameMacro(item, shared, DCM_MRDiffusionSequence)) {
            Float64 bValue = 0.0;
            if (diffusion->findAndGetFloat64(DCM_DiffusionBValue, bValue).good())
                narrowToFloat(bValue, &frame.diffusionBValue);
        }
    }
    info->frames = frames;

    double spacing = 0.0;
    if (info->computeFrameSpacing(spacing))
        info->spacingBetweenFrames = spacing;
}

} // namespace

bool DicomUtils::loadObject(DicomObject *object, DcmItem *dataset, const FileIdentity &readIdentity)
{
    if (!object || !dataset)
        return false;
    return loadObject(object, DicomHeaderIndex(dataset), readIdentity);
}

bool DicomUtils::isHeaderRefused(DicomObject *object)
{
    return object && !object->isLoaded() && object->isFileRefused();
}

static std::atomic<DicomUtils::HeaderParseObserver> s_parseObserver{nullptr};

void DicomUtils::setHeaderParseObserver(HeaderParseObserver observer)
{
    s_parseObserver.store(observer, std::memory_order_release);
}

// A header that cannot be read is reported once: views, thumbnails and
// loaders ask for the same object again and again, and each would read the
// file and log the same line.
// The header is parsed into a copy of the record's description with no lock
// of the record held (a per-frame header of tens of thousands of frames
// takes long, and the GUI thread reads the record to draw), then taken in
// one swap; where two threads read at once, the first one's stays.
bool DicomUtils::loadObject(DicomObject *object, const DicomHeaderIndex &header, const FileIdentity &readIdentity)
{
    if (!object || !header.dataset())
        return false;
    if (object->isLoaded())
        return true;
    // The file is looked at only where a refusal is on record, or to record
    // one: a folder scan reads thousands of headers that load.
    if (isHeaderRefused(object))
        return false;
    ImagePixelInfo info;
    {
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        info = object->imagePixelInfo();
    }
    QString cause;
    const bool read = readObjectHeader(header, &cause, info);
    if (const HeaderParseObserver observer = s_parseObserver.load(std::memory_order_acquire))
        observer(object);
    const FileIdentity identity =
        !read || !readIdentity.isNull() ? readIdentity : FileIdentity::of(object->filePath());
    {
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        if (object->isLoaded())
            return true;
        std::swap(object->imagePixelInfo(), info);
        if (read)
            object->setLoaded(true, identity);
    }
    if (read) {
        object->clearRefusal();
        return true;
    }
    refuseHeader(object, cause);
    return false;
}

void DicomUtils::refuseHeader(DicomObject *object, const QString &cause)
{
    if (object && !object->isLoaded())
        object->refuseFile(cause);
}

bool DicomUtils::refuseBesideKeptOriginal(DicomObject *object)
{
    if (!object)
        return false;
    // The look lists folders and opens and parses files, which a slow disk
    // or a planted file may make long: a frame decoded for a paint leaves
    // it to the view, which looks on a worker. Only a GUI application has a
    // GUI thread; this layer does not link the GUI module to ask otherwise.
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && application->inherits("QGuiApplication") && QThread::currentThread() == application->thread())
        return false;
    const QString path = object->filePath();
    const QString kept = object->keptOriginalNote();
    if (kept.isEmpty())
        return false;
    // Refused even where the header read before the file broke, so that it
    // is not read again for each frame until the user puts the copy back.
    if (object->refuseFile(QObject::tr("the file cannot be read; %1").arg(kept)))
        Logger::warn() << "DicomUtils::loadObject() - Can't read " << path << ": " << kept;
    return true;
}

bool DicomUtils::readObjectHeader(const DicomHeaderIndex &header, QString *cause, ImagePixelInfo &info)
{
    const DicomHeaderIndex *dataset = &header;

    OFString modality;
    OFCondition status = dataset->findAndGetOFString(DCM_Modality, modality);
    if (status.bad())
        return fatal("modality", status, true);

    Sint32 frameCount = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frameCount).bad())
        frameCount = 1;
    info.numberOfFrames = frameCount;
    DcmSequenceOfItems *perFrame = nullptr;
    if (dataset->findAndGetSequence(DCM_PerFrameFunctionalGroupsSequence, perFrame).good() && perFrame) {
        DcmSequenceOfItems *shared = nullptr;
        DcmItem *sharedItem = nullptr;
        if (dataset->findAndGetSequence(DCM_SharedFunctionalGroupsSequence, shared).good() && shared
            && shared->card() > 0)
            sharedItem = shared->getItem(0);
        loadPerFrameSequence(perFrame, sharedItem, &info);
    }

    float spacing = 1.0f;
    float spacingX = 0.0f;
    status = readPixelSpacing(dataset, modality, &spacing, &spacingX);
    if (status.good()) {
        info.pixelSpacing = spacing;
        info.pixelSpacingX = spacingX;
        info.hasPixelSpacing = true;
    } else if (status == EC_TagNotFound) {
        const bool fromFrame = !info.frames.isEmpty() && info.frames.first().pixelSpacing > 0.0f;
        info.pixelSpacing = fromFrame ? info.frames.first().pixelSpacing : 1.0f;
        info.pixelSpacingX = fromFrame ? info.frames.first().pixelSpacingX : 0.0f;
        info.hasPixelSpacing = fromFrame;
    } else {
        return fatal("pixel spacing", status);
    }

    // Only a finite positive ratio of two positive integers means anything.
    Sint32 vertical = 0;
    Sint32 horizontal = 0;
    if (dataset->findAndGetSint32(DCM_PixelAspectRatio, vertical, 0).good()
        && dataset->findAndGetSint32(DCM_PixelAspectRatio, horizontal, 1).good() && vertical > 0 && horizontal > 0)
        info.pixelAspectRatio = float(double(vertical) / double(horizontal));

    float thickness = 0.0f;
    status = readFirstFloat(dataset, DCM_SliceThickness, &thickness);
    if (status.good()) {
        info.sliceThickness = thickness;
    } else if (status == EC_TagNotFound) {
        const bool fromFrame =
            !info.frames.isEmpty() && info.frames.first().sliceThickness > 0.0f;
        info.sliceThickness = fromFrame ? info.frames.first().sliceThickness : 1.0f;
    } else {
        return fatal("slice thickness", status);
    }

    float location = 0.0f;
    status = readFirstFloat(dataset, DCM_SliceLocation, &location);
    info.hasSliceLocation = status.good();
    if (status.good())
        info.sliceLocation = location;
    else
        debugMissing("slice location", status);

    OFString text;
    info.hasGeometry = false;
    status = dataset->findAndGetOFStringArray(DCM_ImagePositionPatient, text);
    if (status.bad()) {
        debugMissing("Image Position (Patient)", status);
    } else {
        info.position = readTriple(text);
        status = dataset->findAndGetOFStringArray(DCM_ImageOrientationPatient, text);
        if (status.bad()) {
            debugMissing("Image Orientation (Patient)", status);
        } else {
            double v[6];
            splitDoubles(text, v, 6);
            info.rowDirection = Vector3d(v[0], v[1], v[2]);
            info.columnDirection = Vector3d(v[3], v[4], v[5]);
            const Vector3d normal = Vector3d::crossProduct(info.rowDirection, info.columnDirection);
            info.slicePosition = info.position.x * normal.x + info.position.y * normal.y
                + info.position.z * normal.z;
            info.hasGeometry = true;
        }
    }

    status = dataset->findAndGetOFString(DCM_InstanceNumber, text);
    info.hasInstanceNumber = status.good();
    if (status.good())
        info.instanceNumber = leadingInteger(text);
    else
        debugMissing("image index", status);

    Uint16 value = 0;
    status = dataset->findAndGetUint16(DCM_Rows, value);
    if (status.bad())
        return fatal("row count", status);
    info.rows = value;
    status = dataset->findAndGetUint16(DCM_Columns, value);
    if (status.bad())
        return fatal("column count", status);
    info.columns = value;

    if (dataset->findAndGetOFString(DCM_FrameIncrementPointer, text).good()
        && frameIncrementNamesFrameTime(text)) {
        info.frameTimingKind = 1;
        info.frameTime = dataset->findAndGetOFString(DCM_FrameTime, text).good()
            ? textToDouble(text) : 0.0;
    }

    status = dataset->findAndGetUint16(DCM_BitsAllocated, value);
    if (status.bad())
        return fatal("bits allocated", status);
    info.bitsAllocated = value;
    info.bitsStored = dataset->findAndGetUint16(DCM_BitsStored, value).good()
        ? value : info.bitsAllocated;
    status = dataset->findAndGetUint16(DCM_SamplesPerPixel, value);
    if (status.bad())
        return fatal("samples per pixel", status);
    // 1 or 3, or 4 in retired colour models; a crafted value (32 769, say)
    // had a compressed frame of a few bytes allocate hundreds of megabytes.
    if (value < 1 || value > 4) {
        Logger::error() << "DicomUtils::loadObject() - Invalid samples per pixel " << value;
        return false;
    }
    info.samplesPerPixel = value;
    if (!frameCountFitsPixelData(dataset->element(DCM_PixelData), info, cause))
        return false;

    long representation = 0;
    if (dataset->findAndGetLongInt(DCM_PixelRepresentation, representation).bad())
        representation = 0;
    info.pixelRepresentation = representation != 0 ? 1 : 0;
    // Only the grey scale's direction is taken from it: the layout of the
    // values is told by samples and bits alone.
    info.monochrome1 = dataset->findAndGetOFString(DCM_PhotometricInterpretation, text).good()
        && withLatin1(text, [](QStringView value) {
               return value.trimmed().compare(QLatin1String("MONOCHROME1")) == 0;
           });

    // A missing slope is kept as 0, which readers take as "no rescale".
    info.rescaleIntercept = dataset->findAndGetOFString(DCM_RescaleIntercept, text).good()
        ? textToFloat(text) : 0.0f;
    info.rescaleSlope = dataset->findAndGetOFString(DCM_RescaleSlope, text).good()
        ? textToFloat(text) : 0.0f;
    info.echoTime = dataset->findAndGetOFString(DCM_EchoTime, text).good()
        ? double(textToFloat(text)) : 0.0;
    info.repetitionTime = dataset->findAndGetOFString(DCM_RepetitionTime, text).good()
        ? double(textToFloat(text)) : 0.0;

    if (dataset->findAndGetOFStringArray(DCM_ImageType, text).good())
        info.isLocalizer =
            withLatin1(text, [](QStringView value) { return value.contains(QLatin1String("LOCALIZER")); });

    Float64 bValue = 0.0;
    if (dataset->findAndGetFloat64(DCM_DiffusionBValue, bValue).good())
        narrowToFloat(bValue, &info.diffusionBValue);

    // An empty agent (the attribute is type 2, so often present and blank)
    // says nothing about contrast.
    if (dataset->findAndGetOFStringArray(DCM_ContrastBolusAgent, text).good()) {
        info.hasContrast = withLatin1(text, [](QStringView value) {
            const QStringView agent = value.trimmed();
            return !agent.isEmpty() && agent.compare(QLatin1String("NO"), Qt::CaseInsensitive) != 0;
        });
    }

    float center = 0.0f;
    float width = 0.0f;
    if (!readWindowOf(dataset, &center, &width)) {
        computeDefaultWindow(&info, &center, &width);
        info.windowCoversStoredRange = std::none_of(
            info.frames.cbegin(), info.frames.cend(),
            [](const DicomFrameAttributes &frame) { return frame.windowWidth > 0.0f; });
    }
    info.windowCenter = center;
    info.windowWidth = width;

    loadOverlayAttributes(dataset, info);
    return true;
}

void DicomUtils::computeDefaultWindow(const ImagePixelInfo *info, float *center, float *width)
{
    // In double precision throughout: bit depths and rescales come from the
    // file, and no shift or product may overflow.
    double slope = info->rescaleSlope;
    double intercept = info->rescaleIntercept;
    double low = 0.0;
    double high = 0.0;
    for (const DicomFrameAttributes &frame : info->frames) {
        if (slope == 0.0) {
            slope = frame.rescaleSlope();
            intercept = frame.rescaleIntercept();
        }
        if (!(frame.windowWidth > 0.0f))
            continue;
        const double frameSlope = frame.rescaleSlope();
        const double frameIntercept = frame.rescaleIntercept();
        const double c = (double(frame.windowCenter) - frameIntercept) / frameSlope * slope
            + intercept;
        const double w = double(frame.windowWidth) * slope / frameSlope;
        // A negative slope turns the interval round; keep it ordered.
        const double from = std::min(c - w / 2.0, c + w / 2.0);
        const double to = std::max(c - w / 2.0, c + w / 2.0);
        if (low == high) {
            low = from;
            high = to;
        } else {
            low = std::min(low, from);
            high = std::max(high, to);
        }
    }

    // The frames' own windows are used as stored: their widths already are
    // the span of the window. Only a range of stored values counts its last
    // value in (a width of high - low + 1).
    const bool fromFrameWindows = low != high;
    if (low == high) {
        const int bits = std::min<int>(info->bitsStored, 32);
        if (info->pixelRepresentation != 0) {
            const double half = std::ldexp(1.0, bits - 1);
            low = -half;
            high = half - 1.0;
        } else {
            low = 0.0;
            high = std::ldexp(1.0, bits) - 1.0;
        }
        if (slope != 0.0) {
            const double a = low * slope + intercept;
            const double b = high * slope + intercept;
            low = std::min(a, b);
            high = std::max(a, b);
        }
    }
    *center = clampToFloat((low + high) / 2.0);
    *width = clampToFloat(fromFrameWindows ? high - low : high - low + 1.0);
}

void DicomUtils::defaultWindow(DicomObject *object, float *center, float *width)
{
    *center = 127.0f;
    *width = 256.0f;
    if (!object)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        const ImagePixelInfo &info = object->imagePixelInfo();
        if (info.windowWidth > 0.0f) {
            *center = info.windowCenter;
            *width = info.windowWidth;
            return;
        }
    }
    if (!object->isLoaded()) {
        DcmFileFormat fileFormat;
        float c = 0.0f;
        float w = 0.0f;
        if (loadFileForDecoding(&fileFormat, object->filePath()).good()
            && readWindow(fileFormat.getDataset(), &c, &w)) {
            *center = c;
            *width = w;
        }
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    computeDefaultWindow(&object->imagePixelInfo(), center, width);
}

bool DicomUtils::loadObjectHeader(DicomObject *object, DcmFileFormat *fileFormat, bool fromFile,
                                  Series *series)
{
    if (!object || !fileFormat)
        return false;
    FileIdentity identity;
    if (fromFile && !openObjectFile(object, nullptr, fileFormat, &identity))
        return false;
    DcmDataset *dataset = fileFormat->getDataset();
    if (!dataset)
        return false;
    if (series) {
        fillSeriesAttributes(dataset, series, nullptr);
        if (QSharedPointer<Study> study = series->study())
            fillStudyAttributes(dataset, study.data(), nullptr);
    }
    if (!object->isLoaded() && !loadObject(object, dataset, identity))
        return false;
    refuseUndecodableSyntax(object, fileFormat);
    return true;
}

bool DicomUtils::loadObjectData(DicomObject *object, bool withPixels, bool allFrames,
                                DcmFileFormat *fileFormat, Series *series,
                                MethodController *controller)
{
    if (!object)
        return false;
    DcmFileFormat local;
    DcmFileFormat *used = fileFormat;
    if (!object->isLoaded() || series) {
        std::lock_guard<std::recursive_mutex> reading(object->headerReadMutex());
        if (!object->isLoaded() || series) {
            const bool ok = fileFormat ? loadObjectHeader(object, fileFormat, false, series)
                                       : loadObjectHeader(object, &local, true, series);
            if (!ok)
                return false;
            if (!fileFormat)
                used = &local;
        }
    }
    if (!withPixels)
        return true;
    QVector<int> frames;
    if (!allFrames)
        frames.append(0);
    return loadObjectFramesPixdata(object, &frames, used, controller);
}

bool DicomUtils::loadSeriesHeaders(Series *series, int sequenceKind)
{
    if (!series)
        return false;
    const int count = series->objectCount();
    for (int i = 0; i < count; ++i) {
        DicomObject *object = series->objectAt(i);
        if (!object || object->isLoaded())
            continue;
        DcmFileFormat fileFormat;
        loadObjectHeader(object, &fileFormat, true, nullptr);
    }
    return series->prepareFrameSequence(sequenceKind);
}
