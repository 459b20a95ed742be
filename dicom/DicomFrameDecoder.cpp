#include "DicomFrameDecoder.h"

#include "CompressedFrameMinimum.h"
#include "DcmtkGuard.h"
#include "DescriptorInputStream.h"
#include "DicomKinds.h"
#include "DicomObject.h"
#include "DicomFileRead.h"
#include "DicomFrameCapacity.h"
#include "DicomObjectLoad.h"
#include "DicomObjectRefusal.h"
#include "EncapsulatedFrames.h"
#include "HeldFileReads.h"
#include "ImagePixelInfo.h"
#include "J2kCodestreamHeader.h"
#include "Logger.h"
#include "MethodController.h"
#include "PixelDataCache.h"
#include "RleFrameHeader.h"

#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <openjpeg.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::atomic<DicomUtils::FrameDecodeObserver> s_decodeObserver{nullptr};

// An entry of F + O = 0 bytes (1-bit frames, refused later) still needs a
// distinct block, whatever malloc(0) answers.
void *allocateBlock(size_t bytes)
{
    return std::malloc(bytes ? bytes : 1);
}

// Reports start and end of one decode to the test observer, if any.
class DecodeScope
{
public:
    explicit DecodeScope(const PixelDataCacheKey &key)
        : m_observer(s_decodeObserver.load(std::memory_order_acquire)), m_key(key)
    {
        if (m_observer)
            m_observer(m_key, false);
    }
    ~DecodeScope()
    {
        if (m_observer)
            m_observer(m_key, true);
    }

private:
    DicomUtils::FrameDecodeObserver m_observer;
    const PixelDataCacheKey &m_key;
};

bool warnInvalidSize()
{
    Logger::warn() << "DicomUtils::loadObject() - Invalid frame size. It is not equal to the "
                      "expected size or unknown";
    return false;
}

// The transfer syntax of the file's meta header; a header without one is read
// as implicit little endian. False when there is no meta header at all.
bool readTransferSyntax(DcmFileFormat *fileFormat, const char *operation, QString *uid)
{
    DcmMetaInfo *meta = fileFormat->getMetaInfo();
    if (!meta || meta->card() == 0)
        return false;
    OFString text;
    const OFCondition status = meta->findAndGetOFString(DCM_TransferSyntaxUID, text);
    if (status.bad()) {
        Logger::warn() << "DicomUtils::" << operation
                       << "() - Cannot read transfer syntax. Status = " << status.code();
        Logger::warn() << "assuming: Little Endian Implicit";
        *uid = QStringLiteral("1.2.840.10008.1.2");
    } else {
        *uid = QString::fromLatin1(text.c_str());
    }
    return true;
}

// Samples stored plane after plane become samples interleaved per pixel.
void interleavePlanes(quint8 *frame, quint64 pixels, int bytesPerSample)
{
    const quint64 plane = pixels * quint64(bytesPerSample);
    std::vector<quint8> planes(frame, frame + plane * 3);
    for (quint64 p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            std::memcpy(frame + (p * 3 + quint64(c)) * quint64(bytesPerSample),
                        planes.data() + quint64(c) * plane + p * quint64(bytesPerSample),
                        size_t(bytesPerSample));
        }
    }
}

quint8 clampByte(int value)
{
    return quint8(std::clamp(value, 0, 255));
}

// Full-range luminance and chrominance to red, green and blue, in 15-bit
// fixed point rounded to nearest.
void ybrFullToRgb(quint8 *frame, quint64 pixels)
{
    constexpr int crToR = 45941;   // 1.402
    constexpr int cbToG = 11277;   // 0.344136
    constexpr int crToG = 23401;   // 0.714136
    constexpr int cbToB = 58065;   // 1.772
    for (quint64 p = 0; p < pixels; ++p) {
        quint8 *pixel = frame + p * 3;
        const int y = pixel[0] << 15;
        const int cb = int(pixel[1]) - 128;
        const int cr = int(pixel[2]) - 128;
        pixel[0] = clampByte((y + crToR * cr + 16384) >> 15);
        pixel[1] = clampByte((y - cbToG * cb - crToG * cr + 16384) >> 15);
        pixel[2] = clampByte((y + cbToB * cb + 16384) >> 15);
    }
}

// Colour as the file declares it: DCMTK delivers a frame in the dataset's
// planar configuration, and leaves native and RLE YBR_FULL data unconverted.
void normaliseColour(DcmItem *dataset, const ImagePixelInfo &info, const OFString &colourModel,
                     quint8 *frame)
{
    if (info.samplesPerPixel != 3 || info.bitsAllocated % 8 != 0)
        return;
    const quint64 pixels = quint64(info.rows) * info.columns;
    Uint16 planar = 0;
    if (dataset->findAndGetUint16(DCM_PlanarConfiguration, planar).good() && planar == 1)
        interleavePlanes(frame, pixels, info.bitsAllocated / 8);
    if (info.bitsAllocated == 8 && colourModel == "YBR_FULL")
        ybrFullToRgb(frame, pixels);
}

