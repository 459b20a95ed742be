#include "DicomUtils.h"

#include "DcmtkGuard.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

// The file is written next to its target under a temporary name and renamed
// over it once complete: a full disk or a failing conversion must never leave
// the user's original file half overwritten. An existing target without write
// permission is refused as a direct write would be (root ignores the bit).

OFCondition DicomUtils::saveFile(DcmFileFormat *fileFormat, const QString &path,
                                 E_TransferSyntax writeTransferSyntax,
                                 E_EncodingType encodingType)
{
    if (!fileFormat || path.isEmpty())
        return EC_IllegalParameter;

    QFileInfo target(path);
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    const bool replacing = target.exists();
    // The owner bit is the file's read-only attribute; the access check is
    // this user's right to write it, which a rename in a writable folder
    // would otherwise get around.
    if (replacing
        && (target.isDir() || !(target.permissions() & QFileDevice::WriteOwner) || !target.isWritable()))
        return makeOFCondition(OFM_dcmdata, 1001, OF_error, "Target file is not writable");

    QTemporaryFile temporary(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    if (!temporary.open())
        return EC_CouldNotCreateTemporaryFile;
    const QString temporaryPath = temporary.fileName();
    temporary.close();

    const OFCondition status = DcmtkGuard::runCondition("saveFile", path, [&] {
        return fileFormat->saveFile(OFFilename(QFile::encodeName(temporaryPath).constData()),
                                    writeTransferSyntax, encodingType, EGL_recalcGL,
                                    EPD_noChange, 0, 0, EWM_fileformat);
    });
    if (status.bad())
        return status;

    const QFileDevice::Permissions permissions = replacing
        ? target.permissions()
        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther;
    QFile::setPermissions(temporaryPath, permissions);
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        return makeOFCondition(OFM_dcmdata, 1002, OF_error, "Cannot replace the target file");
    }
    temporary.setAutoRemove(false);
    return status;
}
