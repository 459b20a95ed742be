#pragma once

#include <QString>

class MethodController;
class StudyCollection;

// A study list from an XML study index.

namespace DicomUtils {

// Patients, studies, series and records of the index, taken from the
// index alone: no image file is opened. Never merges: every study of the
// index becomes a new study of the collection. "Path" texts resolve only
// inside the index's folder. False, silently, for a missing file or null
// collection; false with an ERROR line for a malformed index; false on a
// stop (studies read before it stay).
bool createStudyListByXml(const QString &fileName, StudyCollection *collection,
                          MethodController *controller);
// Patients grouped by Patient ID; each image with its UID and the last
// four components of its path.

} // namespace DicomUtils
