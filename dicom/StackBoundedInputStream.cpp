#include "StackBoundedInputStream.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>

namespace StackBound {

OFCondition exceededCondition()
{
    return makeOFCondition(OFM_dcmdata, 1003, OF_error, "Sequences nested too deeply to read");
}

OFCondition overBudgetCondition()
{
    return makeOFCondition(OFM_dcmdata, 1004, OF_error, "Dataset expands past what its header may take");
}

// Not inlined, so its frame lies below every caller's.
__attribute__((noinline)) std::uintptr_t position()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

OFCondition readFile(DcmFileFormat &fileFormat, const OFFilename &path, E_TransferSyntax readTransferSyntax,
                     Uint32 maxReadLength, const DcmTagKey &stopAt, E_FileReadMode readMode, offile_off_t byteBudget)
{
    StackBoundedInputStream<DcmInputFileStream> stream(path);
    if (byteBudget >= 0)
        stream.setByteBudget(byteBudget);
    OFCondition status = stream.status();
    if (status.good())
        status = fileFormat.clear();
    if (status.bad())
        return status;
    const E_FileReadMode previous = fileFormat.getReadMode();
    fileFormat.setReadMode(readMode);
    fileFormat.transferInit();
    status = fileFormat.readUntilTag(stream, readTransferSyntax, EGL_noChange, maxReadLength, stopAt);
    fileFormat.transferEnd();
    fileFormat.setReadMode(previous);
    return status;
}

} // namespace StackBound
