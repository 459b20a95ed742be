#include "Series.h"

#include "DicomObject.h"
#include "DicomUtils.h"
#include "DicomWriteOptions.h"
#include "WindowLevel.h"

#include <cmath>

bool Series::defaultWindowLevel(WindowLevel &windowLevel) const
{
    float center = 0.0f;
    float width = 0.0f;
    DicomUtils::defaultWindow(representativeObject(), &center, &width);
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
