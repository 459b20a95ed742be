#pragma once

#include <QString>

// New unique identifiers.

namespace DicomUtils {

QString createInstanceUid();
QString createSeriesUid();
QString createStudyUid();

} // namespace DicomUtils
