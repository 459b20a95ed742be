// The program binary cache file on its own: what reaches the driver and what
// is rebuilt. The driver's side runs on PoCL in the device programs test.
#include "ProgramBinaryCache.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

// As hex this is 32 lower-case characters. With the 17 of "source text md5: " and a line feed, the
// first line of a cache file comes to the 50 bytes used as a cut point below.
const QByteArray kDigest = QCryptographicHash::hash("the program's sources", QCryptographicHash::Md5).toHex();

// The pattern holds bytes that a text reader would trip over: byte 0 is zero, and byte 110 is a
// line feed (770 + 8 = 778, and 778 & 0xff is 10). The end of the binary therefore has to come
// from the length in the second line, not from a search.
QByteArray someBinary()
{
    QByteArray binary;
    for (int i = 0; i < 4000; ++i)
        binary.append(char((i * 7 + i / 13) & 0xff));
    return binary;
}

// The expected digest is fixed here, so a case makes a mismatch by changing the content. The
// buffer is opened at position 0, where the reader starts.
CachedProgramBinary read(const QByteArray &content)
{
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return readProgramBinaryFile(buffer, kDigest);
}

} // namespace

TEST(ProgramBinaryCacheFile, WrittenFileReadsBack)
{
    const QByteArray binary = someBinary();
    const QByteArray content = programBinaryFileContent(kDigest, binary);
    const int firstEnd = content.indexOf('\n');
    EXPECT_EQ(content.left(firstEnd + 1), "source text md5: " + kDigest + "\n");
    EXPECT_EQ(firstEnd + 1, 50);
    const int secondEnd = content.indexOf('\n', firstEnd + 1);
    // The length secondEnd - firstEnd takes in the closing line feed, as the expected text does.
    EXPECT_EQ(content.mid(firstEnd + 1, secondEnd - firstEnd),
              "binary md5: " + QCryptographicHash::hash(binary, QCryptographicHash::Md5).toHex() + " 4000\n");
    EXPECT_EQ(content.mid(secondEnd + 1), binary);

    const CachedProgramBinary cached = read(content);
    EXPECT_EQ(cached.status, CachedProgramBinary::Ready);
    EXPECT_EQ(cached.binary, binary);
}

