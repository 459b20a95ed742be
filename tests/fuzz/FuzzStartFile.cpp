// The start file that names the medium's index, DICOMDIR and logo.
#include "FuzzSupport.h"

#include "StartConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("start.ini"), data, size);
    StartConfig::clear();
    StartConfig::load(path);
    StartConfig::sourcePath();
    StartConfig::sourceMode();
    StartConfig::logoPath();
    StartConfig::clear();
    return 0;
}