// The fragments of the representation the pixel data were read with; null
// for native data.
DcmPixelSequence *pixelSequence(DcmPixelData *pixelData)
{
    E_TransferSyntax representation = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    pixelData->getOriginalRepresentationKey(representation, parameter);
    DcmPixelSequence *sequence = nullptr;
    if (pixelData->getEncapsulatedRepresentation(representation, parameter, sequence).bad())
        return nullptr;
    return sequence;
}

// The object's frame map, read once per opened file and shared by its frames.
const EncapsulatedFrameMap *frameMapOf(DcmPixelSequence *sequence, const ImagePixelInfo &info,
                                       EncapsulatedFrameMap *map)
{
    if (map->sequence() == sequence && map->frameCount() == info.numberOfFrames)
        return map;
    if (map->read(sequence, info.numberOfFrames))
        return map;
    if (!EncapsulatedFrameMap::withinBound(sequence->card(), info.numberOfFrames)) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - %1 fragments for %2 "
                                         "frame(s), more than %3 a frame: refused")
                              .arg(qulonglong(sequence->card() ? sequence->card() - 1 : 0))
                              .arg(info.numberOfFrames)
                              .arg(EncapsulatedFrameMap::MaxFragmentsPerFrame);
    }
    return nullptr;
}

bool findFragmentsOrWarn(DcmPixelSequence *sequence, const ImagePixelInfo &info, int frame,
                         EncapsulatedFrameMap *map, FrameFragments *fragments)
{
    const EncapsulatedFrameMap *frames = frameMapOf(sequence, info, map);
    if (!frames)
        return false;
    if (!frames->frameFragments(frame, fragments)) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - cannot find the fragments of "
                                         "frame #%1 of %2")
                              .arg(frame)
                              .arg(info.numberOfFrames);
        return false;
    }
    if (fragments->count > EncapsulatedFrameMap::MaxFragmentsPerFrame) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - frame #%1 spans %2 fragments, "
                                         "more than %3: refused")
                              .arg(frame)
                              .arg(qulonglong(fragments->count))
                              .arg(EncapsulatedFrameMap::MaxFragmentsPerFrame);
        return false;
    }
    return true;
}

// DCMTK's RLE decoder reads wherever the frame's header points; the header is
// checked in the fragment DCMTK will take it from.
bool rleHeaderIsSound(DcmPixelData *pixelData, int frame, const ImagePixelInfo &info,
                      EncapsulatedFrameMap *map)
{
    DcmPixelSequence *sequence = pixelSequence(pixelData);
    // DCMTK's search for the frame's fragment seeks item by item.
    if (sequence && !frameMapOf(sequence, info, map))
        return false;
    Uint32 index = 0;
    DcmPixelItem *fragment = nullptr;
    Uint8 *bytes = nullptr;
    const int segments = int(info.samplesPerPixel) * ((int(info.bitsAllocated) + 7) / 8);
    if (sequence
        && DcmCodec::determineStartFragment(Uint32(frame), std::max(info.numberOfFrames, 1),
                                            sequence, index).good()
        && sequence->getItem(fragment, index).good() && fragment
        && fragment->getUint8Array(bytes).good()
        && RleFrameHeader::isSound(bytes, fragment->getLength(), segments)) {
        return true;
    }
    Logger::warn() << QStringLiteral("DicomUtils::loadObject() - unable load image frame #%1: "
                                     "invalid RLE header")
                          .arg(frame);
    return false;
}

// DCMTK's JPEG and JPEG-LS decoders take the frame's size from the header: a
// 10 KB file declaring 20 000 x 20 000 pixels had gigabytes reserved for a
// frame its bytes cannot fill. The frame's compressed bytes are counted over
// its fragments before any memory is reserved for it.
bool compressedFrameFits(DcmPixelData *pixelData, int frame, const ImagePixelInfo &info,
                         quint64 frameBytes, EncapsulatedFrameMap *map)
{
    DcmPixelSequence *sequence = pixelSequence(pixelData);
    if (!sequence)
        return true;
    FrameFragments fragments;
    if (!findFragmentsOrWarn(sequence, info, frame, map, &fragments))
        return false;
    quint64 compressed = 0;
    for (unsigned long i = 0; i < fragments.count; ++i) {
        if (DcmPixelItem *fragment = map->item(fragments.first + i))
            compressed += fragment->getLength();
    }
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    pixelData->getOriginalRepresentationKey(syntax, parameter);
    const DicomFrameCapacity::Codec codec = syntax == EXS_JPEGLSLossless || syntax == EXS_JPEGLSLossy
        ? DicomFrameCapacity::Codec::JpegLs
        : DicomFrameCapacity::Codec::Jpeg;
    const quint64 held = DicomFrameCapacity::decodedBytesHeld(codec, compressed);
    if (frameBytes <= held)
        return true;
    Logger::warn() << QStringLiteral("DicomUtils::loadObject() - frame #%1 declares %2 bytes, more "
                                     "than its %3 compressed bytes can hold (%4 at most): refused")
                          .arg(frame)
                          .arg(frameBytes)
                          .arg(compressed)
                          .arg(held);
    return false;
}