TEST(ProgramBinaryCacheFile, BadFilesNeverHandABinaryOut)
{
    const QByteArray binary = someBinary();
    const QByteArray good = programBinaryFileContent(kDigest, binary);
    // The inner search finds the first line feed and the outer one starts behind it. The last + 1
    // steps over the second line feed to the first byte of the binary.
    const int headerEnd = good.indexOf('\n', good.indexOf('\n') + 1) + 1;
    const QByteArray firstLine = good.left(50);
    const QByteArray header = good.left(headerEnd);
    using Edit = std::function<QByteArray()>;
    struct Case
    {
        const char *name;
        Edit content;
        CachedProgramBinary::Status status;
    };
    // The first line decides between the two outcomes: if it is not exactly the expected one, the
    // file is Stale, whatever follows. Once it matches, a fault in the second line or in the
    // binary makes it Damaged. The length beyond an int is 4294967296 + 4000, which would pass as
    // the right 4000 if it were cut to 32 bits.
    const Case cases[] = {
        {"empty file", [] { return QByteArray(); }, CachedProgramBinary::Stale},
        {"first line missing", [&] { return good.mid(50); }, CachedProgramBinary::Stale},
        {"first line truncated", [&] { return good.left(30); }, CachedProgramBinary::Stale},
        {"first line without its line feed", [&] { return good.left(49); }, CachedProgramBinary::Stale},
        {"another digest",
         [&] {
             return programBinaryFileContent(QCryptographicHash::hash("other", QCryptographicHash::Md5).toHex(), binary);
         },
         CachedProgramBinary::Stale},
        {"upper-case digest", [&] { return programBinaryFileContent(kDigest.toUpper(), binary); },
         CachedProgramBinary::Stale},
        {"digest with a longer tail", [&] { return "source text md5: " + kDigest + "00\n" + good.mid(50); },
         CachedProgramBinary::Stale},
        {"older layout", [&] { return firstLine + binary; }, CachedProgramBinary::Damaged},
        {"binary cut to half", [&] { return header + binary.left(binary.size() / 2); }, CachedProgramBinary::Damaged},
        {"a 10-byte binary", [&] { return header + binary.left(10); }, CachedProgramBinary::Damaged},
        {"binary longer than its line says", [&] { return good + "x"; }, CachedProgramBinary::Damaged},
        {"flipped bytes",
         [&] {
             QByteArray altered = good;
             // Flipping bits in place keeps the length at 4000, so the size check passes and the
             // binary's md5 has to catch it.
             for (int i = 0; i < 64; ++i)
                 altered[headerEnd + 1000 + i] = char(altered[headerEnd + 1000 + i] ^ 0x5a);
             return altered;
         },
         CachedProgramBinary::Damaged},
        {"empty binary", [&] { return firstLine + "binary md5: d41d8cd98f00b204e9800998ecf8427e 0\n"; },
         CachedProgramBinary::Damaged},
        {"second line with an upper-case digest", [&] {
             // The hash value is the right one and just its letter case differs, so the digest is
             // compared as text.
             return firstLine + "binary md5: "
                 + QCryptographicHash::hash(binary, QCryptographicHash::Md5).toHex().toUpper() + " 4000\n" + binary;
         },
         CachedProgramBinary::Damaged},
        {"length with a sign", [&] { return QByteArray(good).replace(" 4000\n", " +4000\n"); }, CachedProgramBinary::Damaged},
        {"length beyond an int",
         [&] { return QByteArray(good).replace(" 4000\n", " 4294971296\n"); }, CachedProgramBinary::Damaged},
        {"length of eleven digits", [&] { return QByteArray(good).replace(" 4000\n", " 00000004000\n"); },
         CachedProgramBinary::Damaged},
    };
    for (const Case &c : cases) {
        const CachedProgramBinary cached = read(c.content());
        EXPECT_EQ(cached.status, c.status) << c.name;
        EXPECT_TRUE(cached.binary.isEmpty()) << c.name;
    }
}

// A file that says it holds more than the driver can take is refused before
// anything of it is read.
TEST(ProgramBinaryCacheFile, OverTwoGibibytesIsRefusedUnread)
{
    // 2147483648 is one more than the largest 32-bit int. The digest has the right form, which
    // leaves the length as the reason to refuse.
    const QByteArray header = "source text md5: " + kDigest + "\nbinary md5: " + QByteArray(32, 'a') + " 2147483648\n";
    QFile file(QDir::current().filePath(QStringLiteral("huge.binary")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    file.write(header);
    // Sparse: no disk space is used.
    ASSERT_TRUE(file.resize(header.size() + 2147483648LL));
    // Writing left the position behind the header, and the reader starts from the current
    // position.
    file.seek(0);
    const CachedProgramBinary cached = readProgramBinaryFile(file, kDigest);
    EXPECT_EQ(cached.status, CachedProgramBinary::Damaged);
    // A position past the header would mean that part of the binary had been consumed.
    EXPECT_LE(file.pos(), header.size());
    file.remove();
}

TEST(ProgramBinaryCacheFile, PathInTheWorkspaceFolder)
{
    SettingsStore *settings = SettingsStore::instance();
    // The settings store is shared by the whole program, so the former path is put back at the
    // end.
    const QVariant saved = settings->value(QStringLiteral("General/Workspace_path"));
    settings->setValue(QStringLiteral("General/Workspace_path"), QStringLiteral("/data/workspace"));
    EXPECT_EQ(programBinaryCachePath(QStringLiteral("opencl.Some GPU"), 3),
              QStringLiteral("/data/workspace/opencl.Some GPU.3.binary"));
    // The %2f has to stay as it is: decoded to a slash, it would put the file into a subfolder
    // "opencl.a" of the workspace.
    EXPECT_EQ(QFileInfo(programBinaryCachePath(QStringLiteral("opencl.a%2fb"), 0)).path(),
              QStringLiteral("/data/workspace"));
    settings->setValue(QStringLiteral("General/Workspace_path"), saved);
}
