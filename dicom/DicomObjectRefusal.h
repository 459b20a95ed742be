#pragma once

#include <QString>

class DicomObject;

// How the loads and the frame decoder record that an object's file gives no
// header; for dicom/ only.

namespace DicomUtils {

// Records that the object's file, as it is now, gives no header.
void refuseHeader(DicomObject *object, const QString &cause = QString());
// Where the object's file did not read and an unfinished save kept its
// original beside it: records the refusal naming the copy, loaded
// header or not, and logs it once. False where no copy lies there.
bool refuseBesideKeptOriginal(DicomObject *object);

} // namespace DicomUtils