// The decoders take a code stream cut short and fill the rest of the frame:
// 332 bytes declaring 4096 x 4096 pixels cost a whole frame's time and memory,
// and ten thousand such frames fit in a few megabytes. A frame holding fewer
// bytes than any coding of its image needs still shows (the last frame of a
// cut-off file), but only a few of one read; past them it is refused.
bool shortFrameAdmitted(DcmPixelData *pixelData, int frame, int kind, const ImagePixelInfo &info,
                        EncapsulatedFrameMap *map)
{
    DcmPixelSequence *sequence = pixelSequence(pixelData);
    if (!sequence)
        return true;
    // A frame the map cannot place is refused, and named, by the decode.
    if ((map->sequence() != sequence || map->frameCount() != info.numberOfFrames)
        && !map->read(sequence, info.numberOfFrames)) {
        return true;
    }
    FrameFragments fragments;
    if (!map->frameFragments(frame, &fragments) || fragments.count == 0)
        return true;
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    pixelData->getOriginalRepresentationKey(syntax, parameter);
    using CompressedFrameMinimum::Codec;
    const Codec codec = kind == 3 ? Codec::Jpeg2000
        : kind == 4              ? Codec::Rle
        : syntax == EXS_JPEGLSLossless || syntax == EXS_JPEGLSLossy ? Codec::JpegLs
                                                                    : Codec::Jpeg;
    // The code stream's header is in its first fragment; a JPEG 2000 code
    // stream's tile-parts are counted over all of them.
    quint64 compressed = 0;
    std::vector<Uint8> joined;
    const Uint8 *stream = nullptr;
    quint64 streamLength = 0;
    for (unsigned long i = 0; i < fragments.count; ++i) {
        DcmPixelItem *fragment = map->item(fragments.first + i);
        if (!fragment)
            return true;
        compressed += fragment->getLength();
        if (codec == Codec::Rle || (i > 0 && codec != Codec::Jpeg2000) || fragment->getLength() == 0)
            continue;
        Uint8 *bytes = nullptr;
        if (fragment->getUint8Array(bytes).bad() || !bytes)
            return true;
        if (fragments.count == 1 || codec != Codec::Jpeg2000) {
            stream = bytes;
            streamLength = fragment->getLength();
        } else {
            joined.insert(joined.end(), bytes, bytes + fragment->getLength());
            stream = joined.data();
            streamLength = joined.size();
        }
    }
    CompressedFrameMinimum::Frame declared;
    declared.rows = info.rows;
    declared.columns = info.columns;
    declared.samplesPerPixel = info.samplesPerPixel;
    declared.bitsAllocated = info.bitsAllocated;
    const quint64 needed = CompressedFrameMinimum::bytesNeeded(codec, stream, streamLength, declared);
    if (compressed >= needed)
        return true;
    if (map->admitShortFrame(frame)) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - frame #%1 holds %2 bytes, fewer than "
                                         "the %3 its image needs: decoded from what it holds")
                              .arg(frame)
                              .arg(compressed)
                              .arg(needed);
        return true;
    }
    Logger::warn() << QStringLiteral("DicomUtils::loadObject() - frame #%1 holds %2 bytes, fewer than the %3 "
                                     "its image needs, past %4 such frames: refused")
                          .arg(frame)
                          .arg(compressed)
                          .arg(needed)
                          .arg(EncapsulatedFrameMap::MostShortFrames);
    return false;
}

// Frames cut short beyond the few let through: the file is refused whole,
// so that no frame of it is read again while it is the file it was.
void refuseShortFrames(DicomObject *object, const EncapsulatedFrameMap &map)
{
    if (!map.shortFrameRefused())
        return;
    if (object->refuseFile(QObject::tr("its frames hold far fewer bytes than the images they declare")))
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - %1: frames hold far fewer bytes than the "
                                         "images they declare: its frames are not decoded")
                              .arg(object->filePath());
}

bool decodeWithDcmtk(DcmPixelData *pixelData, DcmItem *dataset, int frame, int kind,
                     const ImagePixelInfo &info, quint64 frameBytes, quint64 evenBytes,
                     EncapsulatedFrameMap *map, quint8 *buffer)
{
    Uint32 expected = 0;
    if (pixelData->getUncompressedFrameSize(dataset, expected).bad() || expected != frameBytes)
        return warnInvalidSize();
    if (kind == 4 && !rleHeaderIsSound(pixelData, frame, info, map))
        return false;
    // DCMTK searches for a frame's first fragment only in simple layouts and
    // may miss it when frames span fragments and are read out of order: JPEG
    // frames are located here. RLE keeps one fragment per frame.
    Uint32 startFragment = 0;
    if (kind == 2) {
        if (DcmPixelSequence *sequence = pixelSequence(pixelData)) {
            FrameFragments fragments;
            if (!findFragmentsOrWarn(sequence, info, frame, map, &fragments))
                return false;
            startFragment = Uint32(fragments.first);
        }
    }
    OFString colourModel;
    const OFCondition status = pixelData->getUncompressedFrame(
        dataset, Uint32(frame), startFragment, buffer, Uint32(evenBytes), colourModel, nullptr);
    if (status.bad()) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - unable load image frame #%1: %2")
                              .arg(frame)
                              .arg(QString::fromLatin1(status.text()));
        return false;
    }
    normaliseColour(dataset, info, colourModel, buffer);
    return true;
}

