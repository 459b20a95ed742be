#include "DicomCodecs.h"

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

// Default options throughout: JPEG converts YBR to RGB by the photometric
// interpretation; JPEG-LS restores the planar configuration and uses the
// offset table; RLE keeps the SOP Instance UID and the byte order.
void DicomUtils::registerCodecs()
{
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
}

void DicomUtils::cleanupCodecs()
{
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
}
