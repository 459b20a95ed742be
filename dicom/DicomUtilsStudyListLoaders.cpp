#include "DicomUtils.h"

// The XML study index reader is not part of the build yet. Until it is, the
// load fails and leaves the collection empty, which start-up and the study
// list already handle.

bool DicomUtils::createStudyListByXml(const QString &, StudyCollection *, MethodController *)
{
    return false;
}