// Frames of a syntax without a decoder route fail; the user learns which
// syntax it was, once per refused file. The object's frames then fail
// without the file being read again while it is the one refused (see
// DicomObject::refuseFile); the frames' entries are not marked failed, so a
// file rewritten in a syntax the decoder takes loads them.
void refuseSyntax(DicomObject *object, const QString &uid)
{
    const DcmXfer syntax(uid.toLatin1().constData());
    const QString name = syntax.getXfer() == EXS_Unknown ? QStringLiteral("unknown")
                                                          : QString::fromLatin1(syntax.getXferName());
    if (!object->refuseFile(QObject::tr("transfer syntax %1 (%2) is not supported").arg(uid, name)))
        return;
    Logger::warn() << QStringLiteral("DicomUtils::loadObject() - transfer syntax %1 (%2) is not "
                                     "supported: frames are not decoded")
                          .arg(uid, name);
}

// Whether the record's header came from another file than the read in hand:
// the file was replaced or rewritten between the two reads.
bool headerReadElsewhere(DicomObject *object, const FileIdentity &readIdentity)
{
    if (readIdentity.isNull() || !object->isLoaded())
        return false;
    const FileIdentity header = object->fileRead().identity;
    return !header.isNull() && header != readIdentity;
}

bool formatNotSupported()
{
    Logger::warn() << "DicomUtils::loadObject() - format not supported";
    return false;
}

// Copies the decoded components into the frame layout: grey words or bytes,
// or interleaved 8-bit red, green and blue. Values are cut to the allocated
// width as stored, signed or not.
bool copyJ2kImage(const opj_image_t *image, const ImagePixelInfo &info, quint8 *buffer)
{
    const int samples = info.samplesPerPixel;
    const int bits = info.bitsAllocated;
    const bool grey16 = samples == 1 && bits == 16;
    const bool grey8 = samples == 1 && bits == 8;
    const bool rgb8 = samples == 3 && bits == 8;
    if (!grey16 && !grey8 && !rgb8)
        return formatNotSupported();
    // A code stream of other dimensions than the header's would be read past
    // its end, or leave the frame half filled.
    if (!image || image->numcomps < OPJ_UINT32(samples))
        return formatNotSupported();
    for (int c = 0; c < samples; ++c) {
        const opj_image_comp_t &component = image->comps[c];
        if (!component.data || component.w != info.columns || component.h != info.rows)
            return formatNotSupported();
    }

    const quint64 pixels = quint64(info.rows) * info.columns;
    const OPJ_INT32 *first = image->comps[0].data;
    // Some encoders write signed pixels into a code stream that calls them
    // unsigned: the two's complement of the code stream's precision is then
    // read back as a large positive value (-2000 as 6192 in 13 bits).
    const opj_image_comp_t &grey = image->comps[0];
    const bool extendSign = samples == 1 && info.pixelRepresentation != 0 && !grey.sgnd
        && grey.prec > 0 && grey.prec < 32;
    const OPJ_INT32 signBit = extendSign ? OPJ_INT32(1) << (grey.prec - 1) : 0;
    const auto value = [&](quint64 i) {
        return extendSign ? (first[i] ^ signBit) - signBit : first[i];
    };
    if (grey16) {
        auto *out = reinterpret_cast<quint16 *>(buffer);
        for (quint64 i = 0; i < pixels; ++i)
            out[i] = quint16(value(i));
    } else if (grey8) {
        for (quint64 i = 0; i < pixels; ++i)
            buffer[i] = quint8(value(i));
    } else {
        const OPJ_INT32 *second = image->comps[1].data;
        const OPJ_INT32 *third = image->comps[2].data;
        for (quint64 i = 0; i < pixels; ++i) {
            buffer[i * 3] = quint8(first[i]);
            buffer[i * 3 + 1] = quint8(second[i]);
            buffer[i * 3 + 2] = quint8(third[i]);
        }
    }
    return true;
}

