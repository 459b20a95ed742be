#pragma once

// Files at the edge of what the readers' bounds let through: many private
// creators before private elements that find none, an enhanced object of
// tens of thousands of frames whose per-frame items hold nested private
// sequences, in tag order, and big-endian files whose elements are in tag
// order one way round and out of it the other.
#include "DeflatedDicom.h"
#include "SyntheticDicom.h"

#include <QByteArray>

#include <algorithm>

namespace BoundedReadFiles {

// `creators` private creators, 240 to a group from (0029,0010) on, each
// group 0x100 above the last; then `elements` empty private elements of
// odd groups from 0x7F2B, 495 to a group, which have no creator: each
// looks through every creator, twice. In tag order either way it is read.
inline QByteArray creatorFlood(int creators, int elements)
{
    using namespace SyntheticDicom;
    QByteArray dataset = imageHeader(4, 4, 1, 8);
    for (int i = 0; i < creators; ++i)
        dataset += element(quint16(0x0029 + 0x100 * (i / 240)), quint16(0x0010 + i % 240), "LO", "CREATOR");
    for (int i = 0; i < elements; ++i)
        dataset += element(quint16(0x7F2B + 2 * (i / 495)), quint16(0x1000 + i % 495), "LO", QByteArray());
    dataset += element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'));
    return part10("1.2.840.10008.1.2.1", dataset);
}

// A multi-frame MR of `frames` frames of 16 x 16 at 8 bits, as one vendor
// writes it: a thousand private elements of each of groups 2001 and 2005
// at the top, and in each per-frame item a nested private sequence whose item holds
// elements of both groups; every item's elements in tag order. Read as big
// endian, the private groups fall below the standard ones before them.
inline QByteArray enhancedPrivateFrames(int frames)
{
    using namespace SyntheticDicom;
    const auto privateBlock = [](quint16 group, int count) {
        QByteArray out = element(group, 0x0010, "LO", "VENDOR IMAGING 001");
        for (int i = 0; i < count; ++i)
            out += element(group, quint16(0x1000 + i), "SH", "AB");
        return out;
    };
    QByteArray top = imageHeader(16, 16, 1, 8, QByteArray::number(frames));
    top += privateBlock(0x2001, 1000) + privateBlock(0x2005, 1000);
    const QByteArray nested = privateBlock(0x2001, 5) + privateBlock(0x2005, 5);
    const QByteArray perFrame = item(sequence(0x0020, 0x9111, {us(0x0020, 0x9156, 1)})
                                     + sequence(0x0020, 0x9113, {element(0x0020, 0x0032, "DS", "0\\0\\0")})
                                     + element(0x2005, 0x0010, "LO", "VENDOR IMAGING 001")
                                     + sequence(0x2005, 0x140F, {nested}));
    QByteArray items = perFrame.repeated(frames);
    QByteArray length;
    appendLittle(length, quint32(items.size()), 4);
    QByteArray perFrameSequence = tag(0x5200, 0x9230, 0);
    perFrameSequence.chop(4);
    perFrameSequence += QByteArray("SQ\0\0", 4) + length + items;
    return part10("1.2.840.10008.1.2.1", top + perFrameSequence
                                             + element(0x7FE0, 0x0010, "OB", QByteArray(16 * 16 * frames, '\x40')));
}

// A multi-frame MR of `frames` frames of 2 x 2 at 16 bits whose per-frame
// items are laid out as one vendor writes them, deflated: 114 elements and
// items a frame (thirteen functional group sequences of an item of three
// elements each, and a private one of 45 under its creator), some values
// changing from frame to frame, about 1 700 bytes a frame inflating from
// under a hundred. Compressed a thousand frames at a time.
inline QByteArray deflatedVendorFrames(int frames)
{
    using namespace SyntheticDicom;
    static const quint16 groups[13][2] = {{0x0018, 0x9114}, {0x0018, 0x9117}, {0x0018, 0x9119}, {0x0018, 0x9125},
                                          {0x0018, 0x9152}, {0x0018, 0x9226}, {0x0020, 0x9071}, {0x0020, 0x9111},
                                          {0x0020, 0x9113}, {0x0020, 0x9116}, {0x0028, 0x9110}, {0x0028, 0x9132},
                                          {0x0028, 0x9145}};
    const auto perFrame = [](int frame) {
        QByteArray content;
        for (int g = 0; g < 13; ++g) {
            // What changes per frame: its position, time and index.
            const QByteArray changing = g == 7 ? QByteArray::number(frame + 1)
                : g == 8                      ? "-120.5\\-98.25\\" + QByteArray::number(frame * 0.6, 'f', 2)
                : g == 6                      ? "20240101" + QByteArray::number(120000 + frame % 60000)
                                              : QByteArray("1.5");
            content += sequence(groups[g][0], groups[g][1],
                                {element(groups[g][0], 0x0010, "DS", changing)
                                 + element(groups[g][0], 0x0020, "CS", "MONOCHROME")
                                 + element(groups[g][0], 0x0030, "LO", "VENDOR VALUE")});
        }
        QByteArray vendor;
        for (int i = 0; i < 45; ++i)
            vendor += element(0x2005, quint16(0x1000 + i), i % 3 ? "SH" : "IS",
                              i % 3 ? QByteArray("VALUE 01") : QByteArray::number(frame * (i + 1) % 100000));
        content += element(0x2005, 0x0010, "LO", "VENDOR MR IMAGING DD 005")
            + sequence(0x2005, 0x140F, {vendor});
        return item(content);
    };
    QByteArray deflated = DeflatedDicom::piece(imageHeader(2, 2, 1, 16, QByteArray::number(frames))
                                               + QByteArray("\x00\x52\x30\x92SQ\0\0\xFF\xFF\xFF\xFF", 12));
    for (int from = 0; from < frames; from += 1000) {
        QByteArray items;
        for (int frame = from; frame < std::min(frames, from + 1000); ++frame)
            items += perFrame(frame);
        deflated += DeflatedDicom::piece(items);
    }
    deflated += DeflatedDicom::piece(tag(0xFFFE, 0xE0DD, 0) + element(0x7FE0, 0x0010, "OW", QByteArray(8 * frames, '\0')));
    return part10(DeflatedDicom::Syntax, deflated + DeflatedDicom::end());
}

// A deflated dataset of `noise` incompressible bytes in a private value,
// then a sequence of `items` items of one empty element each (a few bytes
// on disk for each, some five hundred of DCMTK's memory), then `after`.
inline QByteArray itemFlood(int noise, int items, const QByteArray &after = QByteArray())
{
    using namespace SyntheticDicom;
    QByteArray random(noise, '\0');
    quint32 state = 12345;
    for (char &byte : random) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 23);
    }
    const QByteArray one = tag(0xFFFE, 0xE000, 8) + QByteArray("\x08\x00\x18\x00UI\0\0", 8);
    QByteArray deflated = DeflatedDicom::piece(imageHeader(4, 4, 1, 8) + element(0x0009, 0x0010, "LO", "ACME")
                                               + element(0x0009, 0x1010, "OB", random)
                                               + QByteArray("\x08\x00\x15\x11SQ\0\0\xFF\xFF\xFF\xFF", 12));
    constexpr int Chunk = 10000;
    const QByteArray chunk = DeflatedDicom::piece(one.repeated(Chunk));
    for (int i = 0; i < items / Chunk; ++i)
        deflated += chunk;
    deflated += DeflatedDicom::piece(one.repeated(items % Chunk) + tag(0xFFFE, 0xE0DD, 0));
    if (!after.isEmpty())
        deflated += after;
    deflated += DeflatedDicom::piece(element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40')));
    return part10(DeflatedDicom::Syntax, deflated + DeflatedDicom::end());
}

