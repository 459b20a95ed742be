#pragma once

// What a save killed while it overwrote a file in place leaves: the file's
// start holds the new content up to where the kill came, its end the old
// one, and beside it lie the whole original and the whole new content under
// the save's own names.

#include "KeptOriginalMark.h"
#include "SaveTemporaries.h"
#include "SyntheticDicom.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace KilledSave {

// A small 8-bit image of 16 x 16 pixels; Number of Frames where `frames` is
// given. The edited one carries a Specific Character Set more, as a header
// edit that makes the file longer.
inline QByteArray image(const QByteArray &frames, bool edited, const QByteArray &instanceUid,
                        const QByteArray &trailing = QByteArray())
{
    using namespace SyntheticDicom;
    const int count = frames.isEmpty() ? 1 : frames.toInt();
    QByteArray dataset = edited ? element(0x0008, 0x0005, "CS", "ISO_IR 100") : QByteArray();
    dataset += element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7") + element(0x0008, 0x0018, "UI", instanceUid)
               + element(0x0008, 0x0060, "CS", "OT") + element(0x0020, 0x000D, "UI", instanceUid + ".1")
               + element(0x0020, 0x000E, "UI", instanceUid + ".2") + us(0x0028, 0x0002, 1)
               + element(0x0028, 0x0004, "CS", "MONOCHROME2");
    if (!frames.isEmpty())
        dataset += element(0x0028, 0x0008, "IS", frames);
    dataset += us(0x0028, 0x0010, 16) + us(0x0028, 0x0011, 16) + us(0x0028, 0x0100, 8) + us(0x0028, 0x0101, 8)
               + us(0x0028, 0x0102, 7) + us(0x0028, 0x0103, 0)
               + element(0x7FE0, 0x0010, "OB", QByteArray(256 * count, edited ? '\x40' : '\x20')) + trailing;
    return part10("1.2.840.10008.1.2.1", dataset, instanceUid);
}

// An instance UID no other fixture gives, so that no frame of another
// object is taken from the pixel-data cache for one of these.
inline QByteArray uniqueInstanceUid()
{
    static int counter = 0;
    return "1.2.826.0.1.3680043.10.997." + QByteArray::number(++counter);
}

// How a note that names a kept original that reads ends: a rename of the
// copy would give the original back to one name of the file only.
inline QString putBackHint()
{
    return QStringLiteral("; to put it back under every name of the file, copy it over the file (renaming it "
                          "restores only one name)");
}

struct Left
{
    QString file;
    QString original;
    QString newContent;
};

// Leaves `name` in `folder` as a save killed within the Pixel Data leaves
// it: its header whole and new, its pixels ending short of what the header
// declares. The save's names carry the file's (ASCII) name, or for a name
// longer than 200 characters its start and a digest of all of it.
// With `readable`, the file carries Data Set Trailing Padding after its
// Pixel Data, and the kill leaves it reading whole: its pixels half new,
// half old and shifted by what the header grew, the padding's tail read as
// a padding element of its own.
inline Left leave(const QString &folder, const QString &name, const QByteArray &frames = "2",
                  const QString &suffix = QStringLiteral("Ab12Cz"), bool readable = false)
{
    const QByteArray uid = uniqueInstanceUid();
    // The edit adds 18 bytes to the header: the padding's first 18 bytes
    // end just where an element of its own begins.
    const QByteArray padding =
        readable ? SyntheticDicom::element(0xFFFC, 0xFFFC, "OB",
                                           QByteArray(6, '\0') + SyntheticDicom::element(0xFFFC, 0xFFFC, "OB", QByteArray(16, '\0')))
                 : QByteArray();
    const QByteArray original = image(frames, false, uid, padding);
    const QByteArray updated = image(frames, true, uid, padding);
    const int killedAt = readable ? original.size() - padding.size() - 128 : original.size() - 100;
    const QDir dir(folder);
    const QString base = SaveTemporaries::nameBase(name);
    const Left left{dir.filePath(name), dir.filePath(QStringLiteral(".%1.orbilux-original~%2").arg(base, suffix)),
                    dir.filePath(QStringLiteral(".%1.orbilux-new~%2").arg(base, suffix))};
    // In the save's order: the copies first, then the file overwritten.
    if (!SyntheticDicom::writeFile(left.newContent, updated) || !SyntheticDicom::writeFile(left.original, original)
        || !SyntheticDicom::writeFile(left.file, updated.left(killedAt) + original.mid(killedAt)))
        return {};
    return left;
}

// Marks the file left so as the killed save marked it before its overwrite,
// naming its kept original: false where the file system keeps no such mark.
inline bool mark(const Left &left)
{
    const int file = ::open(QFile::encodeName(left.file).constData(), O_RDWR | O_CLOEXEC);
    const int copy = ::open(QFile::encodeName(left.original).constData(), O_RDONLY | O_CLOEXEC);
    const bool marked = file >= 0 && copy >= 0 && KeptOriginalMark::set(file, copy, left.original) == 0
                        && ::fgetxattr(file, KeptOriginalMark::kName.constData(), nullptr, 0) > 0;
    if (file >= 0)
        ::close(file);
    if (copy >= 0)
        ::close(copy);
    return marked;
}

// Marks the file left so, and gives it the other name `otherName` (a hard
// link, in another folder): the copies lie beside the saved name only.
// False where the file system keeps no mark.
inline bool markAndLink(const Left &left, const QString &otherName)
{
    return mark(left)
           && ::link(QFile::encodeName(left.file).constData(), QFile::encodeName(otherName).constData()) == 0;
}

// A second save of the file left so, killed too: its copy of the original
// holds the half-written file, newer than the first one's.
inline QString leaveAgain(const Left &left, const QString &suffix)
{
    const QString copy = left.original.left(left.original.size() - 6) + suffix;
    QFile half(left.file);
    if (!half.open(QIODevice::ReadOnly) || !SyntheticDicom::writeFile(copy, half.readAll()))
        return QString();
    QFile older(left.original);
    if (!older.open(QIODevice::ReadWrite)
        || !older.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime))
        return QString();
    return copy;
}

// A later save of the file left so, in place, killed in its overwrite as
// leave() has it, after the file was made whole again: its copies (with
// `suffix`) hold the file as it found it and that with its last byte
// changed, dated a second after the file's last change, and the file is
// marked with the first. Empty where the file system keeps no mark.
inline Left killAgain(const Left &left, const QString &suffix)
{
    const Left later{left.file, left.original.left(left.original.size() - 6) + suffix,
                     left.newContent.left(left.newContent.size() - 6) + suffix};
    QFile file(left.file);
    if (!file.open(QIODevice::ReadWrite))
        return {};
    const QByteArray found = file.readAll();
    QByteArray updated = found;
    updated[updated.size() - 1] = char(updated.at(updated.size() - 1) ^ 1);
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0 || !SyntheticDicom::writeFile(later.newContent, updated)
        || !SyntheticDicom::writeFile(later.original, found))
        return {};
    const struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
    for (const QString &copy : {later.original, later.newContent}) {
        if (::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0) != 0)
            return {};
    }
    if (!file.seek(found.size() - 1) || file.write(updated.right(1)) != 1)
        return {};
    file.close();
    return mark(later) ? later : Left{};
}

} // namespace KilledSave
