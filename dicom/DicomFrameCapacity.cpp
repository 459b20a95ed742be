#include "DicomFrameCapacity.h"

#include "DicomObjectLoad.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcxfer.h>

qint64 DicomFrameCapacity::framesHeld(DcmItem *dataset, quint64 frameBits)
{
    DcmElement *element = nullptr;
    if (!dataset || dataset->findAndGetElement(DCM_PixelData, element).bad())
        return -1;
    return framesHeldIn(element, frameBits);
}

namespace {

// The element as Pixel Data held encapsulated; null for native data.
DcmPixelData *encapsulated(DcmElement *element, E_TransferSyntax *representation,
                           const DcmRepresentationParameter **parameter)
{
    auto *pixelData = dynamic_cast<DcmPixelData *>(element);
    if (!pixelData)
        return nullptr;
    pixelData->getOriginalRepresentationKey(*representation, *parameter);
    return DcmXfer(*representation).isEncapsulated() ? pixelData : nullptr;
}

} // namespace

qint64 DicomFrameCapacity::framesHeldIn(DcmElement *element, quint64 frameBits)
{
    if (!element)
        return -1;
    E_TransferSyntax representation = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    if (DcmPixelData *pixelData = encapsulated(element, &representation, &parameter)) {
        DcmPixelSequence *sequence = nullptr;
        if (pixelData->getEncapsulatedRepresentation(representation, parameter, sequence).bad()
            || !sequence || sequence->card() == 0) {
            return 0;
        }
        // The first item is the Basic Offset Table.
        return qint64(sequence->card()) - 1;
    }
    return framesInLength(quint64(element->getLength()), frameBits);
}

qint64 DicomFrameCapacity::framesInLength(quint64 bytes, quint64 frameBits)
{
    if (frameBits == 0)
        return 0;
    return qint64(bytes * 8 / frameBits);
}

namespace {

// JPEG's Huffman coding spends at least one bit on every 8 x 8 block of every
// component (a DC difference; baseline also an end-of-block), so no JPEG
// decodes to more than about 2 700 bytes a byte, whatever its process,
// precision or subsampling. The most the real files at hand reach is 77 (a
// 12-bit extended-process CT); lossless JPEG reaches 8.
constexpr quint64 JpegBytesPerByte = 4096;
// JPEG-LS codes a run of up to 32 768 samples in one bit, so only what real
// files reach bounds it: 7.5 at most (a 1024 x 1024 near-lossless frame),
// lossless about 2.
constexpr quint64 JpegLsBytesPerByte = 1024;
// A blank frame compresses past any ratio: a frame of up to this size is
// never refused, so a blank frame of an ordinary size still shows.
constexpr quint64 AnyFrameBytes = quint64(16) << 20;

} // namespace

quint64 DicomFrameCapacity::decodedBytesHeld(Codec codec, quint64 compressedBytes)
{
    const quint64 ratio = codec == Codec::Jpeg ? JpegBytesPerByte : JpegLsBytesPerByte;
    if (compressedBytes > std::numeric_limits<quint64>::max() / ratio)
        return std::numeric_limits<quint64>::max();
    return std::max(compressedBytes * ratio, AnyFrameBytes);
}

DicomFrameCapacity::NativePixelData DicomFrameCapacity::nativePixelData(const QString &path)
{
    // A header read stops past the element's tag and length: the value stays
    // in the file, which a cut-off copy ends inside of. A deflated dataset's
    // pixels have no place in the file: its header is not inflated for them.
    NativePixelData result;
    DcmFileFormat file;
    DicomUtils::PixelDataStart start;
    if (DicomFileRead::loadUntil(&file, path, EXS_Unknown, DCM_PixelData, false, &start, true).bad()
        || start.offset < 0)
        return result;
    result.declared = start.length;
    result.held = std::clamp<qint64>(QFileInfo(path).size() - start.offset, 0, start.length);
    return result;
}
