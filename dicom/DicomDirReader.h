#pragma once

#include <QString>

class MethodController;
class StudyCollection;

// A study list from a folder's DICOMDIR.

namespace DicomUtils {

// Studies, series and records of the folder's DICOMDIR, taken from the
// directory records alone: no image file is opened. Merges into what the
// collection holds. False when the DICOMDIR cannot be read or has no
// record sequence, a record is not a directory record, or on a stop.
// Records that stand outside the patient, study and series hierarchy
// (passed over, or never reached by the walk) are counted into
// skippedRecords when given, and logged.
bool createStudyListByDicomDir(const QString &folder, StudyCollection *collection,
                               MethodController *controller, int *skippedRecords = nullptr);

} // namespace DicomUtils
