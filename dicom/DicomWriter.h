#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QString>

class DcmFileFormat;

// Writing a Part 10 file.

namespace DicomUtils {

// A complete Part 10 file with recalculated group lengths; EXS_Unknown
// keeps the dataset's transfer syntax. A replaced file keeps its owner,
// group, mode, ACL, extended attributes and hard links and loses no byte
// when the save fails; a new one gets 0666 less the umask. No file but
// the save's own temporaries is removed. A refusal's text names the
// failing call's cause. Nothing is logged.
OFCondition saveFile(DcmFileFormat *fileFormat, const QString &path,
                     E_TransferSyntax writeTransferSyntax,
                     E_EncodingType encodingType);

} // namespace DicomUtils