// Explicit little-endian elements, without sequences, written big endian.
inline QByteArray bigEndian(const QByteArray &elements)
{
    using namespace SyntheticDicom;
    QByteArray out;
    for (int at = 0; at + 8 <= elements.size();) {
        const auto byte = [&](int i) { return quint32(quint8(elements[at + i])); };
        const QByteArray vr = elements.mid(at + 4, 2);
        const bool longLength = hasLongLength(vr.constData());
        const int header = longLength ? 12 : 8;
        const quint32 length = longLength ? byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24
                                          : byte(6) | byte(7) << 8;
        out += char(byte(1));
        out += char(byte(0));
        out += char(byte(3));
        out += char(byte(2));
        out += vr;
        if (longLength)
            out += QByteArray(2, '\0');
        for (int i = longLength ? 3 : 1; i >= 0; --i)
            out += char(length >> (8 * i));
        QByteArray value = elements.mid(at + header, int(length));
        const int word = vr == "US" || vr == "SS" || vr == "OW" ? 2 : vr == "UL" || vr == "SL" || vr == "FL" ? 4 : 1;
        for (int i = 0; i + word <= value.size(); i += word)
            std::reverse(value.begin() + i, value.begin() + i + word);
        out += value;
        at += header + int(length);
    }
    return out;
}

