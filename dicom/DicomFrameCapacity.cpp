#include "DicomFrameCapacity.h"

#include "DicomUtils.h"

#include <QFileInfo>

#include <algorithm>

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
