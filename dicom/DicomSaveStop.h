#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QString>

#include <functional>

class DcmFileFormat;

// A save the user may stop while it writes.
namespace DicomSave {

// DicomUtils::saveFile, asking `stopped` before each write of the new
// content beside the file: a stop there fails the save with
// stoppedCondition() and leaves the file as it was. Once the content is
// whole, the file is replaced whatever is asked.
OFCondition saveFileUnlessStopped(DcmFileFormat *fileFormat, const QString &path,
                                  E_TransferSyntax writeTransferSyntax, E_EncodingType encodingType,
                                  const std::function<bool()> &stopped);

OFCondition stoppedCondition();

} // namespace DicomSave
