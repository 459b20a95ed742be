#pragma once

#include <QCoreApplication>
#include <QString>

namespace DicomUtils {

// The data model's texts translate in the "DicomUtils" context.
inline QString tr(const char *text, const char *disambiguation = nullptr, int n = -1)
{
    return QCoreApplication::translate("DicomUtils", text, disambiguation, n);
}

} // namespace DicomUtils
