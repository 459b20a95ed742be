#pragma once

#include "SyntheticDicom.h"

#include <QByteArray>
#include <QVector>

// An enhanced CT of 2 x 2 16-bit frames whose Per-frame Functional Groups
// Sequence holds one item per frame: item i places its frame at z = z[i]
// (one frame per entry of `z`). Pixel spacing, slice thickness and
// orientation are shared; `ownSpacing` frames carry their own Pixel
// Measures with a spacing of 0.5 that overrides the shared 1.6.
inline QByteArray perFrameFile(const QVector<double> &z, const QVector<int> &ownSpacing = {})
{
    using namespace SyntheticDicom;
    const int frames = z.size();
    const QByteArray measures = element(0x0018, 0x0050, "DS", "1") + element(0x0028, 0x0030, "DS", "1.6\\1.6");
    const QByteArray shared =
        element(0x0020, 0x9116, "SQ", item(element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0")))
        + element(0x0028, 0x9110, "SQ", item(measures));
    QVector<bool> own(frames, false);
    for (int i : ownSpacing)
        own[i] = true;
    QByteArray items;
    for (int i = 0; i < frames; ++i) {
        QByteArray content = element(0x0020, 0x9113, "SQ",
                                     item(element(0x0020, 0x0032, "DS", "0\\0\\" + QByteArray::number(z[i]))));
        if (own[i])
            content += element(0x0028, 0x9110, "SQ", item(element(0x0028, 0x0030, "DS", "0.5\\0.5")));
        items += item(content);
    }
    QByteArray header = imageHeader(2, 2, 1, 16, QByteArray::number(frames));
    // The header's Modality is OT; an enhanced CT image says CT.
    header.replace(element(0x0008, 0x0060, "CS", "OT"), element(0x0008, 0x0060, "CS", "CT"));
    QByteArray pixels(frames * 8, '\0');
    for (int i = 0; i < pixels.size(); i += 2)
        pixels[i] = char((i / 2) % 200);
    const QByteArray dataset = header + element(0x5200, 0x9229, "SQ", item(shared))
        + element(0x5200, 0x9230, "SQ", items) + element(0x7FE0, 0x0010, "OW", pixels);
    return part10("1.2.840.10008.1.2.1", dataset);
}