bool decodeJ2kFragment(const Uint8 *bytes, Uint32 length, const ImagePixelInfo &info,
                       quint8 *buffer)
{
    // OpenJPEG sizes its work by the code stream's own header; one that
    // promises more than the frame (10000x10000 in a 3 KB file) is refused
    // before it costs minutes and gigabytes.
    J2kCodestreamHeader::Expected expected;
    expected.columns = info.columns;
    expected.rows = info.rows;
    expected.components = info.samplesPerPixel;
    expected.maximumPrecision = info.bitsAllocated;
    const char *reason = nullptr;
    switch (J2kCodestreamHeader::check(bytes, length, expected, &reason)) {
    case J2kCodestreamHeader::Verdict::Bounded:
        break;
    case J2kCodestreamHeader::Verdict::Malformed:
        Logger::error() << "DicomUtils::loadObject() j2k_to_image: failed to read the header: "
                        << reason;
        Logger::warn() << "DicomUtils::loadObject() - Cannot decompress pixdata from JPEG2000";
        return false;
    case J2kCodestreamHeader::Verdict::Unsupported:
        Logger::warn() << "DicomUtils::loadObject() - format not supported: " << reason;
        return false;
    }
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Raw code streams only: DICOM fragments carry no JP2 wrapper.
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    if (!codec)
        return false;
    opj_setup_decoder(codec, &parameters);

    // A stream buffer as large as the fragment takes the whole code stream in
    // one read, so OpenJPEG never needs to skip or seek in the source.
    J2kFragmentSource source{bytes, length, 0};
    opj_stream_t *stream = opj_stream_create(length, OPJ_TRUE);
    opj_image_t *image = nullptr;
    bool decoded = false;
    if (stream) {
        opj_stream_set_user_data(stream, &source, nullptr);
        opj_stream_set_user_data_length(stream, length);
        opj_stream_set_read_function(stream, &j2kMemoryRead);
        if (!opj_read_header(stream, codec, &image)) {
            Logger::error() << "DicomUtils::loadObject() j2k_to_image: failed to read the header";
        } else {
            decoded = opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
        }
        opj_stream_destroy(stream);
    }

    bool copied = false;
    if (!decoded)
        Logger::warn() << "DicomUtils::loadObject() - Cannot decompress pixdata from JPEG2000";
    else
        copied = copyJ2kImage(image, info, buffer);
    opj_destroy_codec(codec);
    if (image)
        opj_image_destroy(image);
    return copied;
}

bool cannotExtract()
{
    Logger::warn() << "DicomUtils::loadObject() - Cannot extract compressed pixdata";
    return false;
}

bool decodeJ2k(DcmPixelData *pixelData, int frame, const ImagePixelInfo &info,
               EncapsulatedFrameMap *map, quint8 *buffer)
{
    DcmPixelSequence *sequence = pixelSequence(pixelData);
    if (!sequence)
        return cannotExtract();
    FrameFragments fragments;
    if (!findFragmentsOrWarn(sequence, info, frame, map, &fragments))
        return false;

    // A frame in several fragments is one code stream cut in pieces.
    std::vector<Uint8> joined;
    const Uint8 *stream = nullptr;
    quint64 length = 0;
    for (unsigned long i = 0; i < fragments.count; ++i) {
        DcmPixelItem *fragment = map->item(fragments.first + i);
        if (!fragment)
            return false;
        if (fragment->getLength() == 0)
            continue;
        Uint8 *bytes = nullptr;
        if (fragment->getUint8Array(bytes).bad() || !bytes)
            return cannotExtract();
        if (fragments.count == 1) {
            stream = bytes;
        } else {
            joined.insert(joined.end(), bytes, bytes + fragment->getLength());
            stream = joined.data();
        }
        length += fragment->getLength();
    }
    if (!stream || length == 0 || length > 0xFFFFFFFFu)
        return false;
    return decodeJ2kFragment(stream, Uint32(length), info, buffer);
}

// The overlay bits of one frame, byte-aligned per row, lowest bit first.
// Only the bytes of Overlay Data that cover the frame are read.
void fillOverlayPlane(DcmElement *overlayData, const ImagePixelInfo &info, int frame,
                      quint8 *plane, quint64 planeBytes)
{
    std::memset(plane, 0, size_t(planeBytes));
    const qint64 first = info.overlayFirstFrame;
    if (!overlayData || frame < first || frame >= first + qint64(info.overlayFrames))
        return;

    const quint64 columns = info.overlayColumns;
    const quint64 bitsPerFrame = quint64(info.overlayRows) * columns;
    const quint64 start = quint64(frame - first) * bitsPerFrame;
    const quint64 length = overlayData->getLength();
    // Word-aligned, so that DCMTK can swap OW values in any stored byte order.
    const quint64 from = (start / 8) & ~quint64(1);
    const quint64 to = std::min(length, (((start + bitsPerFrame - 1) / 8) + 2) & ~quint64(1));
    if (from >= to)
        return;
    std::vector<quint8> scratch(size_t(to - from), 0);
    if (overlayData->getPartialValue(scratch.data(), Uint32(from), Uint32(to - from)).bad())
        std::fill(scratch.begin(), scratch.end(), 0);

    const quint64 rowBytes = (columns - 1) / 8 + 1;
    const quint64 available = quint64(scratch.size()) * 8;
    const quint64 base = start - from * 8;
    for (quint64 r = 0; r < info.overlayRows; ++r) {
        quint8 *row = plane + r * rowBytes;
        for (quint64 c = 0; c < columns; ++c) {
            const quint64 bit = base + r * columns + c;
            if (bit >= available)
                return;
            if (scratch[size_t(bit / 8)] & (1u << (bit % 8)))
                row[c / 8] |= quint8(1u << (c % 8));
        }
    }
}

} // namespace

size_t j2kMemoryRead(void *destination, size_t count, void *userData)
{
    auto *source = static_cast<J2kFragmentSource *>(userData);
    if (!source || !destination || !source->data || source->position >= source->length)
        return size_t(-1);   // end of stream
    const size_t served = std::min(count, source->length - source->position);
    std::memcpy(destination, source->data + source->position, served);
    source->position += served;
    return served;
}

