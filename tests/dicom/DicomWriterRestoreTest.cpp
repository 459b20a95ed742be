#include "DicomWriter.h"
#include "FileCopy.h"
#include "KeptOriginals.h"
#include "KilledSave.h"
#include "ScratchDisk.h"
#include "SystemCallFaults.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace WriterTestSupport;

namespace {

OFCondition saveOver(DcmFileFormat &fileFormat, const QString &path)
{
    return DicomUtils::saveFile(&fileFormat, path, EXS_LittleEndianExplicit, EET_UndefinedLength);
}

// Bytes that show any shift or stray tail.
QByteArray patterned(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file with a second name, saved so in place.
bool makeLinkedFile(const QString &target, const QString &other, const QByteArray &bytes)
{
    QFile::remove(target);
    QFile::remove(other);
    return writeFile(target, bytes)
           && ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) == 0;
}

// What a scratch disk's child found wrong, told to the test that runs it.
class Findings
{
public:
    explicit Findings(const QString &path)
        : m_path(path)
    {
    }
    int fail(const QString &what) const
    {
        writeFile(m_path, what.toUtf8());
        return 1;
    }
    QByteArray text() const { return readAllOf(m_path); }

private:
    QString m_path;
};

} // namespace

// An overwrite that made a file longer fails at its sync (as failing disks
// and network file systems report EIO). On a copy-on-write file system the
// original's blocks are cloned back, and a clone never shortens the file:
// the file must still end as the original, to the byte, under both names,
// with nothing left beside it. Where the file system loses the call that
// cuts it back, the restore is read back and found wrong: both copies are
// kept and named, and the refusal does not read as if the file were whole.
TEST(DicomWriterRestore, AGrownFileIsRestoredToTheByteOnACopyOnWriteDisk)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    const Findings findings(dir.filePath(QStringLiteral("findings")));
    DcmFileFormat after;
    makeImage(after, "After^Restore", 0x22, 3 << 20);

    const int result = ScratchDisk::runOnBtrfs(dir.filePath(QStringLiteral("btrfs.img")), disk, 128 << 20, false, [&] {
        const QString target = disk + QStringLiteral("/linked.dcm");
        const QString other = disk + QStringLiteral("/other name.dcm");
        const QString probe = disk + QStringLiteral("/probe.dcm");
        if (saveOver(after, probe).bad())
            return findings.fail(QStringLiteral("the new content could not be saved at all"));
        const QByteArray saved = readAllOf(probe);
        QFile::remove(probe);
        // Whole blocks, so the clone takes it back whole.
        const QByteArray original = patterned(int(ScratchDisk::blockSize(disk)) * 256);
        for (const bool lost : {false, true}) {
            const QString trace = lost ? QStringLiteral("the cut-back lost: ") : QStringLiteral("the cut-back done: ");
            if (!makeLinkedFile(target, other, original))
                return findings.fail(trace + QStringLiteral("no linked file"));
            const struct stat status = statusOf(target);
            SystemCallFaults::Plan plan;
            plan.device = status.st_dev;
            plan.inode = status.st_ino;
            // The overwrite's: the file's first sync is its mark's.
            plan.syncsBeforeFailure = 1;
            plan.truncatesLostAfterFailure = lost;
            SystemCallFaults::arm(plan);
            const OFCondition refused = saveOver(after, target);
            SystemCallFaults::disarm();
            if (!SystemCallFaults::failed())
                return findings.fail(trace + QStringLiteral("the overwrite's sync was never made to fail"));
            const QString refusal = QString::fromUtf8(refused.text());
            if (refused.good())
                return findings.fail(trace + QStringLiteral("saved"));
            const QStringList files = QDir(disk).entryList(QDir::Files | QDir::Hidden);
            const QStringList names = {QStringLiteral("linked.dcm"), QStringLiteral("other name.dcm")};
            if (!lost) {
                if (refusal != QLatin1String("Can't write the file: Input/output error"))
                    return findings.fail(trace + QStringLiteral("refused as: ") + refusal);
                if (readAllOf(target) != original || readAllOf(other) != original)
                    return findings.fail(trace + QStringLiteral("the file is %1 bytes, not the original's %2")
                                                     .arg(statusOf(target).st_size)
                                                     .arg(original.size()));
                if (files != names)
                    return findings.fail(trace + QStringLiteral("left: ") + files.join(QLatin1String(", ")));
                continue;
            }
            if (!refusal.startsWith(QLatin1String("Can't write the file (its original content is kept in "))
                || !refusal.endsWith(QLatin1String(": Input/output error")))
                return findings.fail(trace + QStringLiteral("refused as: ") + refusal);
            bool originalKept = false;
            bool newKept = false;
            for (const QString &name : files) {
                if (names.contains(name))
                    continue;
                if (!refusal.contains(name))
                    return findings.fail(trace + name + QStringLiteral(" is left unnamed in: ") + refusal);
                originalKept = originalKept || readAllOf(disk + QLatin1Char('/') + name) == original;
                newKept = newKept || readAllOf(disk + QLatin1Char('/') + name) == saved;
            }
            if (!originalKept || !newKept)
                return findings.fail(trace + QStringLiteral("a copy is missing among: ")
                                     + files.join(QLatin1String(", ")));
        }
        return 0;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no btrfs could be made and mounted (needs root, mkfs.btrfs, loop devices and mount "
                        "namespaces)";
    EXPECT_EQ(result, 0) << findings.text().toStdString();
}

namespace {

QString g_fullDisk;

// Takes the rest of the disk g_fullDisk, as another program would.
void fillTheDisk()
{
    QFile filler(g_fullDisk + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    for (int chunk = 1 << 20; chunk >= 4096; chunk /= 16) {
        const QByteArray bytes(chunk, 'x');
        while (filler.write(bytes) == chunk) {
        }
    }
}

} // namespace

// A file whose size is no whole number of blocks (as nearly every file is)
// fails to be overwritten with longer content on a copy-on-write disk that
// another program fills meanwhile: its original is still cloned back, where
// writing it back would need room the disk no longer has, and the file ends
// as it was under both names.
TEST(DicomWriterRestore, AFileOfPartBlocksIsClonedBackOnAFullCopyOnWriteDisk)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    const Findings findings(dir.filePath(QStringLiteral("findings")));
    DcmFileFormat after;
    makeImage(after, "After^Full", 0x22, 3 << 20);

    const int result = ScratchDisk::runOnBtrfs(dir.filePath(QStringLiteral("btrfs.img")), disk, 128 << 20, false, [&] {
        const QString target = disk + QStringLiteral("/linked.dcm");
        const QString other = disk + QStringLiteral("/other name.dcm");
        const QByteArray original = patterned(int(ScratchDisk::blockSize(disk)) * 256 + 1001);
        if (!makeLinkedFile(target, other, original))
            return findings.fail(QStringLiteral("no linked file"));
        const struct stat status = statusOf(target);
        SystemCallFaults::Plan plan;
        plan.device = status.st_dev;
        plan.inode = status.st_ino;
        // The overwrite's: the file's first sync is its mark's.
        plan.syncsBeforeFailure = 1;
        g_fullDisk = disk;
        plan.onFailure = fillTheDisk;
        SystemCallFaults::arm(plan);
        const OFCondition refused = saveOver(after, target);
        SystemCallFaults::disarm();
        if (!SystemCallFaults::failed())
            return findings.fail(QStringLiteral("the overwrite's sync was never made to fail"));
        if (ScratchDisk::freeBytes(disk) > ScratchDisk::blockSize(disk) * 64)
            return findings.fail(QStringLiteral("the disk was not filled"));
        const QString refusal = QString::fromUtf8(refused.text());
        if (refusal != QLatin1String("Can't write the file: Input/output error"))
            return findings.fail(QStringLiteral("refused as: ") + refusal);
        if (readAllOf(target) != original || readAllOf(other) != original)
            return findings.fail(QStringLiteral("the file is %1 bytes, not the original's %2")
                                     .arg(statusOf(target).st_size)
                                     .arg(original.size()));
        const QStringList files = QDir(disk).entryList(QDir::Files | QDir::Hidden);
        if (files != QStringList{QStringLiteral("filler"), QStringLiteral("linked.dcm"), QStringLiteral("other name.dcm")})
            return findings.fail(QStringLiteral("left: ") + files.join(QLatin1String(", ")));
        return 0;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no btrfs could be made and mounted (needs root, mkfs.btrfs, loop devices and mount "
                        "namespaces)";
    EXPECT_EQ(result, 0) << findings.text().toStdString();
}

// A save in place refused for want of room (here the copy of the original
// does not fit) leaves the disk as free as it found it: the room reserved for
// the longer content past the file's end is given back, and the file keeps
// its bytes, size, blocks and modification time.
TEST(DicomWriterRestore, ARefusedSaveGivesBackTheRoomItReserved)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    const Findings findings(dir.filePath(QStringLiteral("findings")));
    DcmFileFormat after;
    makeImage(after, "After^Room", 0x22, 16 << 20);

    const int result = ScratchDisk::runOnTmpfs(disk, 96 << 20, [&] {
        const QString target = disk + QStringLiteral("/linked.dcm");
        const QString other = disk + QStringLiteral("/other name.dcm");
        const QString probe = disk + QStringLiteral("/probe.dcm");
        if (saveOver(after, probe).bad())
            return findings.fail(QStringLiteral("the new content could not be saved at all"));
        const qint64 newSize = QFileInfo(probe).size();
        QFile::remove(probe);
        const QByteArray original = patterned(8 << 20);
        if (!makeLinkedFile(target, other, original))
            return findings.fail(QStringLiteral("no linked file"));
        const struct stat before = statusOf(target);
        // Room for the new content beside it and for the file to grow into,
        // but for half the copy of its original only.
        const qint64 left = ScratchDisk::blocksFor(disk, newSize)
                            + ScratchDisk::blocksFor(disk, newSize - original.size()) + original.size() / 2;
        if (!ScratchDisk::fillDisk(disk, left))
            return findings.fail(QStringLiteral("the disk could not be filled"));

        const OFCondition refused = saveOver(after, target);
        const QString refusal = QString::fromUtf8(refused.text());
        if (refused.good() || refusal != QLatin1String("Can't copy the file aside: No space left on device"))
            return findings.fail(QStringLiteral("refused as: ") + refusal);
        const struct stat now = statusOf(target);
        if (ScratchDisk::freeBytes(disk) != left)
            return findings.fail(QStringLiteral("%1 bytes free after the refusal, %2 before")
                                     .arg(ScratchDisk::freeBytes(disk))
                                     .arg(left));
        if (now.st_blocks != before.st_blocks || now.st_size != before.st_size)
            return findings.fail(QStringLiteral("the file is %1 bytes in %2 blocks, was %3 in %4")
                                     .arg(now.st_size)
                                     .arg(now.st_blocks)
                                     .arg(before.st_size)
                                     .arg(before.st_blocks));
        if (now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            return findings.fail(QStringLiteral("the unchanged file's modification time changed"));
        if (readAllOf(target) != original || readAllOf(other) != original)
            return findings.fail(QStringLiteral("the file's bytes changed"));
        return 0;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0) << findings.text().toStdString();
}

// A file a killed save left damaged, with a second name, saved again in
// place and refused at the overwrite's sync: the file is put back as it was,
// and so is its mark. It stays named with the killed save's copy under both
// names, refused by the export, however many saves are refused after.
TEST(DicomWriterRestore, ARefusedSaveOfADamagedFileKeepsItsNoteUnderEveryName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("saved")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("other")));
    const KilledSave::Left left = KilledSave::leave(dir.filePath(QStringLiteral("saved")), QStringLiteral("IM1"), "2",
                                                    QStringLiteral("Ab12Cz"), true);
    ASSERT_FALSE(left.file.isEmpty());
    const QString other = dir.filePath(QStringLiteral("other/IM1"));
    if (!KilledSave::markAndLink(left, other))
        GTEST_SKIP() << "the file system keeps no user attributes";
    const QString note = KeptOriginals::noteFor(left.file);
    ASSERT_TRUE(note.contains(left.original)) << note.toStdString();
    const QByteArray damaged = readAllOf(left.file);
    DcmFileFormat after;
    ASSERT_TRUE(after.loadFile(QFile::encodeName(left.file).constData()).good());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const struct stat status = statusOf(left.file);
        SystemCallFaults::Plan plan;
        plan.device = status.st_dev;
        plan.inode = status.st_ino;
        // The overwrite's: the file's first sync is its mark's.
        plan.syncsBeforeFailure = 1;
        SystemCallFaults::arm(plan);
        const OFCondition refused = saveOver(after, left.file);
        SystemCallFaults::disarm();
        ASSERT_TRUE(SystemCallFaults::failed());
        EXPECT_EQ(QString::fromUtf8(refused.text()), QStringLiteral("Can't write the file: Input/output error"));
        EXPECT_EQ(readAllOf(other), damaged);
        EXPECT_EQ(KeptOriginals::noteFor(left.file).toStdString(), note.toStdString());
        EXPECT_EQ(KeptOriginals::noteFor(other).toStdString(), note.toStdString());
        EXPECT_EQ(FileCopy::copy(other, dir.filePath(QStringLiteral("exported%1").arg(round))).toStdString(),
                  (QStringLiteral("The file may be damaged: ") + note).toStdString());
    }
}
