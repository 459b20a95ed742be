#include "DicomFrameCapacity.h"

#include "DicomUtils.h"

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
    if (frameBits == 0)
        return 0;
    return qint64(quint64(element->getLength()) * 8 / frameBits);
}

qint64 DicomFrameCapacity::nativePixelDataLength(const QString &path)
{
    // Values beyond the read length stay in the file: the pixels are not read.
    DcmFileFormat file;
    DcmElement *element = nullptr;
    if (DicomUtils::loadFile(&file, path, EXS_Unknown).bad()
        || file.getDataset()->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return -1;
    E_TransferSyntax representation = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    if (encapsulated(element, &representation, &parameter))
        return -1;
    return qint64(element->getLength());
}
