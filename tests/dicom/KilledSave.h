#pragma once

// What a save killed while it overwrote a file in place leaves: the file's
// start holds the new content up to where the kill came, its end the old
// one, and beside it lie the whole original and the whole new content under
// the save's own names.

#include "SyntheticDicom.h"

#include <QByteArray>
#include <QDir>
#include <QString>

namespace KilledSave {

// A small 8-bit image of 16 x 16 pixels; Number of Frames where `frames` is
// given. The edited one carries a Specific Character Set more, as a header
// edit that makes the file longer.
inline QByteArray image(const QByteArray &frames, bool edited, const QByteArray &instanceUid)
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
               + element(0x7FE0, 0x0010, "OB", QByteArray(256 * count, '\x40'));
    return part10("1.2.840.10008.1.2.1", dataset, instanceUid);
}

// An instance UID no other fixture gives, so that no frame of another
// object is taken from the pixel-data cache for one of these.
inline QByteArray uniqueInstanceUid()
{
    static int counter = 0;
    return "1.2.826.0.1.3680043.10.997." + QByteArray::number(++counter);
}

struct Left
{
    QString file;
    QString original;
    QString newContent;
};

// Leaves `name` in `folder` as a save killed within the Pixel Data leaves
// it: its header whole and new, its pixels ending short of what the header
// declares. The save's names carry at most the first 200 characters of the
// file's (ASCII) name.
inline Left leave(const QString &folder, const QString &name, const QByteArray &frames = "2",
                  const QString &suffix = QStringLiteral("Ab12Cz"))
{
    const QByteArray uid = uniqueInstanceUid();
    const QByteArray original = image(frames, false, uid);
    const QByteArray updated = image(frames, true, uid);
    const int killedAt = original.size() - 100;
    const QDir dir(folder);
    const QString base = name.left(200);
    const Left left{dir.filePath(name), dir.filePath(QStringLiteral(".%1.orbilux-original~%2").arg(base, suffix)),
                    dir.filePath(QStringLiteral(".%1.orbilux-new~%2").arg(base, suffix))};
    if (!SyntheticDicom::writeFile(left.file, updated.left(killedAt) + original.mid(killedAt))
        || !SyntheticDicom::writeFile(left.original, original) || !SyntheticDicom::writeFile(left.newContent, updated))
        return {};
    return left;
}

} // namespace KilledSave
