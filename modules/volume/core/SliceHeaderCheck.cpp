/*
 * A layer's images are walked in order up to the first whose object is not loaded, and that file's
 * header is read again to find out why. The result tells an unreadable file from one that lacks a
 * required attribute. A null layer gives the same result as a layer without refusals: image -1.
 */
#include "SliceHeaderCheck.h"

#include "DicomFrameRef.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "Series.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace {

// The attributes without which the header reader refuses a file, in the
// order it reads them, asked for as it asks for them.
QString firstMissingAttribute(DcmDataset *dataset)
{
    OFString text;
    if (dataset->findAndGetOFString(DCM_Modality, text).bad())
        return QStringLiteral("Modality");
    struct Required
    {
        DcmTagKey tag;
        const char *keyword;
    };
    const Required required[] = {
        {DCM_Rows, "Rows"},
        {DCM_Columns, "Columns"},
        {DCM_BitsAllocated, "Bits Allocated"},
        {DCM_SamplesPerPixel, "Samples per Pixel"},
    };
    Uint16 value = 0;
    for (const Required &attribute : required) {
        // Any failed fetch counts as missing, so an element that is present but cannot be read as
        // a 16-bit number is named too.
        if (dataset->findAndGetUint16(attribute.tag, value).bad())
            return QString::fromLatin1(attribute.keyword);
    }
    return QString();
}

} // namespace

RefusedSliceHeader findRefusedSliceHeader(Series *layer)
{
    RefusedSliceHeader result;
    if (!layer)
        return result;
    const int count = layer->imageCount();
    for (int i = 0; i < count; ++i) {
        DicomObject *object = layer->object(layer->imageFrameRef(i).objectUid());
        // An image without an object is passed over, since there is no file path to read.
        if (!object || object->isLoaded())
            continue;
        result.image = i;
        DcmFileFormat file;
        result.readable = DicomUtils::loadFileHeader(&file, object->filePath()).good() && file.getDataset();
        if (result.readable)
            result.missing = firstMissingAttribute(file.getDataset());
        return result;
    }
    return result;
}
