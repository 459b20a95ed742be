#pragma once

#include <QString>

// Display forms of stored dates, times and person names.

namespace DicomUtils {

QString formatDate(const QString &date);
QString formatTime(const QString &time);
QString formatPersonName(const QString &name);

} // namespace DicomUtils
