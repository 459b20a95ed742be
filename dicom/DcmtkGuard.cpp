/*
 * Logs caught exceptions and supplies the failed condition returned in their place.
 */
#include "DcmtkGuard.h"

#include "Logger.h"

#include <dcmtk/dcmdata/dcerror.h>

void DcmtkGuard::reportException(const char *operation, const QString &subject, const char *what)
{
    Logger::error() << "DicomUtils::" << operation << "() - " << subject
                    << ": DCMTK raised an exception: " << (what ? what : "");
}

// runCondition builds this before its guarded call, even one that succeeds.
OFCondition DcmtkGuard::exceptionCondition()
{
    return makeOFCondition(OFM_dcmdata, 1201, OF_error, "DCMTK raised an exception");
}
