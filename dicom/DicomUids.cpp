#include "DicomUids.h"

#include <dcmtk/dcmdata/dcuid.h>

// The system has no UID root of its own: DCMTK's site roots, one per level.
// DCMTK appends host, process, time and a counter under its own lock, keeps
// the result within 64 characters and never repeats it within a process.

namespace {

QString generateUid(const char *root)
{
    char buffer[100] = {};
    dcmGenerateUniqueIdentifier(buffer, root);
    return QString::fromLatin1(buffer);
}

} // namespace

QString DicomUtils::createInstanceUid()
{
    return generateUid("1.2.276.0.7230010.3.1.4");
}

QString DicomUtils::createSeriesUid()
{
    return generateUid("1.2.276.0.7230010.3.1.3");
}

QString DicomUtils::createStudyUid()
{
    return generateUid("1.2.276.0.7230010.3.1.2");
}