void DicomUtils::setFrameDecodeObserver(FrameDecodeObserver observer)
{
    s_decodeObserver.store(observer, std::memory_order_release);
}

bool DicomUtils::decodeFrame(PixelDataHandle *handle, int frame, int transferSyntaxKind,
                             DcmItem *dataset, ImagePixelInfo *info)
{
    return decodeFrame(handle, frame, transferSyntaxKind, dataset, info, nullptr);
}

bool DicomUtils::decodeFrame(PixelDataHandle *handle, int frame, int transferSyntaxKind,
                             DcmItem *dataset, ImagePixelInfo *info, EncapsulatedFrameMap *map,
                             const std::function<bool()> &stillRead)
{
    EncapsulatedFrameMap local;
    if (!map)
        map = &local;
    PixelDataCache *cache = PixelDataCache::instance();
    if (!handle || !handle->entry() || !dataset || !info || !cache)
        return false;
    const DecodeScope scope(handle->entry()->key());

    DcmElement *element = nullptr;
    const OFCondition status = dataset->findAndGetElement(DCM_PixelData, element);
    if (status.bad()) {
        Logger::warn() << "DicomUtils::loadObject() - Cannot read pixeldata. Status = "
                       << status.code();
        return false;
    }
    if (frame < 0 || frame >= info->numberOfFrames) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - invalid frame #%1 of %2")
                              .arg(frame)
                              .arg(info->numberOfFrames);
        return false;
    }
    auto *pixelData = dynamic_cast<DcmPixelData *>(element);
    if (!pixelData) {
        Logger::warn() << "DicomUtils::loadObject() - Cannot cast pixdata";
        return false;
    }

    // In 64 bits: a header may declare far more than a 32-bit entry holds.
    const quint64 frameBytes = (quint64(info->bitsAllocated) * info->samplesPerPixel / 8)
        * info->rows * info->columns;
    const quint64 evenBytes = frameBytes + (frameBytes & 1);
    quint64 overlayBytes = 0;
    DcmElement *overlayData = nullptr;
    if (quint64(info->overlayRows) * info->overlayColumns != 0) {
        overlayBytes = quint64(info->overlayRows) * ((info->overlayColumns - 1) / 8 + 1);
        if (dataset->findAndGetElement(DCM_OverlayData, overlayData).bad())
            overlayData = nullptr;
    }
    const quint64 total = evenBytes + overlayBytes;
    // A frame of no bytes (no rows, say) "decodes" to nothing; a native
    // frame is never larger than what is stored, so a header promising more
    // gets no allocation of the size it promises.
    if (frameBytes == 0 || total > 0xFFFFFFFFu
        || (transferSyntaxKind == 1
            && (quint64(frame) + 1) * frameBytes > quint64(pixelData->getLength()))) {
        cache->markFailed(handle->entry());
        return warnInvalidSize();
    }
    // The decoders give samples of 8, 16 or 32 bits.
    if (transferSyntaxKind != 1 && info->bitsAllocated != 8 && info->bitsAllocated != 16
        && info->bitsAllocated != 32) {
        cache->markFailed(handle->entry());
        return formatNotSupported();
    }
    if (transferSyntaxKind == 2
        && !DcmtkGuard::run("loadObject", QStringLiteral("frame #%1").arg(frame), false, [&] {
               return compressedFrameFits(pixelData, frame, *info, frameBytes, map);
           })) {
        cache->markFailed(handle->entry());
        return false;
    }

    if (transferSyntaxKind >= 2
        && !DcmtkGuard::run("loadObject", QStringLiteral("frame #%1").arg(frame), false, [&] {
               return shortFrameAdmitted(pixelData, frame, transferSyntaxKind, *info, map);
           })) {
        cache->markFailed(handle->entry());
        return false;
    }

    auto *buffer = static_cast<quint8 *>(cache->allocate(0, quint32(total), &allocateBlock));
    if (!buffer) {
        Logger::warn() << "DicomUtils::loadObject() - cannot load pixel data: out of memory!";
        return false;
    }

    const bool decoded = DcmtkGuard::run("loadObject", QStringLiteral("frame #%1").arg(frame),
                                         false, [&] {
        switch (transferSyntaxKind) {
        case 1:
        case 2:
        case 4:
            return decodeWithDcmtk(pixelData, dataset, frame, transferSyntaxKind, *info,
                                   frameBytes, evenBytes, map, buffer);
        case 3:
            return decodeJ2k(pixelData, frame, *info, map, buffer);
        default:
            return false;
        }
    });
    // Values past the read length are taken from the file as the decode
    // reaches them: a file saved since the read, or rewritten in place,
    // gives another file's bytes at the read's places.
    const bool changed = stillRead && !stillRead();
    if (!decoded || changed) {
        cache->releasePoolBytes(0, quint32(total));
        std::free(buffer);
        if (changed) {
            Logger::warn() << QStringLiteral("DicomUtils::loadObject() - the file changed while frame #%1 "
                                             "was read: the frame is not kept")
                                  .arg(frame);
            return false;
        }
        // What the file holds does not change within a session: the frame is
        // not decoded again each time a view asks for it.
        cache->markFailed(handle->entry());
        return false;
    }

    if (evenBytes != frameBytes)
        buffer[frameBytes] = 0;
    if (overlayBytes != 0)
        fillOverlayPlane(overlayData, *info, frame, buffer + evenBytes, overlayBytes);
    handle->entry()->setData(buffer, quint32(total));
    return true;
}

