#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Writes a whole file, making its folder first; a short write fails the test.
inline void writeTestFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

// Sets one offset of a DICOMDIR (explicit little endian) in place: the first
// element of that tag at or after the given file position (a record's
// offset, or 0 for the root offset of the dataset). A rewrite by a tool would
// move every record and leave all links leading nowhere, which reads the
// file by its stored order.
inline void patchDicomDirOffset(QByteArray *file, int from, quint16 element, quint32 value)
{
    QByteArray pattern("\x04\x00", 2);
    pattern += char(element & 0xff);
    pattern += char(element >> 8);
    pattern += QByteArray("UL\x04\x00", 4);
    const int at = file->indexOf(pattern, from);
    ASSERT_GE(at, 0) << std::hex << element << " after " << std::dec << from;
    for (int k = 0; k < 4; ++k)
        (*file)[at + pattern.size() + k] = char((value >> (8 * k)) & 0xff);
}
