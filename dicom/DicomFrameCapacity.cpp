#include "DicomFrameCapacity.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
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

qint64 DicomFrameCapacity::framesHeldIn(DcmElement *element, quint64 frameBits)
{
    if (!element)
        return -1;
    auto *pixelData = dynamic_cast<DcmPixelData *>(element);
    if (pixelData) {
        E_TransferSyntax representation = EXS_Unknown;
        const DcmRepresentationParameter *parameter = nullptr;
        pixelData->getOriginalRepresentationKey(representation, parameter);
        if (DcmXfer(representation).isEncapsulated()) {
            DcmPixelSequence *sequence = nullptr;
            if (pixelData->getEncapsulatedRepresentation(representation, parameter, sequence).bad()
                || !sequence || sequence->card() == 0) {
                return 0;
            }
            // The first item is the Basic Offset Table.
            return qint64(sequence->card()) - 1;
        }
    }
    if (frameBits == 0)
        return 0;
    return qint64(quint64(element->getLength()) * 8 / frameBits);
}