bool DicomUtils::loadFramePixelData(PixelDataHandle *handle, int frame, DicomObject *object,
                                    DcmFileFormat *fileFormat, bool *headerReadAgain)
{
    if (!object || !handle || !PixelDataCache::instance())
        return false;
    // A refused header or syntax, of the file as it still is.
    if (object->isFileRefused())
        return false;
    DcmFileFormat *used = fileFormat;
    HeldFileReads::Lease held;
    std::unique_ptr<DcmFileFormat> read;
    FileIdentity readIdentity;
    // The file the read holds open and reads its values through.
    std::shared_ptr<HeldDescriptor> descriptor;
    const QString path = object->filePath();
    if (!used) {
        held = HeldFileReads::take(path, object->recordId());
        used = held.file();
        readIdentity = held.identity();
        descriptor = held.descriptor();
    }
    if (!used) {
        // Taken as the read begins: a file that changes meanwhile is read again.
        read = std::make_unique<DcmFileFormat>();
        const OFCondition status = loadFileForDecoding(read.get(), path, &readIdentity, &descriptor);
        if (status.bad()) {
            // A read its loader stopped says nothing of the file.
            if (status == StackBound::stoppedCondition())
                return false;
            // A file whose header read fails (a deflated one that inflates
            // past the budget, say) would be read to the same end for every
            // frame and every paint.
            if (!refuseBesideKeptOriginal(object))
                refuseHeader(object);
            return false;
        }
        used = read.get();
    }
    DcmDataset *dataset = used->getDataset();
    if (!dataset)
        return false;
    // The header on record came from another read of the file (another
    // program replaced it since): its rows, rescale and window are not this
    // file's. As after a save, the record lets go of the file and takes the
    // header of this read; the frame asked for under the old header's key
    // is not given.
    if (!fileFormat && headerReadElsewhere(object, readIdentity)) {
        Logger::warn() << QStringLiteral("DicomUtils::loadObject() - %1 changed since its header was read: "
                                         "the header is read again")
                              .arg(path);
        object->forgetFile();
        if (!object->isLoaded())
            loadObject(object, dataset, readIdentity);
        int frames = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(object->mutex());
            frames = object->isLoaded() ? object->imagePixelInfo().numberOfFrames : 0;
        }
        if (read && frames > 1)
            HeldFileReads::keep(path, object->recordId(), readIdentity, &read, descriptor);
        if (headerReadAgain)
            *headerReadAgain = object->isLoaded();
        return false;
    }
    if (!object->isLoaded() && !loadObject(object, dataset, readIdentity))
        return false;

    ImagePixelInfo info;
    {
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        info = object->imagePixelInfo();
    }
    QString uid;
    if (!readTransferSyntax(used, "loadObject", &uid))
        return false;
    object->setTransferSyntaxUid(uid);
    const int kind = transferSyntaxKind(uid);
    // A deflated dataset was read only as far as its Pixel Data.
    if (kind == 0) {
        refuseSyntax(object, uid);
        return false;
    }
    object->clearRefusal();
    // The other frames of a multi-frame file are read from this same read.
    if (read && info.numberOfFrames > 1) {
        held = HeldFileReads::keep(path, object->recordId(), readIdentity, &read, descriptor);
        if (held)
            used = held.file();
    }
    // The caller's key names the file's generation as it asked: a frame
    // decoded after the file was let go of, or from a file rewritten in
    // place since the read, is not kept under it. The frame is read through
    // the read's own descriptor, so a file renamed over the path meanwhile
    // does not reach it; the descriptor is looked at (an fstat, no look-up
    // of the name) for a rewrite in place.
    const PixelDataCacheKey key = handle->entry()->key();
    const auto stillRead = [&] {
        if (object->framePixelDataKey(frame) != key)
            return false;
        if (descriptor)
            return descriptor->unchanged();
        return readIdentity.isNull() || FileIdentity::of(path) == readIdentity;
    };
    EncapsulatedFrameMap local;
    EncapsulatedFrameMap *map = held ? held.frameMap() : &local;
    const bool decoded = decodeFrame(handle, frame, kind, used->getDataset(), &info, map, stillRead);
    if (!decoded)
        refuseShortFrames(object, *map);
    return decoded;
}

void DicomUtils::refuseUndecodableSyntax(DicomObject *object, DcmFileFormat *fileFormat)
{
    if (!object || !fileFormat || !object->isLoaded())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        const ImagePixelInfo &info = object->imagePixelInfo();
        if (info.rows == 0 || info.columns == 0)
            return;
    }
    // Read quietly: the frames path names a missing syntax when it decodes.
    DcmMetaInfo *meta = fileFormat->getMetaInfo();
    OFString text;
    if (!meta || meta->findAndGetOFString(DCM_TransferSyntaxUID, text).bad())
        return;
    const QString uid = QString::fromLatin1(text.c_str());
    if (transferSyntaxKind(uid) == 0) {
        object->setTransferSyntaxUid(uid);
        refuseSyntax(object, uid);
    }
}

