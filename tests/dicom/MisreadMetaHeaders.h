#pragma once

// Files whose meta header makes DCMTK read their big-endian dataset in
// another syntax, or from the wrong place, to just before the file's end:
// the misread ends inside an element, with fewer bytes left than a tag and
// length, all of them zero. DCMTK's read of such a file fails ("I/O
// suspension or premature end of stream") where it reads the file whole and
// where it stops at the Pixel Data alike.

#include "SyntheticDicom.h"

#include <QByteArray>
#include <QList>

namespace MisreadMetaHeaders {

// The ways the meta header names the syntax.
inline QList<QByteArray> variants()
{
    return {"two values, big endian first", "two values, little endian first", "the element twice",
            "as LO", "with a no-break space", "group length past the header", "group length short"};
}

// `variant` one of variants(); `sound` writes the same file with a meta
// header naming the big-endian syntax as it should, which reads.
inline QByteArray file(const QByteArray &variant, bool sound = false)
{
    using SyntheticDicom::appendLittle;
    using SyntheticDicom::element;
    const QByteArray bigEndian = "1.2.840.10008.1.2.2";
    const QByteArray littleEndian = "1.2.840.10008.1.2.1";
    const QByteArray head = element(0x0002, 0x0001, "OB", QByteArray("\0\1", 2))
        + element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")
        + element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.10.999.1");
    const QByteArray tail = element(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.10.999");
    QByteArray syntax = element(0x0002, 0x0010, "UI", bigEndian);
    if (!sound && variant == "two values, big endian first")
        syntax = element(0x0002, 0x0010, "UI", bigEndian + '\\' + littleEndian);
    if (!sound && variant == "two values, little endian first")
        syntax = element(0x0002, 0x0010, "UI", littleEndian + '\\' + bigEndian);
    if (!sound && variant == "the element twice")
        syntax = element(0x0002, 0x0010, "UI", littleEndian) + syntax;
    if (!sound && variant == "as LO")
        syntax = element(0x0002, 0x0010, "LO", bigEndian);
    if (!sound && variant == "with a no-break space")
        syntax = element(0x0002, 0x0010, "UI", bigEndian + '\xa0');
    int lengthError = 0;
    if (!sound && variant == "group length past the header")
        lengthError = 64;
    if (!sound && variant == "group length short")
        lengthError = -int(syntax.size() + tail.size());
    const QByteArray meta = head + syntax + tail;
    QByteArray length;
    appendLittle(length, quint32(meta.size() + lengthError), 4);
    // Big endian: (0101,0101) LO "X ", then 64 empty LO elements whose
    // lengths, misread, end the file in zeros.
    const auto big = [](quint16 group, quint16 number, const QByteArray &value) {
        QByteArray bytes;
        const auto word = [&bytes](int half) {
            bytes.append(char(half >> 8));
            bytes.append(char(half & 0xFF));
        };
        word(group);
        word(number);
        bytes.append("LO");
        word(value.size());
        return bytes + value;
    };
    QByteArray dataset = big(0x0101, 0x0101, "X ");
    for (int k = 0; k < 64; ++k)
        dataset += big(0x7E00, quint16((255 - k) << 8 | k), QByteArray());
    return QByteArray(128, '\0') + "DICM" + element(0x0002, 0x0000, "UL", length) + meta + dataset;
}

} // namespace MisreadMetaHeaders
