#include "Series.h"

#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomRasterImage.h"
#include "DicomWriteOptions.h"
#include "DicomWriter.h"
#include "RasterImage.h"
#include "ReadStopScope.h"
#include "SeriesObjectFacts.h"
#include "WindowLevel.h"

#include <cmath>

namespace {

// The window of the object's first frame taken from its values, when the
// file holds none: the whole stored range of a 16-bit frame shows a flat grey
// picture. Reads the header and decodes the frame when they are not at hand.
bool valueWindow(DicomObject *object, float *center, float *width)
{
    if (!object)
        return false;
    if (!object->isLoaded()) {
        // A window set on a record that never had a file is its own.
        if (SeriesObjectFacts::pixelInfo(object).windowWidth > 0.0f)
            return false;
        if (!DicomUtils::loadObjectData(object, false, false, nullptr, nullptr, nullptr))
            return false;
    }
    if (!SeriesObjectFacts::pixelInfo(object).windowCoversStoredRange)
        return false;
    WindowLevel window;
    if (!DicomRasterImage::valueWindowOfObject(object, 0, &window))
        return false;
    *center = float(window.center());
    *width = float(window.width());
    return true;
}

} // namespace

bool Series::defaultWindowLevel(WindowLevel &windowLevel) const
{
    float center = 0.0f;
    float width = 0.0f;
    DicomObject *object = representativeObject();
    // A reader that stopped the header's read wants no frame read either.
    if (!valueWindow(object, &center, &width) && !ReadStopScope::requested())
        DicomUtils::defaultWindow(object, &center, &width);
    // Halves go up, negative ones too: -2.5 gives -2.
    windowLevel = WindowLevel(std::floor(center + 0.5f), std::floor(width + 0.5f), 0.0f);
    return windowLevel.isValid();
}

bool Series::saveObjectFile(DcmFileFormat *fileFormat, const QString &sopInstanceUid,
                            const QString &targetPath, const DicomWriteOptions &options)
{
    DicomObject *target = object(sopInstanceUid);
    if (!target || !fileFormat)
        return false;
    if (DicomUtils::saveFile(fileFormat, targetPath, options.transferSyntax,
                             options.encodingType).bad()) {
        return false;
    }
    target->setFilePath(targetPath);
    target->setWritten(true);
    return true;
}
