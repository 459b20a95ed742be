#pragma once

// Files at the edge of what the readers' bounds let through: many private
// creators before private elements that find none, and an enhanced object
// of tens of thousands of frames whose per-frame items hold nested private
// sequences, in tag order.
#include "SyntheticDicom.h"

#include <QByteArray>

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

} // namespace BoundedReadFiles
