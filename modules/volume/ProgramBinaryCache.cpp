/*
 * Stores compiled device programs in the workspace folder and accepts them back only when they
 * still match their source and are intact. A file holds a line with the digest of the source text,
 * a line with the digest and length of the binary, then the raw binary. programBinaryFileContent()
 * writes this layout and readProgramBinaryFile() checks it, so the two must change together.
 * Loading and saving both compute the source digest from the library's current source text.
 */
#include "ProgramBinaryCache.h"

#include "SettingsStore.h"

#include <Halvex.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <climits>

namespace {

const char *const SourcesLinePrefix = "source text md5: ";
const char *const BinaryLinePrefix = "binary md5: ";
const int DigestHexLength = 32;
// The library takes the binary's size as an int.
const qint64 MaxBinaryLength = INT_MAX;

QByteArray md5Hex(const QByteArray &data)
{
    // toHex() gives lowercase digits, the form isLowerHex() demands.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

bool isLowerHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// "binary md5: <32 lowercase hex> <decimal length>\n"; false when the line
// is anything else or the length does not fit an int.
bool parseBinaryLine(const QByteArray &line, QByteArray *digestHex, qint64 *length)
{
    const QByteArray prefix(BinaryLinePrefix);
    if (!line.startsWith(prefix) || !line.endsWith('\n'))
        return false;
    // Without prefix and newline, what remains is the digest, a space and the length.
    const QByteArray rest = line.mid(prefix.size(), line.size() - prefix.size() - 1);
    // At least 34 characters: 32 of digest, the space and one digit.
    if (rest.size() < DigestHexLength + 2 || rest.at(DigestHexLength) != ' ')
        return false;
    const QByteArray digest = rest.left(DigestHexLength);
    const QByteArray number = rest.mid(DigestHexLength + 1);
    // Ten digits are enough for the largest int, 2147483647.
    if (!isLowerHex(digest) || number.size() > 10)
        return false;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    // Ten digits can still be too many: 9999999999 parses as a qint64 and is refused here. The
    // outputs are written only after this last check.
    if (!ok || value > MaxBinaryLength)
        return false;
    *digestHex = digest;
    *length = value;
    return true;
}

} // namespace

QString programBinaryCachePath(const QString &deviceId, int program)
{
    const QString folder = SettingsStore::instance()->value(QStringLiteral("General/Workspace_path")).toString();
    // Program 2 of device id "abc" is kept in "abc.2.binary".
    return folder + QDir::separator() + QStringLiteral("%1.%2.binary").arg(deviceId).arg(program);
}

QByteArray programSourcesDigest(int device, int program)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    const char *const *lines = hxGetDeviceProgramSource(device, program);
    const int count = lines ? hxGetDeviceProgramSourceLineCount(device, program) : 0;
    // Lines are hashed back to back with no separator, and null entries are skipped.
    for (int i = 0; i < count; ++i) {
        if (lines[i])
            hash.addData(lines[i], int(qstrlen(lines[i])));
    }
    return hash.result();
}

CachedProgramBinary readProgramBinaryFile(QIODevice &file, const QByteArray &sourcesDigestHex)
{
    CachedProgramBinary result;
    const QByteArray expected = QByteArray(SourcesLinePrefix) + sourcesDigestHex + '\n';
    // One byte more than the expected line, so that a longer first line differs.
    if (file.readLine(expected.size() + 2) != expected) {
        // An empty file or one of another layout also ends here, so it is recompiled without being
        // reported as damaged.
        result.status = CachedProgramBinary::Stale;
        return result;
    }
    // Holds for each early return below, until all checks have passed.
    result.status = CachedProgramBinary::Damaged;
    QByteArray binaryDigest;
    qint64 length = 0;
    // The longest valid line has 12 + 32 + 1 + 10 + 1 = 56 bytes; the limit keeps a file without
    // line breaks from being read whole.
    const int binaryLineLimit = int(qstrlen(BinaryLinePrefix)) + DigestHexLength + 1 + 10 + 1;
    // A zero length parses but counts as damage, since saveProgramBinary() refuses empty binaries.
    if (!parseBinaryLine(file.readLine(binaryLineLimit + 1), &binaryDigest, &length) || length == 0)
        return result;
    // Checked before reading, so a cut or padded file allocates nothing.
    if (file.isSequential() || file.size() - file.pos() != length)
        return result;
    const QByteArray binary = file.read(length);
    // The digest catches changed bytes that leave the length intact.
    if (binary.size() != length || md5Hex(binary) != binaryDigest)
        return result;
    result.status = CachedProgramBinary::Ready;
    result.binary = binary;
    return result;
}

QByteArray programBinaryFileContent(const QByteArray &sourcesDigestHex, const QByteArray &binary)
{
    QByteArray content;
    // The two header lines take at most 50 + 56 = 106 bytes with a 32-digit source digest, so
    // appending needs no reallocation.
    content.reserve(binary.size() + 120);
    content += SourcesLinePrefix;
    content += sourcesDigestHex;
    content += '\n';
    content += BinaryLinePrefix;
    content += md5Hex(binary);
    content += ' ';
    content += QByteArray::number(binary.size());
    content += '\n';
    content += binary;
    return content;
}

QByteArray loadCachedProgramBinary(const QString &deviceId, int device, int program, bool *damaged)
{
    if (damaged)
        *damaged = false;
    QFile file(programBinaryCachePath(deviceId, program));
    // No file is the normal first run: empty result, not damaged.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const CachedProgramBinary cached = readProgramBinaryFile(file, programSourcesDigest(device, program).toHex());
    if (damaged)
        *damaged = cached.status == CachedProgramBinary::Damaged;
    // Empty unless the status is Ready.
    return cached.binary;
}

bool saveProgramBinary(const QString &deviceId, int device, int program, const QByteArray &binary)
{
    if (binary.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed or
    // interrupted write leaves the earlier cache file in place.
    QSaveFile file(programBinaryCachePath(deviceId, program));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray content = programBinaryFileContent(programSourcesDigest(device, program).toHex(), binary);
    if (file.write(content) != content.size())
        return false;
    return file.commit();
}
