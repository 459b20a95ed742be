#pragma once

// Binary STL files written byte by byte, for the import's tests.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace StlTestFiles {

inline void writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(data), data.size());
}

// A binary STL of the triangles (nine floats each) announcing `count`.
inline QByteArray stlBytes(const std::vector<std::array<float, 9>> &triangles, quint32 count, const char *header = "")
{
    QByteArray data(80, '\0');
    std::memcpy(data.data(), header, std::strlen(header));
    const quint32 n = qToLittleEndian(count);
    data.append(reinterpret_cast<const char *>(&n), 4);
    for (const auto &t : triangles) {
        data.append(QByteArray(12, '\0'));
        for (float value : t) {
            const float le = qToLittleEndian(value);
            data.append(reinterpret_cast<const char *>(&le), 4);
        }
        data.append(QByteArray(2, '\0'));
    }
    return data;
}

} // namespace StlTestFiles