bool DicomUtils::loadObjectFramesPixdata(DicomObject *object, QVector<int> *frames,
                                         DcmFileFormat *fileFormat,
                                         MethodController *controller)
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!object || !cache)
        return false;
    // A copy: a save may make the record let go of its file meanwhile.
    // The frames are cached under the generation the description belongs
    // to, and kept only while the file is still the one it was read from.
    ImagePixelInfo info;
    DicomObject::FileRead fileRead;
    {
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        info = object->imagePixelInfo();
        fileRead = object->fileRead();
    }
    int count = frames && !frames->isEmpty() ? frames->size() : info.numberOfFrames;
    if (object->isFileRefused())
        return false;

    DcmFileFormat spare;
    DcmFileFormat *opened = nullptr;
    std::shared_ptr<HeldDescriptor> descriptor;
    EncapsulatedFrameMap map;
    bool openFailed = false;
    bool headerReadAgain = false;
    int kind = -1;
    for (int i = 0; i < count; ++i) {
        const int frame = frames && !frames->isEmpty() ? frames->at(i) : i;
        if (controller && controller->isStopped())
            return false;
        PixelDataHandle handle = cache->lock(object->framePixelDataKey(frame, fileRead.generation));
        if (!handle.entry())
            return false;

        bool ok = true;
        if (!handle.data()) {
            if (!opened && !openFailed) {
                // A given read is the one the header on record came from.
                FileIdentity identity;
                opened = openObjectFile(object, fileFormat, &spare, &identity, &descriptor);
                openFailed = !opened;
                // Another file than the header's (replaced by another
                // program since): as after a save, the record lets go of the
                // file and takes this read's header, and the load does not
                // report the frames of the old header's keys loaded.
                // Frames found cached before were of the old header's too:
                // all are decoded again, once.
                if (opened && !fileFormat && headerReadElsewhere(object, identity)) {
                    cache->endLoading(handle.entry());
                    Logger::warn() << QStringLiteral("DicomUtils::loadObjectFramesPixdata() - %1 changed since its "
                                                     "header was read: the header is read again")
                                          .arg(object->filePath());
                    object->forgetFile();
                    if (headerReadAgain || (!object->isLoaded() && !loadObject(object, opened->getDataset(), identity)))
                        return false;
                    headerReadAgain = true;
                    {
                        std::lock_guard<std::recursive_mutex> guard(object->mutex());
                        info = object->imagePixelInfo();
                        fileRead = object->fileRead();
                    }
                    if (!frames || frames->isEmpty())
                        count = info.numberOfFrames;
                    i = -1;
                    continue;
                }
                if (!identity.isNull())
                    fileRead.identity = identity;
            }
            ok = opened != nullptr;
            if (ok && kind < 0) {
                QString uid;
                ok = readTransferSyntax(opened, "loadObjectFramesPixdata", &uid);
                if (ok) {
                    object->setTransferSyntaxUid(uid);
                    kind = transferSyntaxKind(uid);
                    if (kind == 0) {
                        refuseSyntax(object, uid);
                        ok = false;
                    } else {
                        object->clearRefusal();
                    }
                }
            }
            // Read through the descriptor the read opened, where it did: a
            // rewrite in place shows there, a file renamed over the path
            // does not reach the frames.
            if (ok)
                ok = decodeFrame(&handle, frame, kind, opened->getDataset(), &info, &map, [&] {
                    return descriptor ? object->fileRead().generation == fileRead.generation && descriptor->unchanged()
                                      : object->isFileOf(fileRead);
                });
        }
        cache->endLoading(handle.entry());
        if (!ok) {
            refuseShortFrames(object, map);
            return false;
        }
        if (controller)
            controller->notifyCurrentStep(i);
    }
    // Frames found cached under a generation let go of since are not the
    // file's frames either.
    return object->fileRead().generation == fileRead.generation;
}

bool DicomUtils::frameValueRange(const void *data, const ImagePixelInfo *info, int *minimum,
                                 int *maximum)
{
    if (!data || !info || !minimum || !maximum || info->samplesPerPixel != 1
        || (info->bitsAllocated != 8 && info->bitsAllocated != 16)) {
        return false;
    }
    const quint64 count = quint64(info->rows) * info->columns;
    const bool isSigned = info->pixelRepresentation != 0;
    int low = 0;
    int high = 0;
    for (quint64 i = 0; i < count; ++i) {
        int value = 0;
        if (info->bitsAllocated == 8) {
            const quint8 byte = static_cast<const quint8 *>(data)[i];
            value = isSigned ? int(qint8(byte)) : int(byte);
        } else {
            const quint16 word = static_cast<const quint16 *>(data)[i];
            value = isSigned ? int(qint16(word)) : int(word);
        }
        if (i == 0 || value < low)
            low = value;
        if (i == 0 || value > high)
            high = value;
    }
    *minimum = low;
    *maximum = high;
    return true;
}
