#pragma once

// Valid deflated objects of many small elements, the densest the readers
// meet: a structured report of measurement groups and an enhanced MR whose
// per-frame items hold every functional group, with sequences and items of
// defined or undefined length as writers choose.
#include "DeflatedDicom.h"
#include "SyntheticDicom.h"

#include <QByteArray>

namespace DenseDeflatedFiles {

// Sequences and items, closed by delimiters where the lengths are undefined.
struct Nesting
{
    bool undefined = false;

    QByteArray item(const QByteArray &content) const
    {
        using namespace SyntheticDicom;
        if (!undefined)
            return SyntheticDicom::item(content);
        return tag(0xFFFE, 0xE000, 0xFFFFFFFFu) + content + tag(0xFFFE, 0xE00D, 0);
    }
    QByteArray sequence(quint16 group, quint16 number, const QByteArray &items) const
    {
        using namespace SyntheticDicom;
        QByteArray out = tag(group, number, 0);
        out.chop(4);
        out += QByteArray("SQ\0\0", 4);
        if (!undefined) {
            appendLittle(out, quint32(items.size()), 4);
            return out + items;
        }
        appendLittle(out, 0xFFFFFFFFu, 4);
        return out + items + tag(0xFFFE, 0xE0DD, 0);
    }
    // A sequence of one item.
    QByteArray of(quint16 group, quint16 number, const QByteArray &content) const
    {
        return sequence(group, number, item(content));
    }
};

// The dataset deflated a megabyte at a time.
inline QByteArray deflatedFile(const QByteArray &dataset)
{
    constexpr int Piece = 1 << 20;
    QByteArray deflated;
    for (int from = 0; from < dataset.size(); from += Piece)
        deflated += DeflatedDicom::piece(dataset.mid(from, Piece));
    return SyntheticDicom::part10(DeflatedDicom::Syntax, deflated + DeflatedDicom::end());
}

inline QByteArray code(const Nesting &nest, quint16 group, quint16 number, const QByteArray &value,
                       const QByteArray &scheme, const QByteArray &meaning)
{
    using namespace SyntheticDicom;
    return nest.of(group, number,
                   element(0x0008, 0x0100, "SH", value) + element(0x0008, 0x0102, "SH", scheme)
                       + element(0x0008, 0x0104, "LO", meaning));
}

// A measurement report of `groups` measurement groups, each a container
// with its tracking identifier and UID, its finding site and three
// measurements, each with its units, derivation and the image it was made
// on: 152 elements and items a group (and 63 delimiters with undefined
// lengths), a few kilobytes that deflate to some 40 bytes.
inline QByteArray measurementReport(int groups, bool undefinedLengths)
{
    using namespace SyntheticDicom;
    const Nesting nest{undefinedLengths};
    const auto contentItem = [&](const char *relationship, const char *type, const QByteArray &concept,
                                 const QByteArray &rest) {
        return nest.item(element(0x0040, 0xA010, "CS", relationship) + element(0x0040, 0xA040, "CS", type)
                         + concept + rest);
    };
    static const char *const measured[3][2] = {
        {"410668003", "Length"}, {"103355008", "Width"}, {"131191004", "Depth"}};
    QByteArray content;
    for (int g = 0; g < groups; ++g) {
        const QByteArray number = QByteArray::number(g + 1);
        QByteArray children =
            contentItem("HAS OBS CONTEXT", "TEXT", code(nest, 0x0040, 0xA043, "112039", "DCM", "Tracking Identifier"),
                        element(0x0040, 0xA160, "UT", "Lesion " + number))
            + contentItem("HAS OBS CONTEXT", "UIDREF",
                          code(nest, 0x0040, 0xA043, "112040", "DCM", "Tracking Unique Identifier"),
                          element(0x0040, 0xA124, "UI", "1.2.826.0.1.3680043.10.999.7." + number))
            + contentItem("HAS CONCEPT MOD", "CODE", code(nest, 0x0040, 0xA043, "363698007", "SCT", "Finding Site"),
                          code(nest, 0x0040, 0xA168, QByteArray::number(10000 + g % 997), "SCT", "Site"));
        for (int m = 0; m < 3; ++m) {
            const QByteArray value = QByteArray::number((g * 7919 + m * 104729) % 100000 / 100.0, 'f', 2);
            const QByteArray image = nest.item(
                nest.of(0x0008, 0x1199,
                        element(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.4")
                            + element(0x0008, 0x1155, "UI",
                                      "1.2.826.0.1.3680043.10.999.8." + QByteArray::number(g % 300)))
                + element(0x0040, 0xA010, "CS", "SELECTED FROM") + element(0x0040, 0xA040, "CS", "IMAGE"));
            const QByteArray derivation =
                contentItem("HAS CONCEPT MOD", "CODE", code(nest, 0x0040, 0xA043, "121401", "DCM", "Derivation"),
                            code(nest, 0x0040, 0xA168, "255605001", "SCT", "Minimum"));
            children += contentItem(
                "CONTAINS", "NUM", code(nest, 0x0040, 0xA043, measured[m][0], "SCT", measured[m][1]),
                nest.of(0x0040, 0xA300,
                        code(nest, 0x0040, 0x08EA, "mm", "UCUM", "millimeter")
                            + element(0x0040, 0xA30A, "DS", value))
                    + nest.sequence(0x0040, 0xA730, derivation + image));
        }
        content += nest.item(element(0x0040, 0xA010, "CS", "CONTAINS") + element(0x0040, 0xA040, "CS", "CONTAINER")
                             + code(nest, 0x0040, 0xA043, "125007", "DCM", "Measurement Group")
                             + element(0x0040, 0xA050, "CS", "SEPARATE") + nest.sequence(0x0040, 0xA730, children));
    }
    const QByteArray dataset = element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.33")
        + element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1") + element(0x0008, 0x0060, "CS", "SR")
        + element(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.10.999.2")
        + element(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.10.999.3")
        + element(0x0040, 0xA040, "CS", "CONTAINER")
        + code(nest, 0x0040, 0xA043, "126000", "DCM", "Imaging Measurement Report")
        + element(0x0040, 0xA050, "CS", "SEPARATE") + nest.sequence(0x0040, 0xA730, content);
    return deflatedFile(dataset);
}

// An enhanced MR of `frames` frames of 2 x 2 at 16 bits whose per-frame
// items each hold the seventeen functional groups of its frames, one with
// a nested code, and a private group of 45 elements under its creator:
// about 140 elements and items a frame (more with undefined lengths), some
// values changing from frame to frame.
inline QByteArray enhancedMr(int frames, bool undefinedLengths)
{
    using namespace SyntheticDicom;
    const Nesting nest{undefinedLengths};
    static const quint16 groups[17][2] = {
        {0x0018, 0x9006}, {0x0018, 0x9042}, {0x0018, 0x9049}, {0x0018, 0x9112}, {0x0018, 0x9114}, {0x0018, 0x9115},
        {0x0018, 0x9117}, {0x0018, 0x9119}, {0x0018, 0x9125}, {0x0018, 0x9226}, {0x0020, 0x9071}, {0x0020, 0x9111},
        {0x0020, 0x9113}, {0x0020, 0x9116}, {0x0028, 0x9110}, {0x0028, 0x9132}, {0x0028, 0x9145}};
    QByteArray items;
    for (int frame = 0; frame < frames; ++frame) {
        QByteArray content;
        for (int g = 0; g < 17; ++g) {
            const quint16 group = groups[g][0];
            const quint16 number = groups[g][1];
            // What changes per frame: its index, time and position.
            const QByteArray changing = number == 0x9111 ? QByteArray::number(frame + 1)
                : number == 0x9113 ? "-120.5\\-98.25\\" + QByteArray::number(frame * 0.6, 'f', 2)
                : number == 0x9112 ? "20240101" + QByteArray::number(120000 + frame % 60000)
                                   : QByteArray("1.5");
            QByteArray values = element(group, 0x0010, "DS", changing) + element(group, 0x0020, "CS", "MONOCHROME")
                + element(group, 0x0030, "LO", "VENDOR VALUE");
            if (number == 0x9071)
                values = code(nest, 0x0008, 0x2218, "T-A0100", "SRT", "Brain") + values;
            content += nest.of(group, number, values);
        }
        QByteArray vendor;
        for (int i = 0; i < 45; ++i)
            vendor += element(0x2005, quint16(0x1000 + i), i % 3 ? "SH" : "IS",
                              i % 3 ? QByteArray("VALUE 01") : QByteArray::number(frame * (i + 1) % 100000));
        content += element(0x2005, 0x0010, "LO", "VENDOR MR IMAGING DD 005") + nest.of(0x2005, 0x140F, vendor);
        items += nest.item(content);
    }
    QByteArray header = imageHeader(2, 2, 1, 16, QByteArray::number(frames));
    header.replace(element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7"),
                   element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.4.1"));
    header.replace(element(0x0008, 0x0060, "CS", "OT"), element(0x0008, 0x0060, "CS", "MR"));
    return deflatedFile(header + nest.sequence(0x5200, 0x9230, items)
                        + element(0x7FE0, 0x0010, "OW", QByteArray(8 * frames, '\0')));
}

} // namespace DenseDeflatedFiles
