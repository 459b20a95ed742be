#include "DicomUtils.h"

// The DICOMDIR reader and the XML study index reader are not part of the
// build yet. Until they are, both loads fail and leave the collection empty,
// which start-up and the study list already handle.

bool DicomUtils::createStudyListByDicomDir(const QString &, StudyCollection *, MethodController *)
{
    return false;
}

bool DicomUtils::createStudyListByXml(const QString &, StudyCollection *, MethodController *)
{
    return false;
}