// `count` empty private elements whose tags, read little endian, descend
// and, read big endian, ascend: the bytes of the group and of the element
// number each run one up and one down. With littleAscending, in the
// reverse order. Implicit little endian, or explicit big endian. Up to
// 26 640 elements, whose groups read big endian stay below the Pixel
// Data's (read little endian, above it).
inline QByteArray crossedTags(int count, bool littleAscending, bool implicitLittle)
{
    QByteArray out;
    for (int n = 0; n < count; ++n) {
        const int i = littleAscending ? count - 1 - n : n;
        const int high = 0x10 + i / 0xF0;
        const int low = i % 0xF0;
        out += char(high);
        out += char(0xFF - high);
        out += char(low);
        out += char(0xFF - low);
        out += implicitLittle ? QByteArray(4, '\0') : QByteArray("LO\0\0", 4);
    }
    return out;
}

// Explicit big endian with an element of VR UN and undefined length,
// which DCMTK reads as a sequence in implicit little endian: its item holds
// `count` empty elements, out of tag order as DCMTK reads them (in it, with
// inOrder) and the other way round read big endian. With inShortItem, the
// element stands in the item of a big-endian sequence whose length ends
// with the element's header, and its elements in its second item: DCMTK
// reads the sequence to its delimiter all the same.
inline QByteArray unknownSequenceInBigEndian(int count, bool inOrder, bool inShortItem = false)
{
    using namespace SyntheticDicom;
    const QByteArray unknownHeader("\x00\x08\x11\x55UN\0\0\xFF\xFF\xFF\xFF", 12);
    const auto littleItem = [](const QByteArray &content) {
        return tag(0xFFFE, 0xE000, 0xFFFFFFFFu) + content + tag(0xFFFE, 0xE00D, 0);
    };
    QByteArray sequence = unknownHeader;
    if (inShortItem)
        sequence += littleItem(QByteArray("\x08\x00\x50\x11\0\0\0\0", 8));
    sequence += littleItem(crossedTags(count, inOrder, true)) + tag(0xFFFE, 0xE0DD, 0);
    if (inShortItem) {
        // (0008,1115), big endian, undefined length, its item declaring 12
        // bytes, then its delimiter.
        sequence = QByteArray("\x00\x08\x11\x15SQ\0\0\xFF\xFF\xFF\xFF\xFF\xFE\xE0\x00\0\0\0\x0C", 20) + sequence
            + QByteArray("\xFF\xFE\xE0\xDD\0\0\0\0", 8);
    }
    const QByteArray header = imageHeader(4, 4, 1, 8);
    // Before (0020,000D), after the modality.
    const int studyUid = header.indexOf(QByteArray("\x20\x00\x0D\x00", 4));
    return part10("1.2.840.10008.1.2.2", bigEndian(header.left(studyUid)) + sequence
                                             + bigEndian(header.mid(studyUid)
                                                         + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'))));
}

// Explicit big endian with an element of VR UN and a defined length whose
// tag, (0008,1115), DCMTK's dictionary gives VR SQ: DCMTK reads its value
// as a sequence in implicit little endian, to that length. Its item holds
// `count` empty elements, out of tag order as DCMTK reads them (in it,
// with inOrder) and the other way round read big endian. With
// privateCreator, the element is (0009,1000) under a creator whose
// dictionary entry gives it VR SQ, after `zeros` zero bytes at the
// dataset's start.
inline QByteArray unknownSequenceOfDefinedLengthInBigEndian(int count, bool inOrder, bool privateCreator = false,
                                                            int zeros = 0)
{
    using namespace SyntheticDicom;
    const QByteArray value = tag(0xFFFE, 0xE000, quint32(count) * 8) + crossedTags(count, inOrder, true);
    QByteArray sequence = privateCreator
        ? bigEndian(element(0x0009, 0x0010, "LO", "DCMTK_ANONYMIZER")) + QByteArray("\x00\x09\x10\x00UN\0\0", 8)
        : QByteArray("\x00\x08\x11\x15UN\0\0", 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        sequence += char(quint32(value.size()) >> shift);
    sequence += value;
    const QByteArray header = imageHeader(4, 4, 1, 8);
    const int studyUid = header.indexOf(QByteArray("\x20\x00\x0D\x00", 4));
    return part10("1.2.840.10008.1.2.2", QByteArray(zeros, '\0') + bigEndian(header.left(studyUid)) + sequence
                                             + bigEndian(header.mid(studyUid)
                                                         + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'))));
}

// A Part 10 file as SyntheticDicom::part10 writes it, whose meta header
// ends with `syntaxElements` in place of its one transfer syntax UID.
inline QByteArray part10OfSyntaxElements(const QByteArray &syntaxElements, const QByteArray &dataset)
{
    using namespace SyntheticDicom;
    const QByteArray meta = element(0x0002, 0x0001, "OB", QByteArray("\x00\x01", 2))
        + element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")
        + element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.10.999.1") + syntaxElements;
    QByteArray length;
    appendLittle(length, quint32(meta.size()), 4);
    return QByteArray(128, '\0') + "DICM" + element(0x0002, 0x0000, "UL", length) + meta + dataset;
}

// Explicit big endian: `first`, then `count` empty elements, out of tag
// order read big endian (in it, with inOrder) and the other way round read
// little endian, whose groups above 0xFF either way leave the byte order to
// the syntax.
inline QByteArray crossedBigEndianDataset(int count, bool inOrder, const QByteArray &first = QByteArray())
{
    using namespace SyntheticDicom;
    return first + crossedTags(count, !inOrder, false)
        + bigEndian(imageHeader(4, 4, 1, 8) + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40')));
}

// The same in explicit little endian, out of tag order read little endian
// (in it, with inOrder) and the other way round read big endian: the crossed
// tags with the bytes of their group and element numbers swapped, so that
// read little endian they stay below the Pixel Data, where a header read
// stops.
inline QByteArray crossedLittleEndianDataset(int count, bool inOrder)
{
    using namespace SyntheticDicom;
    QByteArray crossed = crossedTags(count, !inOrder, false);
    char *bytes = crossed.data();
    for (int at = 0; at < crossed.size(); at += 8) {
        std::swap(bytes[at], bytes[at + 1]);
        std::swap(bytes[at + 2], bytes[at + 3]);
    }
    return crossed + imageHeader(4, 4, 1, 8) + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'));
}

// Explicit big endian, named by `syntax` (its UID, maybe padded): the
// crossed dataset above.
inline QByteArray bigEndianOfSyntax(const QByteArray &syntax, int count, bool inOrder,
                                    const QByteArray &first = QByteArray())
{
    return SyntheticDicom::part10(syntax, crossedBigEndianDataset(count, inOrder, first));
}

// A Part 10 file with `zeros` zero bytes ending its meta header, counted by
// the header's group length.
inline QByteArray withZerosEndingTheMetaHeader(QByteArray file, int zeros)
{
    const quint32 metaLength = quint32(quint8(file[140])) | quint32(quint8(file[141])) << 8
        | quint32(quint8(file[142])) << 16 | quint32(quint8(file[143])) << 24;
    file.insert(144 + int(metaLength), QByteArray(zeros, '\0'));
    QByteArray length;
    SyntheticDicom::appendLittle(length, metaLength + quint32(zeros), 4);
    return file.replace(140, 4, length);
}

} // namespace BoundedReadFiles
