#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Cache files of compiled device programs, "<device id>.<program>.binary" in
// the workspace folder. A file holds the line "source text md5: <digest>",
// the line "binary md5: <digest> <length>" (lowercase hex digests, each line
// ended by LF) and then the driver's binary. The second line lets a torn or
// altered file be rebuilt from source instead of reaching the driver.

// What a cache file holds for the current program sources.
struct CachedProgramBinary
{
    enum Status {
        Absent,  // no file, or it cannot be read
        Stale,   // made from other sources, or its first line is not the expected one
        Damaged, // right sources, but the binary is missing, cut, altered or too long
        Ready,
    };
    Status status = Absent;
    QByteArray binary;
};

QString programBinaryCachePath(const QString &deviceId, int program);
// MD5 of the program's source lines: 16 raw bytes.
QByteArray programSourcesDigest(int device, int program);

// The binary of a usable cache file, else empty; damaged (when given) tells
// a file with the right sources whose binary cannot be trusted.
QByteArray loadCachedProgramBinary(const QString &deviceId, int device, int program, bool *damaged = nullptr);
// Written to a temporary file and renamed; false when nothing was stored
// (an empty binary is never stored).
bool saveProgramBinary(const QString &deviceId, int device, int program, const QByteArray &binary);

// The file format on its own: sourcesDigestHex is the 32 lowercase hex
// digits the first line must carry.
CachedProgramBinary readProgramBinaryFile(QIODevice &file, const QByteArray &sourcesDigestHex);
QByteArray programBinaryFileContent(const QByteArray &sourcesDigestHex, const QByteArray &binary);
