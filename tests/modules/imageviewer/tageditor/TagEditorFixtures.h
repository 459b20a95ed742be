#pragma once

#include "TestData.h"

#include "LongElementsFile.h"
#include "../../../dicom/SyntheticDicom.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the tag editor's tests share: the real sample files and the reference
// tools the renderings are checked against.

inline QString charsetFile(const QString &name)
{
    return pydicomDataPath(QStringLiteral("charset_files/") + name + QStringLiteral(".dcm"));
}

// A test file by its short name: pydicom's test files, or the character set
// samples (names starting with "chr").
inline QString sampleFile(const QString &name)
{
    if (name.startsWith(QLatin1String("chr")))
        return charsetFile(name);
    return pydicomTestFile(name + QStringLiteral(".dcm"));
}

// The standard output of a reference tool; an empty array when it fails.
inline QByteArray toolOutput(const QString &program, const QStringList &arguments,
                          int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

inline QByteArray readAllBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAllBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(bytes) == bytes.size();
}

// Test files are always copied first, so nothing a test does reaches them.
inline QString copyInto(const QTemporaryDir &dir, const QString &source, const QString &name)
{
    const QString target = dir.filePath(name);
    QFile::remove(target);
    QFile::copy(source, target);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// A DICOMDIR-like file whose record has a 34-byte Directory Record Type:
// DCMTK throws std::out_of_range while reading it.
inline QByteArray overlongRecordTypeFile()
{
    using namespace SyntheticDicom;
    return part10("1.2.840.10008.1.2.1",
                  sequence(0x0004, 0x1220, {element(0x0004, 0x1430, "CS", QByteArray(34, 'A'))}));
}
