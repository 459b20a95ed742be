#pragma once

#include <QString>

// Real DICOM samples that Debian's python3-pydicom package ships.
inline QString pydicomDataPath(const QString &relative = QString())
{
    const QString root = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data");
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

inline QString pydicomTestFile(const QString &name)
{
    return pydicomDataPath(QStringLiteral("test_files/") + name);
}
