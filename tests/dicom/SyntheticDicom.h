#pragma once

// Byte-level writer of small synthetic Part 10 files in explicit VR little
// endian, for inputs DCMTK's own writer would refuse or repair.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <initializer_list>

namespace SyntheticDicom {

inline void appendLittle(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline bool hasLongLength(const char *vr)
{
    const QByteArray v(vr, 2);
    return v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT" || v == "OF";
}

// One element; text values are padded to even length (UIDs with NUL).
inline QByteArray element(quint16 group, quint16 number, const char *vr, QByteArray value)
{
    if (value.size() % 2)
        value.append(QByteArray(vr, 2) == "UI" || QByteArray(vr, 2) == "OB" ? '\0' : ' ');
    QByteArray out;
    appendLittle(out, group, 2);
    appendLittle(out, number, 2);
    out.append(vr, 2);
    if (hasLongLength(vr)) {
        appendLittle(out, 0, 2);
        appendLittle(out, quint32(value.size()), 4);
    } else {
        appendLittle(out, quint32(value.size()), 2);
    }
    return out + value;
}

inline QByteArray us(quint16 group, quint16 number, quint16 value)
{
    QByteArray bytes;
    appendLittle(bytes, value, 2);
    return element(group, number, "US", bytes);
}

inline QByteArray tag(quint16 group, quint16 number, quint32 length)
{
    QByteArray out;
    appendLittle(out, group, 2);
    appendLittle(out, number, 2);
    appendLittle(out, length, 4);
    return out;
}

inline QByteArray item(const QByteArray &content)
{
    return tag(0xFFFE, 0xE000, quint32(content.size())) + content;
}

inline QByteArray sequence(quint16 group, quint16 number, std::initializer_list<QByteArray> items)
{
    QByteArray content;
    for (const QByteArray &i : items)
        content += item(i);
    return element(group, number, "SQ", content);
}

// Encapsulated Pixel Data: an empty offset table, then fragment items as
// given (item() of each fragment, one after the other).
inline QByteArray encapsulatedPixelDataOfItems(const QByteArray &fragmentItems)
{
    QByteArray out;
    appendLittle(out, 0x7FE0, 2);
    appendLittle(out, 0x0010, 2);
    out.append("OB", 2);
    appendLittle(out, 0, 2);
    appendLittle(out, 0xFFFFFFFFu, 4);
    out += item(QByteArray());
    out += fragmentItems;
    return out + tag(0xFFFE, 0xE0DD, 0);
}

// Encapsulated Pixel Data: an empty offset table, then the fragments.
inline QByteArray encapsulatedPixelData(std::initializer_list<QByteArray> fragments)
{
    QByteArray items;
    for (const QByteArray &fragment : fragments)
        items += item(fragment);
    return encapsulatedPixelDataOfItems(items);
}

// The Directory Record Sequence holding items nested `levels` deep, each an
// undefined-length item with an undefined-length sequence inside, all closed.
inline QByteArray nestedItems(int levels)
{
    const auto undefinedSequence = [](quint16 group, quint16 number) {
        QByteArray out;
        appendLittle(out, group, 2);
        appendLittle(out, number, 2);
        out.append("SQ\0\0", 4);
        appendLittle(out, 0xFFFFFFFFu, 4);
        return out;
    };
    QByteArray dataset = undefinedSequence(0x0004, 0x1220);
    for (int i = 0; i < levels; ++i)
        dataset += tag(0xFFFE, 0xE000, 0xFFFFFFFFu) + undefinedSequence(0x0008, 0x1115);
    for (int i = 0; i < levels; ++i)
        dataset += tag(0xFFFE, 0xE0DD, 0) + tag(0xFFFE, 0xE00D, 0);
    return dataset + tag(0xFFFE, 0xE0DD, 0);
}

// Preamble, "DICM" and a meta header naming the transfer syntax; the
// dataset's elements must come in ascending tag order.
inline QByteArray part10(const QByteArray &transferSyntax, const QByteArray &dataset,
                         const QByteArray &sopInstance = "1.2.826.0.1.3680043.10.999.1")
{
    QByteArray meta = element(0x0002, 0x0001, "OB", QByteArray("\x00\x01", 2))
        + element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")
        + element(0x0002, 0x0003, "UI", sopInstance)
        + element(0x0002, 0x0010, "UI", transferSyntax);
    QByteArray length;
    appendLittle(length, quint32(meta.size()), 4);
    return QByteArray(128, '\0') + "DICM" + element(0x0002, 0x0000, "UL", length) + meta + dataset;
}

// The attributes an image record needs to load, for frames of `rows` x
// `columns` with the given samples and bits; Number of Frames when given.
inline QByteArray imageHeader(quint16 rows, quint16 columns, quint16 samples, quint16 bits,
                              const QByteArray &frames = QByteArray())
{
    QByteArray out = element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
        + element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1")
        + element(0x0008, 0x0060, "CS", "OT")
        + element(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.10.999.2")
        + element(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.10.999.3")
        + us(0x0028, 0x0002, samples)
        + element(0x0028, 0x0004, "CS", samples == 3 ? "RGB" : "MONOCHROME2");
    if (!frames.isEmpty())
        out += element(0x0028, 0x0008, "IS", frames);
    return out + us(0x0028, 0x0010, rows) + us(0x0028, 0x0011, columns)
        + us(0x0028, 0x0100, bits) + us(0x0028, 0x0101, bits) + us(0x0028, 0x0102, bits - 1)
        + us(0x0028, 0x0103, 0);
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace SyntheticDicom
